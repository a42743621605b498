#include "ZELJpeg2000.h"

#include <openjpeg.h>

#include "AbandonableCall.h"
#include "DecodeProgress.h"
#include "FileSource.h"
#include "PixelBudget.h"
#include "U_ZelMP.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

const char kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, char(0x87), 10};

// Where the codestream's bytes are: in memory, or a file read where it lies
// (FileSource.h), block by block, each block looking at the stop flag.
struct TInput {
  const QByteArray *Data = nullptr;
  TFileSource *File = nullptr;

  qint64 Size() const { return Data ? Data->size() : File->Size(); }
  // Up to n bytes at `at`: fewer at the end, after a failed read and once
  // the read is given up.
  qint64 Read(qint64 at, void *out, qint64 n) const {
    if (at < 0 || n <= 0 || at >= Size()) return 0;
    n = std::min(n, Size() - at);
    if (!Data) return std::max<qint64>(File->ReadAt(at, out, n), 0);
    std::memcpy(out, Data->constData() + at, size_t(n));
    return n;
  }
  QByteArray Bytes(qint64 at, qint64 n) const {
    if (at < 0 || at >= Size()) return {};
    QByteArray bytes(qsizetype(std::min(n, Size() - at)), Qt::Uninitialized);
    bytes.truncate(qsizetype(Read(at, bytes.data(), bytes.size())));
    return bytes;
  }
  bool Stopped() const { return File && File->Stopped(); }
};

struct TStreamState {
  const TInput *Input = nullptr;
  OPJ_OFF_T Position = 0;
  TDecodeProgress *Progress = nullptr;
};

// OpenJPEG reads a tile's data when it comes to the tile: each read is a
// step of the decode's progress.
OPJ_SIZE_T ReadBytes(void *buffer, OPJ_SIZE_T count, void *user) {
  auto *s = static_cast<TStreamState *>(user);
  if (s->Progress) s->Progress->Step();
  const qint64 n = s->Input->Read(s->Position, buffer, qint64(count));
  if (n <= 0) return OPJ_SIZE_T(-1);
  s->Position += OPJ_OFF_T(n);
  return OPJ_SIZE_T(n);
}

OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void *user) {
  auto *s = static_cast<TStreamState *>(user);
  const OPJ_OFF_T to = std::clamp<OPJ_OFF_T>(s->Position + count, 0, s->Input->Size());
  const OPJ_OFF_T moved = to - s->Position;
  s->Position = to;
  return moved;
}

OPJ_BOOL SeekBytes(OPJ_OFF_T to, void *user) {
  auto *s = static_cast<TStreamState *>(user);
  if (to < 0 || to > s->Input->Size()) return OPJ_FALSE;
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

// A codec with its stream over the data and the header read: the start of
// every decode.
struct TOpenCodestream {
  TStreamState State;
  std::unique_ptr<opj_codec_t, TCodecFree> Codec;
  std::unique_ptr<opj_stream_t, TStreamFree> Stream;
  std::unique_ptr<opj_image_t, TImageFree> Image;
};

quint64 BigEndianAt(const QByteArray &data, qsizetype at, int bytes) {
  quint64 v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | quint8(data[at + i]);
  return v;
}

// Where the codestream starts: at once, or in a JP2 file's codestream box;
// -1 where that cannot be found. The boxes' headers alone are read.
qint64 CodestreamStart(const TInput &input, bool jp2) {
  if (!jp2) return 0;
  const qint64 size = input.Size();
  for (qint64 at = 0; at + 8 <= size;) {
    const QByteArray box = input.Bytes(at, 16);
    if (box.size() < 8) return -1;
    quint64 length = BigEndianAt(box, 0, 4);
    qint64 header = 8;
    if (length == 1) {
      if (box.size() < 16) return -1;
      length = BigEndianAt(box, 8, 8);
      header = 16;
    }
    if (box.mid(4, 4) == "jp2c") return at + header;
    if (length == 0 || length < quint64(header) || length > quint64(size - at)) return -1;
    at += qint64(length);
  }
  return -1;
}

// OpenJPEG takes about this much for each tile while it reads the header,
// and this much more for each of a tile's components, whether the tiles
// carry data or not.
constexpr qint64 kTileHeaderBytes = 10 << 10;
constexpr qint64 kTileComponentHeaderBytes = 1100;
// What reading a header may take: an eighth of the pixel budget's bytes,
// and this much however low the budget is.
constexpr qint64 kLeastHeaderBytes = qint64(64) << 20;
// Colour and alpha: what the picture is shown with.
constexpr quint64 kMaxComponents = 4;

// The header's tiles and components, from its size marker, held to what
// the picture is shown with and to what reading the header may take
// before OpenJPEG reads it. A marker that cannot be read is left to it.
bool HeaderWithinBounds(const TInput &input, bool jp2, QString *error) {
  const qint64 at = CodestreamStart(input, jp2);
  const QByteArray data = at < 0 ? QByteArray() : input.Bytes(at, 42);
  if (data.size() < 42 || BigEndianAt(data, 0, 4) != 0xFF4FFF51) return true;
  const quint64 width = BigEndianAt(data, 8, 4), height = BigEndianAt(data, 12, 4),
                tileWidth = BigEndianAt(data, 24, 4), tileHeight = BigEndianAt(data, 28, 4),
                tileLeft = BigEndianAt(data, 32, 4), tileTop = BigEndianAt(data, 36, 4),
                components = BigEndianAt(data, 40, 2);
  if (components > kMaxComponents) {
    const QString why = QStringLiteral(
                            "the JPEG 2000 picture is refused: it has %1 components, more than the %2 "
                            "(colour and alpha) it can be shown with")
                            .arg(components)
                            .arg(kMaxComponents);
    RefuseForBound(why);
    return Fail(error, why);
  }
  if (tileWidth == 0 || tileHeight == 0 || width <= tileLeft || height <= tileTop) return true;
  const quint64 tiles =
      ((width - tileLeft + tileWidth - 1) / tileWidth) * ((height - tileTop + tileHeight - 1) / tileHeight);
  const qint64 allowed = std::max<qint64>(kLeastHeaderBytes, PixelBudgetBytes() / 8);
  const quint64 bytes = tiles * quint64(kTileHeaderBytes + qint64(components) * kTileComponentHeaderBytes);
  if (tiles <= quint64(allowed) && bytes <= quint64(allowed)) return true;
  const QString why = QStringLiteral(
                          "the JPEG 2000 picture is refused: its header of %1 tiles of %2 "
                          "components takes %3 MB to read, more than the %4 MB a header may take "
                          "here")
                          .arg(tiles)
                          .arg(components)
                          .arg((bytes + (1 << 20) - 1) >> 20)
                          .arg(allowed >> 20);
  RefuseForBound(why);
  return Fail(error, why);
}

// threads: OpenJPEG's own workers for the codec's tiles (0: the calling
// thread alone, whatever OPJ_NUM_THREADS says); they end with the codec.
bool OpenCodestream(const TInput &input, TOpenCodestream &open, QString *error,
                    TDecodeProgress *progress = nullptr, int threads = 0) {
  const QByteArray head = input.Bytes(0, 12);
  if (!IsJpeg2000Data(head)) return Fail(error, QStringLiteral("not a JPEG 2000 file"));
  const bool jp2 = head.startsWith(QByteArray(kJp2Signature, 12));
  if (!HeaderWithinBounds(input, jp2, error)) return false;
  open.Codec.reset(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!open.Codec) return Fail(error, QStringLiteral("OpenJPEG is not usable"));
  opj_set_info_handler(open.Codec.get(), Quiet, nullptr);
  opj_set_warning_handler(open.Codec.get(), Quiet, nullptr);
  opj_set_error_handler(open.Codec.get(), Quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(open.Codec.get(), &parameters))
    return Fail(error, QStringLiteral("OpenJPEG is not usable"));
  // Without thread support in the library the calling thread decodes alone.
  opj_codec_set_threads(open.Codec.get(), threads);

  open.State = TStreamState{&input, 0, progress};
  // OpenJPEG reads a file through a buffer of a block.
  open.Stream.reset(opj_stream_create(input.File ? size_t(TFileSource::BlockSize()) : 1 << 16, OPJ_TRUE));
  if (!open.Stream) return Fail(error, QStringLiteral("out of memory"));
  opj_stream_set_user_data(open.Stream.get(), &open.State, nullptr);
  opj_stream_set_user_data_length(open.Stream.get(), OPJ_UINT64(input.Size()));
  opj_stream_set_read_function(open.Stream.get(), ReadBytes);
  opj_stream_set_skip_function(open.Stream.get(), SkipBytes);
  opj_stream_set_seek_function(open.Stream.get(), SeekBytes);

  opj_image_t *raw = nullptr;
  if (!opj_read_header(open.Stream.get(), open.Codec.get(), &raw))
    return Fail(error, QStringLiteral("damaged JPEG 2000 header"));
  open.Image.reset(raw);
  const qint64 width = qint64(raw->x1) - raw->x0, height = qint64(raw->y1) - raw->y0;
  if (width <= 0 || height <= 0 || width > TBitmap32::kMaxSide || height > TBitmap32::kMaxSide ||
      width * height > TBitmap32::kMaxPixels || raw->numcomps < 1)
    return Fail(error, QStringLiteral("the picture's size is not usable"));
  return true;
}

// The most the picture can be reduced: every component of the main header
// keeps at least one resolution.
int StrongestReduction(opj_codec_t *codec) {
  opj_codestream_info_v2_t *info = opj_get_cstr_info(codec);
  if (!info) return 0;
  OPJ_UINT32 levels = 32;
  for (OPJ_UINT32 i = 0; i < info->nbcomps && info->m_default_tile_info.tccp_info; ++i)
    levels = std::min(levels, info->m_default_tile_info.tccp_info[i].numresolutions);
  opj_destroy_cstr_info(&info);
  return levels > 0 ? int(std::min<OPJ_UINT32>(levels - 1, 30)) : 0;
}

inline OPJ_UINT32 CeilDiv(OPJ_UINT32 a, OPJ_UINT32 b) {
  return OPJ_UINT32((quint64(a) + b - 1) / b);
}
inline OPJ_UINT32 CeilShift(OPJ_UINT32 a, int shift) {
  return OPJ_UINT32((quint64(a) + (quint64(1) << shift) - 1) >> shift);
}

// One component's sample at (x, y) of the reduced picture, scaled to 8 bits:
// the picture's grid is the reference grid reduced by `shift`, a
// component's is that divided by its subsampling.
inline uint8_t Sample(const opj_image_comp_t &c, OPJ_UINT32 c0x, OPJ_UINT32 c0y, OPJ_UINT32 x, OPJ_UINT32 y) {
  const OPJ_UINT32 cx = std::min<OPJ_UINT32>(x / c.dx - std::min(c0x, x / c.dx), c.w - 1);
  const OPJ_UINT32 cy = std::min<OPJ_UINT32>(y / c.dy - std::min(c0y, y / c.dy), c.h - 1);
  qint64 v = c.data[size_t(cy) * c.w + cx];
  if (c.sgnd) v += qint64(1) << (c.prec - 1);
  if (c.prec > 8)
    v >>= (c.prec - 8);
  else if (c.prec < 8)
    v = v * 255 / ((qint64(1) << c.prec) - 1);
  return uint8_t(std::clamp<qint64>(v, 0, 255));
}

// OpenJPEG keeps 4 bytes a sample of the area it decodes, twice (its tile's
// and the picture's), so a large picture is decoded in bands of rows and
// never held a second time beside the bitmap. Each band decodes every tile
// it touches whole as far as OpenJPEG's work goes (the tile's code-blocks
// and packets, whatever rows of it are wanted), so bands end where rows of
// tiles do: bands of short tiles hold rows of them up to this much of
// OpenJPEG's samples.
constexpr qint64 kBandBytes = qint64(64) << 20;
// A row of tiles taller than a band is decoded in passes over areas of it,
// each pass decoding the code-blocks its rows need: as many passes as the
// budget needs to hold OpenJPEG's samples (never more than kMaxTilePasses
// for that), and, since OpenJPEG looks at nothing within a pass and a
// decode given up ends only after the pass in hand, as many as keep each
// pass a short step. Work is counted in units of a pixel decoded or, per
// kCodedByteWork, a share of a byte of coded data (OpenJPEG spends about
// three pixels' time on a byte). A pass over an area costs about twice its
// share of the tile decoded whole, on one thread, and walks every
// code-block of the tile: a row of tiles of at most kWholeWork is decoded
// whole (on OpenJPEG's threads), a larger one in steps of about kStepWork,
// at most kMaxStepPasses of them.
constexpr int kMaxTilePasses = 4;
constexpr qint64 kWholeWork = qint64(32) << 20;
constexpr qint64 kStepWork = qint64(8) << 20;
constexpr qint64 kCodedByteWork = 3;
constexpr int kMaxStepPasses = 32;
// Tiles of at least this many pixels are shared out among OpenJPEG's
// threads, when their bands are not decoded side by side.
constexpr qint64 kThreadedTilePixels = qint64(1) << 20;
// Pictures of at least this many pixels in short tiles are decoded in bands
// side by side on the worker pool, each band through a codec of its own:
// OpenJPEG's threads share out the code-blocks of one tile at a time, which
// for tiles of a few hundred pixels costs more than it gains.
constexpr qint64 kSideBySidePixels = qint64(2) << 20;

// One band: rows [RefTop, RefBottom) of the reference grid, the rows
// [Top, Bottom) of the reduced picture. Tall: all or part of a row of tiles
// taller than a band.
struct TBand {
  quint64 RefTop, RefBottom;
  OPJ_UINT32 Top, Bottom;
  bool Tall = false;
};

// The band's rows of the reduced picture, from OpenJPEG's samples of it
// (image as the decode of the band left it); x0, y0: the picture's origin
// on the reference grid.
bool CopyBand(const opj_image_t &image, OPJ_UINT32 x0, OPJ_UINT32 y0, int reduction, const TBand &band,
              TBitmap32 &bitmap, QString *error) {
  const OPJ_UINT32 n = image.numcomps;
  for (OPJ_UINT32 i = 0; i < n; ++i) {
    const opj_image_comp_t &c = image.comps[i];
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31)
      return Fail(error, QStringLiteral("damaged JPEG 2000 data"));
  }
  const bool colour = n >= 3;
  const bool alpha = colour ? n >= 4 : n >= 2;
  const opj_image_comp_t *comps = image.comps;
  // Red, green, blue and alpha: which component each comes from.
  const int from[4] = {0, colour ? 1 : 0, colour ? 2 : 0, alpha ? (colour ? 3 : 1) : -1};
  const OPJ_UINT32 r0x = CeilShift(x0, reduction), r0y = CeilShift(y0, reduction);
  const OPJ_UINT32 width = OPJ_UINT32(bitmap.Width());
  // Where each component's samples start in the reduced grid.
  OPJ_UINT32 c0x[4] = {}, c0y[4] = {};
  // Whether every component is at full resolution in 8 bits, as nearly
  // every picture has them: its rows are then copied as they are.
  bool plain = true;
  for (OPJ_UINT32 i = 0; i < std::min<OPJ_UINT32>(n, 4); ++i) {
    c0x[i] = CeilShift(CeilDiv(x0, comps[i].dx), reduction);
    c0y[i] = CeilShift(CeilDiv(OPJ_UINT32(band.RefTop), comps[i].dy), reduction);
    plain = plain && comps[i].dx == 1 && comps[i].dy == 1 && comps[i].prec == 8 && !comps[i].sgnd &&
            comps[i].w >= width && c0x[i] == r0x;
  }
  for (OPJ_UINT32 y = band.Top; y < band.Bottom; ++y) {
    TColor32 *row = bitmap.ScanLine(int(y));
    // Positions of the reduced grid, divided by each component's subsampling.
    const OPJ_UINT32 gy = r0y + y;
    if (plain) {
      const OPJ_INT32 *line[4] = {};
      for (int k = 0; k < 4; ++k) {
        if (from[k] < 0) continue;
        const opj_image_comp_t &c = comps[from[k]];
        const OPJ_UINT32 cy = std::min<OPJ_UINT32>(gy - std::min(c0y[from[k]], gy), c.h - 1);
        line[k] = c.data + size_t(cy) * c.w;
      }
      const auto byte = [](OPJ_INT32 v) { return uint8_t(std::clamp<OPJ_INT32>(v, 0, 255)); };
      for (OPJ_UINT32 x = 0; x < width; ++x)
        row[x] =
            Color32(byte(line[0][x]), byte(line[1][x]), byte(line[2][x]), line[3] ? byte(line[3][x]) : 255);
      continue;
    }
    for (OPJ_UINT32 x = 0; x < width; ++x) {
      const OPJ_UINT32 gx = r0x + x;
      const uint8_t r = Sample(comps[0], c0x[0], c0y[0], gx, gy);
      const uint8_t g = colour ? Sample(comps[1], c0x[1], c0y[1], gx, gy) : r;
      const uint8_t b = colour ? Sample(comps[2], c0x[2], c0y[2], gx, gy) : r;
      const uint8_t a = alpha ? Sample(comps[from[3]], c0x[from[3]], c0y[from[3]], gx, gy) : 255;
      row[x] = Color32(r, g, b, a);
    }
  }
  return true;
}

// Decodes bands into a bitmap, each through a codec of its own; or, kept,
// one codec for every band, for a picture of one tile: OpenJPEG reads the
// tile's data once and decodes each area of it from what it holds.
// Thread contract: one thread at a time.
class TBandDecoder {
 public:
  TBandDecoder(const TInput &input, int reduction, TBitmap32 &bitmap, TDecodeProgress &progress, int threads,
               bool keep)
      : FInput(input),
        FReduction(reduction),
        FBitmap(bitmap),
        FProgress(progress),
        FThreads(threads),
        FKeep(keep) {}

  bool Decode(const TBand &band, QString *error) {
    std::unique_ptr<TOpenCodestream> own;
    TOpenCodestream *open = FKeep ? FKept.get() : nullptr;
    if (!open) {
      own = std::make_unique<TOpenCodestream>();
      if (!OpenCodestream(FInput, *own, error, &FProgress, FThreads)) return false;
      if (!opj_set_decoded_resolution_factor(own->Codec.get(), OPJ_UINT32(FReduction))) return Damaged(error);
      open = own.get();
      // Each area decoded makes it the image's: the picture's own, as the
      // header gave it.
      FX0 = open->Image->x0;
      FY0 = open->Image->y0;
      FX1 = open->Image->x1;
      if (FKeep) FKept = std::move(own);
    }
    opj_image_t *image = open->Image.get();
    if (!opj_set_decode_area(open->Codec.get(), image, OPJ_INT32(FX0), OPJ_INT32(band.RefTop), OPJ_INT32(FX1),
                             OPJ_INT32(band.RefBottom)) ||
        !opj_decode(open->Codec.get(), open->Stream.get(), image) ||
        (!FKeep && !opj_end_decompress(open->Codec.get(), open->Stream.get())))
      return Damaged(error);
    if (!CopyBand(*image, FX0, FY0, FReduction, band, FBitmap, error)) return false;
    FProgress.Step();
    return true;
  }

  // After the last band.
  bool Finish(QString *error) {
    if (FKept && !opj_end_decompress(FKept->Codec.get(), FKept->Stream.get())) return Damaged(error);
    FKept.reset();
    return true;
  }

 private:
  bool Damaged(QString *error) const {
    return Fail(error, FInput.Stopped() ? QStringLiteral("the decode was abandoned")
                                        : QStringLiteral("damaged JPEG 2000 data"));
  }

  const TInput &FInput;
  const int FReduction;
  TBitmap32 &FBitmap;
  TDecodeProgress &FProgress;
  const int FThreads;
  const bool FKeep;
  std::unique_ptr<TOpenCodestream> FKept;
  OPJ_UINT32 FX0 = 0, FY0 = 0, FX1 = 0;
};

// The codestream's grid of tiles, as its header states it.
struct TTileGrid {
  quint64 Top = 0, Height = 0;  // of the first tile's row and of every row, in the reference grid
  quint64 Width = 0;            // of a tile
  quint64 Count = 0;            // of tiles
};

// The bands a picture is decoded in (see kBandBytes and kWholeWork); empty,
// with the reason as the thread's refusal, when its rows of tiles cannot be
// decoded within the pixel budget in a few passes each. bandRows above 0:
// the rows of short tiles a band holds, in place of what kBandBytes holds.
// codedBytes: the codestream's size. workers: how many bands may be decoded
// side by side; a large picture's bands of short tiles are no taller than
// their share of it.
std::vector<TBand> PlanBands(const opj_image_t &image, const TTileGrid &tiles, int reduction, OPJ_UINT32 outW,
                             OPJ_UINT32 outH, OPJ_UINT32 components, int bandRows, qint64 codedBytes,
                             int workers, QString *error) {
  const OPJ_UINT32 r0y = CeilShift(image.y0, reduction);
  const auto outRow = [&](quint64 reference) {
    return OPJ_UINT32(CeilShift(OPJ_UINT32(std::clamp<quint64>(reference, image.y0, image.y1)), reduction) -
                      r0y);
  };
  const auto reference = [&](OPJ_UINT32 row) {
    return std::min<quint64>(quint64(r0y + row) << reduction, image.y1);
  };
  std::vector<TBand> bands;
  // Rows [from, to) of the reference grid in `passes` passes of as many rows.
  const auto split = [&](quint64 from, quint64 to, qint64 passes) {
    const OPJ_UINT32 top = outRow(from), bottom = outRow(to);
    for (qint64 i = 0; i < passes; ++i) {
      const auto a = OPJ_UINT32(top + (qint64(bottom - top) * i) / passes);
      const auto b = OPJ_UINT32(top + (qint64(bottom - top) * (i + 1)) / passes);
      bands.push_back({i == 0 ? from : reference(a), i + 1 == passes ? to : reference(b), a, b, true});
    }
  };
  // OpenJPEG's samples of a reduced row, twice, and how many rows of them
  // the budget holds (as much as the picture itself may take).
  const qint64 rowBytes = qint64(outW) * components * 8;
  const qint64 fitting = PixelBudgetBytes() / rowBytes;
  qint64 bandHeight =
      bandRows > 0 ? bandRows : std::max<qint64>(kBandBytes / (qint64(outW) * 4 * components), 1);
  // Side by side, a band holds its share of the picture's rows, or a row of
  // tiles where that is more.
  if (bandRows <= 0 && workers > 1 && qint64(outW) * outH >= kSideBySidePixels)
    bandHeight = std::min<qint64>(
        bandHeight, std::max<qint64>(
                        (qint64(outH) + workers - 1) / workers,
                        qint64(CeilShift(OPJ_UINT32(std::min<quint64>(tiles.Height, image.y1)), reduction))));
  // What a band of short tiles may hold.
  const qint64 band = std::min(bandHeight, fitting);
  quint64 start = image.y0, end = image.y0;  // the band being gathered, in the reference grid
  const auto flush = [&] {
    if (outRow(end) > outRow(start)) bands.push_back({start, end, outRow(start), outRow(end)});
    start = end;
  };
  for (quint64 y = image.y0; y < image.y1;) {
    // The row of tiles holding reference row y.
    const quint64 next =
        std::min<quint64>(tiles.Top + ((y - tiles.Top) / tiles.Height + 1) * tiles.Height, image.y1);
    const qint64 rows = qint64(outRow(next)) - qint64(outRow(y));
    if (rows > band) {
      // Tiles taller than a band: in as few passes as the budget holds.
      const qint64 held = fitting > 0 ? (rows + fitting - 1) / fitting : kMaxTilePasses + 1;
      if (held > kMaxTilePasses) {
        const qint64 least = (rows + kMaxTilePasses - 1) / kMaxTilePasses;
        WithinPixelBudgetHeld(least * rowBytes,
                              QStringLiteral("decoding the JPEG 2000 picture of %1 x %2 pixels in tiles of "
                                             "%3 x %4 pixels, which are decoded whole, in %5 passes at most")
                                  .arg(outW)
                                  .arg(outH)
                                  .arg(std::min<quint64>(tiles.Width >> reduction, outW))
                                  .arg(rows)
                                  .arg(kMaxTilePasses),
                              error);
        return {};
      }
      // And in steps: the coded data taken as spread evenly over the rows,
      // a resolution's share of it a quarter of the next one's.
      const qint64 coded =
          qint64(double(codedBytes) * double(next - y) / double(image.y1 - image.y0)) >> (2 * reduction);
      const qint64 work = qint64(outW) * rows + kCodedByteWork * coded;
      const qint64 steps =
          work <= kWholeWork ? 1 : std::clamp<qint64>((work + kStepWork - 1) / kStepWork, 1, kMaxStepPasses);
      flush();
      split(y, next, std::min(std::max(held, steps), rows));
      start = end = next;
    } else {
      if (qint64(outRow(next)) - qint64(outRow(start)) > band) flush();
      end = next;
    }
    y = next;
  }
  flush();
  return bands;
}

// The worker pool when it is free for a decode to share its bands out,
// else null: a decode never waits for another one's request.
IZelMP *FreePool() {
  const std::shared_ptr<IZelMP> &pool = GlobalMP();
  return pool && pool->UsableProcessorCount() > 1 && !pool->processing() ? pool.get() : nullptr;
}

}  // namespace

bool IsJpeg2000Data(const QByteArray &data) {
  return (data.size() >= 12 && std::memcmp(data.constData(), kJp2Signature, 12) == 0) ||
         (data.size() >= 4 && std::memcmp(data.constData(), "\xFF\x4F\xFF\x51", 4) == 0);
}

namespace {

bool Decode(const TInput &input, TBitmap32 &bitmap, QString *error, E_LOAD_MODE LoadMode, int bandRows,
            int *passes) {
  if (passes) *passes = 0;
  int reduction = 0;
  OPJ_UINT32 outW = 0, outH = 0, components = 0;
  opj_image_t image{};
  TTileGrid tiles;
  {
    TOpenCodestream open;
    if (!OpenCodestream(input, open, error)) return false;
    image = *open.Image;
    image.comps = nullptr;
    reduction = std::countr_zero(
        unsigned(ReducedDecodeDenominator(int(image.x1 - image.x0), int(image.y1 - image.y0), LoadMode,
                                          1 << StrongestReduction(open.Codec.get()))));
    // The reduced picture's size, as OpenJPEG reduces the reference grid.
    outW = CeilShift(image.x1, reduction) - CeilShift(image.x0, reduction);
    outH = CeilShift(image.y1, reduction) - CeilShift(image.y0, reduction);
    components = image.numcomps;
    opj_codestream_info_v2_t *info = opj_get_cstr_info(open.Codec.get());
    if (!info || info->tdy == 0 || info->tdx == 0 || info->ty0 > image.y0) {
      if (info) opj_destroy_cstr_info(&info);
      return Fail(error, QStringLiteral("damaged JPEG 2000 header"));
    }
    tiles.Top = info->ty0;
    tiles.Height = info->tdy;
    tiles.Width = info->tdx;
    tiles.Count = quint64(info->tw) * info->th;
    opj_destroy_cstr_info(&info);
  }
  if (!WithinPixelBudget(outW, outH, error)) return false;
  // OpenJPEG holds a band's samples twice, 4 bytes each, besides the
  // bitmap: a row of every component at least, however wide.
  const qint64 rowBytes = qint64(outW) * components * 8;
  if (!WithinPixelBudgetMemory(rowBytes,
                               QStringLiteral("a row of a JPEG 2000 picture %1 pixels wide in %2 components")
                                   .arg(outW)
                                   .arg(components),
                               error))
    return false;
  IZelMP *const pool = FreePool();
  const int processors = pool ? pool->UsableProcessorCount() : 1;
  const std::vector<TBand> bands =
      PlanBands(image, tiles, reduction, outW, outH, components, bandRows, input.Size(), processors, error);
  if (bands.empty()) return false;
  TBitmap32 result;
  if (!result.SetSizeForOverwrite(int(outW), int(outH))) return Fail(error, QStringLiteral("out of memory"));
  TDecodeProgress progress;
  // Bands of short tiles side by side, as many at once as the budget holds
  // of their samples beside the bitmap; tall tiles a pass at a time, each
  // shared out among OpenJPEG's threads.
  qint64 tallest = 0;
  for (const TBand &band : bands) tallest = std::max<qint64>(tallest, band.Bottom - band.Top);
  const qint64 room = PixelBudgetBytes() - qint64(outW) * outH * 4;
  const int sideBySide = bands.front().Tall
                             ? 1
                             : int(std::clamp<qint64>(room / std::max<qint64>(tallest * rowBytes, 1), 1,
                                                      std::min<qint64>(processors, qint64(bands.size()))));
  if (sideBySide <= 1) {
    const qint64 tilePixels =
        qint64(std::min<quint64>(CeilShift(OPJ_UINT32(std::min<quint64>(tiles.Width, image.x1)), reduction),
                                 outW)) *
        qint64(std::min<quint64>(CeilShift(OPJ_UINT32(std::min<quint64>(tiles.Height, image.y1)), reduction),
                                 outH));
    TBandDecoder decoder(input, reduction, result, progress,
                         pool && tilePixels >= kThreadedTilePixels ? processors : 0,
                         bands.front().Tall && tiles.Count == 1);
    for (const TBand &band : bands) {
      // Given up by its caller: no further band is decoded.
      if (CallCancelled()) return Fail(error, QStringLiteral("the decode was abandoned"));
      if (passes) ++*passes;
      if (!decoder.Decode(band, error)) return false;
    }
    if (!decoder.Finish(error)) return false;
  } else {
    std::atomic<size_t> next{0};
    std::atomic<int> decoded{0};
    std::mutex failing;
    QString failure;
    bool failed = false;
    const TCancelFlagPtr cancel = CurrentCancelFlag();
    pool->Process(
        [&](int, int) {
          const TCancelScope scope(cancel);  // the pool's threads give up with the caller
          TBandDecoder decoder(input, reduction, result, progress, 0, false);
          for (size_t i = next++; i < bands.size(); i = next++) {
            QString why;
            const bool cancelled = CallCancelled();
            if (!cancelled) ++decoded;
            if (cancelled || !decoder.Decode(bands[i], &why)) {
              const std::lock_guard lock(failing);
              if (!failed) failure = cancelled ? QStringLiteral("the decode was abandoned") : why;
              failed = true;
              next = bands.size();
            }
          }
        },
        sideBySide);
    if (passes) *passes = decoded;
    if (failed) return Fail(error, failure);
  }
  bitmap = std::move(result);
  return true;
}

bool Size(const TInput &input, int &width, int &height) {
  TOpenCodestream open;
  if (!OpenCodestream(input, open, nullptr)) return false;
  width = int(open.Image->x1 - open.Image->x0);
  height = int(open.Image->y1 - open.Image->y0);
  return true;
}

}  // namespace

bool DecodeJpeg2000(const QByteArray &data, TBitmap32 &bitmap, QString *error, E_LOAD_MODE LoadMode,
                    int bandRows, int *passes) {
  TInput input;
  input.Data = &data;
  return Decode(input, bitmap, error, LoadMode, bandRows, passes);
}

bool DecodeJpeg2000(TFileSource &file, TBitmap32 &bitmap, QString *error, E_LOAD_MODE LoadMode) {
  if (!file.IsOpen()) return Fail(error, file.Error());
  TInput input;
  input.File = &file;
  if (Decode(input, bitmap, error, LoadMode, 0, nullptr)) return true;
  if (file.Failed() && !file.Stopped()) Fail(error, file.Error());
  return false;
}

bool Jpeg2000Size(const QByteArray &data, int &width, int &height) {
  TInput input;
  input.Data = &data;
  return Size(input, width, height);
}

bool Jpeg2000Size(TFileSource &file, int &width, int &height) {
  TInput input;
  input.File = &file;
  return file.IsOpen() && Size(input, width, height);
}
