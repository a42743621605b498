#pragma once
// The per-folder metadata cache of the thumbnail list: what was read from a
// folder's pictures, kept in one file per folder so that a folder opened
// again shows ratings, dates and sizes at once and sorts by them without
// reading the files. An entry counts only while the file's modification time
// (within 1 ms), change time and size are those recorded: the change time
// follows what leaves the other two alone, such as a rating or comment kept
// in the file's extended attribute. The picture's ".xmp" sidecar is part of
// its metadata: the entry also records the sidecar's times and size (or
// that there was none), and counts only while they are still those.
//
// The cache files live in one repository folder, which also holds
// "AlbumList.txt": one line per registered folder, "<folder>=<album name>".
// A folder's cache file is its album name with the extension ".meta".
//
// Cache file: UTF-8, ini-shaped, first line kCacheFileHeader. Each picture
// has the sections "<Q>", "<Q>\MetaDataType", "<Q>\SystemData",
// "<Q>\ImageData" and "<Q>\ExifData", where <Q> is the picture's path between
// double quotes. Inside the quotes, and in every value, a backslash, a double
// quote, "]" and control characters are escaped ("\\", "\"", "\]", "\n",
// "\r", "\xHH"), so every Linux path is its own section and no value spans
// lines. Paths compare exactly (case matters). Floats and dates are 20
// upper-case hex digits: the bytes of the 10-byte extended value (dates as
// days since 1899-12-30 in UTC, so a change of time zone or summer time
// leaves entries valid).
//
// Thread contract: TMetaCacheTable and the free functions are plain values
// and pure functions, used on any thread (the folder's file is parsed on the
// enumeration thread and written on the list's request thread). A
// TMetaDataManager belongs to the GUI thread; it only swaps in parsed tables
// and hands copies out for writing.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TZELMetaData;

inline constexpr char kCacheFileHeader[] = "; Lumivue metadata cache 1";
inline constexpr char kAlbumListName[] = "AlbumList.txt";
// Cache files above this size are neither read nor written. An ordinary
// photo's entry (a camera's EXIF, IPTC and XMP, under a path of some 80
// characters) takes about 1.7 KB, so a folder of 100,000 of them writes
// about 170 MB; the bound leaves room for longer paths and texts, and still
// keeps a file from elsewhere from filling the memory.
inline constexpr qint64 kMaxCacheFileSize = qint64(256) << 20;

// One picture's entry, kept compact (a folder may hold tens of thousands):
// its lines "<section suffix>/<key>=<escaped value>" joined by "\n", in the
// order they are written; the main section's suffix is empty ("/Interest").
using TMetaCacheEntry = QByteArray;
// Entries by the picture's full path.
using TMetaCacheTable = QHash<QString, TMetaCacheEntry>;
// An entry's values by "<suffix>/<key>", unescaped.
QHash<QString, QString> EntryFields(const TMetaCacheEntry &entry);

QString EscapeCacheText(const QString &text);
QString UnescapeCacheText(const QString &text);

// Parses a cache file. A file without the header, or with bytes that are not
// UTF-8, gives an empty table and the reason in problem; lines that do not
// parse are skipped, and entries that lack a value EntryIsValid compares
// (or record no size above 0) dropped, each counted in problem.
TMetaCacheTable ParseMetaCache(const QByteArray &bytes, QString *problem = nullptr);
// The file's text, pictures in path order, sections and keys in a fixed order.
// With maxSize >= 0 the text stops once it is longer than that.
QByteArray WriteMetaCache(const TMetaCacheTable &table, qint64 maxSize = -1);

// What the entry records of a picture's sidecar (TXmpData::SidecarName): its
// modification and change times in nanoseconds and its size, or "-" when
// there is none.
QString SidecarStamp(const QString &picture);

// The entry of a picture's metadata: every published value, the comment, the
// XMP and Microsoft ratings, and the change time (ms since the epoch) the
// file had and the stamp its sidecar had before its metadata was read.
TMetaCacheEntry MetaDataToEntry(const TZELMetaData &metaData, qint64 fileCTimeMs,
                                const QString &sidecarStamp);
// Fills metaData (reset first) from an entry; values missing from it keep
// their reset value. False when the entry lacks the comment or the XMP
// ratings (an older entry): the caller reads the file instead.
bool EntryToMetaData(const TMetaCacheEntry &entry, TZELMetaData &metaData);
// The entry may stand for a file of this modification time, change time (ms
// since the epoch), size and sidecar stamp: recorded modification time > 0
// and at most 1 ms away, change time recorded and equal (an entry written
// before change times were recorded is not valid), recorded size > 0 and
// equal, sidecar stamp recorded and equal (likewise).
bool EntryIsValid(const TMetaCacheEntry &entry, qint64 fileMTimeMs, qint64 fileCTimeMs, qint64 fileSize,
                  const QString &sidecarStamp);

// Dates as the cache stores them: days since 1899-12-30 UTC, as an
// extended value in hex; an empty text for a null date.
QString DateTimeToCacheText(const QDateTime &value);
QDateTime CacheTextToDateTime(const QString &text);
QString DoubleToCacheText(double value);
// nullopt-free: a text that is not 20 hex digits of a valid extended gives def.
double CacheTextToDouble(const QString &text, double def);

// "AlbumList.txt": folder to album name. Lines split at their last "="; a
// folder's line breaks and backslashes are escaped as in the cache files.
using TAlbumList = std::vector<std::pair<QString, QString>>;
TAlbumList ParseAlbumList(const QByteArray &bytes);
QByteArray WriteAlbumList(TAlbumList list);  // sorted by folder
// The album name a new folder gets: its own name ("root" for "/"), "=" and
// control characters replaced by "_", then ".album"; ".1", ".2" ... inserted
// before ".album" while taken(name) answers true.
QString NewAlbumName(const QString &folder, const std::function<bool(const QString &)> &taken);

// Album lists above this size are not read.
inline constexpr qint64 kMaxAlbumListSize = qint64(64) << 20;
// The cache file registered for folder in repository, empty when none; also
// empty, with the reason in problem, when "AlbumList.txt" is there but cannot
// be read.
QString MetaCacheFileForReading(const QString &repository, const QString &folder, QString *problem = nullptr);
// The same, registering the folder first when needed (the repository is
// created when missing). Empty with a reason on failure; an album list that
// cannot be read is such a failure, and is left as it is.
QString MetaCacheFileForWriting(const QString &repository, const QString &folder, QString *error = nullptr);
// Reads folder's cache file from repository (one above maxSize is not read):
// the table, whether a file was there, and a problem text (empty when all
// was well).
struct TLoadedMetaCache {
  QString Folder;
  TMetaCacheTable Table;
  bool HasFile = false;
  QString Problem;
};
TLoadedMetaCache LoadMetaCacheOfFolder(const QString &repository, const QString &folder,
                                       qint64 maxSize = kMaxCacheFileSize);
// Registers folder when needed and replaces its cache file atomically. A
// text above maxSize, which the reader would refuse, is not written (nor the
// folder registered): false with the reason.
bool SaveMetaCacheOfFolder(const QString &repository, const QString &folder, const TMetaCacheTable &table,
                           QString *error = nullptr, qint64 maxSize = kMaxCacheFileSize);

class TMetaDataManager {
 public:
  bool Enabled = true;
  bool AutoLoad = true;
  bool AutoSave = false;
  bool LoadAllAtOnce = true;
  QString StorageFilename = QStringLiteral("Metadata.meta");
  QString StorageRepositoryFolder;

  // Opening a folder: the GUI thread swaps in what the enumeration read.
  void Open(TLoadedMetaCache loaded);
  void Close();
  bool Loaded() const { return FMetaCacheLoaded; }
  bool HasCache() const { return FHasCache; }
  const QString &MetaCachePath() const { return FMetaCachePath; }
  // Fills metaData from a valid entry for the file; false when there is none.
  bool Lookup(const QString &path, qint64 fileMTimeMs, qint64 fileCTimeMs, qint64 fileSize,
              const QString &sidecarStamp, TZELMetaData &metaData) const;
  // Writes the picture's entry into the table (the file follows with the
  // next SaveAlbum); an entry the same as the one there changes nothing.
  void SaveItem(const QString &path, const TZELMetaData &metaData, qint64 fileCTimeMs,
                const QString &sidecarStamp);
  void RemoveItem(const QString &path);
  // The entry of a renamed picture, under its new name as it was recorded:
  // valid while the file's times and size are still those.
  void RenameItem(const QString &from, const QString &to);
  // The table as it is now, for a writer on another thread (a cheap shared
  // copy); empty when there is nothing to write.
  bool HasEntries() const { return !FTable.isEmpty(); }
  TMetaCacheTable Snapshot() const { return FTable; }
  // Whether the table differs from the folder's file as it was read (an
  // entry added, changed, removed or renamed since): a folder whose every
  // entry was a hit is not written again. MarkSaved when a write is on its
  // way.
  bool Changed() const { return FChanged; }
  void MarkSaved() { FChanged = false; }

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
  }
  bool Updating() const { return FUpdateCount > 0; }
  // Does nothing: the folder's file is read when the folder opens.
  void LoadAlbum(bool) {}

 private:
  int FUpdateCount = 0;
  TMetaCacheTable FTable;
  QString FMetaCachePath;
  bool FMetaCacheLoaded = false;
  bool FHasCache = false;
  bool FChanged = false;
};
