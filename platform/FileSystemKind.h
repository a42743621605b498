#pragma once
// What a folder's file system can keep of what Linux allows: names with any
// character but "/", and permission bits.
//
// FAT and exFAT (a camera's card, a USB stick) hold neither the characters
// \ : * ? " < > |, control characters nor names that end in a dot or a
// space, and keep no permission bits. Mounted by the kernel they are told
// by the file system's magic number; through FUSE by the mount's type
// ("fuse.fusefat", "fuseblk.exfat"), and for a "fuseblk" mount that names
// no subtype (mount.exfat-fuse) by what udev found on its device, or else
// by the device's boot sector where it can be read. A name such a file
// system cannot hold is refused before anything is renamed or copied: some
// drivers free the file's clusters before they find the name bad (fusefat).
//
// Thread contract: no state; any thread.

#include <QString>

enum class TFileSystemFamily { Other, Fat, ExFat };

// The family of the file system that holds path (which exists).
TFileSystemFamily FileSystemFamilyOf(const QString &path);

// The family of folder's file system when it cannot hold a file of the
// name, else Other (also when folder is not there).
TFileSystemFamily FamilyRefusingName(const QString &folder, const QString &name);
// The same for the full path of a file to be.
TFileSystemFamily FamilyRefusingName(const QString &path);
// "FAT" or "exFAT".
QString FamilyName(TFileSystemFamily family);

// Whether a write that failed with err on the file open as fd, with wanted
// bytes still to go, found its file system full: ENOSPC or EDQUOT, or what
// a driver says instead (fusefat: EPERM) while less room is left there than
// wanted.
bool WriteFoundNoRoom(int err, int fd, qint64 wanted);

// Whether a failed symlink (err) says that the file system holds no links:
// fusefat and exFAT through FUSE know no symlink call (ENOSYS), the kernel's
// FAT drivers refuse it (EPERM).
bool HoldsNoLinks(int err);

// Whether a failed chmod (err, on the file open as fd) only means that the
// file system keeps no permission bits of its own: fusefat knows no chmod
// (ENOSYS), and a vfat mount with an fmask refuses any change (EPERM) even to
// the file's owner. A write then goes on with the file system's own.
bool KeepsNoPermissions(int err, int fd);
