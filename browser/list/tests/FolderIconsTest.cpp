/*
 * Checks the folder icon provider against real folders, a link and a file made in a temporary
 * directory. Provider icons are compared pixel by pixel with the application style's own, while
 * cache keys tell whether two icons are the same stored one. The style lookups go through
 * QApplication, so an application object has to exist before these tests run. The last test needs
 * no folders: it hands hand-made pixmaps straight to the step that drops large renderings.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStyle>
#include <QTemporaryDir>

#include "U_FolderIcons.h"

namespace {

QImage Rendering(const QIcon &icon, int side, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off) {
  // The ratio of 1.0 keeps the pixel size independent of the screen, and the common format matters
  // because QImage's == treats images of different formats as unequal.
  return icon.pixmap(QSize(side, side), 1.0, mode, state).toImage().convertToFormat(QImage::Format_ARGB32);
}

QIcon StyleIcon(QStyle::StandardPixmap kind) {
  return QApplication::style()->standardIcon(kind);
}

// Sizes are listed per mode and state, so all eight combinations are searched; a large pixmap held
// only for, say, Disabled and On still counts. An icon that lists no sizes gives 0.
int LargestSide(const QIcon &icon) {
  int largest = 0;
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
    for (const QIcon::State state : {QIcon::Off, QIcon::On})
      for (const QSize &size : icon.availableSizes(mode, state))
        largest = std::max({largest, size.width(), size.height()});
  return largest;
}

class FolderIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    ASSERT_TRUE(QDir(FDir.path()).mkpath(QStringLiteral("a")));
    ASSERT_TRUE(QDir(FDir.path()).mkpath(QStringLiteral("b")));
    QFile file(FDir.filePath(QStringLiteral("picture.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // QFile::link takes the target first: "link" points to "a", which gives the tests a linked
    // folder beside a plain one.
    ASSERT_TRUE(QFile::link(FDir.filePath(QStringLiteral("a")), FDir.filePath(QStringLiteral("link"))));
  }
  QFileInfo Info(const char *name) const { return QFileInfo(FDir.filePath(QString::fromLatin1(name))); }

  QTemporaryDir FDir;
  TFolderIconProvider FProvider;
};

}  // namespace

// Each kind of folder draws as the style's icon for it, closed and open, at
// the sizes a tree row uses, and holds nothing larger.
TEST_F(FolderIcons, DrawAsTheStylesIconsAtRowSizes) {
  const struct {
    QFileInfo Info;
    QStyle::StandardPixmap Kind;
  } cases[] = {
      {Info("a"), QStyle::SP_DirIcon},
      {QFileInfo(QStringLiteral("/")), QStyle::SP_DriveHDIcon},
      {QFileInfo(QDir::homePath()), QStyle::SP_DirHomeIcon},
      {Info("link"), QStyle::SP_DirLinkIcon},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Info.absoluteFilePath().toStdString());
    const QIcon ours = FProvider.icon(c.Info);
    const QIcon style = StyleIcon(c.Kind);
    ASSERT_FALSE(ours.isNull());
    EXPECT_LE(LargestSide(ours), TFolderIconProvider::kLargestSide);
    for (const int side : {16, 32})
      for (const QIcon::State state : {QIcon::Off, QIcon::On})
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Selected}) {
          SCOPED_TRACE(testing::Message() << "side " << side << " state " << state << " mode " << mode);
          EXPECT_EQ(Rendering(ours, side, mode, state), Rendering(style, side, mode, state));
        }
  }
}

TEST_F(FolderIcons, AreKeptOncePerKind) {
  const QIcon a = FProvider.icon(Info("a")), b = FProvider.icon(Info("b"));
  // Copies of one QIcon share a cache key while icons built separately do not, so equal keys for
  // two different folders mean the second request got the stored icon.
  EXPECT_EQ(a.cacheKey(), b.cacheKey());
  EXPECT_NE(a.cacheKey(), FProvider.icon(QFileInfo(QStringLiteral("/"))).cacheKey());
}

TEST_F(FolderIcons, FilesHaveNoIconAndAPlainType) {
  EXPECT_TRUE(FProvider.icon(Info("picture.jpg")).isNull());
  EXPECT_EQ(FProvider.type(Info("picture.jpg")), QStringLiteral("File"));
  EXPECT_EQ(FProvider.type(Info("a")), QFileIconProvider().type(Info("a")));
}

// An icon with no small rendering at all is kept whole rather than lost.
TEST(FolderIconRenderings, AnIconWithOnlyLargeRenderingsIsKeptWhole) {
  QPixmap large(64, 64);
  large.fill(Qt::red);
  const QIcon icon(large);
  const QIcon kept = TFolderIconProvider::SmallRenderings(icon);
  EXPECT_EQ(kept.cacheKey(), icon.cacheKey());

  QPixmap small(16, 16);
  small.fill(Qt::blue);
  QIcon both(large);
  both.addPixmap(small);
  // Of the 64 and 16 pixel renderings only the 16 remains; the large one is kept only when nothing
  // smaller exists, as above.
  EXPECT_EQ(TFolderIconProvider::SmallRenderings(both).availableSizes(), QList<QSize>{QSize(16, 16)});
}
