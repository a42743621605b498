// Ordinary pictures at widths whose rows are shorter than the bitmap's
// (rows start on 64-byte boundaries, so only widths that are multiples of 16
// fill them), through every loader that reads them, against the libraries'
// own decodes: libtiff's for TIFF, ImageMagick's for the other formats.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "FileLoaders.h"
#include "FormatFixtures.h"
#include "ZELImageLoader.h"

namespace {

// How far a decoded bitmap is from a reference of 8-bit RGB, alpha left
// aside: the largest channel difference (-1 when the sizes differ) and the
// root mean square of all differences in percent of full scale.
struct TDifference {
  int Max = -1;
  double RmsPercent = 100;
};

TDifference Compare(const TBitmap32 &bitmap, int width, int height, const uint8_t *rgb) {
  TDifference d;
  if (bitmap.Width() != width || bitmap.Height() != height || width == 0) return d;
  d.Max = 0;
  double squares = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, rgb += 3) {
      const TColor32 c = bitmap.Pixel(x, y);
      for (const int diff :
           {int((c >> 16) & 255) - rgb[0], int((c >> 8) & 255) - rgb[1], int(c & 255) - rgb[2]}) {
        d.Max = std::max(d.Max, std::abs(diff));
        squares += double(diff) * diff;
      }
    }
  d.RmsPercent = 100 * std::sqrt(squares / (3.0 * width * height)) / 255;
  return d;
}

TDifference Compare(const TBitmap32 &bitmap, const TPnm &pnm) {
  if (pnm.Channels != 3) return {};
  return Compare(bitmap, pnm.Width, pnm.Height, reinterpret_cast<const uint8_t *>(pnm.Pixels.constData()));
}

// libtiff's own decode of the first page into RGBA, top row first, as 8-bit
// RGB; empty when libtiff cannot make RGBA of it.
TPnm LibtiffDecode(const QString &file) {
  TPnm out;
  std::unique_ptr<TIFF, void (*)(TIFF *)> tiff(TIFFOpen(QFile::encodeName(file).constData(), "r"), TIFFClose);
  if (!tiff) return out;
  uint32_t width = 0, height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> raster(size_t(width) * height);
  if (raster.empty() ||
      !TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
    return out;
  out.Width = int(width);
  out.Height = int(height);
  out.Channels = 3;
  out.Pixels.resize(qsizetype(raster.size()) * 3);
  char *p = out.Pixels.data();
  for (const uint32_t v : raster) {
    *p++ = char(TIFFGetR(v));
    *p++ = char(TIFFGetG(v));
    *p++ = char(TIFFGetB(v));
  }
  return out;
}

// The loader's class name as the source spells it.
QString LoaderName(const TZELImageLoader &loader) {
  QString name = QString::fromLatin1(typeid(loader).name());
  while (!name.isEmpty() && name.front().isDigit()) name.remove(0, 1);
  return name;
}

class OddWidthPictures : public ::testing::Test {
 protected:
  // A picture with edges across its whole width and height, so that rows
  // read from the wrong place show: a gradient, a red block in a corner and
  // a dark disc in the middle, made by ImageMagick into `name`, 8-bit RGB
  // unless the options say otherwise.
  QString Make(const QString &name, int width, const QStringList &options) {
    const QString file = FDir.filePath(name);
    const int height = 750;
    RunTool(MagickConvert(),
            QStringList{"-size", QStringLiteral("%1x%2").arg(width).arg(height), "gradient:#d02040-#20c0f0",
                        "-fill", "red", "-draw", "rectangle 0,0 200,150", "-fill", "#203020", "-draw",
                        QStringLiteral("circle %1,%2 %1,%3").arg(width / 2).arg(height / 2).arg(height / 5),
                        "-alpha", "off", "-depth", "8"} +
                options + QStringList{file});
    EXPECT_TRUE(QFile::exists(file)) << name.toStdString();
    return file;
  }

  QTemporaryDir FDir;
};

// Each kind of TIFF at a width of 1001 (rows of 4004 bytes in a bitmap whose
// rows take 4032) and of 1008 (rows that fill them), in full view and
// preview, through each loader that reads TIFF, is libtiff's own picture.
// A 16-bit CMYK page, which libtiff makes no RGBA of, is held against the
// 8-bit CMYK page made from the same picture.
TEST_F(OddWidthPictures, TiffKindsAgainstLibtiff) {
  struct TKind {
    const char *Name;
    QStringList Options;
    int Tolerance;
    const char *Twin = nullptr;  // the kind whose libtiff decode is the reference
  };
  const std::vector<TKind> kinds = {
      {"jpeg", {"-compress", "JPEG", "-quality", "90"}, 0},
      {"cmyk", {"-colorspace", "CMYK", "-depth", "8"}, 0},
      {"none", {"-compress", "None"}, 0},
      {"lzw", {"-compress", "LZW"}, 0},
      {"rgb16", {"-depth", "16"}, 1},
      {"cmyk16", {"-colorspace", "CMYK", "-depth", "16"}, 2, "cmyk"},
      {"grey-alpha16", {"-colorspace", "Gray", "-alpha", "set", "-depth", "16"}, 1},
  };
  const std::vector<std::unique_ptr<TZELImageLoader>> loaders = FileLoaders();
  QStringList table;
  for (const int width : {1001, 1008})
    for (const TKind &kind : kinds) {
      const QString file =
          Make(QStringLiteral("%1-%2.tif").arg(QLatin1String(kind.Name)).arg(width), width, kind.Options);
      const QString reference =
          kind.Twin ? FDir.filePath(QStringLiteral("%1-%2.tif").arg(QLatin1String(kind.Twin)).arg(width))
                    : file;
      const TPnm expected = LibtiffDecode(reference);
      ASSERT_EQ(expected.Width, width) << "libtiff cannot decode " << reference.toStdString();
      for (const E_LOAD_MODE mode : {LM_FULLVIEW, LM_PREVIEW})
        for (const auto &loader : loaders) {
          if (!loader->IsValidFormat(file)) continue;
          const QString name = QStringLiteral("%1 %2 %3 %4")
                                   .arg(QLatin1String(kind.Name))
                                   .arg(width)
                                   .arg(LoadModeToText(mode), LoaderName(*loader));
          SCOPED_TRACE(name.toStdString());
          TBitmap32 bitmap;
          const E_LOAD_RESULT result = loader->LoadBitmapFromFile(&bitmap, file, mode);
          const TDifference d = Compare(bitmap, expected);
          table << QStringLiteral("%1: %2, max %3, rms %4%")
                       .arg(name,
                            result == LOAD_SUCCESS ? QStringLiteral("loaded") : QStringLiteral("failed"))
                       .arg(d.Max)
                       .arg(d.RmsPercent, 0, 'f', 2);
          EXPECT_EQ(result, LOAD_SUCCESS);
          EXPECT_GE(d.Max, 0);
          EXPECT_LE(d.Max, kind.Tolerance);
        }
    }
  // The figures of every case, for the record.
  std::printf("%s\n", qPrintable(table.join(QLatin1Char('\n'))));
}

// Every other format that Qt's readers decode into 32-bit pixels, at a
// width of 1001, through each loader that reads it, is ImageMagick's
// picture (JPEG within the rounding of two decoders).
TEST_F(OddWidthPictures, OtherFormatsAgainstImageMagick) {
  struct TFormat {
    const char *Name;
    QStringList Options;
    int Tolerance;
  };
  const std::vector<TFormat> formats = {
      {"rgb.png", {}, 0},
      {"rgba.png", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "80%", "+channel"}, 0},
      {"grey.png", {"-colorspace", "Gray"}, 0},
      {"rgb.bmp", {"-type", "TrueColor"}, 0},
      {"rgba.bmp", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "80%", "+channel"}, 0},
      {"palette.gif", {}, 0},
      {"lossless.webp", {"-define", "webp:lossless=true"}, 0},
      {"rgb.tga", {}, 0},
      {"rgb.ppm", {}, 0},
      {"rgb.pcx", {}, 0},
      {"rgb.psd", {}, 0},
      {"photo.jpg", {"-quality", "92"}, 3},
  };
  const std::vector<std::unique_ptr<TZELImageLoader>> loaders = FileLoaders();
  int checked = 0;
  for (const TFormat &format : formats) {
    const QString file = Make(QLatin1String(format.Name), 1001, format.Options);
    const TPnm expected = ConvertToPnm(file);
    ASSERT_EQ(expected.Width, 1001) << format.Name;
    for (const auto &loader : loaders) {
      if (!loader->IsValidFormat(file)) continue;
      SCOPED_TRACE(
          QStringLiteral("%1 %2").arg(QLatin1String(format.Name), LoaderName(*loader)).toStdString());
      TBitmap32 bitmap;
      // A loader that does not read the format at all is not this test's.
      if (loader->LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW) != LOAD_SUCCESS) continue;
      const TDifference d = Compare(bitmap, expected);
      EXPECT_GE(d.Max, 0);
      EXPECT_LE(d.Max, format.Tolerance) << "rms " << d.RmsPercent << "%";
      ++checked;
    }
  }
  EXPECT_GE(checked, 25);
}

}  // namespace
