/*
 * Tells FAT and exFAT from other file systems and sorts errors met while writing, linking or
 * setting permissions. A path is asked about with statfs first; only the FUSE magic leads on to
 * the mount table, and from there to the mount's subtype or its block device. Whatever cannot be
 * found out ends as Other. A new name is checked for its characters before any of this, so
 * ordinary names cost no system call. The errno checks at the end stand apart and work on an open
 * descriptor where the error alone is ambiguous.
 */
#include "FileSystemKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "FileNameText.h"

namespace {

constexpr unsigned long kMsdosMagic = 0x4d44, kExfatMagic = 0x2011BAB0, kFuseMagic = 0x65735546;

// A file that cannot be opened gives an empty array, so the callers' loops over its lines match
// nothing and go on to their fallback.
QByteArray ReadSmallFile(const QByteArray &path, qint64 most) {
  QFile file(QFile::decodeName(path));
  return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? file.read(most) : QByteArray();
}

// The family a FUSE mount's type or subtype names ("fusefat", "exfat").
TFileSystemFamily FamilyOfName(const QByteArray &name) {
  const QByteArray lower = name.toLower();
  // This test has to come first, since "exfat" contains "fat" as well.
  if (lower.contains("exfat")) return TFileSystemFamily::ExFat;
  if (lower.contains("fat") || lower == "msdos") return TFileSystemFamily::Fat;
  return TFileSystemFamily::Other;
}

// What a block device holds, as udev found it, else by its boot sector.
TFileSystemFamily FamilyOfDevice(const QByteArray &device, dev_t number) {
  // For device 8:17 the file is /run/udev/data/b8:17.
  const QByteArray udev = ReadSmallFile(
      "/run/udev/data/b" + QByteArray::number(major(number)) + ':' + QByteArray::number(minor(number)),
      65536);
  // A type named by udev settles the matter even when it is neither FAT nor exFAT; the boot sector
  // is read only without such a line. The prefix is 13 characters long, so "E:ID_FS_TYPE=vfat"
  // leaves "vfat".
  for (const QByteArray &line : udev.split('\n'))
    if (line.startsWith("E:ID_FS_TYPE=")) return FamilyOfName(line.mid(13));
  const int fd = ::open(device.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TFileSystemFamily::Other;
  char sector[512] = {};
  const ssize_t got = ::pread(fd, sector, sizeof sector, 0);
  ::close(fd);
  if (got != ssize_t(sizeof sector)) return TFileSystemFamily::Other;
  const QByteArray boot(sector, sizeof sector);
  if (boot.mid(3, 8) == "EXFAT   ") return TFileSystemFamily::ExFat;
  // "FAT1" covers both FAT12 and FAT16, which keep their type text at byte 54; FAT32 keeps its own
  // at byte 82.
  if (boot.mid(54, 4) == "FAT1" || boot.mid(82, 5) == "FAT32") return TFileSystemFamily::Fat;
  return TFileSystemFamily::Other;
}

// A FUSE mount's family: its line in the mount table, found by the device
// number its files carry.
TFileSystemFamily FamilyOfFuseMount(dev_t number) {
  const QByteArray wanted = QByteArray::number(major(number)) + ':' + QByteArray::number(minor(number));
  for (const QByteArray &line : ReadSmallFile("/proc/self/mountinfo", 4 << 20).split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 10 || fields[2] != wanted) continue;
    // The number of optional fields before the lone "-" varies, so type and source are counted
    // from it and not from the start of the line.
    const qsizetype dash = fields.indexOf("-");
    if (dash < 0 || dash + 2 >= fields.size()) continue;
    const QByteArray &type = fields[dash + 1], &source = fields[dash + 2];
    const qsizetype dot = type.indexOf('.');
    if (dot > 0) return FamilyOfName(type.mid(dot + 1));  // "fuse.fusefat", "fuseblk.exfat"
    if (type == "fuseblk" && source.startsWith("/dev/")) return FamilyOfDevice(source, number);
    return TFileSystemFamily::Other;
  }
  return TFileSystemFamily::Other;
}

// Whether a name holds anything FAT and exFAT refuse: the quick look that
// spares the file system's inquiry for ordinary names.
bool HasFatForbidden(const QString &name) {
  // Both end in a dot, yet they name folders that exist everywhere.
  if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
  if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) return true;
  for (const QChar c : name)
    if (c.unicode() < 0x20 || QStringView(u"\\:*?\"<>|").contains(c)) return true;
  return false;
}

}  // namespace

TFileSystemFamily FileSystemFamilyOf(const QString &path) {
  const QByteArray bytes = FileNameToBytes(path);
  struct statfs fs {};
  struct stat st {};
  if (bytes.isEmpty() || ::statfs(bytes.constData(), &fs) != 0) return TFileSystemFamily::Other;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case kMsdosMagic:
      return TFileSystemFamily::Fat;
    case kExfatMagic:
      return TFileSystemFamily::ExFat;
    case kFuseMagic:
      return ::stat(bytes.constData(), &st) == 0 ? FamilyOfFuseMount(st.st_dev) : TFileSystemFamily::Other;
    default:
      return TFileSystemFamily::Other;
  }
}

TFileSystemFamily FamilyRefusingName(const QString &folder, const QString &name) {
  // Other means either a harmless name or a file system not known to refuse it; any different
  // answer is a reason to refuse the name.
  return HasFatForbidden(name) ? FileSystemFamilyOf(folder) : TFileSystemFamily::Other;
}

TFileSystemFamily FamilyRefusingName(const QString &path) {
  const QFileInfo info(path);
  return FamilyRefusingName(info.path(), info.fileName());
}

QString FamilyName(TFileSystemFamily family) {
  return family == TFileSystemFamily::ExFat ? QStringLiteral("exFAT") : QStringLiteral("FAT");
}

bool WriteFoundNoRoom(int err, int fd, qint64 wanted) {
  if (err == ENOSPC || err == EDQUOT) return true;
  struct statvfs fs {};
  // EPERM may also be a plain refusal, so the room left decides: 8 free blocks of 4096 bytes are
  // 32768, too few for 40000 bytes to go but enough for 20000. With wanted at 0, only a file
  // system with no room at all counts as full.
  return err == EPERM && ::fstatvfs(fd, &fs) == 0 &&
         qint64(fs.f_bavail) * qint64(fs.f_frsize) < std::max<qint64>(wanted, 1);
}

bool HoldsNoLinks(int err) {
  return err == ENOSYS || err == EPERM || err == EOPNOTSUPP;
}

bool KeepsNoPermissions(int err, int fd) {
  if (err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP) return true;
  struct stat st {};
  // EPERM counts only for the file's owner; for another user it can be an ordinary refusal and
  // stays an error.
  return err == EPERM && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}
