#include "ZELRawDecoder.h"

#include <libraw/libraw.h>
#include <QFile>
#include <memory>

#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"

namespace {

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

QString LibRawError(int code) {
  return QString::fromLatin1(libraw_strerror(code));
}

// LibRaw's turn of the picture as the EXIF orientation that does the same.
int FlipToOrientation(int flip) {
  switch (flip) {
    case 3:
      return 3;
    case 5:
      return 8;
    case 6:
      return 6;
    default:
      return 1;
  }
}

// LibRaw's own report of damaged data goes to stderr; the caller reports.
void QuietDataError(void *, const char *, const int) {}

bool Open(LibRaw &raw, const QString &filename, QString *error) {
  raw.set_dataerror_handler(QuietDataError, nullptr);
  const int rc = raw.open_file(QFile::encodeName(filename).constData());
  if (rc != LIBRAW_SUCCESS) return Fail(error, LibRawError(rc));
  const libraw_image_sizes_t &s = raw.imgdata.sizes;
  if (s.width == 0 || s.height == 0 || s.raw_width == 0 || s.raw_height == 0)
    return Fail(error, QStringLiteral("the raw file has no picture"));
  if (qint64(s.raw_width) * s.raw_height > TBitmap32::kMaxPixels || s.width > TBitmap32::kMaxSide ||
      s.height > TBitmap32::kMaxSide)
    return Fail(error, QStringLiteral("the raw picture is larger than can be loaded"));
  return true;
}

void CopyRgb(const uchar *rgb, int width, int height, int colors, TBitmap32 &bitmap) {
  for (int y = 0; y < height; ++y) {
    TColor32 *row = bitmap.ScanLine(y);
    const uchar *p = rgb + size_t(y) * size_t(width) * size_t(colors);
    for (int x = 0; x < width; ++x, p += colors)
      row[x] = colors >= 3 ? Color32(p[0], p[1], p[2]) : Color32(p[0], p[0], p[0]);
  }
}

}  // namespace

bool IsRawFileName(const QString &filename) {
  return HasFileExtension(filename, {".CR2", ".CRW", ".NEF", ".NRW", ".ERF", ".DCR", ".KDC", ".MRW", ".DNG",
                                     ".PEF", ".SRF", ".RAF", ".ORF", ".ARW", ".SR2", ".RW2", ".MEF", ".RAW",
                                     ".3FR", ".MOS", ".CR3", ".RWL", ".IIQ", ".X3F", ".SRW"});
}

bool TZELRawDecoder::Develop(const QString &filename, bool half, TBitmap32 &bitmap, QString *error) {
  auto raw = std::make_unique<LibRaw>(0);
  raw->imgdata.params.use_camera_wb = 1;
  raw->imgdata.params.half_size = half ? 1 : 0;
  raw->imgdata.params.output_bps = 8;
  if (!Open(*raw, filename, error)) return false;
  // Damage LibRaw can develop past (a short last strip) is not fatal.
  int rc = raw->unpack();
  if (rc != LIBRAW_SUCCESS && LIBRAW_FATAL_ERROR(rc)) return Fail(error, LibRawError(rc));
  rc = raw->dcraw_process();
  if (rc != LIBRAW_SUCCESS && LIBRAW_FATAL_ERROR(rc)) return Fail(error, LibRawError(rc));
  libraw_processed_image_t *image = raw->dcraw_make_mem_image(&rc);
  if (!image) return Fail(error, LibRawError(rc));
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)> own(
      image, LibRaw::dcraw_clear_mem);
  if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || image->colors < 1 || image->width == 0 ||
      image->height == 0 || size_t(image->data_size) < size_t(image->width) * image->height * image->colors)
    return Fail(error, QStringLiteral("the developed picture is not usable"));
  TBitmap32 result;
  if (!result.SetSize(image->width, image->height)) return Fail(error, QStringLiteral("out of memory"));
  CopyRgb(image->data, image->width, image->height, image->colors, result);
  bitmap = std::move(result);
  return true;
}

bool TZELRawDecoder::Thumbnail(const QString &filename, TBitmap32 &bitmap, QString *error) {
  auto raw = std::make_unique<LibRaw>(0);
  if (!Open(*raw, filename, error)) return false;
  const int rc = raw->unpack_thumb();
  if (rc != LIBRAW_SUCCESS) return Fail(error, LibRawError(rc));
  const libraw_thumbnail_t &t = raw->imgdata.thumbnail;
  if (!t.thumb || t.tlength == 0) return Fail(error, QStringLiteral("the raw file has no thumbnail"));
  TBitmap32 result;
  if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
    if (!TZELJpegDecoder::Decode(reinterpret_cast<const uint8_t *>(t.thumb), t.tlength, 1, result, error))
      return false;
  } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors >= 1 && t.twidth > 0 && t.theight > 0 &&
             size_t(t.tlength) >= size_t(t.twidth) * t.theight * t.tcolors) {
    if (!result.SetSize(t.twidth, t.theight)) return Fail(error, QStringLiteral("out of memory"));
    CopyRgb(reinterpret_cast<const uchar *>(t.thumb), t.twidth, t.theight, t.tcolors, result);
  } else {
    return Fail(error, QStringLiteral("the raw file's thumbnail is of a kind not read"));
  }
  ApplyExifOrientation(result, FlipToOrientation(raw->imgdata.sizes.flip));
  bitmap = std::move(result);
  return true;
}

bool TZELRawDecoder::Size(const QString &filename, bool half, int &width, int &height, QString *error) {
  auto raw = std::make_unique<LibRaw>(0);
  raw->imgdata.params.half_size = half ? 1 : 0;
  if (!Open(*raw, filename, error)) return false;
  int w = 0, h = 0, colors = 0, bps = 0;
  raw->adjust_sizes_info_only();
  raw->get_mem_image_format(&w, &h, &colors, &bps);
  if (w <= 0 || h <= 0) return Fail(error, QStringLiteral("the raw picture's size is unknown"));
  width = w;
  height = h;
  return true;
}
