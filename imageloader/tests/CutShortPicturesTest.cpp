// JPEG files that end early. A photograph cut short loads through Lumivue's
// chain as far as its data goes, the rest as libjpeg leaves it (djpeg's
// picture of the same bytes), whatever detail it has: a plain gradient
// takes few bits a block, so its cut file is far shorter than a detailed
// one's. A file that states far more picture than its bytes can hold is
// still refused before the picture's memory is taken.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "FormatFixtures.h"
#include "ZELImageLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"
#include "ZELLoaderOrders.h"

namespace {

class CutShortJpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    StartImageLoaderFactory();
    RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders)));
  }
  void TearDown() override { EndImageLoaderFactory(); }

  // The first `bytes` of a file, as a file of their own.
  QString Cut(const QString &file, qsizetype bytes) {
    QFile in(file);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    const QString out = file + QStringLiteral(".cut.jpg");
    EXPECT_TRUE(WriteFile(out, in.read(bytes)));
    return out;
  }

  QTemporaryDir FDir;
};

TEST_F(CutShortJpeg, PhotographsLoadAsFarAsTheirDataGoes) {
  // ImageMagick's gradient of 6000 x 4000 (about 430 KB) cut to 91 KB, and a
  // detailed picture cut to a third.
  const QString gradient = FDir.filePath(QStringLiteral("gradient.jpg"));
  RunTool(MagickConvert(), {"-size", "6000x4000", "gradient:#d02040-#20c0f0", "-quality", "92", gradient});
  const QString detailed = FDir.filePath(QStringLiteral("detailed.jpg"));
  ASSERT_TRUE(WriteFile(detailed, CjpegFixture(FDir, 3000, 2000, {"-quality", "92"})));
  const QStringList files = {Cut(gradient, 91 * 1024), Cut(detailed, QFile(detailed).size() / 3)};
  for (const QString &file : files) {
    const TPnm expected = ParsePnm(RunTool(QStringLiteral("djpeg"), {"-pnm", file}));
    ASSERT_GT(expected.Width, 0) << file.toStdString();
    for (const E_LOAD_MODE mode : {LM_FULLVIEW, LM_PREVIEW}) {
      SCOPED_TRACE(QStringLiteral("%1 %2").arg(file, LoadModeToText(mode)).toStdString());
      TBitmap32 bitmap;
      ASSERT_EQ(ZELLoadImageFromFile(&bitmap, nullptr, file, mode, 0), LOAD_SUCCESS);
      const int d = ReducedDecodeDenominator(expected.Width, expected.Height, mode);
      EXPECT_EQ(QSize(bitmap.Width(), bitmap.Height()),
                QSize(TZELJpegDecoder::ScaledSide(expected.Width, d),
                      TZELJpegDecoder::ScaledSide(expected.Height, d)));
      if (mode == LM_FULLVIEW) {
        EXPECT_LE(MaxDifference(bitmap, expected), 1);
      }
    }
  }
}

TEST_F(CutShortJpeg, FilesStatingFarMoreThanTheyHoldAreRefused) {
  // The same gradient's first 4 KB: its 6000 x 4000 blocks need 280 KB at
  // the least.
  const QString gradient = FDir.filePath(QStringLiteral("gradient.jpg"));
  RunTool(MagickConvert(), {"-size", "6000x4000", "gradient:#d02040-#20c0f0", "-quality", "92", gradient});
  QFile in(gradient);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray head = in.read(4096);
  TBitmap32 bitmap;
  QString error;
  EXPECT_FALSE(TZELJpegDecoder::Decode(reinterpret_cast<const uint8_t *>(head.constData()),
                                       size_t(head.size()), 1, bitmap, &error));
  EXPECT_TRUE(error.contains("cannot hold")) << error.toStdString();
  const QString file = Cut(gradient, head.size());
  for (const E_LOAD_MODE mode : {LM_FULLVIEW, LM_PREVIEW, LM_THUMBNAIL}) {
    EXPECT_NE(ZELLoadImageFromFile(&bitmap, nullptr, file, mode, 0), LOAD_SUCCESS) << LoadModeToText(mode).toStdString();
    EXPECT_TRUE(bitmap.Empty());
  }
}

}  // namespace
