#pragma once
// Natural-order compare of file names for the batch rename preview: digit
// runs compare by value (IMG2 before IMG10), blanks are skipped, and a run
// that starts with "0" compares as a fraction (2.05 before 2.5). Works on
// UTF-16 code units; without case sensitivity each unit is upper-cased alone.
//
// Thread contract: a plain function; any thread.

#include <QString>

// -1 when a sorts before b, 1 when after, 0 when they compare equal.
int StrNatCompare(const QString &a, const QString &b, bool caseSensitive);
// The same order unit by unit with no shortcuts, the plain form the fast
// one is checked against.
int StrNatCompareReference(const QString &a, const QString &b, bool caseSensitive);
