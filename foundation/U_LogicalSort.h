#pragma once
// File names in the order people expect: numbers inside names compared by
// value (img2 before img10), letters without regard to case and in the
// order of the user's language.
//
// Thread contract: callable from any thread at once.

#include <QString>

// Negative when a sorts before b, 0 only for identical texts, positive after.
// Names that the natural order cannot tell apart ("IMG1" and "img1", "a01"
// and "a1") are ordered by their exact text, so a sort with it is total and
// the same on every run.
int LogicalCompareText(const QString &a, const QString &b);

// For std::sort and friends.
struct TLogicalLess {
  bool operator()(const QString &a, const QString &b) const { return LogicalCompareText(a, b) < 0; }
};

// Names compared unit by unit, each by its upper case, as a listing that
// keeps a folder sorted without regard to case orders them ("B.jpg" before
// "c.jpg", "_x" after "Z"); names equal but for case in plain order.
bool ListingOrderLess(const QString &a, const QString &b);
