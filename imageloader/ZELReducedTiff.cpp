// TIFF through libtiff: the first page's rows, strip by strip with the
// scanline reader (which decodes a compressed strip a row at a time), or
// tile row by tile row, reduced as they come; a large tile is read a row at
// a time as well (TTileRows). A file with separate planes reads each plane
// through a handle of its own, so every plane is decoded once, front to
// back. Every row, and every tile read whole, is a step of the decode's
// progress (DecodeProgress.h). Colours as Qt's reader gives them: grey and palette
// pictures of 1 to 8 bits, 16-bit and floating-point samples (16, 32 and 64
// bits) narrowed, alpha only where the extra sample says it is alpha, CMYK
// turned into RGB as libtiff does. Other kinds (signed samples, raw YCbCr,
// CIE L*a*b*, odd sample sizes, old-style JPEG) are left to Qt's reader.

#include <tiffio.h>

#include <QFloat16>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "AbandonableCall.h"
#include "DecodeProgress.h"
#include "EncodedBytes.h"
#include "PixelBudget.h"
#include "U_ZelMP.h"
#include "ZELBoxReducer.h"
#include "ZELReducedDecode.h"

namespace {

// No single allocation of libtiff's (a decoded strip of a codec that decodes
// whole strips, a tile) may pass this.
constexpr tmsize_t kMaxAllocation = tmsize_t(256) << 20;

// The file, read where it lies. A tile read as a strip (TTileRows) reads
// the same bytes with a header of its own over the file's first eight and
// its own directory after the file's end. Nothing is mapped: libtiff reads
// the strips and tiles it decodes, each once, into buffers of its own.
struct TTiffSource {
  const TEncodedBytes *Bytes = nullptr;
  toff_t Size = 0, At = 0;
  char Error[160] = {};
  const uint8_t *Header = nullptr;  // kHeaderBytes, or none
  const uint8_t *Tail = nullptr;
  toff_t TailSize = 0;

  TTiffSource() = default;
  explicit TTiffSource(const TEncodedBytes &bytes) : Bytes(&bytes), Size(toff_t(bytes.Size())) {}
  // The reason of a failed read or open: a read given up says so, whatever
  // libtiff made of the bytes it did not get.
  QString Reason() const {
    if (Bytes && Bytes->Stopped()) return QStringLiteral("TIFF: %1").arg(kAbandonedDecode);
    return QStringLiteral("TIFF: %1").arg(QString::fromLatin1(Error));
  }
};

constexpr toff_t kHeaderBytes = 8;

tmsize_t ReadSource(thandle_t handle, void *out, tmsize_t length) {
  auto *source = static_cast<TTiffSource *>(handle);
  if (length < 0) return -1;
  const toff_t end = source->Size + source->TailSize;
  const toff_t left = source->At < end ? end - source->At : 0;
  const tmsize_t n = tmsize_t(std::min<toff_t>(toff_t(length), left));
  auto *to = static_cast<uint8_t *>(out);
  toff_t at = source->At;
  for (const toff_t stop = source->At + toff_t(n); at < stop;) {
    // The header, the file, or the tail: as much as lies in one of them.
    toff_t piece = 0;
    if (source->Header && at < kHeaderBytes) {
      piece = std::min(stop, kHeaderBytes) - at;
      std::memcpy(to, source->Header + at, size_t(piece));
    } else if (at < source->Size) {
      piece = std::min(stop, source->Size) - at;
      const qint64 got = source->Bytes->ReadAt(qint64(at), to, qint64(piece));
      if (got < qint64(piece)) {
        at += toff_t(std::max<qint64>(got, 0));
        break;  // the file cut short, a failed read, or given up
      }
    } else {
      piece = stop - at;
      std::memcpy(to, source->Tail + (at - source->Size), size_t(piece));
    }
    to += piece;
    at += piece;
  }
  const tmsize_t read = tmsize_t(at - source->At);
  source->At = at;
  return read;
}

tmsize_t WriteNothing(thandle_t, void *, tmsize_t) {
  return -1;
}

toff_t SeekSource(thandle_t handle, toff_t offset, int whence) {
  auto *source = static_cast<TTiffSource *>(handle);
  const int64_t base = whence == SEEK_CUR   ? int64_t(source->At)
                       : whence == SEEK_END ? int64_t(source->Size + source->TailSize)
                                            : 0;
  const int64_t to = base + int64_t(offset);
  if (to < 0) return toff_t(-1);
  source->At = toff_t(to);
  return source->At;
}

int CloseNothing(thandle_t) {
  return 0;
}

toff_t SourceSize(thandle_t handle) {
  const auto *source = static_cast<TTiffSource *>(handle);
  return source->Size + source->TailSize;
}

// Never mapped: a file cut short by another program meanwhile gives a
// short read, never a signal.
int MapNothing(thandle_t, void **, toff_t *) {
  return 0;
}

void UnmapNothing(thandle_t, void *, toff_t) {}

int OnError(TIFF *, void *user, const char *module, const char *format, va_list arguments) {
  auto *source = static_cast<TTiffSource *>(user);
  char message[128];
  std::vsnprintf(message, sizeof message, format, arguments);
  std::snprintf(source->Error, sizeof source->Error, "%s: %s", module ? module : "TIFF", message);
  return 1;
}

int OnWarning(TIFF *, void *, const char *, const char *, va_list) {
  return 1;
}

struct TTiffCloser {
  void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

// A handle on the first page of the file; messages go to source.
TTiffHandle OpenTiff(TTiffSource &source) {
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &source);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
  // Read only, never mapped; the strip and tile tables are read when first
  // needed ("D"), so a page refused by its header reads no more of the file.
  TTiffHandle tiff(TIFFClientOpenExt("picture", "rmD", &source, ReadSource, WriteNothing, SeekSource,
                                     CloseNothing, SourceSize, MapNothing, UnmapNothing, options));
  TIFFOpenOptionsFree(options);
  return tiff;
}

// How the samples of a page become the reducer's input.
struct TLayout {
  uint32_t Width = 0, Height = 0;
  uint16_t Bits = 1, Samples = 1, Photometric = 0;
  bool Float = false;   // floating-point samples
  bool Planes = false;  // one plane per sample
  int Colour = 1;       // samples of colour: 1 grey or palette, 3 RGB, 4 CMYK
  int Alpha = -1;       // the alpha sample, -1 for none
  bool Premultiplied = false;
  bool MinIsWhite = false;
  TColor32 Palette[256] = {};
};

// The first page's layout: Decoded for a kind this reader reads, NotHandled
// for one left to Qt's reader, Failed for a page that cannot be read.
TReducedResult ReadLayout(TIFF *tiff, TLayout &layout, QString *error) {
  uint16_t format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.Width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.Height) ||
      !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.Photometric))
    return ReducedFailure(error, QStringLiteral("TIFF: the size or the colour kind is missing"));
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.Bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.Samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (!ReducedSizeAllowed(layout.Width, layout.Height, error)) return TReducedResult::Failed;
  // Old-style JPEG is decoded whole by libtiff's picture reader only.
  layout.Float = format == SAMPLEFORMAT_IEEEFP;
  if ((format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID && !layout.Float) ||
      compression == COMPRESSION_OJPEG)
    return TReducedResult::NotHandled;
  const uint16_t bits = layout.Bits;
  if (layout.Float ? bits != 16 && bits != 32 && bits != 64
                   : bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
    return TReducedResult::NotHandled;
  layout.Planes = planar == PLANARCONFIG_SEPARATE && layout.Samples > 1;
  switch (layout.Photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      layout.MinIsWhite = layout.Photometric == PHOTOMETRIC_MINISWHITE;
      layout.Colour = 1;
      break;
    case PHOTOMETRIC_PALETTE: {
      uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
      if (bits > 8 || layout.Float || !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red ||
          !green || !blue)
        return TReducedResult::NotHandled;
      const int entries = 1 << bits;
      // An 8-bit palette is narrowed as Qt's reader narrows it; others as
      // libtiff does, which takes a map without a value above 255 as 8-bit.
      bool eightBitMap = bits != 8;
      for (int i = 0; i < entries && eightBitMap; ++i)
        eightBitMap = red[i] < 256 && green[i] < 256 && blue[i] < 256;
      const auto narrow = [&](uint16_t v) { return uint8_t(bits == 8 ? v / 257 : eightBitMap ? v : v >> 8); };
      for (int i = 0; i < entries; ++i)
        layout.Palette[i] = Color32(narrow(red[i]), narrow(green[i]), narrow(blue[i]));
      layout.Colour = 1;
      break;
    }
    case PHOTOMETRIC_YCBCR:
      // JPEG-compressed YCbCr comes out of libjpeg as RGB; raw YCbCr is left to Qt.
      if (compression != COMPRESSION_JPEG || layout.Planes ||
          !TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        return TReducedResult::NotHandled;
      layout.Photometric = PHOTOMETRIC_RGB;
      layout.Colour = 3;
      break;
    case PHOTOMETRIC_RGB:
      layout.Colour = 3;
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inks = INKSET_CMYK;
      TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
      if (inks != INKSET_CMYK) return TReducedResult::NotHandled;
      layout.Colour = 4;
      break;
    }
    default:
      return TReducedResult::NotHandled;
  }
  if (layout.Samples < layout.Colour) return ReducedFailure(error, QStringLiteral("TIFF: too few samples"));
  // Only an extra sample said to be alpha is alpha.
  uint16_t extras = 0;
  uint16_t *kinds = nullptr;
  if (layout.Samples > layout.Colour && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds) &&
      extras > 0 && kinds && (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA)) {
    layout.Alpha = layout.Colour;
    layout.Premultiplied = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  // Fewer bits than a byte only for grey and palette pictures of one sample.
  if (bits < 8 && (layout.Samples != 1 || layout.Colour != 1)) return TReducedResult::NotHandled;
  return TReducedResult::Decoded;
}

// Reads one sample as 8 bits: 16-bit samples by rounding (RGB and CMYK, as
// Qt's 16-bit reading) or by their high byte (grey, as libtiff's);
// floating-point ones as Qt narrows them, 0 to 1 clamped and rounded (not a
// number as 0).
struct TSamples {
  const uint8_t *const *Planes;  // one per sample, or the one contiguous buffer
  int Stride;                    // samples from one pixel to the next in a plane
  bool Separate, Round, Float;
  int Bytes;  // of a sample: 1, 2, 4 or 8

  uint8_t At(int pixel, int sample) const {
    const uint8_t *plane = Planes[Separate ? sample : 0];
    const size_t index = size_t(pixel) * size_t(Stride) + size_t(Separate ? 0 : sample);
    const uint8_t *p = plane + index * size_t(Bytes);
    if (Bytes == 1) return *p;
    if (!Float) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return uint8_t(Round ? (uint32_t(v) * 255 + 32767) / 65535 : v >> 8);
    }
    double v = 0;
    if (Bytes == 2) {
      qfloat16 half;
      std::memcpy(&half, p, 2);
      v = double(float(half));
    } else if (Bytes == 4) {
      float single;
      std::memcpy(&single, p, 4);
      v = single;
    } else {
      std::memcpy(&v, p, 8);
    }
    return !(v > 0) ? 0 : v >= 1 ? 255 : uint8_t(std::lround(v * 255));
  }
};

// The planes the rows are read from: all samples of a contiguous page in
// one, one per sample (colour and alpha) of a page of separate planes.
int PlaneCount(const TLayout &l) {
  return l.Planes ? l.Colour + (l.Alpha >= 0 ? 1 : 0) : 1;
}

// Samples wider than a byte as TSamples reads them, n of them from `from`
// into `to`: 16-bit integers in a loop of their own, the others one by one.
void NarrowSamples(const uint8_t *from, uint8_t *to, size_t n, int bytes, bool round, bool floating) {
  if (bytes == 2 && !floating) {
    for (size_t i = 0; i < n; ++i) {
      uint16_t v;
      std::memcpy(&v, from + 2 * i, 2);
      to[i] = uint8_t(round ? (uint32_t(v) * 255 + 32767) / 65535 : uint32_t(v) >> 8);
    }
    return;
  }
  const TSamples samples{&from, 1, true, round, floating, bytes};
  for (size_t i = 0; i < n; ++i) to[i] = samples.At(int(i), 0);
}

class TTiffRows {
 public:
  TTiffRows(const TLayout &layout, TBoxReducer &reducer) : FLayout(layout), FReducer(reducer) {}

  bool Start(int width) {
    try {
      FColour.resize(size_t(width));
      FGray.resize(size_t(width));
      // Samples wider than a byte are narrowed a row at a time.
      if (FLayout.Bits > 8)
        FNarrow.resize(size_t(PlaneCount(FLayout)) * size_t(width) *
                       size_t(FLayout.Planes ? 1 : FLayout.Samples));
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }

  // count pixels of row y from x; planes as TSamples holds them.
  void Feed(int y, int x, const uint8_t *const *planes, int count) {
    const TLayout &l = FLayout;
    const TBoxReducer::TInput input = Input(l);
    if (input == TBoxReducer::riBits) {
      FReducer.AddBits(y, x, planes[0], count);
      return;
    }
    if (l.Bits < 8) {
      // Grey or palette indexes packed into bytes, the first in the top bits.
      const int perByte = 8 / l.Bits, mask = (1 << l.Bits) - 1;
      for (int i = 0; i < count; ++i) {
        const int v = (planes[0][i / perByte] >> ((perByte - 1 - i % perByte) * l.Bits)) & mask;
        if (input == TBoxReducer::riGray) {
          const int level = v * 255 / mask;
          FGray[size_t(i)] = uint8_t(l.MinIsWhite ? 255 - level : level);
        } else {
          FColour[size_t(i)] = l.Palette[v];
        }
      }
    } else {
      // Every sample as 8 bits, then the pixels from them.
      const int stride = l.Planes ? 1 : int(l.Samples), planeCount = PlaneCount(l);
      const uint8_t *bytes[5] = {};
      for (int p = 0; p < planeCount && p < 5; ++p) {
        bytes[p] = planes[p];
        if (l.Bits == 8) continue;
        uint8_t *to = FNarrow.data() + size_t(p) * FNarrow.size() / size_t(planeCount);
        NarrowSamples(planes[p], to, size_t(count) * size_t(stride), l.Bits / 8, l.Colour != 1, l.Float);
        bytes[p] = to;
      }
      if (input == TBoxReducer::riGray) {
        const uint8_t *grey = bytes[0];
        for (int i = 0; i < count; ++i) {
          const uint8_t v = grey[size_t(i) * size_t(stride)];
          FGray[size_t(i)] = l.MinIsWhite ? uint8_t(255 - v) : v;
        }
      } else if (l.Planes) {
        Pixels<true>(bytes, 1, count);
      } else {
        Pixels<false>(bytes, stride, count);
      }
    }
    if (input == TBoxReducer::riGray)
      FReducer.AddGray(y, x, 1, FGray.data(), count);
    else
      FReducer.AddColour(y, x, 1, FColour.data(), count);
  }

  static TBoxReducer::TInput Input(const TLayout &l) {
    if (l.Colour == 1 && l.Bits == 1 && l.Samples == 1) return TBoxReducer::riBits;
    if (l.Colour == 1 && l.Alpha < 0 && l.Photometric != PHOTOMETRIC_PALETTE) return TBoxReducer::riGray;
    return TBoxReducer::riColour;
  }

 private:
  // The pixels of 8-bit samples: of separate planes, one plane per sample;
  // else every sample of a pixel one after the other, stride apart.
  template <bool Separate>
  void Pixels(const uint8_t *const *bytes, int stride, int count) {
    const TLayout &l = FLayout;
    const auto at = [&](int i, int sample) -> uint8_t {
      return Separate ? bytes[sample][i] : bytes[0][size_t(i) * size_t(stride) + size_t(sample)];
    };
    TColor32 *out = FColour.data();
    const bool alpha = l.Alpha >= 0;
    switch (l.Colour) {
      case 1:
        for (int i = 0; i < count; ++i) {
          const uint32_t a = alpha ? at(i, l.Alpha) : 255;
          if (l.Photometric == PHOTOMETRIC_PALETTE) {
            out[i] = (l.Palette[at(i, 0)] & 0x00FFFFFFu) | (a << 24);
          } else {
            const uint8_t v = at(i, 0), g = l.MinIsWhite ? uint8_t(255 - v) : v;
            out[i] = Color32(g, g, g, uint8_t(a));
          }
        }
        break;
      case 3:
        for (int i = 0; i < count; ++i)
          out[i] = Color32(at(i, 0), at(i, 1), at(i, 2), alpha ? at(i, l.Alpha) : 255);
        break;
      default:
        for (int i = 0; i < count; ++i) {
          // libtiff's own CMYK to RGB.
          const uint32_t k = 255 - at(i, 3);
          out[i] = Color32(uint8_t(k * (255 - at(i, 0)) / 255), uint8_t(k * (255 - at(i, 1)) / 255),
                           uint8_t(k * (255 - at(i, 2)) / 255), alpha ? at(i, l.Alpha) : 255);
        }
        break;
    }
  }

  const TLayout &FLayout;
  TBoxReducer &FReducer;
  std::vector<TColor32> FColour;
  std::vector<uint8_t> FGray;
  std::vector<uint8_t> FNarrow;  // a row of every plane's samples at 8 bits
};

// A band of the page's rows, decoded beside the other bands on a thread of
// its own through handles of its own, and what the bands share.
struct TBand {
  uint32_t Top = 0, Bottom = 0;  // its rows of the page
  TDecodeProgress *Progress = nullptr;
  const std::atomic<bool> *Failed = nullptr;  // another band failed

  // Why the band stops before its end, or nothing: the decode given up, or
  // another band failed (that one tells why).
  bool Stops(QString *error, TReducedResult &result) const {
    if (ReducedDecodeAbandoned()) {
      result = ReducedFailure(error, QStringLiteral("TIFF: %1").arg(kAbandonedDecode));
      return true;
    }
    if (Failed && Failed->load(std::memory_order_relaxed)) {
      result = TReducedResult::Failed;
      return true;
    }
    return false;
  }
};

// An uncompressed page's rows are read straight from where they lie, as
// many at a time as this holds: no strip is held whole, and no row is
// copied through libtiff's buffers.
constexpr qint64 kRawBlock = qint64(1) << 20;

// The rows of such a block: those of a strip that the block holds, one at
// least.
// The rows' working set a decode keeps beside its picture uncounted.
constexpr int64_t kRowsWorkingSet = int64_t(4) << 20;

uint32_t RawBlockRows(tmsize_t lineSize, uint32_t rowsPerStrip) {
  return uint32_t(std::clamp<qint64>(kRawBlock / std::max<tmsize_t>(lineSize, 1), 1, rowsPerStrip));
}

// A page's rows in a strip, at least one and at most all.
uint32_t RowsPerStrip(TIFF *tiff, uint32_t height) {
  uint32_t rows = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
  return std::clamp<uint32_t>(rows, 1, std::max<uint32_t>(height, 1));
}

// The rows of an uncompressed page of strips, in the samples' own order
// (libtiff's byte swapping and bit reversal done here as its reader does).
TReducedResult ReadRawStrips(const TEncodedBytes &bytes, TIFF *tiff, const TLayout &layout, TTiffRows &rows,
                             TBoxReducer &reducer, const TBand &band, QString *error) {
  const int planes = PlaneCount(layout);
  const tmsize_t lineSize = TIFFScanlineSize(tiff);
  if (lineSize <= 0 || lineSize > kMaxAllocation)
    return ReducedFailure(error, QStringLiteral("TIFF: the rows are of no usable size"));
  const uint32_t rowsPerStrip = RowsPerStrip(tiff, layout.Height);
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
  const bool swapped = TIFFIsByteSwapped(tiff) && layout.Bits > 8;
  const uint32_t blockRows = RawBlockRows(lineSize, rowsPerStrip);
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(planes));
  std::vector<const uint8_t *> pointers(static_cast<size_t>(planes));
  try {
    for (auto &buffer : buffers) buffer.resize(size_t(lineSize) * blockRows);
  } catch (const std::bad_alloc &) {
    return ReducedFailure(error, QStringLiteral("out of memory"));
  }
  for (uint32_t y = band.Top; y < band.Bottom;) {
    TReducedResult stopped;
    if (band.Stops(error, stopped)) return stopped;
    // The rows of this block lie one after the other in one strip.
    const uint32_t inStrip = y % rowsPerStrip;
    const uint32_t count = std::min({blockRows, rowsPerStrip - inStrip, band.Bottom - y});
    const size_t length = size_t(lineSize) * count;
    for (int p = 0; p < planes; ++p) {
      const uint32_t strip = TIFFComputeStrip(tiff, y, uint16_t(layout.Planes ? p : 0));
      const uint64_t offset = TIFFGetStrileOffset(tiff, strip), held = TIFFGetStrileByteCount(tiff, strip);
      const uint64_t from = uint64_t(inStrip) * uint64_t(lineSize);
      uint8_t *to = buffers[size_t(p)].data();
      if (held < from + length || offset > uint64_t(bytes.Size()))
        return ReducedFailure(error,
                              QStringLiteral("TIFF: strip %1 holds fewer bytes than its rows").arg(strip));
      if (!bytes.ReadExactAt(qint64(offset + from), to, qint64(length)))
        return ReducedFailure(error, bytes.Stopped()
                                         ? QStringLiteral("TIFF: %1").arg(kAbandonedDecode)
                                         : QStringLiteral("TIFF: the file ends within strip %1").arg(strip));
      if (fillOrder == FILLORDER_LSB2MSB) TIFFReverseBits(to, tmsize_t(length));
      if (swapped) {
        if (layout.Bits == 16) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t *>(to), tmsize_t(length / 2));
        if (layout.Bits == 32) TIFFSwabArrayOfLong(reinterpret_cast<uint32_t *>(to), tmsize_t(length / 4));
        if (layout.Bits == 64) TIFFSwabArrayOfDouble(reinterpret_cast<double *>(to), tmsize_t(length / 8));
      }
    }
    for (uint32_t r = 0; r < count; ++r) {
      for (int p = 0; p < planes; ++p) pointers[size_t(p)] = buffers[size_t(p)].data() + size_t(r) * lineSize;
      rows.Feed(int(y + r - band.Top), 0, pointers.data(), int(layout.Width));
      reducer.RowDone(int(y + r - band.Top));
      band.Progress->Step();
    }
    y += count;
  }
  return TReducedResult::Decoded;
}

// The rows of a compressed page of strips through libtiff's scanline
// reader, which decodes a strip a row at a time. Each further plane is
// read front to back through a handle of its own.
TReducedResult ReadStrips(TTiffSource &first, TIFF *tiff, const TLayout &layout, TTiffRows &rows,
                          TBoxReducer &reducer, const TBand &band, QString *error) {
  const int planes = PlaneCount(layout);
  std::vector<TTiffSource> sources(static_cast<size_t>(planes), TTiffSource(*first.Bytes));
  std::vector<TTiffHandle> handles(static_cast<size_t>(planes));
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(planes));
  std::vector<const uint8_t *> pointers(static_cast<size_t>(planes));
  const tmsize_t lineSize = TIFFScanlineSize(tiff);
  if (lineSize <= 0 || lineSize > kMaxAllocation)
    return ReducedFailure(error, QStringLiteral("TIFF: the rows are of no usable size"));
  for (int p = 0; p < planes; ++p) {
    TIFF *plane = tiff;
    if (p > 0) {
      handles[size_t(p)] = OpenTiff(sources[size_t(p)]);
      plane = handles[size_t(p)].get();
      if (!plane) return ReducedFailure(error, sources[size_t(p)].Reason());
    }
    try {
      buffers[size_t(p)].resize(size_t(lineSize));
    } catch (const std::bad_alloc &) {
      return ReducedFailure(error, QStringLiteral("out of memory"));
    }
    pointers[size_t(p)] = buffers[size_t(p)].data();
  }
  // A codec decodes a strip from its start: the rows of the band's first
  // strip above the band are decoded and passed over.
  const uint32_t rowsPerStrip = RowsPerStrip(tiff, layout.Height);
  for (uint32_t y = band.Top - band.Top % rowsPerStrip; y < band.Bottom; ++y) {
    TReducedResult stopped;
    if (band.Stops(error, stopped)) return stopped;
    for (int p = 0; p < planes; ++p) {
      TIFF *plane = p == 0 ? tiff : handles[size_t(p)].get();
      if (TIFFReadScanline(plane, buffers[size_t(p)].data(), y, uint16_t(layout.Planes ? p : 0)) < 0)
        return ReducedFailure(error, (p == 0 ? first : sources[size_t(p)]).Reason());
    }
    band.Progress->Step();
    if (y < band.Top) continue;
    rows.Feed(int(y - band.Top), 0, pointers.data(), int(layout.Width));
    reducer.RowDone(int(y - band.Top));
  }
  return TReducedResult::Decoded;
}

// A tile whose codec sends the rows of the tile one after the other holds
// the bytes of a strip of the tile's size: read as one, through a header
// and a directory of its own over the file's bytes, it decodes a row at a
// time. A tile of any size then costs a row and its compressed bytes, and
// its progress is reported row by row, where TIFFReadTile decodes it whole
// in one call (the one tile of each plane of a large page: hundreds of
// megabytes, seconds long). Smaller tiles are read whole.
constexpr tmsize_t kTileReadInRows = tmsize_t(8) << 20;

bool CodecSendsRows(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
      return TIFFIsCODECConfigured(compression) != 0;
    default:
      return false;
  }
}

// How a page's tiles are read, and what that holds for every plane at once.
struct TTilePlan {
  uint32_t Width = 0, Height = 0;
  tmsize_t Size = 0, RowSize = 0;  // of a tile (of one plane), decoded
  bool InRows = false;
  int64_t Held = 0;  // 0: the tiles are of no usable size
};

// A page of more strips or tiles than this (a hostile one of tiles of a
// pixel) is not looked through: libtiff may hold as much of one as it may
// take at all.
constexpr uint32_t kMaxStrilesLooked = uint32_t(1) << 22;

// The most bytes of one strip or tile as the file holds them: libtiff reads
// each it decodes whole into a buffer of its own (a page of one
// uncompressed strip excepted, which it reads in pieces of a few rows).
int64_t LargestStrile(TIFF *tiff) {
  uint64_t largest = 0;
  const uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  if (count > kMaxStrilesLooked) return int64_t(kMaxAllocation);
  for (uint32_t i = 0; i < count; ++i) {
    // A table libtiff cannot read is not read again for every entry.
    int failed = 0;
    largest = std::max(largest, TIFFGetStrileByteCountWithErr(tiff, i, &failed));
    if (failed) break;
  }
  return int64_t(std::min<uint64_t>(largest, uint64_t(kMaxAllocation)));
}

// A strip Qt's reader decodes whole in one call of libtiff's (a page of one
// compressed strip, the whole page) within which a decode given up goes on:
// more than this many bytes decoded.
constexpr tmsize_t kWholeStripBytes = tmsize_t(16) << 20;

bool LargeCompressedStrips(TIFF *tiff) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  return !TIFFIsTiled(tiff) && compression != COMPRESSION_NONE && TIFFStripSize(tiff) > kWholeStripBytes;
}

TTilePlan PlanTiles(TIFF *tiff, const TLayout &layout) {
  TTilePlan plan;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &plan.Width);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &plan.Height);
  plan.Size = TIFFTileSize(tiff);
  plan.RowSize = TIFFTileRowSize(tiff);
  if (plan.Width == 0 || plan.Height == 0 || plan.Size <= 0 || plan.RowSize <= 0 ||
      tmsize_t(plan.Height) * plan.RowSize > plan.Size)
    return plan;
  const int planes = PlaneCount(layout);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  plan.InRows = plan.Size > kTileReadInRows && CodecSendsRows(compression);
  const int64_t compressed = LargestStrile(tiff);
  if (plan.InRows) {
    // A row of each plane, and the compressed bytes of its tile, which
    // libtiff reads whole (an uncompressed one in pieces).
    plan.Held = planes * (int64_t(plan.RowSize) + (compression != COMPRESSION_NONE ? compressed : 0));
    return plan;
  }
  // A tile of every plane is held at once, and the bytes of the one libtiff
  // decodes. Wide samples of separate planes are narrowed to 8 bits as each
  // plane's tile comes, through one tile of their own width.
  const int64_t tilePixels = int64_t(plan.Width) * plan.Height;
  plan.Held = compressed + (layout.Planes && layout.Bits > 8 ? int64_t(plan.Size) + planes * tilePixels
                                                             : planes * int64_t(plan.Size));
  return plan;
}

// Writes a directory's values in the file's byte order.
class TDirectoryBytes {
 public:
  explicit TDirectoryBytes(bool bigEndian) : FBig(bigEndian) {}

  void Put(std::vector<uint8_t> &out, uint32_t value, int bytes) const {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * (FBig ? bytes - 1 - i : i))));
  }
  // Entries sorted by tag: tag, type (3 SHORT, 4 LONG) and values; the
  // directory at `at` in the file, the values that do not fit an entry
  // after it.
  std::vector<uint8_t> Directory(uint32_t at,
                                 const std::vector<std::pair<uint16_t, std::vector<uint32_t>>> &shorts,
                                 const std::vector<std::pair<uint16_t, uint32_t>> &longs) const {
    struct TEntry {
      uint16_t Tag, Type;
      std::vector<uint32_t> Values;
    };
    std::vector<TEntry> entries;
    for (const auto &[tag, values] : shorts) entries.push_back({tag, 3, values});
    for (const auto &[tag, value] : longs) entries.push_back({tag, 4, {value}});
    std::sort(entries.begin(), entries.end(), [](const TEntry &a, const TEntry &b) { return a.Tag < b.Tag; });
    std::vector<uint8_t> out, values;
    const uint32_t valuesAt = at + 2 + 12 * uint32_t(entries.size()) + 4;
    Put(out, uint32_t(entries.size()), 2);
    for (const TEntry &e : entries) {
      const int bytes = e.Type == 3 ? 2 : 4;
      Put(out, e.Tag, 2);
      Put(out, e.Type, 2);
      Put(out, uint32_t(e.Values.size()), 4);
      std::vector<uint8_t> value;
      for (uint32_t v : e.Values) Put(value, v, bytes);
      if (value.size() <= 4) {
        value.resize(4, 0);
        out.insert(out.end(), value.begin(), value.end());
      } else {
        Put(out, valuesAt + uint32_t(values.size()), 4);
        values.insert(values.end(), value.begin(), value.end());
      }
    }
    Put(out, 0, 4);
    out.insert(out.end(), values.begin(), values.end());
    return out;
  }

 private:
  bool FBig;
};

// One tile of a page (of one plane, for separate planes) read as the strip
// it is. Holds the source its handle reads: it stays where it was made.
class TTileRows {
 public:
  TTileRows() = default;
  TTileRows(const TTileRows &) = delete;
  TTileRows &operator=(const TTileRows &) = delete;

  // False with the reason in Error() when the tile's bytes lie outside the
  // file or do not read as the rows of the tile.
  bool Open(const TTiffSource &file, TIFF *page, const TLayout &layout, const TTilePlan &plan,
            uint32_t tile) {
    const uint64_t offset = TIFFGetStrileOffset(page, tile), bytes = TIFFGetStrileByteCount(page, tile);
    // The directory follows the file's bytes, at a word boundary, and every
    // offset of it is a classic TIFF's.
    const toff_t at = (file.Size + 1) & ~toff_t(1);
    if (offset < kHeaderBytes || bytes == 0 || offset > file.Size || bytes > file.Size - offset ||
        at > UINT32_MAX / 2) {
      FSource = TTiffSource(*file.Bytes);
      std::snprintf(FSource.Error, sizeof FSource.Error, "the data of tile %u lies outside the file", tile);
      return false;
    }
    uint16_t compression = COMPRESSION_NONE, predictor = 1, fillOrder = FILLORDER_MSB2LSB,
             format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(page, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(page, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(page, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(page, TIFFTAG_SAMPLEFORMAT, &format);
    const uint32_t samples = layout.Planes ? 1 : layout.Samples;
    // Samples as they are, described as grey with extra samples: only their
    // bytes are read.
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> shorts = {
        {TIFFTAG_BITSPERSAMPLE, std::vector<uint32_t>(samples, layout.Bits)},
        {TIFFTAG_COMPRESSION, {compression}},
        {TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_MINISBLACK}},
        {TIFFTAG_FILLORDER, {fillOrder}},
        {TIFFTAG_SAMPLESPERPIXEL, {samples}},
        {TIFFTAG_PLANARCONFIG, {PLANARCONFIG_CONTIG}},
        {TIFFTAG_PREDICTOR, {predictor}},
        {TIFFTAG_SAMPLEFORMAT, std::vector<uint32_t>(samples, format)}};
    if (samples > 1) shorts.push_back({TIFFTAG_EXTRASAMPLES, std::vector<uint32_t>(samples - 1, 0)});
    const std::vector<std::pair<uint16_t, uint32_t>> longs = {{TIFFTAG_IMAGEWIDTH, plan.Width},
                                                              {TIFFTAG_IMAGELENGTH, plan.Height},
                                                              {TIFFTAG_STRIPOFFSETS, uint32_t(offset)},
                                                              {TIFFTAG_ROWSPERSTRIP, plan.Height},
                                                              {TIFFTAG_STRIPBYTECOUNTS, uint32_t(bytes)}};
    const TDirectoryBytes directory(TIFFIsBigEndian(page) != 0);
    FTail.assign(size_t(at - file.Size), 0);
    const std::vector<uint8_t> written = directory.Directory(uint32_t(at), shorts, longs);
    FTail.insert(FTail.end(), written.begin(), written.end());
    std::vector<uint8_t> header;
    if (TIFFIsBigEndian(page)) {
      header = {'M', 'M'};
    } else {
      header = {'I', 'I'};
    }
    directory.Put(header, 42, 2);
    directory.Put(header, uint32_t(at), 4);
    std::memcpy(FHeader, header.data(), kHeaderBytes);
    FSource = TTiffSource(*file.Bytes);
    FSource.Header = FHeader;
    FSource.Tail = FTail.data();
    FSource.TailSize = toff_t(FTail.size());
    FHandle = OpenTiff(FSource);
    if (!FHandle) return false;
    if (TIFFScanlineSize(FHandle.get()) != plan.RowSize) {
      std::snprintf(FSource.Error, sizeof FSource.Error, "the rows of tile %u are of no usable size", tile);
      return false;
    }
    return true;
  }

  bool ReadRow(uint32_t row, void *to) { return TIFFReadScanline(FHandle.get(), to, row, 0) >= 0; }
  QString Error() const { return FSource.Reason(); }

 private:
  uint8_t FHeader[kHeaderBytes] = {};
  std::vector<uint8_t> FTail;
  TTiffSource FSource;
  TTiffHandle FHandle;
};

// The tiles of a row of tiles read in rows, each tile's rows in order; only
// the band's rows go to the reducer.
TReducedResult ReadTileRows(TTiffSource &source, TIFF *tiff, const TLayout &layout, const TTilePlan &plan,
                            uint64_t top, uint64_t left, uint32_t width, uint32_t height, TTiffRows &rows,
                            const TBand &band, QString *error) {
  const int planes = PlaneCount(layout);
  std::vector<std::unique_ptr<TTileRows>> tiles(static_cast<size_t>(planes));
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(planes));
  std::vector<const uint8_t *> pointers(static_cast<size_t>(planes));
  for (int p = 0; p < planes; ++p) {
    try {
      tiles[size_t(p)] = std::make_unique<TTileRows>();
      buffers[size_t(p)].resize(size_t(plan.RowSize));
    } catch (const std::bad_alloc &) {
      return ReducedFailure(error, QStringLiteral("out of memory"));
    }
    pointers[size_t(p)] = buffers[size_t(p)].data();
    const uint32_t tile =
        TIFFComputeTile(tiff, uint32_t(left), uint32_t(top), 0, uint16_t(layout.Planes ? p : 0));
    if (!tiles[size_t(p)]->Open(source, tiff, layout, plan, tile))
      return ReducedFailure(error, tiles[size_t(p)]->Error());
  }
  // The rows above the band are decoded and passed over: a tile's rows come
  // in order only.
  const uint32_t last = uint32_t(std::min<uint64_t>(height, band.Bottom - top));
  for (uint32_t r = 0; r < last; ++r) {
    TReducedResult stopped;
    if (band.Stops(error, stopped)) return stopped;
    for (int p = 0; p < planes; ++p)
      if (!tiles[size_t(p)]->ReadRow(r, buffers[size_t(p)].data()))
        return ReducedFailure(error, tiles[size_t(p)]->Error());
    if (top + r >= band.Top) rows.Feed(int(top + r - band.Top), int(left), pointers.data(), int(width));
    band.Progress->Step();
  }
  return TReducedResult::Decoded;
}

// The rows of a page of tiles, a row of tiles at a time: those of the
// band's rows.
TReducedResult ReadTiles(TTiffSource &source, TIFF *tiff, const TLayout &layout, const TTilePlan &plan,
                         TTiffRows &rows, TBoxReducer &reducer, const TBand &band, QString *error) {
  const uint32_t tileWidth = plan.Width, tileHeight = plan.Height;
  const tmsize_t tileSize = plan.Size, tileRow = plan.RowSize;
  const int planes = PlaneCount(layout);
  // Tiles read whole: a tile of every plane, or one tile of wide samples
  // and every plane narrowed to 8 bits.
  const bool narrow = !plan.InRows && layout.Planes && layout.Bits > 8;
  const size_t tilePixels = size_t(tileWidth) * tileHeight;
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(plan.InRows ? 0 : narrow ? 1 : planes));
  std::vector<std::vector<uint8_t>> narrowed(static_cast<size_t>(narrow ? planes : 0));
  std::vector<const uint8_t *> pointers(static_cast<size_t>(planes));
  try {
    for (auto &buffer : buffers) buffer.resize(size_t(tileSize));
    for (auto &buffer : narrowed) buffer.resize(tilePixels);
  } catch (const std::bad_alloc &) {
    return ReducedFailure(error, QStringLiteral("out of memory"));
  }
  TLayout narrowLayout = layout;
  narrowLayout.Bits = 8;
  narrowLayout.Float = false;
  TTiffRows narrowRows(narrowLayout, reducer);
  if (narrow && !narrowRows.Start(int(layout.Width)))
    return ReducedFailure(error, QStringLiteral("out of memory"));
  for (uint64_t top = band.Top / tileHeight * uint64_t(tileHeight); top < band.Bottom; top += tileHeight) {
    const uint32_t height = uint32_t(std::min<uint64_t>(tileHeight, layout.Height - top));
    // The tile's rows within the band.
    const uint32_t first = uint32_t(std::max<uint64_t>(top, band.Top) - top),
                   last = uint32_t(std::min<uint64_t>(top + height, band.Bottom) - top);
    for (uint64_t left = 0; left < layout.Width; left += tileWidth) {
      const uint32_t width = uint32_t(std::min<uint64_t>(tileWidth, layout.Width - left));
      TReducedResult stopped;
      if (band.Stops(error, stopped)) return stopped;
      if (plan.InRows) {
        const TReducedResult read =
            ReadTileRows(source, tiff, layout, plan, top, left, width, height, rows, band, error);
        if (read != TReducedResult::Decoded) return read;
        continue;
      }
      for (int p = 0; p < planes; ++p) {
        std::vector<uint8_t> &buffer = buffers[narrow ? 0 : size_t(p)];
        if (TIFFReadTile(tiff, buffer.data(), uint32_t(left), uint32_t(top), 0,
                         uint16_t(layout.Planes ? p : 0)) < 0)
          return ReducedFailure(error, source.Reason());
        band.Progress->Step();
        if (!narrow) continue;
        NarrowSamples(buffer.data(), narrowed[size_t(p)].data(), tilePixels, layout.Bits / 8,
                      layout.Colour != 1, layout.Float);
      }
      for (uint32_t r = first; r < last; ++r) {
        for (int p = 0; p < planes; ++p)
          pointers[size_t(p)] = narrow ? narrowed[size_t(p)].data() + size_t(r) * tileWidth
                                       : buffers[size_t(p)].data() + size_t(r) * size_t(tileRow);
        (narrow ? narrowRows : rows).Feed(int(top + r - band.Top), int(left), pointers.data(), int(width));
      }
    }
    for (uint32_t r = first; r < last; ++r) reducer.RowDone(int(top + r - band.Top));
  }
  return TReducedResult::Decoded;
}

// How a page is read: the band of rows one thread decodes, what each band
// holds besides the picture, and how many bands there are.
struct TPagePlan {
  bool Tiled = false, Raw = false;  // Raw: uncompressed strips, read where they lie
  TTilePlan Tiles;
  int64_t Held = 0;  // by one band: its rows, tiles and libtiff's buffers
  int Bands = 1;
  uint32_t Unit = 1;  // the rows of a strip or a row of tiles
};

// Pages smaller than this are read on the calling thread alone.
constexpr int64_t kBandedPixels = int64_t(4) << 20;

// The bands a page is read in: one per usable processor of the worker pool
// while it has none busy, each of several strips or rows of tiles (a band
// decodes the strip or tile row it starts in from that strip's or row's
// start), fewer where the budget cannot hold what each holds.
int BandCount(const TLayout &layout, const TPagePlan &plan, int factor, int64_t picture) {
  const std::shared_ptr<IZelMP> &pool = GlobalMP();
  if (!pool || pool->UsableProcessorCount() < 2 || pool->processing() ||
      int64_t(layout.Width) * layout.Height < kBandedPixels)
    return 1;
  const uint64_t unit = std::max<uint64_t>(plan.Unit, uint64_t(factor));
  int bands =
      int(std::clamp<uint64_t>(layout.Height / (4 * unit), 1, uint64_t(pool->UsableProcessorCount())));
  while (bands > 1 && picture + bands * plan.Held > PixelBudgetBytes()) --bands;
  return bands;
}

// One band of the page: a handle of its own over the file, its rows reduced
// into their place in the result.
TReducedResult DecodeBand(const TEncodedBytes &bytes, const TLayout &layout, const TPagePlan &plan,
                          TBoxReducer::TSetup setup, const TBand &band, QString *error) {
  TTiffSource source(bytes);
  TTiffHandle tiff = OpenTiff(source);
  if (!tiff) return ReducedFailure(error, source.Reason());
  // Colours as the layout read them (libtiff's JPEG colour mode is the
  // handle's own).
  uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG)
    TIFFSetField(tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  setup.IntoRow = int(band.Top) / setup.Factor;
  setup.Height = int(band.Bottom - band.Top);
  TBoxReducer reducer;
  TTiffRows rows(layout, reducer);
  if (!reducer.Start(setup) || !rows.Start(int(layout.Width)))
    return ReducedFailure(error, QStringLiteral("out of memory"));
  TReducedResult read;
  if (plan.Tiled)
    read = ReadTiles(source, tiff.get(), layout, plan.Tiles, rows, reducer, band, error);
  else if (plan.Raw)
    read = ReadRawStrips(bytes, tiff.get(), layout, rows, reducer, band, error);
  else
    read = ReadStrips(source, tiff.get(), layout, rows, reducer, band, error);
  if (read == TReducedResult::Decoded) reducer.Finish();
  return read;
}

}  // namespace

TReducedResult DecodeReducedTiff(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error,
                                 const TReducedRequest &request) {
  TTiffSource source(bytes);
  TTiffHandle tiff = OpenTiff(source);
  if (!tiff) return ReducedFailure(error, source.Reason());
  auto layout = std::make_unique<TLayout>();
  const TReducedResult kind = ReadLayout(tiff.get(), *layout, error);
  if (kind != TReducedResult::Decoded) return kind;
  // Loads of 8-bit pages at their size are left to Qt's reader, except
  // CMYK, which it takes through libtiff's picture reader a whole strip at a
  // time (a picture of one strip twice over), and pages in large compressed
  // strips, which that reader decodes whole, each in one call that looks at
  // no stop flag. A load the mode reduces (the preview of a large page, one
  // over the budget among them) is read here, a strip or a row of tiles at
  // a time, never whole.
  const int width = int(layout->Width), height = int(layout->Height);
  if (request.WideOnly && layout->Bits <= 8 && layout->Colour != 4 && request.Factor(width, height) == 1 &&
      !LargeCompressedStrips(tiff.get()))
    return TReducedResult::NotHandled;
  if (!request.Allowed(layout->Width, layout->Height, error)) return TReducedResult::Failed;
  TBoxReducer::TSetup setup;
  setup.Width = width;
  setup.Height = height;
  setup.Factor = request.Factor(width, height);
  setup.Input = TTiffRows::Input(*layout);
  setup.Alpha = layout->Alpha >= 0;
  setup.Premultiplied = layout->Premultiplied;
  if (setup.Input == TBoxReducer::riBits) {
    const bool palette = layout->Photometric == PHOTOMETRIC_PALETTE;
    const TColor32 black = Color32(0, 0, 0), white = Color32(255, 255, 255);
    setup.Zero = palette ? layout->Palette[0] : layout->MinIsWhite ? white : black;
    setup.One = palette ? layout->Palette[1] : layout->MinIsWhite ? black : white;
  }
  TPagePlan plan;
  plan.Tiled = TIFFIsTiled(tiff.get());
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  const int planes = PlaneCount(*layout);
  if (plan.Tiled) {
    plan.Tiles = PlanTiles(tiff.get(), *layout);
    if (plan.Tiles.Held <= 0)
      return ReducedFailure(error, QStringLiteral("TIFF: the tiles are of no usable size"));
    if (!plan.Tiles.InRows && plan.Tiles.Size > kMaxAllocation) {
      // Said as the refusal of the load: nothing else reads such a page.
      const QString why = QStringLiteral(
                              "a TIFF tile of %1 x %2 pixels takes %3 MB, more than the %4 MB "
                              "a tile may take")
                              .arg(plan.Tiles.Width)
                              .arg(plan.Tiles.Height)
                              .arg(int64_t(plan.Tiles.Size) >> 20)
                              .arg(int64_t(kMaxAllocation) >> 20);
      RefuseForBound(why);
      return ReducedFailure(error, why);
    }
    plan.Held = plan.Tiles.Held;
    plan.Unit = plan.Tiles.Height;
    setup.OpenRows = int(std::min<uint32_t>(plan.Tiles.Height, layout->Height) - 1) / setup.Factor + 2;
  } else {
    // A row of each plane and, read through libtiff, the strip each plane's
    // handle holds; uncompressed rows read where they lie, a block of them.
    const tmsize_t line = std::max<tmsize_t>(TIFFScanlineSize(tiff.get()), 0);
    plan.Unit = RowsPerStrip(tiff.get(), layout->Height);
    plan.Raw = compression == COMPRESSION_NONE;
    plan.Held = plan.Raw ? planes * int64_t(line) * RawBlockRows(line, plan.Unit)
                         : planes * (int64_t(line) + LargestStrile(tiff.get()));
  }
  // The picture delivered is held beside what each band holds until the
  // end: all within the budget before any is taken. A few rows' working
  // set, as every decoder keeps (a JPEG its rows of blocks), is not counted,
  // so a picture of the budget's own size still decodes; what a strip or a
  // row of tiles holds beyond it is.
  const int64_t picture = int64_t(TBoxReducer::ReducedSide(width, setup.Factor)) *
                          TBoxReducer::ReducedSide(height, setup.Factor) * int64_t(sizeof(TColor32));
  if (!WithinPixelBudgetMemory(picture + std::max<int64_t>(plan.Held - kRowsWorkingSet, 0),
                               QStringLiteral("a TIFF page of %1 x %2 pixels with its %3")
                                   .arg(width)
                                   .arg(height)
                                   .arg(plan.Tiled ? QStringLiteral("tiles") : QStringLiteral("strips")),
                               error))
    return TReducedResult::Failed;
  plan.Bands = BandCount(*layout, plan, setup.Factor, picture);
  tiff.reset();

  TBitmap32 result;
  const int outWidth = TBoxReducer::ReducedSide(width, setup.Factor),
            outHeight = TBoxReducer::ReducedSide(height, setup.Factor);
  // At factor 1 each pixel is written as it comes, and a row a decode that
  // stopped early never reached stays cleared.
  if (!(setup.Factor == 1 ? result.SetSize(outWidth, outHeight)
                          : result.SetSizeForOverwrite(outWidth, outHeight)) ||
      result.Empty())
    return ReducedFailure(error, QStringLiteral("out of memory"));
  setup.Into = &result;
  TDecodeProgress progress;
  std::atomic<bool> failed{false};
  // Band edges fall on whole output rows.
  const auto edge = [&](int band) {
    const uint64_t rows = uint64_t(outHeight) * uint64_t(band) / uint64_t(plan.Bands);
    return uint32_t(std::min<uint64_t>(rows * uint64_t(setup.Factor), layout->Height));
  };
  if (plan.Bands == 1) {
    const TReducedResult read =
        DecodeBand(bytes, *layout, plan, setup, {0, layout->Height, &progress, nullptr}, error);
    if (read != TReducedResult::Decoded) return read;
  } else {
    std::mutex lock;
    QString firstError;
    const TCancelFlagPtr cancel = CurrentCancelFlag();
    GlobalMP()->Process(
        [&](int index, int) {
          const TCancelScope scope(cancel);  // the pool's threads give up with the caller
          QString why;
          const TBand band{edge(index), edge(index + 1), &progress, &failed};
          if (band.Top >= band.Bottom) return;
          if (DecodeBand(bytes, *layout, plan, setup, band, &why) == TReducedResult::Decoded) return;
          std::lock_guard guard(lock);
          if (!failed.exchange(true) || firstError.isEmpty()) firstError = why;
        },
        plan.Bands);
    if (failed.load()) {
      if (CallCancelled()) return ReducedFailure(error, QStringLiteral("TIFF: %1").arg(kAbandonedDecode));
      return ReducedFailure(error, firstError);
    }
  }
  bitmap = std::move(result);
  return TReducedResult::Decoded;
}
