#pragma once
// The named profiles of the batch rename: mode, search and replacement
// expressions and "Case sensitive", one ini section each, with an optional
// shown name per user-interface language (a key of four upper-case hex
// digits, the language's LCID). A default file beside the program brings
// ready-made profiles, merged into the user's file once per run.
//
// The file is written whole and atomically. A file that cannot be read as
// profiles is never written: the profiles stay read-only and Error() says why.
//
// Thread contract: a plain value; one thread at a time (the GUI thread).

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "UnicodeIniFile.h"

struct TRenameProfile {
  int Mode = 0;  // 0 search and replace, 1 wildcards, 2 regular expression
  QString Search;
  QString Replacement;
  bool CaseSensitive = false;
};

class TRenameProfiles {
 public:
  // AppDataFolder() + "/Tenvaro/rename_profiles.ini", or the documents folder
  // when there is no application-data folder.
  static QString UserFile();
  // "rename_profiles.ini" in the program's folder.
  static QString DefaultFile();

  // Appends every profile of defaultPath that userPath lacks, or copies the
  // default file when the user has none. A damaged user file is left alone.
  static bool MergeProfiles(const QString &defaultPath, const QString &userPath, QString *error = nullptr);

  // Reads path; langCode picks the shown names. A missing file is an empty
  // list; a damaged one answers false with the reason.
  bool Load(const QString &path, uint32_t langCode);
  const QString &Error() const { return FError; }
  bool ReadOnly() const { return !FError.isEmpty(); }

  // Shown names in file order.
  QStringList DisplayNames() const { return FDisplayNames; }
  // The section a shown name (or a typed text) stands for.
  QString SectionOf(const QString &text) const;
  bool Exists(const QString &section) const { return FIni.SectionExists(section); }
  std::optional<TRenameProfile> Read(const QString &section) const;
  // Writes the profile and the file; false with the reason.
  bool Save(const QString &section, const TRenameProfile &profile, QString *error);
  bool Delete(const QString &section, QString *error);

  // Why text cannot name a profile in the file (brackets, line breaks, edge
  // blanks); empty when it can.
  static QString NameProblem(const QString &text);

 private:
  bool Write(QString *error);
  // Shown names from the file's sections.
  void Rebuild();

  QString FPath;
  uint32_t FLangCode = 0;
  TUnicodeIniFile FIni;
  QString FError;
  QStringList FDisplayNames;
  QList<std::pair<QString, QString>> FProfileNames;  // shown name, section
};

// Values keep edge blanks and leading quotes through the ini file's trimming.
QString QuoteProfileValue(const QString &value);
QString UnquoteProfileValue(const QString &value);
// Reads a profiles file strictly: false, with the reason, for a file that is
// unreadable, too large, not UTF-8 or UTF-16 text, or has lines that are no
// section, key, comment or blank.
bool ReadProfilesFile(const QString &path, TUnicodeIniFile &ini, QString *error);
