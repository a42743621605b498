/*
 * Compresses a 32-bit bitmap into a JPEG held in a byte array, feeding libjpeg one row at a time
 * without converting the picture first. A custom destination manager lets the library write
 * directly into the caller's array: it is sized at the start, doubled whenever it fills and cut to
 * length at the end. Errors raised in the library jump back into EncodeJpeg, which turns them into
 * a message and a false result. The error and destination callbacks recover their own state by
 * casting the library's pointers.
 */
#include "ZELJpegEncoder.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {

struct TEncodeErrors {
  // Must stay the first member: the library holds only a pointer to it, and EncodeErrorExit casts
  // that back to the whole struct.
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

// The compressed data goes straight into the result, which grows as it
// fills, so the finished file is not copied out of a library buffer.
struct TByteArrayDestination {
  // First for the same reason: the callbacks cast cinfo->dest back to this struct.
  jpeg_destination_mgr Pub{};
  QByteArray *Out = nullptr;
};

constexpr qsizetype kFirstOutputSize = qsizetype(1) << 20;

void PointAtFreeSpace(TByteArrayDestination &d, qsizetype used) {
  d.Pub.next_output_byte = reinterpret_cast<JOCTET *>(d.Out->data()) + used;
  d.Pub.free_in_buffer = size_t(d.Out->size() - used);
}

void InitDestination(j_compress_ptr cinfo) {
  auto &d = *reinterpret_cast<TByteArrayDestination *>(cinfo->dest);
  d.Out->resize(kFirstOutputSize);
  PointAtFreeSpace(d, 0);
}

boolean GrowDestination(j_compress_ptr cinfo) {
  auto &d = *reinterpret_cast<TByteArrayDestination *>(cinfo->dest);
  // The library calls this only with the buffer full.
  const qsizetype used = d.Out->size();
  if (used > std::numeric_limits<qsizetype>::max() / 2) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  // Doubling keeps the bytes already written but may move the array, so the library's pointer has
  // to be set again. A full 1 MiB becomes 2 MiB with the second half free.
  d.Out->resize(used * 2);
  PointAtFreeSpace(d, used);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto &d = *reinterpret_cast<TByteArrayDestination *>(cinfo->dest);
  // Drops the unused tail: an array of 1048576 bytes with 1000000 still free ends up 48576 long.
  d.Out->truncate(d.Out->size() - qsizetype(d.Pub.free_in_buffer));
}

// Everything the library touches between setjmp and longjmp lives here, out
// of the function's own frame, so no local is clobbered by the jump.
struct TEncodeJob {
  jpeg_compress_struct Info{};
  TEncodeErrors Errors;
  TByteArrayDestination Destination;
  QByteArray App1;
  // Runs on every way out, including a failed or abandoned compression; Info starts zeroed, and
  // the library skips an object that has no memory manager yet.
  ~TEncodeJob() { jpeg_destroy_compress(&Info); }
};

// Writes whole marker segments through the library; false when they are
// not a run of well-formed segments.
bool WriteSegments(jpeg_compress_struct &c, const QByteArray &segments) {
  const auto *p = reinterpret_cast<const JOCTET *>(segments.constData());
  const qsizetype size = segments.size();
  for (qsizetype pos = 0; pos < size;) {
    if (size - pos < 4 || p[pos] != 0xFF) return false;
    // The length counts its own two bytes but not the marker's. For FF E1 00 05 it is 5, so 3
    // payload bytes are written and pos advances by 7.
    const qsizetype length = (p[pos + 2] << 8) | p[pos + 3];
    if (length < 2 || length > size - pos - 2) return false;
    jpeg_write_marker(&c, p[pos + 1], p + pos + 4, unsigned(length - 2));
    pos += 2 + length;
  }
  return true;
}

}  // namespace

bool EncodeJpeg(const TBitmap32 &bitmap, int quality, float dpi, const QByteArray &exifTiff, QByteArray &out,
                QString *error, const QByteArray &segments, bool optimiseTables) {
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
  // Has to be armed before the first library call that can fail, since EncodeErrorExit jumps here.
  if (setjmp(job->Errors.Jump)) {
    if (error)
      *error = QStringLiteral("JPEG encoding failed: %1").arg(QString::fromLatin1(job->Errors.Message));
    out.clear();
    return false;
  }
  jpeg_create_compress(&c);
  job->Destination.Out = &out;
  job->Destination.Pub.init_destination = InitDestination;
  job->Destination.Pub.empty_output_buffer = GrowDestination;
  job->Destination.Pub.term_destination = TermDestination;
  c.dest = &job->Destination.Pub;
  c.image_width = JDIMENSION(bitmap.Width());
  c.image_height = JDIMENSION(bitmap.Height());
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRA;
  // Reads in_color_space, so that is set first; it also resets the other parameters, so quality,
  // density and table choices follow it.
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
  // Emits SOI and the JFIF header; extra markers are accepted only between this call and the first
  // scanline.
  jpeg_start_compress(&c, TRUE);
  if (!job->App1.isEmpty())
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(job->App1.constData()),
                      unsigned(job->App1.size()));
  if (!WriteSegments(c, segments)) {
    if (error) *error = QStringLiteral("a metadata segment is malformed");
    out.clear();
    return false;
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<TColor32 *>(bitmap.ScanLine(int(c.next_scanline))));
    jpeg_write_scanlines(&c, &row, 1);
  }
  // Flushes the remaining data and calls TermDestination, so out has its final size only after
  // this.
  jpeg_finish_compress(&c);
  return true;
}
