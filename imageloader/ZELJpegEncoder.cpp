#include "ZELJpegEncoder.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

struct TEncodeErrors {
  jpeg_error_mgr Pub;
  jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void EncodeErrorExit(j_common_ptr cinfo) {
  auto *e = reinterpret_cast<TEncodeErrors *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->Message);
  longjmp(e->Jump, 1);
}

void NoOutput(j_common_ptr) {}

const char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

// Everything the library touches between setjmp and longjmp lives here, out
// of the function's own frame, so no local is clobbered by the jump.
struct TEncodeJob {
  jpeg_compress_struct Info{};
  TEncodeErrors Errors;
  unsigned char *Buffer = nullptr;
  unsigned long Size = 0;
  QByteArray App1;
  ~TEncodeJob() {
    jpeg_destroy_compress(&Info);
    std::free(Buffer);
  }
};

}  // namespace

bool EncodeJpeg(const TBitmap32 &bitmap, int quality, float dpi, const QByteArray &exifTiff, QByteArray &out,
                QString *error, bool optimiseTables) {
  out.clear();
  if (bitmap.Empty() || bitmap.Width() > JPEG_MAX_DIMENSION || bitmap.Height() > JPEG_MAX_DIMENSION) {
    if (error) *error = QStringLiteral("the picture's size cannot be stored as JPEG");
    return false;
  }
  if (exifTiff.size() > kMaxExifTiffSize) {
    if (error) *error = QStringLiteral("the EXIF data does not fit a JPEG segment");
    return false;
  }
  auto job = std::make_unique<TEncodeJob>();
  if (!exifTiff.isEmpty()) job->App1 = QByteArray(kExifPrefix, 6) + exifTiff;
  jpeg_compress_struct &c = job->Info;
  c.err = jpeg_std_error(&job->Errors.Pub);
  job->Errors.Pub.error_exit = EncodeErrorExit;
  job->Errors.Pub.output_message = NoOutput;
  if (setjmp(job->Errors.Jump)) {
    if (error)
      *error = QStringLiteral("JPEG encoding failed: %1").arg(QString::fromLatin1(job->Errors.Message));
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &job->Buffer, &job->Size);
  c.image_width = JDIMENSION(bitmap.Width());
  c.image_height = JDIMENSION(bitmap.Height());
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, std::clamp(quality, 1, 100), TRUE);
  c.write_JFIF_header = TRUE;
  c.optimize_coding = optimiseTables ? TRUE : FALSE;
  if (dpi > -1) {
    const int density = std::clamp(int(std::lround(dpi)), 1, 65535);
    c.density_unit = 1;
    c.X_density = UINT16(density);
    c.Y_density = UINT16(density);
  }
  jpeg_start_compress(&c, TRUE);
  if (!job->App1.isEmpty())
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(job->App1.constData()),
                      unsigned(job->App1.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<TColor32 *>(bitmap.ScanLine(int(c.next_scanline))));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  out = QByteArray(reinterpret_cast<const char *>(job->Buffer), qsizetype(job->Size));
  return true;
}
