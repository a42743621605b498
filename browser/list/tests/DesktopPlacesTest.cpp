/*
 * Checks how the places of a file dialog are gathered: mount table text is parsed into entries,
 * the mounts a user would open are picked out, and both feed one ordered list together with the
 * home and user folders. The first two tests work on literals alone, while the third creates real
 * folders because missing ones must drop out. The last reads the running session, so it asserts
 * only what holds on differing machines.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "U_DesktopPlaces.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload must sit in the namespace
// of QString, which these macros open when Qt is built with one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

inline void PrintTo(const TDesktopPlace &p, std::ostream *os) {
  *os << int(p.Kind) << ' ' << p.Caption.toStdString() << ' ' << p.Path.toStdString() << ' '
      << p.IconName.toStdString();
}

TEST(DesktopPlaces, MountTableLinesWithTheirEscapes) {
  // The doubled backslashes put a literal \040 into the table: octal 40 is 32, a space, and octal
  // 134 is 92, a backslash. Seven lines give four entries, as the blank line, the one with a
  // single field and the relative mount point are skipped.
  const QByteArray table =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /media/ann/HOLIDAY\\040PICS vfat rw 0 0\n"
      "server:/share /mnt/back\\134slash nfs rw 0 0\n"
      "\n"
      "garbage\n"
      "none relative tmpfs rw 0 0\n";
  const std::vector<TMountEntry> expected = {{"/dev/sda1", "/", "ext4"},
                                             {"proc", "/proc", "proc"},
                                             {"/dev/sdb1", "/media/ann/HOLIDAY PICS", "vfat"},
                                             {"server:/share", "/mnt/back\\slash", "nfs"}};
  EXPECT_EQ(ParseMountTable(table), expected);
}

TEST(DesktopPlaces, TheVolumesAUserOpens) {
  // /home/annabel/x begins with the text /home/ann but lies outside that folder. /mnt/auto and
  // /mnt/ramdisk sit beside the accepted /mnt/nas, so their type decides.
  const struct {
    const char *Path, *Type;
    bool Shown;
  } mounts[] = {
      {"/media/ann/CARD", "vfat", true},
      {"/media/CARD", "exfat", true},
      {"/run/media/ann/USB DISK", "ntfs3", true},
      {"/run/media/bob/THEIRS", "vfat", false},  // another user's
      {"/mnt/nas", "nfs4", true},
      {"/mnt", "ext4", false},
      {"/home/ann/remote", "fuse.sshfs", true},
      {"/home/ann/.cache/doc", "fuse.portal", false},  // hidden
      {"/home/annabel/x", "ext4", false},
      {"/", "ext4", false},
      {"/boot", "ext4", false},
      {"/proc", "proc", false},
      {"/mnt/auto", "autofs", false},
      {"/media/ann/.hidden", "vfat", false},
      {"/mnt/ramdisk", "tmpfs", false},
      {"/media/ann/app", "squashfs", false},
  };
  for (const auto &m : mounts) {
    SCOPED_TRACE(m.Path);
    EXPECT_EQ(IsUserVolume({"/dev/x", m.Path, m.Type}, "/home/ann", "ann"), m.Shown);
  }
}

// Home first, the user's folders that exist (Pictures first), the file
// system, then the volumes in natural order, each once.
TEST(DesktopPlaces, InTheOrderAFileDialogShowsThem) {
  QTemporaryDir dir;
  const QString home = QDir::cleanPath(dir.path()) + "/ann";
  for (const char *sub : {"Bilder", "Documents", "Downloads"}) ASSERT_TRUE(QDir().mkpath(home + "/" + sub));
  TPlaceSources sources;
  // The trailing slash must not reach the expected home path.
  sources.Home = home + "/";
  sources.UserName = "ann";
  // Documents comes twice: the first entry wins and keeps its icon.
  sources.UserFolders = {
      {home + "/Bilder", "folder-pictures"},     {home, "user-desktop"},  // a desktop that is the home folder
      {home + "/Documents", "folder-documents"}, {home + "/Downloads/", "folder-download"},
      {home + "/Music", "folder-music"},  // not there
      {home + "/Documents", "folder-videos"}};
  // disk10 precedes disk9 here and in plain text order, yet 9 sorts before 10 as a number. The
  // remote folder is never created, so a volume is listed without existing on disk.
  sources.MountTable =
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdc1 /media/ann/disk10 vfat rw 0 0\n"
      "/dev/sdb1 /media/ann/disk9 vfat rw 0 0\n"
      "/dev/sdb1 /media/ann/disk9 vfat rw 0 0\n"
      "ann@host: " +
      QFile::encodeName(home) + "/remote fuse.sshfs rw 0 0\n";
  const std::vector<TDesktopPlace> expected = {
      {TDesktopPlace::Home, "Home", home, "user-home"},
      {TDesktopPlace::UserFolder, "Bilder", home + "/Bilder", "folder-pictures"},
      {TDesktopPlace::UserFolder, "Documents", home + "/Documents", "folder-documents"},
      {TDesktopPlace::UserFolder, "Downloads", home + "/Downloads", "folder-download"},
      {TDesktopPlace::FileSystem, "File System", "/", "drive-harddisk"},
      {TDesktopPlace::Volume, "disk9", "/media/ann/disk9", "drive-removable-media"},
      {TDesktopPlace::Volume, "disk10", "/media/ann/disk10", "drive-removable-media"},
      {TDesktopPlace::Volume, "remote", home + "/remote", "drive-removable-media"}};
  EXPECT_EQ(DesktopPlaces(sources), expected);
}

// The running session's places start with its home folder and hold the file system.
TEST(DesktopPlaces, OfTheSession) {
  const std::vector<TDesktopPlace> places = DesktopPlaces(SessionPlaceSources());
  // Stops the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.front().Path, QDir::cleanPath(QDir::homePath()));
  EXPECT_EQ(std::count_if(
                places.begin(), places.end(),
                [](const TDesktopPlace &p) { return p.Kind == TDesktopPlace::FileSystem && p.Path == "/"; }),
            1);
}
