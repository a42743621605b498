#include "ZELJpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

const char kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, char(0x87), 10};

struct TMemoryStream {
  const QByteArray *Data;
  OPJ_OFF_T Position = 0;
};

OPJ_SIZE_T ReadBytes(void *buffer, OPJ_SIZE_T count, void *user) {
  auto *s = static_cast<TMemoryStream *>(user);
  const OPJ_OFF_T left = s->Data->size() - s->Position;
  if (left <= 0) return OPJ_SIZE_T(-1);
  const OPJ_SIZE_T n = std::min<OPJ_SIZE_T>(count, OPJ_SIZE_T(left));
  std::memcpy(buffer, s->Data->constData() + s->Position, n);
  s->Position += OPJ_OFF_T(n);
  return n;
}

OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void *user) {
  auto *s = static_cast<TMemoryStream *>(user);
  const OPJ_OFF_T to = std::clamp<OPJ_OFF_T>(s->Position + count, 0, s->Data->size());
  const OPJ_OFF_T moved = to - s->Position;
  s->Position = to;
  return moved;
}

OPJ_BOOL SeekBytes(OPJ_OFF_T to, void *user) {
  auto *s = static_cast<TMemoryStream *>(user);
  if (to < 0 || to > s->Data->size()) return OPJ_FALSE;
  s->Position = to;
  return OPJ_TRUE;
}

void Quiet(const char *, void *) {}

struct TCodecFree {
  void operator()(opj_codec_t *c) const { opj_destroy_codec(c); }
};
struct TStreamFree {
  void operator()(opj_stream_t *s) const { opj_stream_destroy(s); }
};
struct TImageFree {
  void operator()(opj_image_t *i) const { opj_image_destroy(i); }
};

// One component's sample at picture position (x, y), scaled to 8 bits.
inline uint8_t Sample(const opj_image_comp_t &c, OPJ_UINT32 x0, OPJ_UINT32 y0, OPJ_UINT32 x, OPJ_UINT32 y) {
  const OPJ_UINT32 cx = std::min<OPJ_UINT32>((x + x0) / c.dx - c.x0, c.w - 1);
  const OPJ_UINT32 cy = std::min<OPJ_UINT32>((y + y0) / c.dy - c.y0, c.h - 1);
  qint64 v = c.data[size_t(cy) * c.w + cx];
  if (c.sgnd) v += qint64(1) << (c.prec - 1);
  if (c.prec > 8)
    v >>= (c.prec - 8);
  else if (c.prec < 8)
    v = v * 255 / ((qint64(1) << c.prec) - 1);
  return uint8_t(std::clamp<qint64>(v, 0, 255));
}

}  // namespace

bool IsJpeg2000Data(const QByteArray &data) {
  return (data.size() >= 12 && std::memcmp(data.constData(), kJp2Signature, 12) == 0) ||
         (data.size() >= 4 && std::memcmp(data.constData(), "\xFF\x4F\xFF\x51", 4) == 0);
}

namespace {

// Decodes the picture into bitmap, or with headerOnly only reports its size.
bool Decode(const QByteArray &data, TBitmap32 *bitmap, int *sizeW, int *sizeH, QString *error) {
  if (!IsJpeg2000Data(data)) return Fail(error, QStringLiteral("not a JPEG 2000 file"));
  const bool jp2 = data.startsWith(QByteArray(kJp2Signature, 12));
  std::unique_ptr<opj_codec_t, TCodecFree> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return Fail(error, QStringLiteral("OpenJPEG is not usable"));
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters))
    return Fail(error, QStringLiteral("OpenJPEG is not usable"));

  TMemoryStream memory{&data};
  std::unique_ptr<opj_stream_t, TStreamFree> stream(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!stream) return Fail(error, QStringLiteral("out of memory"));
  opj_stream_set_user_data(stream.get(), &memory, nullptr);
  opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(data.size()));
  opj_stream_set_read_function(stream.get(), ReadBytes);
  opj_stream_set_skip_function(stream.get(), SkipBytes);
  opj_stream_set_seek_function(stream.get(), SeekBytes);

  opj_image_t *raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw))
    return Fail(error, QStringLiteral("damaged JPEG 2000 header"));
  std::unique_ptr<opj_image_t, TImageFree> image(raw);
  const qint64 width = qint64(image->x1) - image->x0, height = qint64(image->y1) - image->y0;
  if (width <= 0 || height <= 0 || width > TBitmap32::kMaxSide || height > TBitmap32::kMaxSide ||
      width * height > TBitmap32::kMaxPixels || image->numcomps < 1)
    return Fail(error, QStringLiteral("the picture's size is not usable"));
  if (!bitmap) {
    *sizeW = int(width);
    *sizeH = int(height);
    return true;
  }
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
    return Fail(error, QStringLiteral("damaged JPEG 2000 data"));

  const OPJ_UINT32 n = image->numcomps;
  for (OPJ_UINT32 i = 0; i < n; ++i) {
    const opj_image_comp_t &c = image->comps[i];
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31)
      return Fail(error, QStringLiteral("damaged JPEG 2000 data"));
  }
  const bool colour = n >= 3;
  const bool alpha = colour ? n >= 4 : n >= 2;
  TBitmap32 result;
  if (!result.SetSize(int(width), int(height))) return Fail(error, QStringLiteral("out of memory"));
  const opj_image_comp_t *comps = image->comps;
  for (OPJ_UINT32 y = 0; y < OPJ_UINT32(height); ++y) {
    TColor32 *row = result.ScanLine(int(y));
    for (OPJ_UINT32 x = 0; x < OPJ_UINT32(width); ++x) {
      const uint8_t r = Sample(comps[0], image->x0, image->y0, x, y);
      const uint8_t g = colour ? Sample(comps[1], image->x0, image->y0, x, y) : r;
      const uint8_t b = colour ? Sample(comps[2], image->x0, image->y0, x, y) : r;
      const uint8_t a = alpha ? Sample(comps[colour ? 3 : 1], image->x0, image->y0, x, y) : 255;
      row[x] = Color32(r, g, b, a);
    }
  }
  *bitmap = std::move(result);
  return true;
}

}  // namespace

bool DecodeJpeg2000(const QByteArray &data, TBitmap32 &bitmap, QString *error) {
  return Decode(data, &bitmap, nullptr, nullptr, error);
}

bool Jpeg2000Size(const QByteArray &data, int &width, int &height) {
  return Decode(data, nullptr, &width, &height, nullptr);
}
