/*
 * Checks that the special folders resolve inside a scoped XDG home, and that asking for a ZEL
 * folder also creates it on disk.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "SpecialFolders.h"
#include "TestHelpers.h"

TEST(SpecialFolders, FollowTheXdgVariablesAndMakeZelFolders) {
  TScopedXdgHome home;
  EXPECT_EQ(SpecialFolderPath(TSpecialFolder::AppData), home.DataHome());
  EXPECT_EQ(SpecialFolderPath(TSpecialFolder::LocalAppData), home.CacheHome());
  EXPECT_EQ(SpecialFolderPath(TSpecialFolder::Fonts), home.DataHome() + QLatin1String("/fonts"));
  EXPECT_FALSE(SpecialFolderPath(TSpecialFolder::Temp).isEmpty());
  EXPECT_FALSE(SpecialFolderPath(TSpecialFolder::Pictures).endsWith(QLatin1Char('/')));

  const QString log = ZelFolder(TSpecialFolder::AppData);
  EXPECT_EQ(log, home.DataHome() + QLatin1String("/ZEL"));
  EXPECT_TRUE(QDir(log).exists());
  // The sub-path has two levels and this test makes neither, so the call must create the parent as
  // well as the last folder.
  const QString thumbs = ZelFolder(TSpecialFolder::LocalAppData, QStringLiteral("Thumbnails/a"));
  EXPECT_EQ(thumbs, home.CacheHome() + QLatin1String("/ZEL/Thumbnails/a"));
  EXPECT_TRUE(QDir(thumbs).exists());
}
