#pragma once
// Options > "Clear cache files": removes from the thumbnail cache folder
// only the files the suite makes there, and nothing the folder merely holds.
//
// The suite's names: mapped thumbnails (a picture's own name, extension
// included, followed by the cache extension, in the mapped folders), the
// folder records ".album" and ".meta", and "AlbumList.txt". Everything else
// stays: the custom order files (".ZELLumivue", which the browser only
// reads), files a user put there, and links of any kind, which are neither
// followed nor removed. Folders emptied by the cleaning go too, the cache
// folder itself never. A cache folder that is "/", the home folder or a
// folder above it is refused untouched.
//
// Thread contract: stateless; any thread.

#include <QString>
#include <QStringList>

struct TClearCacheResult {
  enum TKind {
    Cleared,  // every cache file found is gone (Deleted may be 0)
    Missing,  // the folder does not exist
    Refused,  // "/", home or above, or not a real folder
    Failed,   // some cache files could not be deleted (named in Failures)
  };
  TKind Kind = Missing;
  int Deleted = 0;
  QStringList Failures;
};

// Whether the folder may be cleaned at all (see above); home is the user's
// home folder (a parameter for tests).
bool CacheFolderAllowed(const QString &folder, const QString &home);
// Whether a file name (no folder) is one the suite writes into the cache,
// with thumbExt the cache's extension (".JPG" unless set).
bool IsSuiteCacheName(const QString &name, const QString &thumbExt);
TClearCacheResult ClearCacheFolder(const QString &folder, const QString &thumbExt, const QString &home);
