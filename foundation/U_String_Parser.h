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

// What the "%" placeholders of a text read: the conversion letter of each, upper
// case, in the order of the values they read (an index such as "%1:s" picks
// the value; a value read out of turn or again is marked with its number).
// Every placeholder counts, whatever its width or index. An empty text gives
// 255 zero bytes, which matches only another empty text.
QByteArray PlaceholderSignature(const QString &text);
bool SamePlaceholders(const QString &a, const QString &b);
