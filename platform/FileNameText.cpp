#include "FileNameText.h"

#include <QFile>
#include <QFontMetrics>
#include <QStringDecoder>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsEscape(char16_t c) {
  return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
}

// Calls escaped(i) for each escaped byte of name; the low half of a pair
// (U+10080 is D800 DC80) is no escape.
template <typename F>
void ForEachEscape(const QString &name, F escaped) {
  const qsizetype n = name.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = name[i];
    if (c.isHighSurrogate() && i + 1 < n && name[i + 1].isLowSurrogate())
      ++i;
    else if (IsEscape(c.unicode()))
      escaped(i);
  }
}

// The length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
int SequenceLength(const uchar *p, qsizetype left) {
  const uchar b = p[0];
  if (b < 0x80) return 1;
  int n;
  uchar low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < low || p[1] > high) return 0;
  for (int i = 2; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

QString FileNameFromBytes(const QByteArray &bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  text.clear();
  text.reserve(bytes.size());
  const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
  const qsizetype size = bytes.size();
  for (qsizetype i = 0; i < size;) {
    const int n = SequenceLength(p + i, size - i);
    if (n == 0) {
      text += QChar(char16_t(kEscapeBase + p[i]));
      ++i;
      continue;
    }
    text += QString::fromUtf8(reinterpret_cast<const char *>(p + i), n);
    i += n;
  }
  return text;
}

QByteArray FileNameToBytes(const QString &name) {
  if (IsTextFileName(name)) return QFile::encodeName(name);
  QByteArray bytes;
  bytes.reserve(name.size() * 3);
  qsizetype textFrom = 0;
  ForEachEscape(name, [&](qsizetype i) {
    bytes += QStringView(name).mid(textFrom, i - textFrom).toUtf8();
    bytes += char(name[i].unicode() - kEscapeBase);
    textFrom = i + 1;
  });
  bytes += QStringView(name).mid(textFrom).toUtf8();
  return bytes;
}

bool IsTextFileName(const QString &name) {
  const qsizetype n = name.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = name[i];
    if (!c.isSurrogate()) continue;
    if (c.isHighSurrogate() && i + 1 < n && name[i + 1].isLowSurrogate()) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

QString FileNameForDisplay(const QString &name) {
  if (IsTextFileName(name)) return name;
  QString shown = name;
  ForEachEscape(name, [&](qsizetype i) { shown[i] = QChar::ReplacementCharacter; });
  return shown;
}

QString LiteralText(const QString &text) {
  if (!Qt::mightBeRichText(text)) return text;
  // Kept on its lines as a plain text would be: no wrapping, line breaks kept.
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

namespace {

// A line break or a tab of a one-line text as a blank.
QString OnOneLine(QString text) {
  for (QChar &c : text)
    if (c == u'\t' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = u' ';
  return text;
}

}  // namespace

QString TitleText(const QString &text) {
  return OnOneLine(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString MenuText(const QString &text) {
  return OnOneLine(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068, kPopIsolate = 0x2069, kPopEmbedding = 0x202C;
constexpr char16_t kEllipsis = 0x2026;

// The closers of what text opens and leaves open (isolates U+2066 to
// U+2068, embeddings and overrides U+202A, U+202B, U+202D, U+202E), the
// innermost first: what a cut must add so nothing after it is reordered.
QString Closers(QStringView text) {
  std::vector<char16_t> open;
  for (const QChar qc : text) {
    const char16_t c = qc.unicode();
    if (c >= 0x2066 && c <= 0x2068) {
      open.push_back(kPopIsolate);
    } else if (c == kPopIsolate) {
      // Closes its isolate and whatever was opened inside it.
      const auto isolate = std::find(open.rbegin(), open.rend(), kPopIsolate);
      if (isolate != open.rend()) open.erase(std::prev(isolate.base()), open.end());
    } else if (c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E) {
      open.push_back(kPopEmbedding);
    } else if (c == kPopEmbedding && !open.empty() && open.back() == kPopEmbedding) {
      open.pop_back();
    }
  }
  QString closers;
  for (auto it = open.rbegin(); it != open.rend(); ++it) closers += QChar(*it);
  return closers;
}

// At most this many characters of a text are measured for a cut to `width`
// pixels: more than can show there (a glyph takes a pixel at least; marks
// and joiners take none, and one of them to each pixel is plenty).
qsizetype MeasuredLength(int width) {
  return qsizetype(std::max(width, 0)) * 2 + 32;
}

// n moved back off the low half of a surrogate pair.
qsizetype WholeCharacters(QStringView text, qsizetype n) {
  return n > 0 && n < text.size() && text[n].isLowSurrogate() && text[n - 1].isHighSurrogate() ? n - 1 : n;
}

// The most characters of text, from its start (or from its end), of
// `width` pixels at most, closed as Closers says when cut.
qsizetype FittingLength(const QFontMetrics &metrics, QStringView text, int width, bool fromEnd) {
  const auto part = [&](qsizetype n) {
    const QStringView piece = fromEnd ? text.right(n) : text.left(n);
    return piece.toString() + Closers(piece);
  };
  qsizetype low = 0, high = std::min(text.size(), MeasuredLength(width));
  while (low < high) {
    const qsizetype mid = (low + high + 1) / 2;
    if (metrics.horizontalAdvance(part(mid)) <= width)
      low = mid;
    else
      high = mid - 1;
  }
  if (!fromEnd) return WholeCharacters(text, low);
  return text.size() - WholeCharacters(text, text.size() - low);
}

bool Fits(const QFontMetrics &metrics, const QString &text, int width) {
  return text.size() <= MeasuredLength(width) && metrics.horizontalAdvance(text) <= width;
}

bool NeedsEscape(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

QtMessageHandler gPreviousMessageHandler = nullptr;

}  // namespace

QString IsolatedText(const QString &text) {
  if (text.isEmpty()) return text;
  QString isolated;
  isolated.reserve(text.size() + 2);
  isolated += QChar(kFirstStrongIsolate);
  // A U+2069 of the text that closes nothing of its own would close this
  // isolate, and what follows it would reach the sentence: it goes (alone,
  // it does nothing either).
  int open = 0;
  for (const QChar c : text) {
    if (c.unicode() >= 0x2066 && c.unicode() <= 0x2068) {
      ++open;
    } else if (c.unicode() == kPopIsolate) {
      if (open == 0) continue;
      --open;
    }
    isolated += c;
  }
  isolated += QChar(kPopIsolate);
  return isolated;
}

QString ElidedNameText(const QFontMetrics &metrics, const QString &name, int width) {
  if (Fits(metrics, name, width)) return name;
  const QString ellipsis(QChar{kEllipsis});
  const int room = std::max(0, width - metrics.horizontalAdvance(ellipsis));
  const qsizetype left = FittingLength(metrics, name, room / 2, false);
  const QString start = IsolatedText(name.left(left));
  const QStringView rest = QStringView(name).mid(left);
  const qsizetype right = FittingLength(metrics, rest, room - metrics.horizontalAdvance(start), true);
  return start + ellipsis + IsolatedText(rest.right(right).toString());
}

QString ElidedLineText(const QFontMetrics &metrics, const QString &line, int width) {
  if (Fits(metrics, line, width)) return line;
  const QString ellipsis(QChar{kEllipsis});
  const qsizetype kept =
      FittingLength(metrics, line, std::max(0, width - metrics.horizontalAdvance(ellipsis)), false);
  const QStringView start = QStringView(line).left(kept);
  return start.toString() + Closers(start) + ellipsis;
}

QString OneLineText(const QString &text) {
  const auto first =
      std::find_if(text.cbegin(), text.cend(), [](QChar c) { return NeedsEscape(c.unicode()); });
  if (first == text.cend()) return text;
  QString line = text.first(first - text.cbegin());
  line.reserve(text.size() + 16);
  for (auto it = first; it != text.cend(); ++it) {
    const char16_t c = it->unicode();
    if (!NeedsEscape(c)) {
      line += *it;
    } else if (c == u'\n') {
      line += QLatin1String("\\n");
    } else if (c == u'\r') {
      line += QLatin1String("\\r");
    } else if (c == u'\t') {
      line += QLatin1String("\\t");
    } else {
      char buf[8];
      const int n = c <= 0xFF ? std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(c))
                              : std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      line += QLatin1String(buf, n);
    }
  }
  return line;
}

void KeepMessagesOnOneLine() {
  static std::once_flag once;
  std::call_once(once, [] {
    gPreviousMessageHandler =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
          gPreviousMessageHandler(type, context, OneLineText(message));
        });
  });
}

QString NotTextFileNameError(const QString &name) {
  return QStringLiteral("%1: the file name is not valid UTF-8; rename the file to work on it")
      .arg(FileNameForDisplay(name));
}

QString NamesLeftOutText(int count, const QString &folder) {
  return QStringLiteral(
             "%1 pictures of %2 are left out: their names are not valid UTF-8; rename them to show them")
      .arg(count)
      .arg(FileNameForDisplay(folder));
}

QString FileNameOfUrl(const QUrl &url) {
  const QString path =
      FileNameFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
  if (IsTextFileName(path) || !url.host().isEmpty()) return url.toLocalFile();
  return path;
}

QStringList TextArguments(int argc, char **argv, QStringList &refused) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) {
    const QString argument = FileNameFromBytes(QByteArray(argv[i]));
    if (IsTextFileName(argument))
      arguments << argument;
    else
      refused << NotTextFileNameError(argument);
  }
  return arguments;
}
