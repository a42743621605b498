/*
 * Splits the base name at its extension and puts the number in between.
 */
#include "U_PowerRenamer.h"

#include "U_UnicodeUtils.h"

QString TPowerRenamer::GetNumberedName(int n) const {
  if (n <= 0) return FBaseName;
  return PathFileNameWithoutExt(FBaseName) + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') +
         PathExtension(FBaseName, false);
}
