#pragma once
// The suite's cache folder as a folder on disk: making it (with the
// CACHEDIR.TAG that marks it as a cache for backup tools and for the clear
// below), writing a file into it, and clearing it of the suite's own cache
// files while leaving everything else in it alone.
//
// What counts as a cache file:
//   - anywhere below the folder: a regular file whose name ends in ThumbExt
//     (exactly, as the thumbnail writer spells it) and whose name before
//     that has an extension of its own, as every cached thumbnail's has
//     ("IMG_0001.JPG.JPG" goes, a photo "IMG_0001.JPG" stays);
//   - in the folder itself: the per-folder metadata caches ("*.meta"), the
//     thumbnail stores ("*.album") and their index "AlbumList.txt".
// Custom order files (".ZELLumivue"), the tag and anything else stay.
//
// Thread contract: no state; any thread. The scan and the delete walk the
// folder with openat/unlinkat from open folders, follow no link, stay on the
// folder's file system and keep one descriptor per level of depth.

#include <QByteArray>
#include <QString>
#include <cstdint>

// Creates path and its missing parents; when the folder itself did not exist
// before, a CACHEDIR.TAG is written into it. True when the folder exists
// afterwards (a tag that cannot be written is no failure of the folder).
bool CreateCacheFolder(const QString &path);
// The folder of a file about to be written into the cache: ThumbPath is made
// with CreateCacheFolder first, then the file's folder. False, making
// nothing, for a file whose name is not a cache file's under ThumbPath or
// while ThumbCacheRefusal refuses the cache values; true when the file's
// folder exists afterwards.
bool CreateFolderForCacheFile(const QString &filename);
// Replaces a cache file (a thumbnail) with its encoding in one step, under
// the file's write lock (refused, unlogged, while this thread reads the
// file); a failed replace is logged. Refused and logged as well: a file that
// is not a cache file's name inside ThumbPath, after links, or any file
// while ThumbCacheRefusal refuses the cache values. True when written.
bool ReplaceCacheFile(const QString &filename, const QByteArray &data);
// Whether the folder holds a CACHEDIR.TAG that starts with the tag's
// signature.
bool HasCacheDirTag(const QString &folder);
// Writes CACHEDIR.TAG into folder (replacing it atomically).
bool WriteCacheDirTag(const QString &folder);

// Why thumbnails may not be cached in folder under names ending in ext, in
// words for the user; empty when they may. Refused: a folder that is not an
// absolute path, the root folder, the home folder or one above it (after
// links too: cache names there would lie beside the user's files, where no
// clearing of the cache may go), and an extension that would not make a
// cache file's name (IsCacheFileName).
QString ThumbCacheRefusal(const QString &folder, const QString &ext);

// Whether a file of that name (its last path element, as the file system
// spells it) is a cache file; topLevel for files directly in the cache
// folder; thumbExt the thumbnail extension with its dot (none matches when
// it is empty or has no dot).
bool IsCacheFileName(const QByteArray &name, bool topLevel, const QByteArray &thumbExt);

enum class TCacheFolderState {
  Missing,  // no such folder
  Refused,  // "/", the home folder or above it, or not a cache folder
  Ready,    // may be cleared
};

struct TCacheFolderScan {
  QString Folder;    // as given, without a trailing "/"
  QString Resolved;  // links resolved
  TCacheFolderState State = TCacheFolderState::Missing;
  QString Refusal;  // why nothing may be deleted there (Refused)
  QByteArray ThumbExt;
  int64_t Count = 0;   // cache files found
  int64_t Size = 0;    // and their bytes
  QString FirstError;  // a folder below that could not be read, with the system's reason
};

// Looks at folder: its state and, when Ready, the cache files in it.
// defaultFolder is the cache folder the suite uses when none is set (the
// only one that may be cleared without a tag); thumbExt the thumbnail
// extension.
TCacheFolderScan ScanCacheFolder(const QString &folder, const QString &defaultFolder,
                                 const QString &thumbExt);

struct TCacheClearResult {
  int64_t Deleted = 0;
  int64_t Stayed = 0;  // cache files that could not be deleted
  QString FirstError;  // the first system error met, with the path
  bool Complete() const { return Stayed == 0 && FirstError.isEmpty(); }
};

// Deletes the cache files of a Ready scan's folder (found anew, not from the
// scan's count) and the sub-folders this emptied; the folder itself stays.
// Anything but Ready deletes nothing.
TCacheClearResult DeleteCacheFiles(const TCacheFolderScan &scan);
