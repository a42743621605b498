#pragma once
// The version information of a program file. On this system the version is
// compiled into the program, so the player's own file reports its version
// and names and any other file reports none (InfoLoaded false).
//
// Thread contract: one thread at a time.

#include <QString>

#include <cstdint>

// "1.2.3.4" -> 1.234, "2.5" -> 2.5, "(2.5)" after the parentheses went ->
// 2.5; "." is the decimal separator whatever the locale; 0 when nothing
// converts.
double VersionTextToFloat(QString text);
// Up to four numbers a.b.c.d -> (a << 24) | ((b << 16) & 0xFFFFFF) |
// ((c << 10) & 0xFFFF) | (d & 0x3FF); "," also separates. ok is false for
// two separators in a row (a number without digits).
int32_t VersionTextToInt(const QString &text, bool *ok = nullptr);

class TVersionInfo {
 public:
  TVersionInfo() = default;

  QString FileName() const { return FFileName; }
  // Forgets what was read and reads the file's information.
  void SetFileName(const QString &Value);
  // Points at the running program's file.
  void GetProcessInfos();
  bool InfoLoaded();

  QString Comments() { return Loaded(FComments); }
  QString CompanyName() { return Loaded(FCompanyName); }
  QString FileDescription() { return Loaded(FFileDescription); }
  QString FileVersion() { return Loaded(FFileVersion); }
  QString InternalName() { return Loaded(FInternalName); }
  QString LegalCopyright() { return Loaded(FLegalCopyright); }
  QString LegalTrademark() { return Loaded(FLegalTrademark); }
  QString OriginalFilename() { return Loaded(FOriginalFilename); }
  QString ProductName() { return Loaded(FProductName); }
  QString ProductVersion() { return Loaded(FProductVersion); }
  double FileVersionFloat();
  double ProductVersionFloat();
  int32_t FileVersionInt();
  int FileMajorVersion();
  int FileMinorVersion();
  int64_t FileSize() const { return FFileSize; }
  // The date of a version block: none here.
  double FileDate() const { return 0; }

 private:
  void ClearInfos();
  void Load();
  QString Loaded(const QString &value);

  QString FFileName;
  bool VInfoLoaded = false;
  QString FComments, FCompanyName, FFileDescription, FFileVersion, FInternalName, FLegalCopyright,
      FLegalTrademark, FOriginalFilename, FProductName, FProductVersion;
  int64_t FFileSize = 0;
};
