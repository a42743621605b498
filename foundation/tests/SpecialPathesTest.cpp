/*
 * Checks where the program looks for its folders and how it builds file names. The tests compare
 * tables of inputs or single folders with expected results. TScopedXdgHome supplies the expected
 * data and cache folders, so it has to be created before a path is asked for.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "TestHelpers.h"
#include "U_Special_Pathes.h"
#include "Various_utils_Qt.h"

TEST(SpecialPath, JoinsBaseSubFolderAndName) {
  TScopedXdgHome home;
  const QString exeFolder = QFileInfo(ModuleFileName()).path();
  struct Case {
    Tspecial_Path kind;
    QString sub, name, expected;
  };
  // A separator is added just where the folder lacks one, so "/var/logs" and "/var/logs/" give the
  // same path and "/" does not become "//". Kinds outside the enum, such as 42 and -1, give an
  // empty string.
  const Case cases[] = {
      {SP_ABSOLUTE, "/var/logs", "x.log", "/var/logs/x.log"},
      {SP_ABSOLUTE, "/var/logs/", "x.log", "/var/logs/x.log"},
      {SP_ABSOLUTE, "/", "x.log", "/x.log"},
      {SP_APPDATA, "ZEL", "lumivue.log", home.DataHome() + "/ZEL/lumivue.log"},
      {SP_APPDATA, "", "a.txt", home.DataHome() + "/a.txt"},
      {SP_APPDATA, "ZEL/", "", home.DataHome() + "/ZEL/"},
      {SP_EXELOCATION, "locale", "en.lng", exeFolder + "/locale/en.lng"},
      {SP_NONE, "s", "f", QDir::currentPath() + "/s/f"},
      {SP_MYDOCUMENTS, "", "d", MyDocumentsFolder() + "/d"},
      {Tspecial_Path(42), "a", "b", ""},
      {Tspecial_Path(-1), "a", "b", ""},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(SpecialPath(k.kind, k.sub, k.name), k.expected) << int(k.kind) << " " << k.sub.toStdString();
  }
  // Every kind names an absolute folder on this system.
  for (int kind = SP_NONE; kind < SP_ABSOLUTE; ++kind) {
    // With both parts empty the base folder is left, still ending in a slash.
    const QString path = SpecialPath(Tspecial_Path(kind), "", "");
    EXPECT_TRUE(path.startsWith('/') && path.endsWith('/')) << kind << " " << path.toStdString();
  }
}

TEST(SpecialPath, FoldersFollowTheUserSettings) {
  TScopedXdgHome home;
  EXPECT_EQ(AppDataFolder(), home.DataHome());
  EXPECT_EQ(SpecialFolderPath(CSIDL_LOCAL_APPDATA), home.CacheHome());
  EXPECT_EQ(FontsFolder(), home.DataHome() + "/fonts");
  EXPECT_TRUE(SpecialFolderPath(CSIDL_COMMON_APPDATA).startsWith('/'));
  EXPECT_NE(SpecialFolderPath(CSIDL_COMMON_APPDATA), home.DataHome());
  EXPECT_EQ(SpecialFolderPath(12345), "");
}

// Only the last dot of the file name counts: "a.tar.gz" with "_1" becomes "a.tar_1.gz".
TEST(InsertBeforeExtension, InsertsBeforeTheFileNamesDot) {
  struct Case {
    QString name, text, expected;
  };
  const Case cases[] = {
      {"crash.log", "_PID12", "crash_PID12.log"},
      {"/a/b/crash.log", "_PID12", "/a/b/crash_PID12.log"},
      {"a.tar.gz", "_1", "a.tar_1.gz"},
      {"crash", "_PID12", "crash_PID12"},
      // Folders named with dots (~/.local) must not catch the text.
      {"/home/u/.local/share/crash", "_PID12", "/home/u/.local/share/crash_PID12"},
      {"", "_x", "_x"},
  };
  for (const Case &k : cases)
    EXPECT_EQ(InsertBeforeExtension(k.name, k.text), k.expected) << k.name.toStdString();
}
