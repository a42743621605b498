#include "U_String_Parser.h"

#include <algorithm>
#include <map>
#include <vector>

QString QuoteText(const QString &text) {
  QString out;
  out.reserve(text.size() + 2);
  out += QLatin1Char('\'');
  bool inCodeRun = false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 32) {
      out += inCodeRun ? QStringLiteral("#") : QStringLiteral("'#");
      out += QString::number(u);
      inCodeRun = true;
    } else if (u == u'\'') {
      out += inCodeRun ? QStringLiteral("'''") : QStringLiteral("''");
      inCodeRun = false;
    } else {
      if (inCodeRun) out += QLatin1Char('\'');
      inCodeRun = false;
      out += c;
    }
  }
  out += QLatin1Char('\'');
  return out;
}

namespace {
int DigitValue(char16_t c, int base) {
  int v = -1;
  if (c >= u'0' && c <= u'9')
    v = c - u'0';
  else if (c >= u'A' && c <= u'F')
    v = c - u'A' + 10;
  else if (c >= u'a' && c <= u'f')
    v = c - u'a' + 10;
  return v < base ? v : -1;
}
}  // namespace

char16_t ParseCharCode(const QString &text, qsizetype &pos) {
  int base = 10, maxDigits = 5;
  if (pos < text.size() && text[pos] == QLatin1Char('$')) {
    ++pos;
    base = 16;
    maxDigits = 4;
  }
  uint32_t value = 0;
  for (int n = 0; n < maxDigits && pos < text.size(); ++n, ++pos) {
    const int digit = DigitValue(text[pos].unicode(), base);
    if (digit < 0) break;
    value = value * base + digit;
  }
  return static_cast<char16_t>(value % 65536);
}

QString UnquoteText(const QString &literal) {
  if (literal.isEmpty()) return {};
  QString out;
  bool inQuotes = false;
  qsizetype i = 0;
  const qsizetype n = literal.size();
  while (i < n) {
    const char16_t c = literal[i].unicode();
    if (c == u'#') {
      if (inQuotes) {
        out += QChar(c);
        ++i;
      } else {
        ++i;
        out += QChar(ParseCharCode(literal, i));
      }
    } else if (c == u'\'') {
      if (inQuotes && i + 1 < n && literal[i + 1] == QLatin1Char('\'')) {
        out += QLatin1Char('\'');
        i += 2;
      } else {
        inQuotes = !inQuotes;
        ++i;
      }
    } else if (c == u' ' || c == u'+') {
      if (inQuotes) out += QChar(c);
      ++i;
    } else if (c < 32) {
      break;
    } else if (inQuotes) {
      out += QChar(c);
      ++i;
    } else {
      break;
    }
  }
  // Plain text that was never quoted is read as it stands.
  if (out.isEmpty() && literal != QLatin1String("''")) return literal;
  return out;
}

QByteArray PlaceholderSignature(const QString &text) {
  if (text.isEmpty()) return QByteArray(255, '\0');
  QByteArray sig;
  bool inPlaceholder = false;
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    if (c == u'%') {
      inPlaceholder = !inPlaceholder;
    } else if (c == u'.' || (c >= u'0' && c <= u'9')) {
      // width and precision keep the placeholder open
    } else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
      if (inPlaceholder && sig.size() < 255) sig += static_cast<char>(c >= u'a' ? c - 32 : c);
      inPlaceholder = false;
    } else {
      inPlaceholder = false;
    }
  }
  return sig;
}

namespace {

constexpr int kBeyond = -2;

// Digits from pos, advancing past them; -1 when there are none, kBeyond when
// the number is beyond what the formatter takes (it then refuses the text).
int ReadCount(const QString &text, qsizetype &pos) {
  constexpr int kMost = 4096;  // the formatter's largest index, width and precision
  int value = -1;
  while (pos < text.size() && text.at(pos) >= u'0' && text.at(pos) <= u'9') {
    if (value != kBeyond) value = std::max(value, 0) * 10 + (text.at(pos).unicode() - u'0');
    if (value > kMost) value = kBeyond;
    ++pos;
  }
  return value;
}

// How often the formatter reads each value of a text, found the way it reads
// the text: an index picks the value and later placeholders follow it; a "*"
// width or precision takes a value of its own. Every placeholder counts,
// whatever its flags, width or index, and however many come before it.
// False when the text holds an index, width or precision beyond what the
// formatter takes.
bool ValueReads(const QString &text, std::map<int, int> &reads) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  int next = 0;
  while (i < n) {
    if (text.at(i++) != u'%') continue;
    if (i < n && text.at(i) == u'%') {
      ++i;
      continue;
    }
    std::vector<int> these;
    qsizetype j = i;
    const int index = ReadCount(text, j);
    if (index != -1 && j < n && text.at(j) == u':') {
      if (index == kBeyond) return false;
      next = index;
      i = j + 1;
    }
    if (i < n && text.at(i) == u'-') ++i;
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (i >= n || text.at(i) != u'.') break;
        ++i;
      }
      if (i < n && text.at(i) == u'*') {
        these.push_back(next++);
        ++i;
      } else if (ReadCount(text, i) == kBeyond) {
        return false;
      }
    }
    if (i >= n) continue;
    const char16_t c = text.at(i).unicode();
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) continue;
    ++i;
    these.push_back(next++);
    for (const int value : these) ++reads[value];
  }
  return true;
}

}  // namespace

bool SamePlaceholders(const QString &original, const QString &translation) {
  if (PlaceholderSignature(original) != PlaceholderSignature(translation)) return false;
  // Placeholders with an index or a flag add no letter above, so the letters
  // alone would let a translation read one value thousands of times at full
  // width: it may read no value more often than the original does.
  std::map<int, int> allowed, read;
  if (!ValueReads(translation, read)) return false;
  ValueReads(original, allowed);
  for (const auto &[value, count] : read) {
    const auto it = allowed.find(value);
    if (it == allowed.end() || count > it->second) return false;
  }
  return true;
}
