// Rename profile files from anywhere, used as the rename dialog uses them:
// merged into a user's file, loaded with the shown names of a language,
// each profile read and its expression run over a few file names. A file
// that loads takes a saved profile, and loads again with every profile as
// it was.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "U_RenameEngine.h"
#include "U_RenameProfiles.h"

namespace {

bool WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool SameProfile(const std::optional<TRenameProfile> &a, const std::optional<TRenameProfile> &b) {
  return a.has_value() == b.has_value() &&
         (!a || (a->Mode == b->Mode && a->Search == b->Search && a->Replacement == b->Replacement &&
                 a->CaseSensitive == b->CaseSensitive));
}

void RunProfile(const TRenameProfile &p, const QString &shown) {
  if (p.Mode < 0 || p.Mode > 2) return;  // the dialog leaves its mode as it was
  TRenameSettings s;
  s.Mode = TRenameMode(p.Mode);
  s.Search = p.Search;
  s.Replacement = p.Replacement;
  s.CaseSensitive = p.CaseSensitive;
  s.ProfileName = shown;
  TRenameEngine engine;
  engine.SetSettings(s);
  QList<TTreeData> rows;
  for (const char *name : {"IMG_0001.JPG", "holiday_beach.jpg", ".hidden", "x"}) {
    TTreeData row;
    row.FOrgName = QString::fromLatin1(name);
    row.FPath = QStringLiteral("/photos");
    row.FSize = 1234;
    row.FDateMs = 1700000000000;
    rows << row;
  }
  bool dupes = false, illegal = false;
  if (engine.ComputeNewNames(rows, &dupes, &illegal)) (void)engine.CheckComputed(rows, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Memory-backed when there is such a folder: the program's saves flush to disk.
  static const QString base =
      QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  static QTemporaryDir dir(base + QStringLiteral("/zel-fuzz-XXXXXX"));
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  const QString defaults = dir.filePath(QStringLiteral("rename_profiles.ini"));
  const QString user = dir.filePath(QStringLiteral("user/rename_profiles.ini"));
  static const bool made = QDir().mkpath(dir.filePath(QStringLiteral("user")));
  if (!made || !WriteFile(defaults, bytes)) __builtin_trap();

  // The program's ready-made file merged into a user's own.
  QFile::remove(user);
  (void)TRenameProfiles::MergeProfiles(defaults, user);
  if (!WriteFile(user, "[Mine]\nMode=0\nSearch=a\nReplacement=b\n")) __builtin_trap();
  (void)TRenameProfiles::MergeProfiles(defaults, user);

  // The same bytes as the user's file.
  TRenameProfiles profiles;
  if (!profiles.Load(defaults, 0x040C)) {
    if (!profiles.ReadOnly()) __builtin_trap();  // a refused file says why and stays untouched
    TRenameProfile p;
    QString error;
    if (profiles.Save(QStringLiteral("New"), p, &error)) __builtin_trap();
    return 0;
  }
  const QStringList shown = profiles.DisplayNames();
  QList<std::optional<TRenameProfile>> before;
  for (const QString &name : shown) {
    before << profiles.Read(profiles.SectionOf(name));
    if (before.back()) RunProfile(*before.back(), name);
  }
  const TRenameProfile saved{2, QStringLiteral(" (.*)\\.jpg "), QStringLiteral("\"\\1\""), true};
  QString error;
  if (!profiles.Save(QStringLiteral("Fuzz profile"), saved, &error)) return 0;
  TRenameProfiles again;
  if (!again.Load(defaults, 0x040C)) __builtin_trap();  // what we wrote must read
  if (!SameProfile(again.Read(QStringLiteral("Fuzz profile")), saved)) __builtin_trap();
  for (int i = 0; i < shown.size(); ++i) {
    const QString section = profiles.SectionOf(shown[i]);
    if (section.compare(QStringLiteral("Fuzz profile"), Qt::CaseInsensitive) == 0) continue;
    if (!SameProfile(again.Read(section), before[i])) __builtin_trap();
  }
  return 0;
}
