#include "U_String_Parser.h"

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

bool SamePlaceholders(const QString &a, const QString &b) {
  return PlaceholderSignature(a) == PlaceholderSignature(b);
}
