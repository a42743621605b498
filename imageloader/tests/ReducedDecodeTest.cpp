// Thumbnails decoded small: the reduction for the size wish, each format's
// reduced decode of many kinds of file against Qt's full decode reduced the
// same way, and small files stating huge pictures.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <vector>

#include "AbandonableCall.h"
#include "BombFixtures.h"
#include "DecodeProgress.h"
#include "FormatFixtures.h"
#include "ReducedFixtures.h"
#include "SafeFileWrite.h"
#include "ZELBoxReducer.h"
#include "ZELImageLoader.h"
#include "ZELQtImageIO.h"
#include "ZELReducedDecode.h"

namespace {

// The thumbnail wish of this thread for the life of the object.
class TSizeWish {
 public:
  explicit TSizeWish(int hint) : FBefore(ThumbnailSizeHint) { ThumbnailSizeHint = hint; }
  ~TSizeWish() { ThumbnailSizeHint = FBefore; }

 private:
  int FBefore;
};

// The wish that makes a picture whose shorter side is `shorter` reduce by factor.
int WishFor(int shorter, int factor) {
  return factor == 1 ? shorter : (shorter + factor - 1) / factor;
}

TEST(ReducedDecodeFactor, TheSizeWish) {
  struct Case {
    int Width, Height, Wish, Factor;
  };
  const Case cases[] = {{6000, 4000, 256, 15},
                        {4000, 6000, 256, 15},
                        {200, 100, 256, 1},
                        {32767, 32767, 256, 128},
                        // Without a wish, no further than the cached
                        // thumbnail (within 512 x 512) needs, at most 8.
                        {1000, 1000, 0, 1},
                        {3, 3, 0, 1},
                        {2000, 1500, 0, 3},
                        {1500, 2000, 0, 3},
                        {6000, 4000, 0, 8},
                        {32767, 32767, 1, TBoxReducer::kMaxFactor}};
  for (const Case &c : cases) {
    const TSizeWish wish(c.Wish);
    const int factor = ReducedThumbnailFactor(c.Width, c.Height);
    EXPECT_EQ(factor, c.Factor) << c.Width << "x" << c.Height << " wish " << c.Wish;
    if (c.Wish > 0 && factor > 1 && factor < TBoxReducer::kMaxFactor) {
      EXPECT_GE(TBoxReducer::ReducedSide(std::min(c.Width, c.Height), factor), c.Wish);
      EXPECT_LT(TBoxReducer::ReducedSide(std::min(c.Width, c.Height), factor + 1), c.Wish);
    }
  }
}

// --- each format against Qt's full decode -------------------------------------

class ReducedDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FSource = FDir.filePath(QStringLiteral("source.png"));
    ASSERT_TRUE(Sample(203, 131, true, 1).save(FSource));
    FOpaque = FDir.filePath(QStringLiteral("opaque.png"));
    ASSERT_TRUE(Sample(203, 131, false, 2).convertToFormat(QImage::Format_RGB32).save(FOpaque));
  }

  // ImageMagick's convert with these arguments writing the file `as` names
  // (a prefix such as "BMP3:" before the name); empty when it cannot.
  QString Convert(const QString &name, const QStringList &arguments, const QString &as = {}) {
    const QString file = FDir.filePath(name);
    int exitCode = -1;
    RunTool(MagickConvert(), arguments + QStringList{as + file}, &exitCode);
    return exitCode == 0 && QFileInfo(file).size() > 0 ? file : QString();
  }

  QString Write(const QString &name, const QByteArray &data) {
    const QString file = FDir.filePath(name);
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(data) == data.size());
    return file;
  }

  // The file's picture decoded reduced by factor against Qt's full decode of
  // it (or of the reference file) reduced by the same blocks, or scaled to
  // the same size as the full decode was scaled for a thumbnail so far; no
  // channel further apart than tolerance.
  enum TReference { Blocks, Scaled };
  void ExpectLikeFullDecode(const QString &file, const QByteArray &format, int tolerance,
                            const QString &reference = {}, TReference kind = Blocks) {
    SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
    ASSERT_FALSE(file.isEmpty());
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(file, data));
    QImageReader reader(reference.isEmpty() ? file : reference);
    reader.setAutoTransform(false);
    const QImage full = reader.read();
    ASSERT_FALSE(full.isNull()) << reader.errorString().toStdString();
    for (int factor : {1, 3, 8}) {
      SCOPED_TRACE(factor);
      const TSizeWish wish(WishFor(std::min(full.width(), full.height()), factor));
      ASSERT_EQ(ReducedThumbnailFactor(full.width(), full.height()), factor);
      TBitmap32 bitmap;
      QString error;
      ASSERT_EQ(DecodeReduced(format, data, bitmap, &error), TReducedResult::Decoded) << error.toStdString();
      const QImage expected = kind == Blocks ? BlockMeans(full, factor)
                                             : full.convertToFormat(QImage::Format_ARGB32)
                                                   .scaled(TBoxReducer::ReducedSide(full.width(), factor),
                                                           TBoxReducer::ReducedSide(full.height(), factor),
                                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      EXPECT_LE(Difference(bitmap, expected), tolerance);
    }
  }

  QTemporaryDir FDir;
  QString FSource, FOpaque;
};

TEST_F(ReducedDecode, PngOfEveryKind) {
  const auto png = [&](const QString &name, const QString &from, const QStringList &options,
                       const QString &as = {}) {
    ExpectLikeFullDecode(Convert(name, QStringList{from} + options, as), "png", 1);
    ExpectLikeFullDecode(Convert("interlaced-" + name, QStringList{from, "-interlace", "PNG"} + options, as),
                         "png", 1);
  };
  const auto kind = [](int type, int depth) {
    return QStringList{"-define", QStringLiteral("png:color-type=%1").arg(type), "-define",
                       QStringLiteral("png:bit-depth=%1").arg(depth)};
  };
  png("rgb.png", FOpaque, kind(2, 8));
  png("rgba.png", FSource, kind(6, 8));
  png("rgb16.png", FOpaque, QStringList{"-depth", "16"} + kind(2, 16));
  png("rgba16.png", FSource, QStringList{"-depth", "16"} + kind(6, 16));
  png("grey-alpha.png", FSource, QStringList{"-colorspace", "Gray"} + kind(4, 8));
  for (int depth : {1, 2, 4, 8, 16})
    png(QStringLiteral("grey%1.png").arg(depth), FOpaque,
        QStringList{"-colorspace", "Gray", "-depth", QString::number(depth)} + kind(0, depth));
  for (int depth : {1, 2, 4, 8})
    png(QStringLiteral("palette%1.png").arg(depth), FOpaque,
        QStringList{"-colors", QString::number(1 << depth)} + kind(3, depth));
  // A palette with partly transparent entries (a transparency chunk).
  png("palette-alpha.png", FSource, {"-colors", "64"}, "PNG8:");
}

// The transparency chunk of grey and RGB pictures names one transparent colour.
TEST_F(ReducedDecode, PngTransparentColour) {
  const auto withChunk = [&](const QString &name, const QString &from, const QStringList &options,
                             const QByteArray &key) {
    QByteArray data;
    EXPECT_TRUE(ReadWholeFile(Convert(name, QStringList{from} + options), data));
    const qsizetype idat = data.indexOf("IDAT") - 4;
    EXPECT_GT(idat, 0);
    data.insert(idat, bombs::PngChunk("tRNS", key));
    return Write(name, data);
  };
  ExpectLikeFullDecode(
      withChunk("grey-key.png", FOpaque,
                {"-colorspace", "Gray", "-define", "png:color-type=0", "-define", "png:bit-depth=8"},
                QByteArray("\0\x14", 2)),
      "png", 1);
  ExpectLikeFullDecode(withChunk("grey1-key.png", FOpaque,
                                 {"-colorspace", "Gray", "-depth", "1", "-define", "png:color-type=0",
                                  "-define", "png:bit-depth=1"},
                                 QByteArray("\0\x01", 2)),
                       "png", 1);
  // The sample's third column of stripes (blue 20) with red and green 0 is
  // rare; blue 230 with the first row's values is not.
  ExpectLikeFullDecode(
      withChunk("rgb-key.png", FOpaque, {"-define", "png:color-type=2", "-define", "png:bit-depth=8"},
                QByteArray("\0\0\0\0\0\xE6", 6)),
      "png", 1);
}

TEST_F(ReducedDecode, TiffOfEveryKind) {
  struct Case {
    const char *Name;
    bool Alpha;
    QStringList Options;
    int Tolerance = 1;
  };
  const QStringList tiles = {"-define", "tiff:tile-geometry=32x48"};
  const std::vector<Case> cases = {
      {"plain.tif", false, {"-compress", "None"}},
      {"lzw.tif", false, {"-compress", "LZW"}},
      {"zip.tif", true, {"-compress", "Zip"}},
      {"packbits.tif", false, {"-compress", "RLE"}},
      {"jpeg.tif", false, {"-compress", "JPEG", "-quality", "95"}, 3},
      {"jpeg-tiles.tif", false, QStringList{"-compress", "JPEG", "-quality", "95"} + tiles, 3},
      {"g4.tif", false, {"-type", "Bilevel", "-compress", "Group4"}},
      {"g3.tif", false, {"-type", "Bilevel", "-compress", "Fax"}},
      {"g4-tiles.tif", false, QStringList{"-type", "Bilevel", "-compress", "Group4"} + tiles},
      {"min-is-white.tif", false, {"-colorspace", "Gray", "-define", "quantum:polarity=min-is-white"}},
      {"grey8.tif", false, {"-colorspace", "Gray", "-depth", "8"}},
      {"grey4.tif", false, {"-colorspace", "Gray", "-depth", "4"}},
      {"grey16.tif", false, {"-colorspace", "Gray", "-depth", "16"}},
      {"grey-alpha.tif", true, {"-colorspace", "Gray", "-depth", "8"}},
      {"palette8.tif", false, {"-type", "Palette", "-colors", "200"}},
      {"palette4.tif", false, {"-type", "Palette", "-colors", "16", "-depth", "4"}},
      {"rgb16.tif", false, {"-depth", "16"}},
      {"rgba16.tif", true, {"-depth", "16"}},
      {"rgba.tif", true, {}},
      {"rgba-associated.tif", true, {"-define", "tiff:alpha=associated"}},
      {"rgba-tiles.tif", true, QStringList{"-compress", "Zip"} + tiles},
      {"cmyk.tif", false, {"-colorspace", "CMYK"}},
      {"cmyk-planes.tif", false, {"-colorspace", "CMYK", "-interlace", "Plane", "-compress", "LZW"}},
      {"rgba-planes.tif", true, {"-interlace", "Plane", "-compress", "Zip"}},
      {"rgba-planes-tiles.tif", true, QStringList{"-interlace", "Plane"} + tiles},
      {"turned.tif", false, {"-orient", "RightTop"}},
  };
  for (const Case &c : cases) {
    // Grey with alpha is the one kind whose alpha Qt's reader drops.
    if (QLatin1String(c.Name) == QLatin1String("grey-alpha.tif")) continue;
    ExpectLikeFullDecode(Convert(c.Name, QStringList{c.Alpha ? FSource : FOpaque} + c.Options), "tiff",
                         c.Tolerance);
  }
}

// A page of more than four megapixels is decoded in bands of rows, each on
// a thread of the worker pool through handles of its own (a band of a
// compressed page decodes its first strip or row of tiles from that strip's
// start): the pixels those of the whole page's decode, in every layout, an
// uncompressed page read where its rows lie in either byte and bit order.
TEST_F(ReducedDecode, TiffLargePagesAreDecodedInBands) {
  const QString large = FDir.filePath(QStringLiteral("large.png"));
  ASSERT_TRUE(Sample(2100, 2000, false, 5).convertToFormat(QImage::Format_RGB32).save(large));
  const QStringList tiles = {"-define", "tiff:tile-geometry=256x256"};
  struct Case {
    const char *Name;
    QStringList Options;
    int Tolerance = 1;
  };
  const std::vector<Case> cases = {
      {"plain16-msb.tif", {"-compress", "None", "-depth", "16", "-endian", "MSB"}},
      {"plain-lsb-fill.tif", {"-compress", "None", "-define", "tiff:fill-order=lsb"}},
      {"lzw.tif", {"-compress", "LZW", "-define", "tiff:rows-per-strip=100"}},
      {"planes-zip.tif", {"-compress", "Zip", "-interlace", "Plane"}},
      {"zip-tiles.tif", QStringList{"-compress", "Zip"} + tiles},
      {"jpeg.tif", {"-compress", "JPEG", "-quality", "95"}, 3},
  };
  for (const Case &c : cases)
    ExpectLikeFullDecode(Convert(c.Name, QStringList{large} + c.Options), "tiff", c.Tolerance);
}

// A tiled TIFF of the picture written by libtiff: RGB (or grey, its red, or
// CMYK, its inverse) in samples of `bits` (32: floating point, the sample
// over 255), alpha where the picture has it, in separate planes or not, in
// either byte order.
struct TTiledTiff {
  int Bits = 8;
  uint16_t Compression = COMPRESSION_NONE, Predictor = 1;
  uint16_t Photometric = PHOTOMETRIC_RGB;
  bool Alpha = false, Planes = false, BigEndian = false;
  uint32_t Tile = 2064;
};

bool WriteTiledTiff(const QImage &picture, const TTiledTiff &t, const QString &file) {
  TIFF *tiff = TIFFOpen(QFile::encodeName(file).constData(), t.BigEndian ? "wb" : "wl");
  if (!tiff) return false;
  const int colour = t.Photometric == PHOTOMETRIC_RGB ? 3 : t.Photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
  const int samples = colour + (t.Alpha ? 1 : 0);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width()));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(picture.height()));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(t.Bits));
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, uint16_t(t.Bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, t.Photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(t.Planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, t.Compression);
  if (t.Predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, t.Predictor);
  if (t.Alpha) {
    const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &kind);
  }
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, t.Tile);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, t.Tile);
  const auto sample = [&](QRgb p, int s) -> int {
    if (s == colour) return qAlpha(p);
    if (colour == 1) return qRed(p);
    const int rgb[3] = {qRed(p), qGreen(p), qBlue(p)};
    return colour == 4 ? (s == 3 ? 0 : 255 - rgb[s]) : rgb[s];
  };
  const int bytes = t.Bits / 8, perPixel = t.Planes ? 1 : samples;
  std::vector<uint8_t> buffer(size_t(TIFFTileSize(tiff)));
  bool written = true;
  for (int plane = 0; plane < (t.Planes ? samples : 1); ++plane)
    for (uint32_t top = 0; top < uint32_t(picture.height()); top += t.Tile)
      for (uint32_t left = 0; left < uint32_t(picture.width()); left += t.Tile) {
        std::fill(buffer.begin(), buffer.end(), 0);
        for (uint32_t y = top; y < std::min<uint32_t>(top + t.Tile, picture.height()); ++y)
          for (uint32_t x = left; x < std::min<uint32_t>(left + t.Tile, picture.width()); ++x)
            for (int s = 0; s < perPixel; ++s) {
              const int v = sample(picture.pixel(int(x), int(y)), t.Planes ? plane : s);
              uint8_t *to = buffer.data() + ((size_t(y - top) * t.Tile + (x - left)) * perPixel + s) * bytes;
              if (bytes == 1) {
                *to = uint8_t(v);
              } else if (bytes == 2) {
                const uint16_t wide = uint16_t(v * 257);
                std::memcpy(to, &wide, 2);
              } else {
                const float f = float(v) / 255.0f;
                std::memcpy(to, &f, 4);
              }
            }
        written = written && TIFFWriteTile(tiff, buffer.data(), left, top, 0, uint16_t(plane)) >= 0;
      }
  TIFFClose(tiff);
  return written;
}

// Tiles of more than 8 MB are read a row at a time, as the strip of the
// tile's size that their data is (a tile of one plane of 16-bit samples in
// 11000 x 11000 pixels was decoded whole, 242 MB): in every codec that sends
// rows one after the other, with their predictors, in either byte order, in
// separate planes or not; the pixels those written reduced the same way,
// and a step of progress for every row.
TEST_F(ReducedDecode, TiffLargeTilesAreReadInRows) {
  const QImage opaque = Sample(2100, 1300, false, 3).convertToFormat(QImage::Format_RGB32),
               alpha = Sample(2100, 1300, true, 4);
  QImage grey(opaque.size(), QImage::Format_RGB32);
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) {
      const int v = qRed(opaque.pixel(x, y));
      grey.setPixel(x, y, qRgb(v, v, v));
    }
  struct Case {
    const char *Name;
    TTiledTiff Tiff;
  };
  const std::vector<Case> cases = {
      {"rgb8-none.tif", {8, COMPRESSION_NONE}},
      {"rgb16-deflate.tif", {16, COMPRESSION_ADOBE_DEFLATE}},
      {"rgb16-msb-lzw.tif", {16, COMPRESSION_LZW, 2, PHOTOMETRIC_RGB, false, false, true}},
      {"rgba16-planes-deflate.tif", {16, COMPRESSION_ADOBE_DEFLATE, 1, PHOTOMETRIC_RGB, true, true}},
      {"cmyk8-lzw.tif", {8, COMPRESSION_LZW, 2, PHOTOMETRIC_SEPARATED}},
      {"grey8-packbits.tif", {8, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_MINISBLACK, false, false, false, 4096}},
      {"rgba32-float-deflate.tif", {32, COMPRESSION_ADOBE_DEFLATE, 3, PHOTOMETRIC_RGB, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const QImage &picture = c.Tiff.Photometric == PHOTOMETRIC_MINISBLACK ? grey
                            : c.Tiff.Alpha                               ? alpha
                                                                         : opaque;
    const QString file = FDir.filePath(QLatin1String(c.Name)),
                  reference = FDir.filePath(QLatin1String(c.Name) + QStringLiteral(".png"));
    ASSERT_TRUE(WriteTiledTiff(picture, c.Tiff, file));
    ASSERT_TRUE(picture.save(reference));
    ExpectLikeFullDecode(file, "tiff", 1, reference);
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(file, data));
    TDecodeProgressWatch watch;
    TBitmap32 bitmap;
    ASSERT_EQ(DecodeReduced("tiff", data, bitmap), TReducedResult::Decoded);
    EXPECT_GE(watch.Reports(), quint64(picture.height()));
  }
}

// Every TIFF decode reports its progress as it goes: a step for every row
// of strips (one strip of the whole page too), for every tile read whole,
// for every row of a tile read in rows.
TEST(ReducedDecodeBombs, TiffDecodesReportTheirProgress) {
  const struct {
    const char *Name;
    QByteArray Data;
    quint64 Steps;
  } cases[] = {
      {"16-bit strips", bombs::FlatTiff(2000, 1500, 3, 16, 1, 2), 1500},
      {"one strip of CMYK", bombs::OneStripCmykTiff(1000, 800), 800},
      {"small tiles of planes", bombs::PlanarTiledTiff(2000, 2000, 256, 16, 1), 8 * 8 * 3},
      {"one tile of each plane", bombs::PlanarTiledTiff(3000, 3000, 3008, 16, 1), 3000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TDecodeProgressWatch watch;
    TBitmap32 bitmap;
    QString error;
    ASSERT_EQ(DecodeReduced("tiff", c.Data, bitmap, &error), TReducedResult::Decoded) << error.toStdString();
    EXPECT_GE(watch.Reports(), c.Steps);
    EXPECT_EQ(watch.Furthest(), watch.Reports());
  }
}

// Grey with alpha keeps its alpha here, as ImageMagick reads it (Qt's reader
// shows it over black).
TEST_F(ReducedDecode, TiffGreyWithAlpha) {
  const QString file = Convert("grey-alpha.tif", {FSource, "-colorspace", "Gray", "-depth", "8"});
  ASSERT_FALSE(file.isEmpty());
  ExpectLikeFullDecode(file, "tiff", 1,
                       Convert("grey-alpha-as-read.png", {file, "-define", "png:color-type=6"}));
}

// Floating-point samples of 16, 32 and 64 bits, 0 to 1, narrowed as
// ImageMagick reads them; Qt's reader of this build reads none of them.
TEST_F(ReducedDecode, TiffOfFloatingPointSamples) {
  const QStringList floating = {"-define", "quantum:format=floating-point"};
  struct Case {
    const char *Name;
    bool Alpha;
    QStringList Options;
  };
  const std::vector<Case> cases = {
      {"half.tif", true, floating + QStringList{"-depth", "16"}},
      {"single.tif", true, floating + QStringList{"-depth", "32"}},
      {"double.tif", false, floating + QStringList{"-depth", "64"}},
      {"grey-single.tif", false, floating + QStringList{"-colorspace", "Gray", "-depth", "32"}},
      {"single-tiles.tif", true,
       floating + QStringList{"-depth", "32", "-define", "tiff:tile-geometry=32x48"}},
      {"single-planes.tif", true, floating + QStringList{"-depth", "32", "-interlace", "Plane"}},
      {"single-planes-tiles.tif", true,
       floating + QStringList{"-depth", "32", "-interlace", "Plane", "-define", "tiff:tile-geometry=32x48"}},
  };
  for (const Case &c : cases) {
    const QString file = Convert(c.Name, QStringList{c.Alpha ? FSource : FOpaque} + c.Options);
    ASSERT_FALSE(file.isEmpty()) << c.Name;
    ExpectLikeFullDecode(file, "tiff", 1,
                         Convert(QLatin1String(c.Name) + QStringLiteral(".png"), {file, "-depth", "8"}));
  }
}

// Loads other than thumbnails of pictures whose samples are wider than 8
// bits come from the same readers, whole for a full view: like Qt's full
// decode of them (ImageMagick's of floating-point samples). Other kinds are
// left to Qt; the picture is held to the budget.
TEST_F(ReducedDecode, WideSamplesDecodedWhole) {
  const auto kind = [](int type, int depth) {
    return QStringList{"-define", QStringLiteral("png:color-type=%1").arg(type),
                       "-define", QStringLiteral("png:bit-depth=%1").arg(depth),
                       "-depth",  QString::number(depth)};
  };
  const QStringList floating = {"-define", "quantum:format=floating-point", "-depth", "32"};
  struct Case {
    const char *Name;
    QByteArray Format;
    bool Alpha;
    QStringList Options;
    TReducedResult Expected = TReducedResult::Decoded;
  };
  const std::vector<Case> cases = {
      {"rgb16.png", "png", false, kind(2, 16)},
      {"rgba16.png", "png", true, kind(6, 16)},
      {"rgba16-interlaced.png", "png", true, kind(6, 16) + QStringList{"-interlace", "PNG"}},
      {"grey16.png", "png", false, QStringList{"-colorspace", "Gray"} + kind(0, 16)},
      {"rgb16.tif", "tiff", false, {"-depth", "16"}},
      {"rgba16-tiles.tif", "tiff", true, {"-depth", "16", "-define", "tiff:tile-geometry=32x48"}},
      {"rgba16-planes-tiles.tif",
       "tiff",
       true,
       {"-depth", "16", "-interlace", "Plane", "-define", "tiff:tile-geometry=32x48"}},
      {"grey16.tif", "tiff", false, {"-colorspace", "Gray", "-depth", "16"}},
      {"single.tif", "tiff", true, floating},
      {"rgba.png", "png", true, kind(6, 8), TReducedResult::NotHandled},
      {"rgba.tif", "tiff", true, {"-depth", "8"}, TReducedResult::NotHandled},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Convert(c.Name, QStringList{c.Alpha ? FSource : FOpaque} + c.Options);
    ASSERT_FALSE(file.isEmpty());
    QByteArray data;
    ASSERT_TRUE(ReadWholeFile(file, data));
    TBitmap32 bitmap;
    QString error;
    ASSERT_EQ(DecodeWideSamples(c.Format, data, LM_FULLVIEW, bitmap, &error), c.Expected)
        << error.toStdString();
    if (c.Expected != TReducedResult::Decoded) {
      EXPECT_TRUE(bitmap.Empty());
      continue;
    }
    const QString reference =
        c.Options == floating ? Convert(QLatin1String(c.Name) + QStringLiteral(".png"), {file, "-depth", "8"})
                              : file;
    QImageReader reader(reference);
    reader.setAutoTransform(false);
    EXPECT_LE(Difference(bitmap, reader.read().convertToFormat(QImage::Format_ARGB32)), 1);
    // Held to the budget as a whole picture.
    const TPixelBudgetScope budget(203 * 131 - 1);
    EXPECT_EQ(DecodeWideSamples(c.Format, data, LM_FULLVIEW, bitmap, &error), TReducedResult::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("MaxMegapixels"))) << error.toStdString();
  }
  // A preview of a picture beyond four times the preview's area is halved
  // as it is read.
  TBitmap32 preview;
  ASSERT_EQ(DecodeWideSamples("png", bombs::Png(4000, 16, 6), LM_PREVIEW, preview), TReducedResult::Decoded);
  EXPECT_EQ(ReducedDecodeDenominator(4000, 4000, LM_PREVIEW), 2);
  EXPECT_EQ(QSize(preview.Width(), preview.Height()), QSize(2000, 2000));
  EXPECT_EQ(DecodeWideSamples("webp", bombs::WebpLossless(64), LM_FULLVIEW, preview),
            TReducedResult::NotHandled);
}

TEST_F(ReducedDecode, BmpOfEveryKind) {
  struct Case {
    const char *Name;
    bool Alpha;
    QStringList Options;
    const char *As;
  };
  const std::vector<Case> cases = {
      {"rgb24.bmp", false, {}, "BMP3:"},
      {"palette8.bmp", false, {"-type", "Palette", "-colors", "200"}, "BMP3:"},
      {"palette4.bmp", false, {"-type", "Palette", "-colors", "16"}, "BMP3:"},
      {"bilevel.bmp", false, {"-type", "Bilevel"}, "BMP3:"},
      {"rle8.bmp", false, {"-type", "Palette", "-colors", "200", "-compress", "RLE"}, "BMP3:"},
      {"os2.bmp", false, {"-type", "Palette", "-colors", "200"}, "BMP2:"},
      {"argb.bmp", true, {}, "BMP:"},
  };
  for (const Case &c : cases)
    ExpectLikeFullDecode(
        Convert(c.Name, QStringList{c.Alpha ? FSource : FOpaque} + c.Options, QLatin1String(c.As)), "bmp",
        c.Alpha ? 2 : 1);
  // Top-down: the rows of a plain BMP the other way round, the height negative.
  QByteArray data;
  ASSERT_TRUE(ReadWholeFile(FDir.filePath("rgb24.bmp"), data));
  const int offset = int(quint8(data[10]) | quint8(data[11]) << 8), stride = (203 * 3 + 3) / 4 * 4;
  QByteArray flipped = data.left(offset);
  for (int row = 130; row >= 0; --row) flipped += data.mid(offset + row * stride, stride);
  flipped.replace(22, 4, bombs::LittleEndian(uint32_t(-131), 4));
  ExpectLikeFullDecode(Write("top-down.bmp", flipped), "bmp", 1);
}

// Bit fields narrower than 8 bits widen to the full range, white staying
// white and a 1-bit alpha opaque (Qt's reader of this build shifts them only:
// its white is 248 and its opaque 128); wider ones keep their top 8 bits.
TEST_F(ReducedDecode, BmpBitFields) {
  struct Case {
    const char *Name;
    int Bits;
    uint32_t Masks[4];
    std::vector<uint32_t> Pixels;
    std::vector<TColor32> Expected;
  };
  const std::vector<Case> cases = {
      {"565",
       16,
       {0xF800, 0x07E0, 0x001F, 0},
       {0xFFFF, 0x0000, 0x8410, 0xF81F},
       {Color32(255, 255, 255), Color32(0, 0, 0), Color32(132, 130, 132), Color32(255, 0, 255)}},
      {"1555",
       16,
       {0x7C00, 0x03E0, 0x001F, 0x8000},
       {0xFFFF, 0x7FFF, 0x801F, 0x0000},
       {Color32(255, 255, 255), Color32(255, 255, 255, 0), Color32(0, 0, 255), 0}},
      {"4444",
       16,
       {0x0F00, 0x00F0, 0x000F, 0xF000},
       {0xFFFF, 0x8F00, 0xF0F0, 0x1234},
       {Color32(255, 255, 255), Color32(255, 0, 0, 136), Color32(0, 255, 0), Color32(34, 51, 68, 17)}},
      {"10-10-10-2",
       32,
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
       {0xFFFFFFFF, 0x3FF00000, 0x400FFC00, 0x80000200},
       {Color32(255, 255, 255), Color32(255, 0, 0, 0), Color32(0, 255, 0, 85), Color32(0, 0, 128, 170)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // A 2 x 2 picture with a version 4 header, which carries the alpha mask.
    QByteArray rows;
    for (int row : {1, 0}) {
      for (int x = 0; x < 2; ++x) rows += bombs::LittleEndian(c.Pixels[size_t(row * 2 + x)], c.Bits / 8);
      while (rows.size() % 4) rows += '\0';
    }
    QByteArray info = bombs::LittleEndian(108, 4) + bombs::LittleEndian(2, 4) + bombs::LittleEndian(2, 4) +
                      bombs::LittleEndian(1, 2) + bombs::LittleEndian(uint32_t(c.Bits), 2) +
                      bombs::LittleEndian(3, 4) + bombs::LittleEndian(uint32_t(rows.size()), 4) +
                      QByteArray(16, '\0');
    for (uint32_t mask : c.Masks) info += bombs::LittleEndian(mask, 4);
    info += QByteArray(108 - info.size(), '\0');
    const QByteArray bmp =
        QByteArray("BM") + bombs::LittleEndian(uint32_t(14 + info.size() + rows.size()), 4) +
        bombs::LittleEndian(0, 4) + bombs::LittleEndian(uint32_t(14 + info.size()), 4) + info + rows;
    const TSizeWish wish(2);
    TBitmap32 bitmap;
    ASSERT_EQ(DecodeReduced("bmp", bmp, bitmap), TReducedResult::Decoded);
    for (int i = 0; i < 4; ++i) {
      const TColor32 expected = c.Expected[size_t(i)];
      // A transparent pixel's colour is of no account.
      const TColor32 got = bitmap.Pixel(i % 2, i / 2);
      EXPECT_EQ(expected >> 24 ? got : got & 0xFF000000u, expected >> 24 ? expected : 0) << "pixel " << i;
    }
  }
}

// Run-length pictures by hand: runs, literals (odd lengths padded), jumps
// right and up, ends of rows and of the picture, runs past a row's end; what
// they skip is palette entry 0.
TEST_F(ReducedDecode, BmpRunLengthEscapes) {
  // Palette entry i: red 255 - i, green 40 i, blue i stretched to 255.
  const auto colour = [](int bits, int i) {
    return Color32(uint8_t(255 - i), uint8_t(i * 40), uint8_t(i * 255 / ((1 << bits) - 1)));
  };
  const auto bmp = [&](int bits, int width, int height, const QByteArray &data) {
    QByteArray palette;
    for (int i = 0; i < (1 << bits); ++i) {
      const TColor32 c = colour(bits, i);
      palette += QByteArray(1, char(c & 255)) + char((c >> 8) & 255) + char((c >> 16) & 255) + '\0';
    }
    const uint32_t offset = uint32_t(54 + palette.size());
    return QByteArray("BM") + bombs::LittleEndian(offset + uint32_t(data.size()), 4) +
           bombs::LittleEndian(0, 4) + bombs::LittleEndian(offset, 4) + bombs::LittleEndian(40, 4) +
           bombs::LittleEndian(uint32_t(width), 4) + bombs::LittleEndian(uint32_t(height), 4) +
           bombs::LittleEndian(1, 2) + bombs::LittleEndian(uint32_t(bits), 2) +
           bombs::LittleEndian(bits == 8 ? 1 : 2, 4) + bombs::LittleEndian(uint32_t(data.size()), 4) +
           QByteArray(16, '\0') + palette + data;
  };
  struct Case {
    const char *Name;
    int Bits;
    QByteArray Data;
    std::vector<std::vector<int>> Rows;  // palette indexes, the bottom row first
  };
  const std::vector<Case> cases = {
      {"runs",
       8,
       QByteArray("\x03\x05\x02\x07\0\0\x06\x01\0\x01", 10),
       {{5, 5, 5, 7, 7, 0}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}}},
      {"literals",
       8,
       QByteArray("\0\x03\x01\x02\x03\0\0\0\0\x04\x04\x05\x06\x07\0\x01", 16),
       {{1, 2, 3, 0, 0, 0}, {4, 5, 6, 7, 0, 0}, {0, 0, 0, 0, 0, 0}}},
      {"jump",
       8,
       QByteArray("\x01\x09\0\x02\x03\x01\x02\x08\0\x01", 10),
       {{9, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 8, 8}, {0, 0, 0, 0, 0, 0}}},
      {"jump past the top",
       8,
       QByteArray("\x01\x09\0\x02\x00\x09\x01\x08\0\x01", 10),
       {{9, 0, 0}, {0, 0, 0}, {0, 8, 0}}},
      {"past the row",
       8,
       QByteArray("\x09\x03\0\0\x02\x04\0\x01", 8),
       {{3, 3, 3, 3}, {4, 4, 0, 0}, {0, 0, 0, 0}}},
      {"four bits",
       4,
       QByteArray("\x05\x12\0\0\0\x03\x34\x50\0\0\x02\xFF\0\x01", 14),
       {{1, 2, 1, 2, 1}, {3, 4, 5, 0, 0}, {15, 15, 0, 0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const int width = int(c.Rows[0].size()), height = int(c.Rows.size());
    const QByteArray data = bmp(c.Bits, width, height, c.Data);
    const TSizeWish wish(height);
    TBitmap32 bitmap;
    ASSERT_EQ(DecodeReduced("bmp", data, bitmap), TReducedResult::Decoded);
    ASSERT_EQ(bitmap.Width(), width);
    ASSERT_EQ(bitmap.Height(), height);
    for (int n = 0; n < height; ++n)
      for (int x = 0; x < width; ++x)
        EXPECT_EQ(bitmap.Pixel(x, height - 1 - n), colour(c.Bits, c.Rows[size_t(n)][size_t(x)]))
            << "row " << n << " column " << x;
  }
}

TEST_F(ReducedDecode, WebpLossyLosslessAndAnimated) {
  // libwebp scales with its own area filter, whose blocks lie a little apart
  // from ours where a side is no multiple of the factor: smooth pictures
  // compare closely.
  const QString smooth = FDir.filePath("smooth.png"), smoothOpaque = FDir.filePath("smooth-opaque.png");
  ASSERT_TRUE(Sample(203, 131, true, 3, false).save(smooth));
  ASSERT_TRUE(Sample(203, 131, false, 4, false).convertToFormat(QImage::Format_RGB32).save(smoothOpaque));
  const auto written = [&](const QString &name, const QString &from, int quality) {
    const QString file = FDir.filePath(name);
    QImageWriter writer(file, "webp");
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(QImage(from)));
    return file;
  };
  ExpectLikeFullDecode(written("lossy.webp", smoothOpaque, 90), "webp", 6, {}, Scaled);
  ExpectLikeFullDecode(written("lossy-alpha.webp", smooth, 90), "webp", 6, {}, Scaled);
  ExpectLikeFullDecode(written("lossless.webp", smoothOpaque, 100), "webp", 4, {}, Scaled);
  ExpectLikeFullDecode(written("lossless-alpha.webp", smooth, 100), "webp", 4, {}, Scaled);
  // An animation whose first frame covers part of the canvas, its place and
  // size multiples of the factors: the frame of a lossless file in an
  // animation frame chunk at (24, 48) of a 203 x 131 canvas.
  const QString still = FDir.filePath("frame.png");
  ASSERT_TRUE(Sample(120, 72, false, 5, false).convertToFormat(QImage::Format_RGB32).save(still));
  QByteArray lossless;
  ASSERT_TRUE(ReadWholeFile(written("frame.webp", still, 100), lossless));
  ASSERT_EQ(lossless.mid(12, 4), "VP8L");
  const auto sides = [](int w, int h) {
    return bombs::LittleEndian(uint32_t(w - 1), 3) + bombs::LittleEndian(uint32_t(h - 1), 3);
  };
  const QByteArray frame = bombs::LittleEndian(24 / 2, 3) + bombs::LittleEndian(48 / 2, 3) + sides(120, 72) +
                           bombs::LittleEndian(100, 3) + QByteArray(1, '\0') + lossless.mid(12);
  const auto chunk = [](const char *type, const QByteArray &payload) {
    return QByteArray(type) + bombs::LittleEndian(uint32_t(payload.size()), 4) + payload +
           (payload.size() & 1 ? QByteArray(1, '\0') : QByteArray());
  };
  const QByteArray body = QByteArray("WEBP") + chunk("VP8X", QByteArray("\x12\0\0\0", 4) + sides(203, 131)) +
                          chunk("ANIM", QByteArray(6, '\0')) + chunk("ANMF", frame);
  ExpectLikeFullDecode(
      Write("animation.webp", QByteArray("RIFF") + bombs::LittleEndian(uint32_t(body.size()), 4) + body),
      "webp", 4);
}

// Each decoder tells its progress as it goes (its rows, or its place in the
// file), so the watchdog on decodes sees a long decode move; Qt's readers,
// which the loaders give the file in memory, tell theirs by what they read.
// Counted under a watched call: many reports for a picture of many rows.
TEST_F(ReducedDecode, EachDecoderTellsItsProgress) {
  const QImage tall = Sample(256, 2048, false, 6).convertToFormat(QImage::Format_RGB32);
  const auto encoded = [&](const char *format, int quality = -1) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(tall)) << format;
    return data;
  };
  // A run of each row's one colour, then the end of the row.
  QByteArray runs;
  for (int y = 0; y < 2048; ++y) runs += QByteArray(1, char(255)) + char(y & 255) + QByteArray(2, '\0');
  runs += QByteArray("\0\x01", 2);
  QByteArray rle = bombs::BmpRle8(255);
  rle.chop(2);
  rle += runs;
  rle.replace(2, 4, bombs::LittleEndian(uint32_t(rle.size()), 4));
  rle.replace(18, 8, bombs::LittleEndian(255, 4) + bombs::LittleEndian(2048, 4));
  rle.replace(34, 4, bombs::LittleEndian(uint32_t(runs.size()), 4));
  QByteArray gif;
  const QString gifFile = Convert("tall.gif", {FSource, "-resize", "256x2048!"});
  ASSERT_FALSE(gifFile.isEmpty());
  ASSERT_TRUE(ReadWholeFile(gifFile, gif));
  const struct {
    const char *Name;
    QByteArray Data, Format;
    bool Thumbnail;
    std::uint64_t AtLeast;
  } cases[] = {
      {"PNG", bombs::Png(4096), "png", true, 4096},
      {"interlaced PNG", bombs::Png(4096, 1, 0, true), "png", true, 4096},
      {"BMP", encoded("bmp"), "bmp", true, 2048},
      {"run-length BMP", rle, "bmp", true, 4},
      {"WebP", encoded("webp", 100), "webp", true, 4},
      {"PNG through Qt's reader", encoded("png"), "png", false, 4},
      {"TIFF through Qt's reader", encoded("tiff"), "tiff", false, 4},
      {"GIF through Qt's reader", gif, "gif", false, 4},
  };
  TCallRules watched;
  watched.Watched = true;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TCallEnd end = TCallEnd::NotStarted;
    const std::optional<std::pair<bool, std::uint64_t>> made = RunAbandonable(
        [&c] {
          const TSizeWish wish(64);
          TBitmap32 bitmap;
          QString error;
          const bool decoded =
              c.Thumbnail ? DecodeReduced(c.Format, c.Data, bitmap, &error) == TReducedResult::Decoded
                          : ReadQtImageData(c.Data, bitmap, &error, c.Format, LM_PREVIEW);
          EXPECT_TRUE(decoded) << error.toStdString();
          return std::make_pair(decoded && !bitmap.Empty(), CallProgressMoves());
        },
        watched, &end);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->first);
    EXPECT_GE(made->second, c.AtLeast);
  }
}

// --- small files stating huge pictures ------------------------------------------

// Each bomb's thumbnail comes from its rows (or libwebp's scaled decode) at
// the reduced size, its colour the file's one colour.
TEST(ReducedDecodeBombs, SmallFilesStatingHugePictures) {
  struct Case {
    const char *Name;
    QByteArray Format, Data;
    int Side;
    TColor32 Colour;
  };
  const TColor32 black = Color32(0, 0, 0), white = Color32(255, 255, 255);
  const std::vector<Case> cases = {
      {"1-bit PNG", "png", bombs::Png(32767), 32767, black},
      {"interlaced 1-bit PNG", "png", bombs::Png(8191, 1, 0, true), 8191, black},
      {"palette PNG", "png", bombs::Png(8000, 8, 3), 8000, black},
      {"RGBA PNG", "png", bombs::Png(6000, 8, 6), 6000, 0},
      {"Group 4 TIFF", "tiff", bombs::TiffG4(32767), 32767, white},
      {"lossless WebP", "webp", bombs::WebpLossless(4096), 4096, black},
      {"RLE8 BMP", "bmp", bombs::BmpRle8(16384), 16384, black},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_LT(c.Data.size(), 200 * 1024);
    const TSizeWish wish(256);
    TBitmap32 bitmap;
    QString error;
    ASSERT_EQ(DecodeReduced(c.Format, c.Data, bitmap, &error), TReducedResult::Decoded)
        << error.toStdString();
    const int factor = ReducedThumbnailFactor(c.Side, c.Side);
    EXPECT_EQ(bitmap.Width(), TBoxReducer::ReducedSide(c.Side, factor));
    EXPECT_EQ(bitmap.Height(), bitmap.Width());
    EXPECT_GE(bitmap.Width(), 256);
    EXPECT_LT(bitmap.Width(), 512);
    for (const auto &[x, y] :
         {std::pair{0, 0}, {bitmap.Width() - 1, bitmap.Height() - 1}, {bitmap.Width() / 2, 7}})
      EXPECT_EQ(bitmap.Pixel(x, y), c.Colour) << x << "," << y;
  }
}

// A decode its caller has given up (past the deadline, the folder left)
// stops between rows with the reason; the same file decodes otherwise.
TEST(ReducedDecodeBombs, AGivenUpDecodeStopsBetweenRows) {
  const struct {
    const char *Name;
    QByteArray Format, Data;
  } cases[] = {{"PNG", "png", bombs::Png(4096)},
               {"interlaced PNG", "png", bombs::Png(4096, 1, 0, true)},
               {"TIFF", "tiff", bombs::TiffG4(4096)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap32 bitmap;
    QString error;
    ASSERT_EQ(DecodeReduced(c.Format, c.Data, bitmap, &error), TReducedResult::Decoded)
        << error.toStdString();
    const auto flag = std::make_shared<TCancelFlag>();
    flag->Raise();
    const TCancelScope scope(flag);
    TBitmap32 abandoned;
    EXPECT_EQ(DecodeReduced(c.Format, c.Data, abandoned, &error), TReducedResult::Failed);
    EXPECT_TRUE(error.endsWith(QLatin1String(kAbandonedDecode))) << error.toStdString();
    EXPECT_TRUE(abandoned.Empty());
  }
}

// Headers the decoders must refuse, or leave to Qt's readers, without taking
// the stated picture's memory.
TEST(ReducedDecodeBombs, RefusedOrLeftToQt) {
  QByteArray tooWide = bombs::Png(64);
  tooWide.replace(16, 4, bombs::BigEndian32(2000000));
  QByteArray tooMany = bombs::BmpRle8(64);
  tooMany.replace(18, 8, bombs::LittleEndian(40000, 4) + bombs::LittleEndian(40000, 4));
  QByteArray cutPalette = bombs::BmpRle8(64).left(600);
  QByteArray g4CutShort = bombs::TiffG4(4096);
  g4CutShort.truncate(300);
  struct Case {
    const char *Name;
    QByteArray Format, Data;
    TReducedResult Expected;
  };
  const std::vector<Case> cases = {
      {"PNG wider than any picture", "png", tooWide, TReducedResult::Failed},
      {"PNG cut in its header", "png", bombs::Png(64).left(20), TReducedResult::Failed},
      {"PNG cut in its data", "png", bombs::Png(4096, 8, 2).left(200), TReducedResult::Failed},
      {"BMP over the pixel cap", "bmp", tooMany, TReducedResult::Failed},
      {"BMP palette cut", "bmp", cutPalette, TReducedResult::Failed},
      {"BMP with a header of another size", "bmp",
       bombs::BmpRle8(64).replace(14, 4, bombs::LittleEndian(52, 4)), TReducedResult::NotHandled},
      {"TIFF cut in its strip", "tiff", g4CutShort, TReducedResult::Failed},
      {"not a WebP", "webp", QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), TReducedResult::Failed},
      {"unknown format", "gif", QByteArray("GIF89a"), TReducedResult::NotHandled},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const TSizeWish wish(256);
    TBitmap32 bitmap;
    QString error;
    EXPECT_EQ(DecodeReduced(c.Format, c.Data, bitmap, &error), c.Expected);
    EXPECT_TRUE(bitmap.Empty());
    if (c.Expected == TReducedResult::Failed) {
      EXPECT_FALSE(error.isEmpty());
    }
  }
}

// libwebp holds a lossless picture whole whatever size it delivers: that
// copy is held to the pixel budget, a smaller one decodes.
TEST(ReducedDecodeBombs, ALosslessWebpIsHeldToThePixelBudget) {
  const TPixelBudgetScope budget(4096LL * 4096 - 1);
  const TSizeWish wish(256);
  TBitmap32 bitmap;
  QString error;
  EXPECT_EQ(DecodeReduced("webp", bombs::WebpLossless(4096), bitmap, &error), TReducedResult::Failed);
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_TRUE(error.contains(QStringLiteral("lossless WebP"))) << error.toStdString();
  EXPECT_EQ(DecodeReduced("webp", bombs::WebpLossless(2048), bitmap, &error), TReducedResult::Decoded);
}

}  // namespace
