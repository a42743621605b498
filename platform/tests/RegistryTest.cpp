/*
 * These tests drive TZelRegistry, which answers registry-style reads and writes from INI files.
 * Each test first builds a TScopedXdgHome, whose ConfigHome holds the files of HKCU and whose
 * ConfigDir holds those of HKLM. Most checks write through one call and read back through another,
 * often with different letter case. Some look past the registry at the files themselves, with
 * QFile, QDir, QSettings or lstat. The last test forks, so that a read which blocks on a pipe
 * cannot hang the whole run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <functional>

#include "TestHelpers.h"
#include "ZelRegistry.h"

namespace {
constexpr auto HKCU = TRegRoot::HKEY_CURRENT_USER;
constexpr auto HKLM = TRegRoot::HKEY_LOCAL_MACHINE;
}  // namespace

// The part after Software names a folder, the next one the .conf file in it, and whatever remains
// becomes the group, joined with slashes.
TEST(Registry, KeyPathsMapToFilesAndGroups) {
  TScopedXdgHome home;
  struct Case {
    TRegRoot root;
    const char *key;
    QString file;  // relative to the root folder; empty for an invalid key
    const char *group;
  };
  // With a single name after Software, that name serves as both folder and file, so Software\ZEL
  // gives ZEL/ZEL.conf. Backslashes at either end are ignored. Four paths have no location: one
  // that stops at Software, one that starts elsewhere, one with ".." that would climb out of the
  // root folder, and one with a slash inside a part.
  const Case cases[] = {
      {HKCU, "Software\\Tenvaro\\Lumivue", "Tenvaro/Lumivue.conf", ""},
      {HKCU, "Software\\Tenvaro\\Lumivue\\settings", "Tenvaro/Lumivue.conf", "settings"},
      {HKCU, "Software\\Tenvaro\\Lumivue\\Favorites\\3", "Tenvaro/Lumivue.conf", "Favorites/3"},
      {HKCU, "Software\\ZEL", "ZEL/ZEL.conf", ""},
      {HKCU, "\\Software\\ZEL\\Tallyscan\\", "ZEL/Tallyscan.conf", ""},
      {HKLM, "\\Software\\Tenvaro", "Tenvaro/Tenvaro.conf", ""},
      {HKCU, "Software", "", ""},
      {HKCU, "Classes\\.jpg", "", ""},
      {HKCU, "Software\\..\\x", "", ""},
      {HKCU, "Software\\a/b", "", ""},
  };
  for (const Case &c : cases) {
    auto loc = TZelRegistry::Locate(c.root, QString::fromLatin1(c.key));
    // An invalid key must end here, because the checks below dereference loc.
    if (c.file.isEmpty()) {
      EXPECT_FALSE(loc.has_value()) << c.key;
      continue;
    }
    ASSERT_TRUE(loc.has_value()) << c.key;
    const QString rootDir = c.root == HKCU ? home.ConfigHome() : home.ConfigDir();
    EXPECT_EQ(loc->FileName, rootDir + QLatin1Char('/') + c.file) << c.key;
    EXPECT_EQ(loc->Group, QString::fromLatin1(c.group)) << c.key;
  }
}

TEST(Registry, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  TScopedXdgHome home;
  ASSERT_TRUE(TZelRegistry::WriteString(HKCU, "Software\\ZEL", "ThumbPath", "/a"));
  // The file system may tell zel from ZEL, so the write has to find the folder that already
  // exists; otherwise the values of one key would be split over two files.
  ASSERT_TRUE(TZelRegistry::WriteInteger(HKCU, "Software\\zel", "thumbquality", 80));
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, "SOFTWARE\\zEl", "THUMBPATH", ""), "/a");
  EXPECT_EQ(TZelRegistry::ReadInteger(HKCU, "Software\\ZEL", "ThumbQuality", 92), 80);
  EXPECT_EQ(TZelRegistry::ValueNames(HKCU, "Software\\Zel"), (QStringList{"ThumbPath", "thumbquality"}));
  EXPECT_TRUE(QFile::exists(home.ConfigHome() + "/ZEL/ZEL.conf"));
  EXPECT_FALSE(QDir(home.ConfigHome() + "/zel").exists());

  // The same rule holds for groups inside a file: the second write must land on the first one's
  // value, leaving one subkey and one value name with the text "y".
  ASSERT_TRUE(TZelRegistry::WriteString(HKCU, "Software\\Tenvaro\\Lumivue\\Settings\\View", "Mode", "x"));
  ASSERT_TRUE(TZelRegistry::WriteString(HKCU, "Software\\Tenvaro\\Lumivue\\settings\\view", "mode", "y"));
  EXPECT_EQ(TZelRegistry::SubKeys(HKCU, "Software\\Tenvaro\\Lumivue"), QStringList{"Settings"});
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, "Software\\Tenvaro\\Lumivue\\SETTINGS\\VIEW", "MODE", ""), "y");
  EXPECT_EQ(TZelRegistry::ValueNames(HKCU, "Software\\Tenvaro\\Lumivue\\Settings\\View"), QStringList{"Mode"});
}

TEST(Registry, TypedValuesAndMissingOnesReadAsDefaults) {
  TScopedXdgHome home;
  const QString key = "Software\\ZEL\\Slidora";
  EXPECT_FALSE(TZelRegistry::KeyExists(HKCU, key));
  EXPECT_EQ(TZelRegistry::ReadInteger(HKCU, key, "Volume", -7), -7);
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, key, "Last", "none"), "none");
  EXPECT_EQ(TZelRegistry::ReadBinary(HKCU, key, "Blob", "d"), QByteArray("d"));
  EXPECT_FALSE(TZelRegistry::KeyExists(HKCU, key)) << "reads create nothing";
  EXPECT_FALSE(QFile::exists(home.ConfigHome() + "/ZEL/Slidora.conf"));

  // The length is given because the data starts with a zero byte, where a C string would end. The
  // equals sign, line break and bracket have a meaning of their own in an INI file and must come
  // back as plain data.
  const QByteArray blob("\x00\x01\xff=\n[x]", 7);
  ASSERT_TRUE(TZelRegistry::WriteBinary(HKCU, key, "Blob", blob));
  ASSERT_TRUE(TZelRegistry::WriteInteger(HKCU, key, "Volume", -3));
  ASSERT_TRUE(TZelRegistry::WriteString(HKCU, key, "Text", "a=b; c\\d \"e\" ü"));
  EXPECT_TRUE(TZelRegistry::KeyExists(HKCU, key));
  EXPECT_EQ(TZelRegistry::ReadBinary(HKCU, key, "Blob"), blob);
  EXPECT_EQ(TZelRegistry::ReadInteger(HKCU, key, "Volume", 0), -3);
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, key, "Text", ""), "a=b; c\\d \"e\" ü");
  EXPECT_EQ(TZelRegistry::ReadInteger(HKCU, key, "Text", 5), 5) << "a text that is no number reads as the default";
  // A number is also readable as text, although text only reads as a number when it is one.
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, key, "Volume", ""), "-3");

  EXPECT_TRUE(TZelRegistry::DeleteValue(HKCU, key, "VOLUME"));
  EXPECT_FALSE(TZelRegistry::ValueExists(HKCU, key, "Volume"));
  // Deleting the subkey must leave its parent, which still holds Blob and Text.
  EXPECT_TRUE(TZelRegistry::WriteInteger(HKCU, key + "\\Sub", "n", 1));
  EXPECT_TRUE(TZelRegistry::DeleteKey(HKCU, key + "\\sub"));
  EXPECT_FALSE(TZelRegistry::KeyExists(HKCU, key + "\\Sub"));
  EXPECT_TRUE(TZelRegistry::KeyExists(HKCU, key));
}

TEST(Registry, LocalMachineIsReadOnly) {
  TScopedXdgHome home;
  {
    // The registry refuses to write to this root, so the file is made with QSettings directly. The
    // block ends its life before the reads, since its destructor saves what is pending.
    QDir().mkpath(home.ConfigDir() + "/Tenvaro");
    QSettings s(home.ConfigDir() + "/Tenvaro/Tenvaro.conf", QSettings::IniFormat);
    s.setValue("Kadrosa/InstallDir", "/opt/kadrosa");
  }
  // This key maps to Tenvaro/Kadrosa.conf, not to the group Kadrosa within Tenvaro.conf, so the
  // value stored above is not found. The next read shows that a group's name is no value either.
  EXPECT_EQ(TZelRegistry::ReadString(HKLM, "\\Software\\Tenvaro\\Kadrosa", "InstallDir", ""), "");
  EXPECT_EQ(TZelRegistry::ReadString(HKLM, "\\Software\\Tenvaro", "Kadrosa", "x"), "x");
  {
    QSettings s(home.ConfigDir() + "/Tenvaro/Tenvaro.conf", QSettings::IniFormat);
    s.setValue("InstallDir", "/opt/tenvaro");
  }
  EXPECT_EQ(TZelRegistry::ReadString(HKLM, "\\software\\tenvaro", "installdir", ""), "/opt/tenvaro");
  EXPECT_FALSE(TZelRegistry::CanWrite(HKLM));
  EXPECT_FALSE(TZelRegistry::WriteString(HKLM, "\\Software\\Tenvaro", "InstallDir", "/evil"));
  EXPECT_FALSE(TZelRegistry::DeleteValue(HKLM, "\\Software\\Tenvaro", "InstallDir"));
  EXPECT_EQ(TZelRegistry::ReadString(HKLM, "\\Software\\Tenvaro", "InstallDir", ""), "/opt/tenvaro");
  // The two roots are apart.
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, "\\Software\\Tenvaro", "InstallDir", "none"), "none");
}

TEST(Registry, BatchWriteSavesOnceAndKeepsStoredSpellings) {
  TScopedXdgHome home;
  const QString key = "Software\\Tenvaro\\Lumivue\\settings";
  // The batch below spells this name ThumbSize. It must replace the value and keep the stored
  // spelling, which is why four names are listed afterwards and not five. Other is not in the
  // batch and has to survive it.
  ASSERT_TRUE(TZelRegistry::WriteString(HKCU, key, "thumbsize", "1"));
  ASSERT_TRUE(TZelRegistry::WriteString(HKCU, key, "Other", "kept"));
  const QByteArray blob("\x00\x00\x00\x00\x00\x00\x00\xf0\x04\x40", 10);
  ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, key, {{"ThumbSize", 96}, {"Loaders", "a=1,b=0"}, {"Shot", blob}}));
  const auto values = TZelRegistry::ReadValues(HKCU, key);
  QStringList names;
  for (const auto &[name, value] : values) names << name;
  EXPECT_EQ(names, (QStringList{"Loaders", "Other", "Shot", "thumbsize"}));
  EXPECT_EQ(TZelRegistry::ReadInteger(HKCU, key, "ThumbSize", 0), 96);
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, key, "LOADERS", ""), "a=1,b=0") << "commas stay one text";
  EXPECT_EQ(TZelRegistry::ReadBinary(HKCU, key, "shot"), blob);

  EXPECT_TRUE(TZelRegistry::ReadValues(HKCU, "Software\\Tenvaro\\Lumivue\\none").empty());
  EXPECT_FALSE(TZelRegistry::WriteValues(HKCU, key, {{"a/b", 1}})) << "a name with a group separator";
  EXPECT_FALSE(TZelRegistry::WriteValues(HKLM, "Software\\Tenvaro", {{"a", 1}}));
}

// QSettings keeps no value under an empty name: every writer refuses one
// rather than answer success for a value that was never stored.
TEST(Registry, EmptyValueNamesAreRefused) {
  TScopedXdgHome home;
  const QString key = "Software\\Tenvaro\\Lumivue\\Favorites\\0";
  EXPECT_FALSE(TZelRegistry::WriteString(HKCU, key, "", "caption"));
  EXPECT_FALSE(TZelRegistry::WriteInteger(HKCU, key, "", 1));
  EXPECT_FALSE(TZelRegistry::WriteBinary(HKCU, key, "", "x"));
  // Path is a valid name, yet it must not be stored either: one bad name refuses the whole batch
  // before anything is written.
  EXPECT_FALSE(TZelRegistry::WriteValues(HKCU, key, {{"Path", "/x"}, {"", "caption"}}));
  EXPECT_FALSE(TZelRegistry::KeyExists(HKCU, key)) << "nothing half-written";
  EXPECT_FALSE(TZelRegistry::ReadValue(HKCU, key, "").has_value());
  // The caption of a key goes under the name Qt gives a default value.
  ASSERT_TRUE(TZelRegistry::WriteString(HKCU, key, "Default", "caption"));
  // Read through QSettings itself, this shows the real place in the file: Favorites\0 is the group
  // and Default the name.
  QSettings s(home.ConfigHome() + "/Tenvaro/Lumivue.conf", QSettings::IniFormat);
  EXPECT_EQ(s.value("Favorites/0/Default").toString(), "caption");
}

// A settings file that is a named pipe, a link to one, a folder or
// larger than any the suite writes is left alone: its keys read as missing
// at once, every write fails and changes nothing, and the reason is logged
// once. Each case runs in a child of its own, killed when it still waits
// after the deadline.
TEST(Registry, SettingsFilesThatAreNoSettingsAreLeftAlone) {
  // Make puts the odd file at the path it is given. A failed assertion inside it only leaves the
  // lambda, so the lstat further down is what stops the test if nothing was made.
  struct TCase {
    const char *Name;
    std::function<void(const QString &)> Make;
  } cases[] = {
      {"named pipe", [](const QString &f) { ASSERT_EQ(mkfifo(QFile::encodeName(f).constData(), 0600), 0); }},
      // A link to a pipe of its own: a writer that followed it onto a device
      // such as /dev/zero would replace the device for the whole system.
      {"link to a named pipe",
       [](const QString &f) {
         ASSERT_EQ(mkfifo(QFile::encodeName(f + ".pipe").constData(), 0600), 0);
         ASSERT_TRUE(QFile::link(f + ".pipe", f));
       }},
      {"folder", [](const QString &f) { ASSERT_TRUE(QDir().mkdir(f)); }},
      {"huge",
       [](const QString &f) {
         QFile file(f);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         // The content is valid settings text, so a reader that ignored the size would return 7
         // instead of the default -1.
         file.write("[settings]\nThumbSize=7\n");
         ASSERT_TRUE(file.resize(kMaxSettingsFileSize + 1));  // sparse
       }},
  };
  // What the child saw, each as it should be.
  struct TSeen {
    // This travels through a pipe as raw bytes, so it must hold plain values only, no pointers or
    // Qt strings.
    bool ReadMissing, NoValues, NoKey, WritesFailed;
    int Logged;
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TScopedXdgHome home;
    const QString key = "Software\\Tenvaro\\Lumivue\\settings";
    const QString file = home.ConfigHome() + "/Tenvaro/Lumivue.conf";
    ASSERT_TRUE(QDir().mkpath(home.ConfigHome() + "/Tenvaro"));
    c.Make(file);
    // lstat looks at the link itself, not at its target, so a link replaced by a file would show
    // up in the comparison at the end.
    struct stat before {};
    ASSERT_EQ(lstat(QFile::encodeName(file).constData(), &before), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int logged = 0;
      // Only messages that name this file are counted, each adding one.
      TZelRegistry::SetRefusalLog([&](const QString &text) { logged += text.contains(file); });
      TSeen seen{};
      seen.ReadMissing = TZelRegistry::ReadInteger(HKCU, key, "ThumbSize", -1) == -1;
      seen.NoValues = TZelRegistry::ReadValues(HKCU, key).empty();
      seen.NoKey = !TZelRegistry::KeyExists(HKCU, key);
      seen.WritesFailed = !TZelRegistry::WriteInteger(HKCU, key, "ThumbSize", 1) &&
                          !TZelRegistry::WriteValues(HKCU, key, {{"ThumbSize", 1}}) &&
                          !TZelRegistry::ReplaceSubKeys(HKCU, "Software\\Tenvaro\\Lumivue\\Favorites", {}) &&
                          !TZelRegistry::DeleteKey(HKCU, key);
      seen.Logged = logged;
      // The child leaves through _exit, which skips destructors and exit handlers; otherwise it
      // could clean up the folders the parent still uses, or run on into the remaining cases.
      const bool sent = ::write(answer[1], &seen, sizeof seen) == sizeof seen;
      ::_exit(sent ? 0 : 1);
    }
    ::close(answer[1]);
    // The parent has closed its own write end, so a child that dies without answering ends the
    // wait early: poll reports the hang-up and read returns 0 bytes. Otherwise the wait lasts at
    // most 20 seconds.
    pollfd wait{answer[0], POLLIN, 0};
    TSeen seen{};
    if (::poll(&wait, 1, 20000) == 1 && ::read(answer[0], &seen, sizeof seen) == sizeof seen) {
      EXPECT_TRUE(seen.ReadMissing);
      EXPECT_TRUE(seen.NoValues);
      EXPECT_TRUE(seen.NoKey);
      EXPECT_TRUE(seen.WritesFailed);
      // Three reads and four writes were refused, but the reason may be logged just once.
      EXPECT_EQ(seen.Logged, 1);
    } else {
      // The child has not been waited for yet, so its process id cannot have passed to another
      // process when the signal is sent. waitpid then reaps it on both paths.
      ADD_FAILURE() << "the settings are still read after the deadline";
      ::kill(child, SIGKILL);
    }
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    struct stat after {};
    ASSERT_EQ(lstat(QFile::encodeName(file).constData(), &after), 0);
    // A save that renames a new file into place would give the name another inode, even if mode
    // and size happened to match.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}
