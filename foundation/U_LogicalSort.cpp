#include "U_LogicalSort.h"

#include <QCollator>
#include <algorithm>

namespace {

// One collator per thread: collators are cheap to read but not meant to be
// shared while in use.
const QCollator &Collator() {
  thread_local const QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    c.setIgnorePunctuation(false);
    return c;
  }();
  return collator;
}

// The end of the run of digits, or of non-digits, that starts at i.
qsizetype RunEnd(QStringView s, qsizetype i, bool digits) {
  while (i < s.size() && s[i].isDigit() == digits) ++i;
  return i;
}

// Two digit runs by value, however long they are.
int CompareNumbers(QStringView a, QStringView b) {
  auto skipZeros = [](QStringView s) {
    qsizetype i = 0;
    while (i + 1 < s.size() && s[i].digitValue() == 0) ++i;
    return s.mid(i);
  };
  a = skipZeros(a);
  b = skipZeros(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (qsizetype i = 0; i < a.size(); ++i) {
    const int da = a[i].digitValue(), db = b[i].digitValue();
    if (da != db) return da < db ? -1 : 1;
  }
  return 0;
}

// The names as sequences of digit runs and text runs: digit runs by value
// and before any text, text runs in the user's language without case (the
// collator of the plain "C" language compares exactly, hence the folding).
int CompareNatural(QStringView a, QStringView b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
    if (digitA != digitB) return digitA ? -1 : 1;
    const qsizetype endA = RunEnd(a, i, digitA), endB = RunEnd(b, j, digitB);
    const QStringView runA = a.mid(i, endA - i), runB = b.mid(j, endB - j);
    // Equal text runs need no collator (names of one folder mostly share theirs).
    const int c = digitA ? CompareNumbers(runA, runB)
                  : runA == runB
                      ? 0
                      : Collator().compare(runA.toString().toCaseFolded(), runB.toString().toCaseFolded());
    if (c != 0) return c < 0 ? -1 : 1;
    i = endA;
    j = endB;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

int LogicalCompareText(const QString &a, const QString &b) {
  if (const int natural = CompareNatural(a, b)) return natural;
  const int exact = a.compare(b, Qt::CaseSensitive);
  return exact < 0 ? -1 : exact > 0 ? 1 : 0;
}

bool ListingOrderLess(const QString &a, const QString &b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char32_t x = QChar::toUpper(char32_t(a[i].unicode())), y = QChar::toUpper(char32_t(b[i].unicode()));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}
