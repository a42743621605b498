// Folder metadata caches and album lists from anywhere, read as the list
// reads them: the file parsed, every entry checked against the file it
// claims and, when it would serve, turned into the picture's metadata. What
// a cache entry gives, written again and read back, gives the same entry;
// an album list written and read back gives the same list.

#include <climits>

#include "U_MetaDataManager.h"
#include "U_ZELMetaData.h"

namespace {

void CheckEntry(const TMetaCacheEntry &entry) {
  for (const qint64 ms : {qint64(0), qint64(-1), qint64(1700000000000), LLONG_MAX, LLONG_MIN})
    for (const qint64 size : {qint64(0), qint64(1), LLONG_MAX})
      (void)EntryIsValid(entry, ms, ms, size, QStringLiteral("-"));
  TZELMetaData first;
  if (!EntryToMetaData(entry, first)) return;
  // The file the entry stands for, as the list would see it: the entry's
  // own date and size.
  if (first.SystemData().FDateModified.isValid())
    (void)EntryIsValid(entry, first.SystemData().FDateModified.toMSecsSinceEpoch(),
                       first.SystemData().FDateModified.toMSecsSinceEpoch(), first.SystemData().FSize,
                       QStringLiteral("-"));
  constexpr qint64 kChanged = 1700000000000;
  const TMetaCacheEntry written = MetaDataToEntry(first, kChanged, QStringLiteral("-"));
  TZELMetaData second;
  if (!EntryToMetaData(written, second)) __builtin_trap();  // our own entry must read
  if (MetaDataToEntry(second, kChanged, QStringLiteral("-")) != written)
    __builtin_trap();  // and give itself again
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  QString problem;
  const TMetaCacheTable table = ParseMetaCache(bytes, &problem);
  TMetaDataManager manager;
  manager.Open(TLoadedMetaCache{QStringLiteral("/fuzz"), table, true, problem});
  // Reading an entry into metadata is what costs: a few per input.
  int checked = 0;
  for (auto it = table.constBegin(); it != table.constEnd() && checked < 8; ++it, ++checked) {
    CheckEntry(*it);
    TZELMetaData m;
    (void)manager.Lookup(it.key(), 1700000000000, 1700000000000, 1, QStringLiteral("-"), m);
  }
  if (!table.isEmpty()) {
    const QByteArray again = WriteMetaCache(table);
    QString reread;
    if (ParseMetaCache(again, &reread).size() > table.size()) __builtin_trap();
  }

  const TAlbumList albums = ParseAlbumList(bytes);
  for (const auto &[folder, album] : albums)
    if (album.isEmpty() || album.contains(u'/') || album == QLatin1String("..")) __builtin_trap();
  const QByteArray list = WriteAlbumList(albums);
  const TAlbumList back = ParseAlbumList(list);
  if (back.size() != albums.size()) __builtin_trap();
  if (WriteAlbumList(back) != list) __builtin_trap();
  return 0;
}
