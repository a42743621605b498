#pragma once
// The thumbnail list's own store of thumbnails: one file per folder in the
// cache repository, named by "AlbumList.txt" like the metadata cache (the
// album name itself, extension ".album"), so a folder seen before shows its
// first screen without decoding a picture. Each entry keeps the file's
// modification time and size; it serves only while both are unchanged.
//
// File: "ZELTHUMBS1", a 32-bit entry count, then per entry the path (32-bit
// length, UTF-8), modification time in ms and size (64-bit), the picture's
// recorded width and height (32-bit) and the thumbnail as JPEG (32-bit
// length, bytes); integers little-endian. Every length is checked against
// the bytes left and a cap before anything is read, and the file is
// replaced atomically.
//
// Thread contract: plain values and pure functions, any thread.

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QSize>
#include <QString>

struct TStoredThumb {
  qint64 MTimeMs = 0;
  qint64 Size = 0;
  QSize Recorded;
  QByteArray Jpeg;
};
using TThumbStore = QHash<QString, TStoredThumb>;

// The entry may stand for a file of this modification time and size.
bool StoredThumbIsValid(const TStoredThumb &thumb, qint64 fileMTimeMs, qint64 fileSize);

// Stores above this size are not read.
inline constexpr qint64 kMaxThumbStoreSize = qint64(512) << 20;

QByteArray WriteThumbStore(const TThumbStore &store);
// A file that is not a store, or is cut short, gives what was read before
// the fault and the reason in problem. Entries no file can match (a path
// that is not absolute, a time or size that is not positive, no thumbnail)
// are dropped, and counted in problem. The device is read as it comes: the
// store is all that is held.
TThumbStore ParseThumbStore(QIODevice &device, QString *problem = nullptr);
TThumbStore ParseThumbStore(const QByteArray &bytes, QString *problem = nullptr);

// The folder's store in repository: read (empty, with a reason when the file
// was there but bad) and written (registering the folder when needed).
TThumbStore LoadThumbStoreOfFolder(const QString &repository, const QString &folder, QString *problem = nullptr);
bool SaveThumbStoreOfFolder(const QString &repository, const QString &folder, const TThumbStore &store,
                            QString *error = nullptr);
