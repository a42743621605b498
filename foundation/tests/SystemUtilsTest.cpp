/*
 * Checks the process lookup, the temporary folder, the registry helpers and the named event types
 * against the real system. Registry keys are backed by configuration files: the tests set up a
 * scoped home first, and one of them writes such a file by hand to show how a key path maps to a
 * file and its group. Reads fall back to the given default, while writes report whether they were
 * accepted.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include "TestHelpers.h"
#include "U_SystemUtils.h"

namespace {
constexpr auto HKCU = TRegRoot::HKEY_CURRENT_USER;
constexpr auto HKLM = TRegRoot::HKEY_LOCAL_MACHINE;
}  // namespace

TEST(IsProcessRunning, FindsProcessesByNameOrPath) {
  // The path is resolved first, since a running process is known by its real file and not by a
  // link to it.
  const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  EXPECT_TRUE(IsProcessRunning(self));
  EXPECT_TRUE(IsProcessRunning(QFileInfo(self).fileName()));
  // Names are compared with case, as file names are on Linux.
  EXPECT_FALSE(IsProcessRunning(QFileInfo(self).fileName().toUpper()));
  EXPECT_FALSE(IsProcessRunning("no-such-program-4711"));
  EXPECT_FALSE(IsProcessRunning(""));

  QProcess sleeper;
  sleeper.start("/bin/sleep", {"30"});
  ASSERT_TRUE(sleeper.waitForStarted());
  // /bin/sleep may itself be a link, so the name to look for comes from the resolved file.
  const QString sleepExe = QFileInfo("/bin/sleep").canonicalFilePath();
  EXPECT_TRUE(IsProcessRunning(QFileInfo(sleepExe).fileName()));
  EXPECT_TRUE(IsProcessRunning(sleepExe));
  sleeper.kill();
  sleeper.waitForFinished();
}

TEST(TempFolder, EndsWithTheSeparator) {
  const QString temp = GetTempFolder();
  EXPECT_TRUE(temp.endsWith('/'));
  EXPECT_TRUE(QFileInfo(temp).isDir());
}

TEST(RegistryHelpers, ReadDefaultsAndWriteValues) {
  TScopedXdgHome home;
  const QString key = "Software\\Tenvaro\\Lumivue\\settings";
  EXPECT_EQ(RegistryReadInteger(HKCU, key, "ThumbQuality", 92), 92);
  EXPECT_EQ(RegistryReadString(HKCU, key, "ThumbExt", ".jpg"), ".jpg");
  // A read never creates the key.
  EXPECT_FALSE(TZelRegistry::KeyExists(HKCU, key));

  ASSERT_TRUE(RegistryWriteInteger(HKCU, key, "ThumbQuality", 80));
  ASSERT_TRUE(RegistryWriteString(HKCU, key, "ThumbExt", ".png"));
  // Value names match without regard to case.
  EXPECT_EQ(RegistryReadInteger(HKCU, key, "thumbquality", 92), 80);
  EXPECT_EQ(RegistryReadString(HKCU, key, "ThumbExt", ".jpg"), ".png");
  // Text that is no number reads as the default.
  EXPECT_EQ(RegistryReadInteger(HKCU, key, "ThumbExt", -1), -1);

  // Machine-wide keys and keys outside Software are refused for writing.
  EXPECT_FALSE(RegistryWriteInteger(HKLM, key, "ThumbQuality", 1));
  EXPECT_FALSE(RegistryWriteString(HKCU, "NotSoftware\\x", "a", "b"));
}

TEST(RegistryHelpers, MachineWideValuesReadWithoutWriteAccess) {
  TScopedXdgHome home;
  const QString folder = home.ConfigDir() + "/Tenvaro";
  ASSERT_TRUE(QDir().mkpath(folder));
  QSaveFile file(folder + "/Lumivue.conf");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[settings]\nThumbPath=/srv/thumbs\nThumbQuality=75\n");
  ASSERT_TRUE(file.commit());
  // As for an ordinary user: neither the file nor its folder may be written.
  QFile::setPermissions(folder + "/Lumivue.conf", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
  // With the folder read-only, a reader that had to create anything beside the file would fail
  // here.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);

  const QString key = "Software\\Tenvaro\\Lumivue\\settings";
  EXPECT_EQ(RegistryReadString(HKLM, key, "ThumbPath", ""), "/srv/thumbs");
  EXPECT_EQ(RegistryReadInteger(HKLM, key, "ThumbQuality", 0), 75);
  // Entries of a folder can only be removed while it is writable.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(NamedEvents, OneTypePerName) {
  const QEvent::Type focused = WM_FILE_TREE_FOCUSED_FOLDER();
  // Types below QEvent::User belong to Qt itself.
  EXPECT_GE(int(focused), int(QEvent::User));
  EXPECT_EQ(RegisterNamedEvent("WM_FILE_TREE_FOCUSED_FOLDER"), focused);
  const QEvent::Type other = RegisterNamedEvent("WM_SOMETHING_ELSE");
  EXPECT_NE(other, focused);
  EXPECT_EQ(RegisterNamedEvent("WM_SOMETHING_ELSE"), other);
}
