// The thumbnail modes without a size wish (the programs other than the
// list ask so): a picture no larger than a cached thumbnail comes at its
// own size, a larger one reduced no further than the cached thumbnail of it
// (within ThumbsCacheWidth x ThumbsCacheHeight) needs, at most to 1/8.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "FileLoaders.h"
#include "FormatFixtures.h"
#include "ZELImageLoader.h"
#include "ZELImageLoaderFactory.h"

namespace {

// The cached thumbnail's bounds for one test, and the old ones back after.
class TCacheBounds {
 public:
  TCacheBounds(int width, int height) : FWidth(ThumbsCacheWidth()), FHeight(ThumbsCacheHeight()) {
    SetThumbsCacheWidth(width);
    SetThumbsCacheHeight(height);
  }
  ~TCacheBounds() {
    SetThumbsCacheWidth(FWidth);
    SetThumbsCacheHeight(FHeight);
  }

 private:
  int FWidth, FHeight;
};

TEST(ThumbnailModes, WithoutASizeWishNoSmallerThanTheCachedThumbnail) {
  ASSERT_EQ(ThumbnailSizeHint, 0);
  QTemporaryDir dir;
  const auto made = [&](const QString &name, int width, int height) {
    const QString file = dir.filePath(name);
    RunTool(MagickConvert(), {"-size", QStringLiteral("%1x%2").arg(width).arg(height),
                              "gradient:#d02040-#20c0f0", "-alpha", "off", "-depth", "8", file});
    EXPECT_TRUE(QFile::exists(file)) << name.toStdString();
    return file;
  };
  const QString sample = dir.filePath(QStringLiteral("ExifTool.tif"));
  ASSERT_TRUE(QFile::copy(TestDataFile(QStringLiteral("ExifTool.tif")), sample));
  struct TCase {
    QString File;
    int Bound;
    QSize Expected;
  };
  const std::vector<TCase> cases = {
      {sample, 512, {160, 120}},
      {made("vga.tif", 640, 480), 512, {640, 480}},
      {made("vga.png", 640, 480), 512, {640, 480}},
      // Reduced by 3 (667 x 500 covers 512 x 384), JPEG by 2.
      {made("mid.png", 2000, 1500), 512, {667, 500}},
      {made("mid.tif", 2000, 1500), 512, {667, 500}},
      {made("mid.jpg", 2000, 1500), 512, {1000, 750}},
      // With Lumivue's 256 x 256: by 7 (286 x 215 covers 256 x 192).
      {dir.filePath("mid.png"), 256, {286, 215}},
      {dir.filePath("mid.jpg"), 256, {500, 375}},
      // Large pictures still come at 1/8.
      {made("large.png", 6000, 4000), 512, {750, 500}},
      {made("large.jpg", 6000, 4000), 512, {750, 500}},
  };
  const std::vector<std::unique_ptr<TZELImageLoader>> loaders = FileLoaders();
  int checked = 0;
  for (const TCase &c : cases) {
    const TCacheBounds bounds(c.Bound, c.Bound);
    for (const auto &loader : loaders)
      for (const E_LOAD_MODE mode : {LM_THUMBNAIL, LM_EXCLUSIVE_THUMBNAIL}) {
        if (!loader->IsValidFormat(c.File)) continue;
        SCOPED_TRACE(QStringLiteral("%1 within %2, %3 %4")
                         .arg(c.File)
                         .arg(c.Bound)
                         .arg(typeid(*loader).name(), LoadModeToText(mode))
                         .toStdString());
        TBitmap32 bitmap;
        // The exclusive mode is the system thumbnail, which not every loader has.
        if (loader->LoadBitmapFromFile(&bitmap, c.File, mode) != LOAD_SUCCESS) {
          EXPECT_EQ(mode, LM_EXCLUSIVE_THUMBNAIL);
          continue;
        }
        EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()), c.Expected);
        ++checked;
      }
  }
  EXPECT_GE(checked, 30);

  // A picture taken at its own size is the picture.
  TZELiemLoader wide;
  TBitmap32 bitmap;
  ASSERT_EQ(wide.LoadBitmapFromFile(&bitmap, dir.filePath("vga.tif"), LM_EXCLUSIVE_THUMBNAIL), LOAD_SUCCESS);
  EXPECT_EQ(MaxDifference(bitmap, ConvertToPnm(dir.filePath("vga.tif"))), 0);
}

}  // namespace
