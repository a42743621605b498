#include "U_String_Parser.h"

#include <algorithm>
#include <utility>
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

namespace {

// Digits from pos, advancing past them; -1 when there are none, -2 when the
// number is beyond what the formatter takes (it then refuses the text).
int ReadCount(const QString &text, qsizetype &pos) {
  constexpr int kMost = 4096;  // the formatter's largest index, width and precision
  int value = -1;
  while (pos < text.size() && text.at(pos) >= u'0' && text.at(pos) <= u'9') {
    if (value != -2) value = std::max(value, 0) * 10 + (text.at(pos).unicode() - u'0');
    if (value > kMost) value = -2;
    ++pos;
  }
  return value;
}

}  // namespace

QByteArray PlaceholderSignature(const QString &text) {
  if (text.isEmpty()) return QByteArray(255, '\0');
  // What each value is read as, found the way the formatter reads the text:
  // an index picks the value, later placeholders follow it, and a "*" width
  // or precision takes a value of its own.
  std::vector<std::pair<int, char>> uses;
  const qsizetype n = text.size();
  qsizetype i = 0;
  int next = 0;
  while (i < n) {
    if (text.at(i++) != u'%') continue;
    if (i < n && text.at(i) == u'%') {
      ++i;
      continue;
    }
    std::vector<std::pair<int, char>> these;
    qsizetype j = i;
    const int index = ReadCount(text, j);
    if (index != -1 && j < n && text.at(j) == u':') {
      if (index < 0) continue;
      next = index;
      i = j + 1;
    }
    if (i < n && text.at(i) == u'-') ++i;
    bool fits = true;
    for (int part = 0; part < 2 && fits; ++part) {
      if (part == 1) {
        if (i >= n || text.at(i) != u'.') break;
        ++i;
      }
      if (i < n && text.at(i) == u'*') {
        these.emplace_back(next++, '*');
        ++i;
      } else {
        fits = ReadCount(text, i) != -2;
      }
    }
    if (!fits || i >= n) continue;
    const char16_t c = text.at(i).unicode();
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) continue;
    ++i;
    these.emplace_back(next++, char(c >= u'a' ? c - 32 : c));
    uses.insert(uses.end(), these.begin(), these.end());
  }
  // By value: a translation may reorder its placeholders with indexes but
  // must read each value as the original does, as often as it does.
  std::stable_sort(uses.begin(), uses.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  QByteArray sig;
  for (size_t k = 0; k < uses.size(); ++k) {
    if (uses[k].first != int(k)) sig += '#' + QByteArray::number(uses[k].first);
    sig += uses[k].second;
  }
  return sig;
}

bool SamePlaceholders(const QString &a, const QString &b) {
  return PlaceholderSignature(a) == PlaceholderSignature(b);
}
