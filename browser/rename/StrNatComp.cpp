#include "StrNatComp.h"

namespace {

// A position past the end reads as 0, as if each text ended with a NUL.
inline char16_t At(const QString &s, qsizetype i) {
  return i < s.size() ? s.at(i).unicode() : char16_t(0);
}
inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool IsBlank(char16_t c) { return c != 0 && c <= 32; }
inline char16_t NatUpCaseReference(char16_t c) { return QChar(c).toUpper().unicode(); }
// The same as QChar::toUpper per code unit; ASCII without the table look-up.
inline char16_t NatUpCase(char16_t c) {
  if (c < 128) return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
  return QChar(c).toUpper().unicode();
}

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

// A text read through a pointer: a position past the end reads as 0.
struct TUnits {
  const char16_t *p;
  qsizetype n;
  explicit TUnits(const QString &s) : p(reinterpret_cast<const char16_t *>(s.constData())), n(s.size()) {}
  char16_t operator[](qsizetype i) const { return i < n ? p[i] : char16_t(0); }
};

}  // namespace

int StrNatCompareReference(const QString &a, const QString &b, bool caseSensitive) {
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
      ca = NatUpCaseReference(ca);
      cb = NatUpCaseReference(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    ++ai;
    ++bi;
  }
}

// The reference above, with two shortcuts that give the same answer: equal
// units that are neither blank, digit nor end are passed at once, and two
// digit runs that compare equal are identical, so both are passed whole.
int StrNatCompare(const QString &a, const QString &b, bool caseSensitive) {
  const TUnits sa(a), sb(b);
  qsizetype ai = 0, bi = 0;
  for (;;) {
    char16_t ca = sa[ai], cb = sb[bi];
    if (ca == cb && ca > 32 && !IsDigit(ca)) {
      ++ai;
      ++bi;
      continue;
    }
    while (IsBlank(ca)) ca = sa[++ai];
    while (IsBlank(cb)) cb = sb[++bi];
    if (IsDigit(ca) && IsDigit(cb)) {
      int result = 0;
      qsizetype k = 0;
      if (ca == u'0' || cb == u'0') {
        for (;; ++k) {
          const char16_t x = sa[ai + k], y = sb[bi + k];
          const bool dx = IsDigit(x), dy = IsDigit(y);
          if (!dx && !dy) break;
          if (!dx) return -1;
          if (!dy) return 1;
          if (x != y) return x < y ? -1 : 1;
        }
      } else {
        for (;; ++k) {
          const char16_t x = sa[ai + k], y = sb[bi + k];
          const bool dx = IsDigit(x), dy = IsDigit(y);
          if (!dx && !dy) break;
          if (!dx) return -1;
          if (!dy) return 1;
          if (result == 0 && x != y) result = x < y ? -1 : 1;
        }
        if (result != 0) return result;
      }
      ai += k;
      bi += k;
      continue;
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
