// PNG through libpng's row reader. Rows are reduced (or, for the loads of
// 16-bit pictures, narrowed to 8 bits) as libpng hands them over; an interlaced file hands over the rows of
// its seven passes one pass after the other, each pixel where it belongs, so the sums of every output row
// stay open until the last pass. One-bit grey and palette rows are counted by their bits; grey rows are
// summed as bytes; everything else is expanded by libpng into BGRA (palette, transparency chunk, 16-bit
// samples narrowed with rounding, grey made RGB).
//
// libpng reports errors by longjmp: the functions that call it hold nothing
// with a destructor, and everything they fill lives in their callers.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ZELBoxReducer.h"
#include "ZELReducedDecode.h"

namespace {

constexpr png_uint_32 kKeptChunks = 32;
constexpr png_alloc_size_t kChunkBytes = png_alloc_size_t(1) << 20;

struct TPngJob {
  TEncodedReader *Source;
  char Error[160];
  png_uint_32 Width, Height;
  int Depth;
  bool Interlaced;
  TBoxReducer::TSetup Setup;
  size_t RowBytes;
};

void ReadSource(png_structp png, png_bytep out, size_t length) {
  auto *source = static_cast<TEncodedReader *>(png_get_io_ptr(png));
  if (source->Read(out, qint64(length)) != qint64(length))
    png_error(png, source->Bytes().Stopped() ? kAbandonedDecode : "the file ends early");
}

void OnError(png_structp png, png_const_charp message) {
  auto *job = static_cast<TPngJob *>(png_get_error_ptr(png));
  std::snprintf(job->Error, sizeof job->Error, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

TColor32 PaletteColour(png_structp png, png_infop info, int index) {
  png_colorp palette = nullptr;
  int count = 0;
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  png_color_16p unused = nullptr;
  png_get_PLTE(png, info, &palette, &count);
  png_get_tRNS(png, info, &alphas, &alphaCount, &unused);
  // An index past the palette reads as opaque black, as Qt's reader shows it.
  if (!palette || index >= count) return Color32(0, 0, 0);
  const uint8_t alpha = alphas && index < alphaCount ? alphas[index] : 255;
  return Color32(palette[index].red, palette[index].green, palette[index].blue, alpha);
}

// Reads the header and sets libpng's transformations for the reducer's input.
bool ReadHeader(png_structp png, png_infop info, TPngJob *job) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &job->Width, &job->Height, &depth, &type, &interlace, nullptr, nullptr);
  job->Depth = depth;
  job->Interlaced = interlace != PNG_INTERLACE_NONE;
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  TBoxReducer::TSetup &setup = job->Setup;
  if (depth == 1 && !job->Interlaced && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_PALETTE)) {
    setup.Input = TBoxReducer::riBits;
    if (type == PNG_COLOR_TYPE_PALETTE) {
      setup.Zero = PaletteColour(png, info, 0);
      setup.One = PaletteColour(png, info, 1);
    } else {
      setup.Zero = Color32(0, 0, 0);
      setup.One = Color32(255, 255, 255);
      png_color_16p key = nullptr;
      if (transparency && png_get_tRNS(png, info, nullptr, nullptr, &key) && key && key->gray <= 1)
        (key->gray ? setup.One : setup.Zero) &= 0x00FFFFFFu;
    }
  } else if (type == PNG_COLOR_TYPE_GRAY && !transparency) {
    setup.Input = TBoxReducer::riGray;
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_scale_16(png);
  } else {
    setup.Input = TBoxReducer::riColour;
    setup.Alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    png_set_expand(png);
    if (depth == 16) png_set_scale_16(png);
    if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!setup.Alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_read_update_info(png, info);
  job->RowBytes = png_get_rowbytes(png, info);
  return true;
}

void Feed(TBoxReducer *reducer, const TPngJob *job, int y, int x, int step, const uint8_t *row, int count) {
  switch (job->Setup.Input) {
    case TBoxReducer::riBits:
      reducer->AddBits(y, x, row, count);
      break;
    case TBoxReducer::riGray:
      reducer->AddGray(y, x, step, row, count);
      break;
    case TBoxReducer::riColour:
      reducer->AddColour(y, x, step, reinterpret_cast<const TColor32 *>(row), count);
      break;
  }
}

bool ReadRows(png_structp png, TPngJob *job, uint8_t *row, TBoxReducer *reducer) {
  if (setjmp(png_jmpbuf(png))) return false;
  const png_uint_32 width = job->Width, height = job->Height;
  if (!job->Interlaced) {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (ReducedDecodeAbandoned(uint64_t(y) + 1)) png_error(png, kAbandonedDecode);
      png_read_row(png, row, nullptr);
      Feed(reducer, job, int(y), 0, 1, row, int(width));
      reducer->RowDone(int(y));
    }
    return true;
  }
  // Without libpng's interlace handling each row is one of a pass's rows,
  // and libpng skips the passes that hold no pixel. The rows of the passes
  // are counted one after another as the decode's progress.
  uint64_t done = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const png_uint_32 columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
    if (columns == 0 || rows == 0) continue;
    for (png_uint_32 r = 0; r < rows; ++r) {
      if (ReducedDecodeAbandoned(++done)) png_error(png, kAbandonedDecode);
      png_read_row(png, row, nullptr);
      Feed(reducer, job, int(PNG_ROW_FROM_PASS_ROW(r, pass)), int(PNG_PASS_START_COL(pass)),
           1 << PNG_PASS_COL_SHIFT(pass), row, int(columns));
    }
  }
  return true;
}

// libpng's structures, freed whichever way the decode ends.
struct TPngStructs {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngStructs() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

}  // namespace

TReducedResult DecodeReducedPng(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error,
                                const TReducedRequest &request) {
  TEncodedReader source(bytes);
  TPngJob job{};
  job.Source = &source;
  png_byte signature[8];
  if (source.Read(signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    return ReducedFailure(error, bytes.Stopped() ? QStringLiteral("PNG: %1").arg(kAbandonedDecode)
                                                 : QStringLiteral("not a PNG file"));
  TPngStructs structs;
  structs.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
  if (!structs.Png) return ReducedFailure(error, QStringLiteral("out of memory"));
  structs.Info = png_create_info_struct(structs.Png);
  if (!structs.Info) return ReducedFailure(error, QStringLiteral("out of memory"));
  png_set_read_fn(structs.Png, &source, ReadSource);
  png_set_sig_bytes(structs.Png, 8);
  png_set_user_limits(structs.Png, TBitmap32::kMaxSide, TBitmap32::kMaxSide);
  // Nothing here reads the text, profile or other chunks libpng keeps
  // beside the picture: a few of them, each small, instead of a thousand
  // text chunks that inflate to 8 MB each.
  png_set_chunk_cache_max(structs.Png, kKeptChunks);
  png_set_chunk_malloc_max(structs.Png, kChunkBytes);
  const auto failed = [&] {
    return ReducedFailure(error, QStringLiteral("PNG: %1").arg(QString::fromLatin1(job.Error)));
  };
  if (!ReadHeader(structs.Png, structs.Info, &job)) return failed();
  if (request.WideOnly && job.Depth != 16) return TReducedResult::NotHandled;
  if (!request.Allowed(job.Width, job.Height, error)) return TReducedResult::Failed;
  const int width = int(job.Width), height = int(job.Height);
  job.Setup.Width = width;
  job.Setup.Height = height;
  job.Setup.Factor = request.Factor(width, height);
  job.Setup.OpenRows = job.Interlaced ? TBoxReducer::ReducedSide(height, job.Setup.Factor) : 1;
  TBoxReducer reducer;
  std::vector<uint8_t> row;
  try {
    row.resize(std::max<size_t>(job.RowBytes, size_t(width) * 4));
  } catch (const std::bad_alloc &) {
    return ReducedFailure(error, QStringLiteral("out of memory"));
  }
  if (!reducer.Start(job.Setup)) return ReducedFailure(error, QStringLiteral("out of memory"));
  if (!ReadRows(structs.Png, &job, row.data(), &reducer)) return failed();
  bitmap = reducer.Finish();
  return TReducedResult::Decoded;
}
