#include "FileNameText.h"

#include <QFile>
#include <QStringDecoder>
#include <QTextDocument>
#include <QUrl>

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
