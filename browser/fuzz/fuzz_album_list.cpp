// "AlbumList.txt", the cache's index of folders to their cache files: parsed
// and written back, looked up for the folders it names, and a new folder
// registered in it. Every cache file it leads to lies directly in the cache
// folder, a registered folder finds its file again, and the folders it named
// before keep theirs.

#include <QTemporaryDir>

#include "FuzzFiles.h"
#include "U_MetaDataManager.h"

namespace {

void ExpectInRepository(const QString &file, const QString &repo) {
  if (file.isEmpty()) return;
  if (!file.startsWith(repo) || file.indexOf(QLatin1Char('/'), repo.size()) >= 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QTemporaryDir scratch;
  const QString repo = scratch.path() + QLatin1Char('/');
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

  const TAlbumList list = ParseAlbumList(bytes);
  const TAlbumList again = ParseAlbumList(WriteAlbumList(list));
  if (again.size() != list.size()) __builtin_trap();

  WriteFuzzFile(repo + QLatin1String(kAlbumListName), bytes);
  QHash<QString, QString> found;
  for (const auto &entry : list) {
    const QString file = MetaCacheFileForReading(repo, entry.first);
    if (file.isEmpty()) __builtin_trap();
    ExpectInRepository(file, repo);
    found.insert(entry.first, file);
  }
  const QString folder = QStringLiteral("/photos/new=folder\\x");
  const QString made = MetaCacheFileForWriting(repo, folder);
  ExpectInRepository(made, repo);
  if (!found.contains(folder) && !made.isEmpty()) {
    if (MetaCacheFileForReading(repo, folder) != made) __builtin_trap();
    for (auto it = found.cbegin(); it != found.cend(); ++it)
      if (MetaCacheFileForReading(repo, it.key()).isEmpty()) __builtin_trap();
  }
  return 0;
}
