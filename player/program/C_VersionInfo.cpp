/*
 * Turns version texts into numbers and reports the version details of one file, in full only when
 * that file is the running program. Setting a file name clears the old fields and loads at once,
 * and the text getters try the load again while nothing is loaded. The numeric getters parse what
 * those text getters return.
 */
#include "C_VersionInfo.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "U_Vrane_Node.h"
#include "Various_utils_Qt.h"

double VersionTextToFloat(QString text) {
  text.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
  const qsizetype comma = text.indexOf(QLatin1Char(','));
  if (comma >= 0) text[comma] = QLatin1Char('.');
  double v = 0;
  if (VraneParseNumber(text.trimmed(), v)) return v;
  // The plain parse failed, so the first point stays and later points, commas, spaces and letters
  // are dropped: "v2,5,1 beta" is "v2.5,1 beta" by now and ends as 2.51.
  const qsizetype p = text.indexOf(QLatin1Char('.'));
  if (p >= 0 && p == text.size() - 1) text += QLatin1Char('0');
  QString kept;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (i != p && (c == u' ' || c == u',' || c == u'.' || c.isLetter())) continue;
    kept += c;
  }
  return VraneParseNumber(kept, v) ? v : 0.0;
}

int32_t VersionTextToInt(const QString &text, bool *ok) {
  int64_t numbers[4] = {0, 0, 0, 0};
  int count = 0;
  QString digits;
  bool good = true;
  for (qsizetype i = 0; i < text.size() && count < 4; ++i) {
    const QChar c = text[i];
    // The last character also closes a number, as no separator need follow it. An empty text skips
    // the loop and gives 0 with ok true.
    const bool last = i == text.size() - 1;
    if (c.isDigit()) digits += c;
    if (c == u'.' || c == u',' || last) {
      if (digits.isEmpty()) {
        good = false;
        break;
      }
      // Nine digits at most keep the value within the 32-bit casts below.
      numbers[count++] = digits.left(9).toLongLong();
      digits.clear();
    }
  }
  if (ok) *ok = good;
  if (!good) return 0;
  return int32_t((uint32_t(numbers[0]) << 24) | ((uint32_t(numbers[1]) << 16) & 0xFFFFFF) |
                 ((uint32_t(numbers[2]) << 10) & 0xFFFF) | (uint32_t(numbers[3]) & 0x3FF));
}

void TVersionInfo::ClearInfos() {
  VInfoLoaded = false;
  FComments.clear();
  FCompanyName.clear();
  FFileDescription.clear();
  FFileVersion.clear();
  FInternalName.clear();
  FLegalCopyright.clear();
  FLegalTrademark.clear();
  FOriginalFilename.clear();
  FProductName.clear();
  FProductVersion.clear();
  FFileSize = 0;
}

void TVersionInfo::SetFileName(const QString &Value) {
  FFileName = Value;
  ClearInfos();
  Load();
}

void TVersionInfo::GetProcessInfos() {
  SetFileName(QCoreApplication::applicationFilePath());
}

void TVersionInfo::Load() {
  VInfoLoaded = false;
  const QFileInfo file(FFileName);
  if (FFileName.isEmpty() || !file.exists()) return;
  // Set before the path check, so any other existing file still reports its size.
  FFileSize = file.size();
  // Only the running program carries a version: the one compiled into it.
  const QString self = QCoreApplication::applicationFilePath();
  if (self.isEmpty() || file.canonicalFilePath() != QFileInfo(self).canonicalFilePath()) return;
  QString version;
  if (!GetFileVersionText(QString(), version) || version.isEmpty()) return;
  FFileVersion = FProductVersion = version;
  FProductName = FInternalName = QCoreApplication::applicationName();
  FOriginalFilename = file.fileName();
  FCompanyName = QStringLiteral("Tenvaro");
  FFileDescription = QStringLiteral("Tenvaro Slidora");
  FLegalCopyright = QStringLiteral("Copyright Tenvaro");
  VInfoLoaded = true;
}

bool TVersionInfo::InfoLoaded() {
  if (!VInfoLoaded) Load();
  return VInfoLoaded;
}

// value refers to a member, so a load made here fills it before it is copied out.
QString TVersionInfo::Loaded(const QString &value) {
  if (!VInfoLoaded) Load();
  return value;
}

double TVersionInfo::FileVersionFloat() {
  return VersionTextToFloat(FileVersion());
}
double TVersionInfo::ProductVersionFloat() {
  return VersionTextToFloat(ProductVersion());
}
int32_t TVersionInfo::FileVersionInt() {
  return VersionTextToInt(FileVersion());
}
// Splits at points only, unlike VersionTextToInt; a part that is missing or not a number gives 0.
int TVersionInfo::FileMajorVersion() {
  return FileVersion().section(QLatin1Char('.'), 0, 0).toInt();
}
int TVersionInfo::FileMinorVersion() {
  return FileVersion().section(QLatin1Char('.'), 1, 1).toInt();
}
