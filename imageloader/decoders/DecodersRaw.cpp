// Camera raw files through LibRaw: developed with the camera's white balance,
// at half size when asked, upright (LibRaw turns it by the camera's
// orientation). Each call has its own heap-allocated LibRaw object (the
// object is large and not shared between threads). Sizes are checked against
// the program's cap before anything is developed.

#include <libraw/libraw.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "DecodersInternal.h"

namespace zel_decoders {
namespace {

// LibRaw whose every byte decoded from is known, so a picture comes out the
// same in every build and every run. On a file cut short LibRaw's decoders
// stop early and leave what they never reached (rows of the raw storage, the
// rest of their bit buffers) as allocated, then develop it all the same.
// Here all that memory starts as zeroes: the object with its decoders' bit
// buffers, and the raw storage before the decoder writes to it.
class TRawProcessor final : public LibRaw {
 public:
  static void *operator new(size_t size) { return std::memset(::operator new(size), 0, size); }
  static void operator delete(void *object) { ::operator delete(object); }

  TRawProcessor() : LibRaw(LIBRAW_OPTIONS_NONE) {
    std::memset(static_cast<void *>(tls), 0, sizeof *tls);
    tls->init();
  }
  // LibRaw's own clean-up still reaches for the stream.
  ~TRawProcessor() override { recycle(); }

  int OpenFile(const char *path) {
    FStream = std::make_unique<TStream>(path, *this);
    if (!FStream->valid()) return LIBRAW_IO_ERROR;
    return open_datastream(FStream.get());
  }

  int Unpack() {
    FStream->ClearOnSeek = true;
    return unpack();
  }

  // A thumbnail whose bytes run past the end of the file is refused: the
  // part not read would be whatever its buffer held.
  int UnpackThumbnail(bool &cutShort) {
    FStream->RanShort = false;
    const int rc = unpack_thumb();
    cutShort = FStream->RanShort;
    return rc;
  }

 private:
  // The file as LibRaw reads it. LibRaw allocates the raw storage and then
  // positions the stream at the picture data before decoding into it: that
  // seek clears the storage.
  class TStream final : public LibRaw_file_datastream {
   public:
    TStream(const char *path, TRawProcessor &owner) : LibRaw_file_datastream(path), FOwner(owner) {}
    int read(void *data, size_t size, size_t count) override {
      const int got = LibRaw_file_datastream::read(data, size, count);
      if (got < 0 || size_t(got) < count) RanShort = true;
      return got;
    }
    int seek(INT64 offset, int whence) override {
      if (std::exchange(ClearOnSeek, false)) FOwner.ClearRawStorage();
      return LibRaw_file_datastream::seek(offset, whence);
    }
    bool ClearOnSeek = false;
    bool RanShort = false;

   private:
    TRawProcessor &FOwner;
  };

  void ClearRawStorage() {
    for (void *block :
         {imgdata.rawdata.raw_alloc, static_cast<void *>(libraw_internal_data.internal_data.meta_data)})
      if (block) std::memset(block, 0, malloc_usable_size(block));
  }

  std::unique_ptr<TStream> FStream;
};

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

bool Open(TRawProcessor &raw, const char *path, QString *error, int *code = nullptr) {
  raw.set_dataerror_handler(QuietDataError, nullptr);
  const int rc = raw.OpenFile(path);
  if (code) *code = rc;
  if (rc != LIBRAW_SUCCESS) return Fail(error, LibRawError(rc));
  const libraw_image_sizes_t &s = raw.imgdata.sizes;
  if (s.width == 0 || s.height == 0 || s.raw_width == 0 || s.raw_height == 0)
    return Fail(error, QStringLiteral("the raw file has no picture"));
  // LibRaw's sides are 16-bit, always within kDecoderMaxSide: the area is
  // what can be too large.
  if (int64_t(s.raw_width) * s.raw_height > kDecoderMaxPixels)
    return Fail(error, QStringLiteral("the raw picture is larger than can be loaded"));
  return true;
}

// RGB or grey rows, packed, into the sink's B G R A rows.
bool CopyRgb(const uint8_t *rgb, int width, int height, int colors, TDecoderFrameSink &sink, QString *error) {
  ptrdiff_t stride = 0;
  uint8_t *out = sink.Frame(width, height, stride);
  if (!out) return Fail(error, QStringLiteral("out of memory"));
  for (int y = 0; y < height; ++y) {
    uint8_t *row = out + ptrdiff_t(y) * stride;
    const uint8_t *p = rgb + size_t(y) * size_t(width) * size_t(colors);
    for (int x = 0; x < width; ++x, p += colors, row += 4) {
      const bool grey = colors < 3;
      row[0] = grey ? p[0] : p[2];
      row[1] = grey ? p[0] : p[1];
      row[2] = p[0];
      row[3] = 255;
    }
  }
  return true;
}

// What LibRaw holds of the sensor's data before it develops anything, at
// any size: 2 bytes a photosite under a colour filter or of one colour, 8 a
// pixel of three or four colours (linear DNG, small raw kinds).
int64_t RawDataBytes(const TRawProcessor &raw) {
  const libraw_image_sizes_t &s = raw.imgdata.sizes;
  const bool mosaic = raw.imgdata.idata.filters != 0 || raw.imgdata.idata.colors == 1;
  return int64_t(s.raw_width) * s.raw_height * (mosaic ? 2 : 8);
}

// The size the develop would give, without developing.
bool MeasureSize(TRawProcessor &raw, int &width, int &height, QString *error) {
  int w = 0, h = 0, colors = 0, bps = 0;
  raw.adjust_sizes_info_only();
  raw.get_mem_image_format(&w, &h, &colors, &bps);
  if (w <= 0 || h <= 0) return Fail(error, QStringLiteral("the raw picture's size is unknown"));
  width = w;
  height = h;
  return true;
}

// The full develop (or, without a sink, its size), turned by the camera's
// orientation only when asked.
bool Develop(const char *path, bool half, bool turned, TDecoderFrameSink *sink, int &width, int &height,
             int &code, QString *error) {
  code = LIBRAW_SUCCESS;
  try {
    auto raw = std::make_unique<TRawProcessor>();
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.half_size = half ? 1 : 0;
    raw->imgdata.params.output_bps = 8;
    if (!turned) raw->imgdata.params.user_flip = 0;
    if (!Open(*raw, path, error, &code)) return false;
    if (!sink) return MeasureSize(*raw, width, height, error);
    // The developed size, and the sensor data that LibRaw holds whatever size
    // it develops, are held to the program's budget before anything is
    // unpacked (the frame's size is checked again when it comes); LibRaw's
    // own limit on its raw storage follows a budget raised above what it
    // allows by default.
    const int shrink = half ? 1 : 0;
    const libraw_image_sizes_t &s = raw->imgdata.sizes;
    if (!sink->Allows((s.width + shrink) >> shrink, (s.height + shrink) >> shrink) ||
        !sink->AllowsMemory(RawDataBytes(*raw), QStringLiteral("the camera raw picture of %1 x %2 photosites")
                                                    .arg(s.raw_width)
                                                    .arg(s.raw_height)))
      return Fail(error, QStringLiteral("the picture is larger than the program takes"));
    raw->imgdata.params.max_raw_memory_mb = unsigned(std::max<int64_t>(
        LIBRAW_MAX_ALLOC_MB_DEFAULT, std::min<int64_t>(sink->PixelBudget() * 8 >> 20, INT32_MAX)));
    const auto failed = [&](int rc) {
      code = rc;
      return Fail(error, LibRawError(rc));
    };
    int rc = raw->Unpack();
    if (rc != LIBRAW_SUCCESS && LIBRAW_FATAL_ERROR(rc)) return failed(rc);
    rc = raw->dcraw_process();
    if (rc != LIBRAW_SUCCESS && LIBRAW_FATAL_ERROR(rc)) return failed(rc);
    libraw_processed_image_t *image = raw->dcraw_make_mem_image(&rc);
    if (!image) return failed(rc);
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)> own(
        image, LibRaw::dcraw_clear_mem);
    // The delivered size must hold width x height x components before a
    // byte of it is read.
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || image->colors < 1 ||
        !SizeAllowed(image->width, image->height) ||
        size_t(image->data_size) < size_t(image->width) * image->height * image->colors)
      return Fail(error, QStringLiteral("the developed picture is not usable"));
    width = image->width;
    height = image->height;
    return CopyRgb(image->data, image->width, image->height, image->colors, *sink, error);
  } catch (const std::bad_alloc &) {
    code = LIBRAW_UNSUFFICIENT_MEMORY;
    return Fail(error, QStringLiteral("out of memory"));
  } catch (...) {
    code = LIBRAW_UNSPECIFIED_ERROR;
    return Fail(error, QStringLiteral("LibRaw failed"));
  }
}

}  // namespace

bool RawDevelop(const char *path, bool half, TDecoderFrameSink &sink, QString *error) {
  int width = 0, height = 0, code = 0;
  return Develop(path, half, true, &sink, width, height, code, error);
}

bool RawThumbnail(const char *path, TDecoderFrameSink &sink, TRawThumbnail &thumbnail, QString *error) {
  try {
    auto raw = std::make_unique<TRawProcessor>();
    if (!Open(*raw, path, error)) return false;
    bool cutShort = false;
    const int rc = raw->UnpackThumbnail(cutShort);
    if (rc != LIBRAW_SUCCESS) return Fail(error, LibRawError(rc));
    if (cutShort) return Fail(error, QStringLiteral("the raw file's thumbnail is cut short"));
    const libraw_thumbnail_t &t = raw->imgdata.thumbnail;
    if (!t.thumb || t.tlength == 0) return Fail(error, QStringLiteral("the raw file has no thumbnail"));
    thumbnail.Orientation = FlipToOrientation(raw->imgdata.sizes.flip);
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
      thumbnail.Jpeg = QByteArray(t.thumb, qsizetype(t.tlength));
      return true;
    }
    thumbnail.Jpeg.clear();
    if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors >= 1 && SizeAllowed(t.twidth, t.theight) &&
        sink.Allows(t.twidth, t.theight) && size_t(t.tlength) >= size_t(t.twidth) * t.theight * t.tcolors)
      return CopyRgb(reinterpret_cast<const uint8_t *>(t.thumb), t.twidth, t.theight, t.tcolors, sink, error);
    return Fail(error, QStringLiteral("the raw file's thumbnail is of a kind not read"));
  } catch (const std::bad_alloc &) {
    return Fail(error, QStringLiteral("out of memory"));
  } catch (...) {
    return Fail(error, QStringLiteral("LibRaw failed"));
  }
}

bool RawSize(const char *path, bool half, int &width, int &height, QString *error) {
  try {
    auto raw = std::make_unique<TRawProcessor>();
    raw->imgdata.params.half_size = half ? 1 : 0;
    return Open(*raw, path, error) && MeasureSize(*raw, width, height, error);
  } catch (const std::bad_alloc &) {
    return Fail(error, QStringLiteral("out of memory"));
  } catch (...) {
    return Fail(error, QStringLiteral("LibRaw failed"));
  }
}

bool RawDevelopUnturned(const char *path, TDecoderFrameSink *sink, int &width, int &height, int &code,
                        QString *error) {
  return Develop(path, false, false, sink, width, height, code, error);
}

}  // namespace zel_decoders
