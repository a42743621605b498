/*
 * Keeps the rename profiles in one ini object and moves them between disk, memory and the dialog's
 * lists. Both merging and loading go through ReadProfilesFile, which accepts a file whole or
 * leaves the ini empty. Load must come first: it sets the path, the language and the error text
 * that Save, Delete and Rebuild depend on. Save and Delete change the ini in memory, write it out,
 * and either rebuild the shown names or restore the earlier copy.
 */
#include "U_RenameProfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "RegularFile.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

namespace {
const QString kFileName = QStringLiteral("rename_profiles.ini");
// 1,048,576 bytes; the cap applies both to the checked read and to the raw copy of the default
// file.
constexpr qint64 kMaxProfilesFileSize = 1 << 20;

// Keeps the low 16 bits and pads to four digits, so 0x409 gives "0409" and 0xC0A gives "0C0A".
QString LangKey(uint32_t lcid) {
  return QStringLiteral("%1").arg(lcid & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}
}  // namespace

// A value that already starts with a quote gets another pair, so that "x" in quotes is stored with
// two on each side and unquoting, which strips one pair, gives it back unchanged.
QString QuoteProfileValue(const QString &value) {
  if (value.isEmpty()) return value;
  if (value.trimmed() != value || value.startsWith(u'"')) return u'"' + value + u'"';
  return value;
}

QString UnquoteProfileValue(const QString &value) {
  // The size check keeps a single quote character, which both starts and ends with a quote, from
  // being cut.
  if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) return value.mid(1, value.size() - 2);
  return value;
}

bool ReadProfilesFile(const QString &path, TUnicodeIniFile &ini, QString *error) {
  ini.Clear();
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    ini.Clear();
    return false;
  };
  QByteArray bytes;
  QString why;
  if (!ReadRegularFile(path, bytes, kMaxProfilesFileSize, &why)) return fail(why);
  QString text;
  // The byte order mark alone selects UTF-16; a file without one must be valid UTF-8.
  const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
  if (utf16) {
    text = DecodeIniBytes(bytes);
    // A lone surrogate or a stray last byte: the file would not save back as
    // it was read.
    if (bytes.size() % 2 != 0 || !text.isValidUtf16())
      return fail(localise_in_code(QStringLiteral("The file is not UTF-16 text.")));
  } else {
    QStringDecoder utf8(QStringConverter::Utf8);
    text = utf8(bytes);
    if (utf8.hasError()) return fail(localise_in_code(QStringLiteral("The file is not UTF-8 text.")));
  }
  if (text.contains(QChar(0))) return fail(localise_in_code(QStringLiteral("The file is not text.")));
  int lineNo = 0;
  bool inSection = false;
  for (QStringView line : QStringView(text).split(u'\n')) {
    ++lineNo;
    // Trimming also drops the carriage return of CRLF files.
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      inSection = true;
      continue;
    }
    // Index 0 is refused too: "=x" has no key. A setting above the first section belongs to no
    // profile.
    if (!inSection || line.indexOf(u'=') <= 0)
      return fail(SafeFormat(localise_in_code(QStringLiteral("Line %d is no profile setting.")), {lineNo}));
  }
  ini.LoadFromText(text);
  return true;
}

QString TRenameProfiles::UserFile() {
  QString base = AppDataFolder();
  if (base.isEmpty() || !UniDirectoryExists(base)) base = MyDocumentsFolder();
  return base + QStringLiteral("/Tenvaro/") + kFileName;
}

QString TRenameProfiles::DefaultFile() {
  return PathFolder(ModuleFileName(), true) + kFileName;
}

bool TRenameProfiles::MergeProfiles(const QString &defaultPath, const QString &userPath, QString *error) {
  TUnicodeIniFile defaults;
  if (!QFileInfo::exists(defaultPath) || !ReadProfilesFile(defaultPath, defaults, error)) return false;
  // With no user file the default is copied byte for byte, so its comments and encoding survive;
  // it has already passed the strict read above.
  if (!QFileInfo::exists(userPath)) {
    if (!UniForceDirectories(PathFolder(userPath, false))) return false;
    QByteArray bytes;
    return ReadRegularFile(defaultPath, bytes, kMaxProfilesFileSize, error) && AtomicWriteFile(userPath, bytes, error);
  }
  TUnicodeIniFile user;
  if (!ReadProfilesFile(userPath, user, error)) return false;  // damaged: left as it is
  bool added = false;
  for (const QString &section : defaults.Sections()) {
    // A section the user has is skipped whole: edited values stay and missing keys are not filled
    // in. A default profile the user deleted comes back here.
    if (user.SectionExists(section)) continue;
    for (const QString &key : defaults.Keys(section))
      user.WriteString(section, key, defaults.ReadString(section, key));
    added = true;
  }
  return !added || user.SaveToFile(userPath, error, TUnicodeIniFile::TEncoding::SystemCodePage);
}

bool TRenameProfiles::Load(const QString &path, uint32_t langCode) {
  FPath = path;
  FLangCode = langCode;
  // Clearing the error lifts the read-only state, so loading again after a repair allows saving.
  FError.clear();
  FDisplayNames.clear();
  FProfileNames.clear();
  FIni.Clear();
  if (QFileInfo::exists(path)) {
    QString why;
    if (!ReadProfilesFile(path, FIni, &why)) {
      FError = SafeFormat(localise_in_code(QStringLiteral(
                              "The rename profiles in \"%s\" cannot be read: %s\nThe file is left as "
                              "it is; profiles cannot be saved until it is repaired or removed.")),
                          {IsolatedText(path), why});
      return false;
    }
  }
  Rebuild();
  return true;
}

void TRenameProfiles::Rebuild() {
  FDisplayNames.clear();
  FProfileNames.clear();
  const QString key = LangKey(FLangCode);
  for (const QString &section : FIni.Sections()) {
    QString shown = section;
    // Only sections with a name for this language enter the pair list; the others are shown under
    // their section name.
    if (FIni.ValueExists(section, key)) {
      shown = UnquoteProfileValue(FIni.ReadString(section, key));
      FProfileNames.append({shown, section});
    }
    FDisplayNames << shown;
  }
}

// The first pair wins when two sections share a shown name. Unmatched text is returned as it is,
// so a newly typed name becomes the section to save under.
QString TRenameProfiles::SectionOf(const QString &text) const {
  for (const auto &[shown, section] : FProfileNames)
    if (shown == text) return section;
  return text;
}

std::optional<TRenameProfile> TRenameProfiles::Read(const QString &section) const {
  if (!FIni.SectionExists(section)) return std::nullopt;
  TRenameProfile p;
  p.Mode = FIni.ReadInteger(section, QStringLiteral("Mode"), 0);
  p.Search = UnquoteProfileValue(FIni.ReadString(section, QStringLiteral("Search")));
  p.Replacement = UnquoteProfileValue(FIni.ReadString(section, QStringLiteral("Replacement")));
  p.CaseSensitive = FIni.ReadBool(section, QStringLiteral("CaseSensitive"), false);
  return p;
}

QString TRenameProfiles::NameProblem(const QString &text) {
  if (text.contains(u'[') || text.contains(u']') || text.contains(u'\n') || text.contains(u'\r') ||
      text.trimmed() != text)
    return localise_in_code(QStringLiteral(
        "A profile name cannot hold \"[\", \"]\" or a line break, nor begin or end with a blank."));
  return QString();
}

bool TRenameProfiles::Write(QString *error) {
  if (ReadOnly()) {
    if (error) *error = FError;
    return false;
  }
  if (!UniForceDirectories(PathFolder(FPath, false))) {
    if (error)
      *error = SafeFormat(localise_in_code(QStringLiteral("The folder of \"%s\" cannot be made.")),
                          {IsolatedText(FPath)});
    return false;
  }
  return FIni.SaveToFile(FPath, error, TUnicodeIniFile::TEncoding::SystemCodePage);
}

bool TRenameProfiles::Save(const QString &section, const TRenameProfile &profile, QString *error) {
  // Write refuses while read-only and hands back the load error, so nothing reaches the disk or
  // the ini.
  if (ReadOnly()) return Write(error);
  const QString problem = NameProblem(section);
  if (!problem.isEmpty()) {
    if (error) *error = problem;
    return false;
  }
  // Restored if the write fails, so that memory does not show a profile the file lacks.
  const TUnicodeIniFile before = FIni;
  FIni.WriteInteger(section, QStringLiteral("Mode"), profile.Mode);
  FIni.WriteString(section, QStringLiteral("Search"), QuoteProfileValue(profile.Search));
  FIni.WriteString(section, QStringLiteral("Replacement"), QuoteProfileValue(profile.Replacement));
  FIni.WriteBool(section, QStringLiteral("CaseSensitive"), profile.CaseSensitive);
  if (!Write(error)) {
    FIni = before;
    return false;
  }
  Rebuild();
  return true;
}

bool TRenameProfiles::Delete(const QString &section, QString *error) {
  if (ReadOnly()) return Write(error);
  const TUnicodeIniFile before = FIni;
  FIni.EraseSection(section);
  if (!Write(error)) {
    FIni = before;
    return false;
  }
  Rebuild();
  return true;
}
