#pragma once
// Helpers of the subtitle tests: a compact picture of a block tree.

#include <QString>
#include <QStringList>

#include "U_SrtTag.h"
#include "U_SsaTag.h"

// Plain blocks as 'text'; tags as a letter (I B U S F A for SSA, !I...,
// BR) with their own text and children in parentheses.
inline QString DumpBloc(const TSrtBloc &b) {
  QString head;
  if (const auto *t = dynamic_cast<const TSrtTag *>(&b)) {
    switch (t->TagKind()) {
      case tkBR: head = QStringLiteral("BR"); break;
      case tkI: head = QStringLiteral("I"); break;
      case tkB: head = QStringLiteral("B"); break;
      case tkU: head = QStringLiteral("U"); break;
      case tkS: head = QStringLiteral("S"); break;
      case tkNI: head = QStringLiteral("!I"); break;
      case tkNB: head = QStringLiteral("!B"); break;
      case tkNU: head = QStringLiteral("!U"); break;
      case tkNS: head = QStringLiteral("!S"); break;
      case tkFont: head = QStringLiteral("F"); break;
      case tkSsa: head = QStringLiteral("A"); break;
      default: head = QStringLiteral("?"); break;
    }
  }
  QStringList parts;
  if (!b.FText.isEmpty() || head.isEmpty()) parts << QLatin1Char('\'') + b.FText + QLatin1Char('\'');
  for (int i = 0; i < b.Count(); ++i) parts << DumpBloc(*b.Child(i));
  if (head.isEmpty()) return parts.join(QLatin1Char(' '));
  return parts.isEmpty() ? head : head + QLatin1Char('(') + parts.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// The root's children only.
inline QString DumpTree(const TSrtBloc &root) {
  QStringList parts;
  if (!root.FText.isEmpty()) parts << QLatin1Char('\'') + root.FText + QLatin1Char('\'');
  for (int i = 0; i < root.Count(); ++i) parts << DumpBloc(*root.Child(i));
  return parts.join(QLatin1Char(' '));
}

inline int TreeDepth(const TSrtBloc &b) {
  int d = 0;
  for (int i = 0; i < b.Count(); ++i) d = std::max(d, TreeDepth(*b.Child(i)));
  return d + 1;
}
