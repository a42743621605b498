#pragma once
// A base file name and the numbered variants of it ("Beach (2).jpg") that a
// rename of several files gives them.
//
// Thread contract: a plain value; one thread at a time.

#include <QString>

class TPowerRenamer {
 public:
  QString BaseName() const { return FBaseName; }
  void SetBaseName(const QString &value) { FBaseName = value; }
  void Assign(const TPowerRenamer &other) { FBaseName = other.FBaseName; }

  // BaseName for n <= 0; otherwise "name (n).ext", the extension kept with
  // its dot, nothing added for a name without one.
  QString GetNumberedName(int n) const;

 private:
  QString FBaseName;
};
