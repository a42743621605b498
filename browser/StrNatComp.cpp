#include "StrNatComp.h"

namespace {

// A position past the end reads as 0, as if each text ended with a NUL.
inline char16_t At(const QString &s, qsizetype i) {
  return i < s.size() ? s.at(i).unicode() : char16_t(0);
}
inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool IsBlank(char16_t c) { return c != 0 && c <= 32; }
inline char16_t NatUpCase(char16_t c) { return QChar(c).toUpper().unicode(); }

// Runs of equal length compare by their first differing digit; otherwise
// the longer run is greater.
int NatCompareRight(const QString &a, qsizetype ai, const QString &b, qsizetype bi) {
  int bias = 0;
  for (;; ++ai, ++bi) {
    const char16_t ca = At(a, ai), cb = At(b, bi);
    const bool da = IsDigit(ca), db = IsDigit(cb);
    if (!da && !db) return bias;
    if (!da) return -1;
    if (!db) return 1;
    if (bias == 0 && ca != cb) bias = ca < cb ? -1 : 1;
  }
}

// Runs after a leading zero compare left-aligned, as the digits of a fraction.
int NatCompareLeft(const QString &a, qsizetype ai, const QString &b, qsizetype bi) {
  for (;; ++ai, ++bi) {
    const char16_t ca = At(a, ai), cb = At(b, bi);
    const bool da = IsDigit(ca), db = IsDigit(cb);
    if (!da && !db) return 0;
    if (!da) return -1;
    if (!db) return 1;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
}

}  // namespace

int StrNatCompare(const QString &a, const QString &b, bool caseSensitive) {
  qsizetype ai = 0, bi = 0;
  for (;;) {
    char16_t ca = At(a, ai), cb = At(b, bi);
    while (IsBlank(ca)) ca = At(a, ++ai);
    while (IsBlank(cb)) cb = At(b, ++bi);
    if (IsDigit(ca) && IsDigit(cb)) {
      const int result = (ca == u'0' || cb == u'0') ? NatCompareLeft(a, ai, b, bi) : NatCompareRight(a, ai, b, bi);
      if (result != 0) return result;
    }
    if (ca == 0 && cb == 0) return 0;
    if (!caseSensitive) {
      ca = NatUpCase(ca);
      cb = NatUpCase(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    ++ai;
    ++bi;
  }
}
