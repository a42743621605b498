#pragma once
// Quoted literals of locale files and the placeholder check of translations.
//
// Locale files keep every text as a quoted literal ('It''s'#13#10'done') so
// that line breaks, tabs and edge blanks survive the ini format. Plain
// functions without state: any thread may call them.

#include <QByteArray>
#include <QString>

QString QuoteText(const QString &text);
QString UnquoteText(const QString &literal);

// Reads the number behind a "#" starting at pos ("$" for hexadecimal, up to 4
// digits; else up to 5 decimal digits) and advances pos past the digits.
// Answers the code modulo 65536; no digit gives 0.
char16_t ParseCharCode(const QString &text, qsizetype &pos);

// The conversion letters of the "%" placeholders of a text, upper case, in
// order, at most 255; an empty text gives 255 zero bytes, which matches only
// another empty text. Digits and "." between "%" and the letter are width
// and precision; any other character there ends the placeholder unrecorded,
// so "%-5d" and "%0:s" add no letter.
QByteArray PlaceholderSignature(const QString &text);
// Whether a translation fits its original: both have the same signature,
// and the translation reads no value more often than the original does (an
// indexed "%0:4096s" repeated would otherwise turn a short text into
// megabytes) and holds no index, width or precision beyond what the
// formatter takes.
bool SamePlaceholders(const QString &original, const QString &translation);
