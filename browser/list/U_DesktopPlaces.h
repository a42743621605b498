#pragma once
// The folder tree's top rows: what a Linux user's file dialogs show beside
// their folders. The home folder, the user's own folders (the XDG user
// folders, Pictures first, each only where it exists and is not the home
// folder itself), the whole file system, then the volumes mounted for the
// user: removable cards and disks under /media and /run/media/<user>, and
// disks and shares mounted under /mnt or the home folder, hidden ones left
// out.
//
// Thread contract: pure functions of their inputs, but for SessionPlaces,
// which reads the session's folders and the mount table (no folder of a
// mount is looked at: a lost network mount cannot stall it).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

struct TDesktopPlace {
  enum TKind { Home, UserFolder, FileSystem, Volume };
  TKind Kind = FileSystem;
  QString Caption;
  QString Path;      // absolute and clean
  QString IconName;  // the desktop theme's icon
  bool operator==(const TDesktopPlace &) const = default;
};

struct TMountEntry {
  QString Device, Path, Type;
  bool operator==(const TMountEntry &) const = default;
};

// The entries of a mount table in the form of /proc/self/mounts, octal
// escapes ("\040" for a space) decoded; lines that are not entries are
// left out.
std::vector<TMountEntry> ParseMountTable(const QByteArray &table);

// Whether a mounted file system is one the user would open: a disk, a card
// or a network share (no kernel, memory or image file system) mounted under
// /media/, /run/media/<user>/, /mnt/ or the home folder, with no hidden
// folder on its way.
bool IsUserVolume(const TMountEntry &mount, const QString &home, const QString &user);

struct TPlaceSources {
  struct TUserFolder {
    QString Path;
    QString IconName;
  };
  QString Home;
  QString UserName;
  // The user's own folders in the order they are shown (Pictures first).
  std::vector<TUserFolder> UserFolders;
  QByteArray MountTable;
};

// The top rows for these sources. A user folder is shown when it exists;
// volumes come in natural order of their names, each mount point once.
std::vector<TDesktopPlace> DesktopPlaces(const TPlaceSources &sources);

// The running session's sources: $HOME, the XDG user folders, and
// /proc/self/mounts.
TPlaceSources SessionPlaceSources();
