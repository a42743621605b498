/*
 * Shrinks an image by a whole factor, averaging blocks of source pixels into single output pixels
 * weighted by alpha. Start checks the setup and sizes the buffers; the Add methods then sum
 * samples into the bins of a few open output rows, RowDone counts finished source rows, and Finish
 * completes what is left and hands over the bitmap. Sums maps a source row to its slot, and
 * FinishRow turns a slot into pixels through Pixel. Factor 1 skips the bins and writes pixels
 * directly. The Add method used must match the setup's Input, which decides whether a bin holds
 * four values or one.
 */
#include "ZELBoxReducer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

namespace {

// The 1 bits among bits [begin, end) of a row, the first in the top bit.
uint32_t CountOnes(const uint8_t *bits, int64_t begin, int64_t end) {
  uint32_t ones = 0;
  while (begin < end && (begin & 7) != 0) {
    ones += (bits[begin >> 3] >> (7 - (begin & 7))) & 1;
    ++begin;
  }
  // Eight bytes at a time from a byte boundary; memcpy allows an unaligned address, and byte order
  // does not matter to a count of bits.
  while (end - begin >= 64) {
    uint64_t word;
    std::memcpy(&word, bits + (begin >> 3), 8);
    ones += uint32_t(std::popcount(word));
    begin += 64;
  }
  while (end - begin >= 8) {
    ones += uint32_t(std::popcount(unsigned(bits[begin >> 3])));
    begin += 8;
  }
  while (begin < end) {
    ones += (bits[begin >> 3] >> (7 - (begin & 7))) & 1;
    ++begin;
  }
  return ones;
}

// Calls add(sums of the bin, first pixel, end pixel) for each run of the
// pixels x + i * step (i < count) that falls into one block column.
template <class Add>
void ForEachRun(uint32_t *sums, int channels, int factor, int64_t x, int step, int count, Add add) {
  int i = 0;
  while (i < count) {
    const int64_t at = x + int64_t(i) * step;
    const int64_t column = at / factor;
    // The first i whose pixel lies past this column, rounded up. With factor 4, x 3 and step 2 the
    // pixels 3, 5, 7 give ends 1 and 3: pixel 3 alone, then 5 and 7. The end is above i each time,
    // so the loop advances.
    const int64_t end = std::min<int64_t>(count, ((column + 1) * factor - x + step - 1) / step);
    add(sums + column * channels, i, int(end));
    i = int(end);
  }
}

// What one pixel adds to the sums of its block: each colour times its alpha
// (a premultiplied colour times 255), less the bits the shift drops, and the
// alpha.
struct TWeighing {
  bool Alpha, Premultiplied;
  int Shift;

  std::array<uint32_t, 4> operator()(TColor32 p) const {
    const uint32_t a = Alpha ? p >> 24 : 255;
    // A premultiplied colour above its alpha is no colour at all.
    const uint32_t weight = Premultiplied ? 255 : a, top = Premultiplied ? a : 255;
    // Half of the dropped range, so that the shift rounds to nearest instead of down.
    const uint32_t half = Shift ? 1u << (Shift - 1) : 0;
    return {(std::min(p & 0xFF, top) * weight + half) >> Shift,
            (std::min((p >> 8) & 0xFF, top) * weight + half) >> Shift,
            (std::min((p >> 16) & 0xFF, top) * weight + half) >> Shift, a};
  }
};

}  // namespace

bool TBoxReducer::Start(const TSetup &setup) {
  if (setup.Width <= 0 || setup.Height <= 0 || setup.Factor < 1 || setup.Factor > kMaxFactor ||
      setup.OpenRows < 1)
    return false;
  FSetup = setup;
  FDirect = setup.Factor == 1;
  FOutWidth = ReducedSide(setup.Width, setup.Factor);
  FOutHeight = ReducedSide(setup.Height, setup.Factor);
  // More slots than output rows would never be used.
  FSetup.OpenRows = std::min(setup.OpenRows, FOutHeight);
  FChannels = setup.Input == riColour ? 4 : 1;
  // At factor 256 a block of opaque white sums to 65536 * 255 * 255 = 4261478400, which just fits
  // 32 bits. Larger factors drop 8 bits per sample, and Pixel shifts them back in.
  FShift = setup.Factor > 256 ? 8 : 0;
  // Puts the two bit colours into the units of the colour sums, blue first and alpha last, so
  // Pixel can multiply them by pixel counts.
  const auto split = [](TColor32 c) {
    const uint32_t a = c >> 24;
    return std::array<uint32_t, 4>{(c & 0xFF) * a, ((c >> 8) & 0xFF) * a, ((c >> 16) & 0xFF) * a, a};
  };
  FZero = split(setup.Zero);
  FOne = split(setup.One);
  try {
    if (!FDirect) {
      FSums.assign(size_t(FSetup.OpenRows) * size_t(FOutWidth) * size_t(FChannels), 0);
      FSlotRow.assign(size_t(FSetup.OpenRows), -1);
      FSlotDone.assign(size_t(FSetup.OpenRows), 0);
    }
    FRowState.assign(size_t(FOutHeight), rsUntouched);
  } catch (const std::bad_alloc &) {
    return false;
  }
  // The caller's bitmap must have exactly the output width and room for all output rows from
  // IntoRow; subtracting keeps the test from overflowing.
  if (setup.Into)
    return setup.Into->Width() == FOutWidth && setup.IntoRow >= 0 &&
           setup.IntoRow <= setup.Into->Height() - FOutHeight;
  // Pixels written straight may leave gaps (a decoder that stopped early):
  // they stay cleared.
  return (FDirect ? FResult.SetSize(FOutWidth, FOutHeight)
                  : FResult.SetSizeForOverwrite(FOutWidth, FOutHeight)) &&
         !FResult.Empty();
}

// Gives a pixel unpremultiplied, or opaque when the input has no alpha. Premultiplied 64 at alpha
// 128 becomes (64 * 255 + 64) / 128 = 128.
TColor32 TBoxReducer::Straight(TColor32 p) const {
  if (!FSetup.Alpha) return p | 0xFF000000u;
  if (!FSetup.Premultiplied) return p;
  // As the sums give a block of one pixel.
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  const auto channel = [&](int shift) { return (std::min((p >> shift) & 0xFF, a) * 255 + a / 2) / a; };
  return (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

// Clips count to the row and returns the address of pixel x, or nullptr when the start is outside.
// Width 10, x 1, step 4 leaves at most 3 pixels: 1, 5, 9. The row counts as finished from the
// first write, so Finish will not overwrite it.
TColor32 *TBoxReducer::Direct(int y, int x, int step, int &count) {
  if (y < 0 || y >= FSetup.Height || x < 0 || step < 1 || x >= FSetup.Width) return nullptr;
  count = int(std::min<int64_t>(count, (int64_t(FSetup.Width) - x + step - 1) / step));
  FRowState[size_t(y)] = rsFinished;
  return OutRow(y) + x;
}

// Finds the bins for source row y, opening a slot if needed; nullptr when y is outside or its
// output row is already finished, so late samples are dropped. With factor 4 and 2 open rows, y 9
// belongs to output row 2 in slot 0, which output row 0 used before.
uint32_t *TBoxReducer::Sums(int y, int &outputRow) {
  if (y < 0 || y >= FSetup.Height) return nullptr;
  outputRow = y / FSetup.Factor;
  if (FRowState[size_t(outputRow)] == rsFinished) return nullptr;
  const int slot = outputRow % FSetup.OpenRows;
  uint32_t *sums = FSums.data() + size_t(slot) * size_t(FOutWidth) * size_t(FChannels);
  if (FSlotRow[size_t(slot)] != outputRow) {
    // Rows that come out of order (a hostile file) finish what held the slot.
    if (FSlotRow[size_t(slot)] >= 0) FinishRow(FSlotRow[size_t(slot)]);
    FSlotRow[size_t(slot)] = outputRow;
    FSlotDone[size_t(slot)] = 0;
    FRowState[size_t(outputRow)] = rsOpen;
    std::fill(sums, sums + size_t(FOutWidth) * size_t(FChannels), 0u);
  }
  return sums;
}

void TBoxReducer::AddColour(int y, int x, int step, const TColor32 *pixels, int count) {
  if (FDirect) {
    TColor32 *out = Direct(y, x, step, count);
    if (out)
      for (int i = 0; i < count; ++i) out[ptrdiff_t(i) * step] = Straight(pixels[i]);
    return;
  }
  int row;
  uint32_t *sums = Sums(y, row);
  if (!sums || x < 0 || step < 1 || x >= FSetup.Width) return;
  // Without this clip the last run could reach bins of the next slot or beyond the buffer.
  count = int(std::min<int64_t>(count, (int64_t(FSetup.Width) - x + step - 1) / step));
  const TWeighing weigh{FSetup.Alpha, FSetup.Alpha && FSetup.Premultiplied, FShift};
  ForEachRun(sums, 4, FSetup.Factor, x, step, count, [&](uint32_t *bin, int from, int to) {
    std::array<uint32_t, 4> run{};
    for (int i = from; i < to; ++i) {
      const std::array<uint32_t, 4> one = weigh(pixels[i]);
      for (size_t c = 0; c < 4; ++c) run[c] += one[c];
    }
    for (size_t c = 0; c < 4; ++c) bin[c] += run[c];
  });
}

void TBoxReducer::AddSolid(int y, int x, int count, TColor32 colour) {
  if (FDirect) {
    TColor32 *out = Direct(y, x, 1, count);
    if (out) std::fill(out, out + count, Straight(colour));
    return;
  }
  int row;
  uint32_t *sums = Sums(y, row);
  if (!sums || x < 0 || x >= FSetup.Width) return;
  count = std::min(count, FSetup.Width - x);
  // Weighed once and multiplied by the run length; the rounding happens per pixel, so the sums
  // equal those AddColour gives for the same pixels.
  const std::array<uint32_t, 4> one =
      TWeighing{FSetup.Alpha, FSetup.Alpha && FSetup.Premultiplied, FShift}(colour);
  ForEachRun(sums, 4, FSetup.Factor, x, 1, count, [&](uint32_t *bin, int from, int to) {
    for (size_t c = 0; c < 4; ++c) bin[c] += one[c] * uint32_t(to - from);
  });
}

void TBoxReducer::AddGray(int y, int x, int step, const uint8_t *gray, int count) {
  if (FDirect) {
    TColor32 *out = Direct(y, x, step, count);
    if (out)
      for (int i = 0; i < count; ++i) out[ptrdiff_t(i) * step] = Color32(gray[i], gray[i], gray[i]);
    return;
  }
  int row;
  uint32_t *sums = Sums(y, row);
  if (!sums || x < 0 || step < 1 || x >= FSetup.Width) return;
  count = int(std::min<int64_t>(count, (int64_t(FSetup.Width) - x + step - 1) / step));
  ForEachRun(sums, 1, FSetup.Factor, x, step, count, [&](uint32_t *bin, int from, int to) {
    uint32_t sum = 0;
    for (int i = from; i < to; ++i) sum += gray[i];
    *bin += sum;
  });
}

// The first bit belongs to pixel x, so bit positions count from the start of the buffer and not
// from the start of the row.
void TBoxReducer::AddBits(int y, int x, const uint8_t *bits, int count) {
  if (FDirect) {
    TColor32 *out = Direct(y, x, 1, count);
    if (out)
      for (int i = 0; i < count; ++i) out[i] = (bits[i >> 3] >> (7 - (i & 7))) & 1 ? FSetup.One : FSetup.Zero;
    return;
  }
  int row;
  uint32_t *sums = Sums(y, row);
  if (!sums || x < 0 || x >= FSetup.Width) return;
  count = std::min(count, FSetup.Width - x);
  ForEachRun(sums, 1, FSetup.Factor, x, 1, count,
             [&](uint32_t *bin, int from, int to) { *bin += CountOnes(bits, from, to); });
}

// Call once per source row, after its last samples: calls are counted, not row numbers. The bottom
// block may be shorter; height 10 with factor 4 needs only 2 calls for output row 2.
void TBoxReducer::RowDone(int y) {
  if (FDirect) return;
  int row;
  if (!Sums(y, row)) return;
  const int slot = row % FSetup.OpenRows;
  const int rows = std::min(FSetup.Factor, FSetup.Height - row * FSetup.Factor);
  if (++FSlotDone[size_t(slot)] >= rows) FinishRow(row);
}

// Here n is the block's full pixel count, fed or not, so missing pixels count as black in gray, as
// Zero in bits and as transparent in colour. One white bit among 4, the rest opaque black, gives
// (65025 + 510) / 1020 = 64.
TColor32 TBoxReducer::Pixel(const uint32_t *bin, uint64_t n) const {
  if (FSetup.Input == riGray) {
    const uint8_t g = uint8_t((bin[0] + n / 2) / n);
    return Color32(g, g, g);
  }
  std::array<uint64_t, 4> total;
  if (FSetup.Input == riBits) {
    // Repeated rows could count more ones than pixels; the limit keeps n - ones from wrapping.
    const uint64_t ones = std::min<uint64_t>(bin[0], n);
    for (size_t c = 0; c < 4; ++c) total[c] = ones * FOne[c] + (n - ones) * FZero[c];
  } else {
    for (size_t c = 0; c < 3; ++c) total[c] = uint64_t(bin[c]) << FShift;
    total[3] = bin[3];
  }
  // Colour = sum of colour times alpha / sum of alpha; alpha = sum of alpha / pixels.
  const uint64_t alpha = total[3];
  if (alpha == 0) return 0;
  const auto channel = [&](uint64_t sum) {
    return uint8_t(std::min<uint64_t>(255, (sum + alpha / 2) / alpha));
  };
  return Color32(channel(total[2]), channel(total[1]), channel(total[0]),
                 uint8_t(std::min<uint64_t>(255, (alpha + n / 2) / n)));
}

void TBoxReducer::FinishRow(int outputRow) {
  if (FDirect) {
    // A row no pixel reached, as the sums of no pixels give it.
    static constexpr uint32_t kNone[4] = {};
    TColor32 *out = OutRow(outputRow);
    std::fill(out, out + FOutWidth, Pixel(kNone, 1));
    FRowState[size_t(outputRow)] = rsFinished;
    return;
  }
  const int slot = outputRow % FSetup.OpenRows;
  // A row that never got a slot must not read the sums of the row now in it; it is made from
  // zeros.
  const bool held = FSlotRow[size_t(slot)] == outputRow;
  static constexpr uint32_t kNothing[4] = {};
  const uint32_t *sums = FSums.data() + size_t(slot) * size_t(FOutWidth) * size_t(FChannels);
  const int factor = FSetup.Factor;
  // Blocks at the bottom and right edges divide by the pixels they really cover, so edges do not
  // darken.
  const uint64_t rows = uint64_t(std::min(factor, FSetup.Height - outputRow * factor));
  TColor32 *out = OutRow(outputRow);
  for (int x = 0; x < FOutWidth; ++x)
    out[x] = Pixel(held ? sums + size_t(x) * size_t(FChannels) : kNothing,
                   rows * uint64_t(std::min(factor, FSetup.Width - x * factor)));
  FRowState[size_t(outputRow)] = rsFinished;
  // Frees the slot, so the next row to use it does not finish this one again.
  if (held) FSlotRow[size_t(slot)] = -1;
}

// Rows still open are averaged from what arrived, and untouched rows are filled. The result is
// moved out, so call this once, last.
TBitmap32 TBoxReducer::Finish() {
  for (int row = 0; row < FOutHeight; ++row)
    if (FRowState[size_t(row)] != rsFinished) FinishRow(row);
  return std::move(FResult);
}
