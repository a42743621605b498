#pragma once
// Reduces a picture that a decoder hands over a row, or a piece of a row, at
// a time: each pixel of the result is the mean of the factor x factor block
// of source pixels it covers (the blocks on the right and bottom edges may be
// smaller), colours weighted by their alpha so that transparent pixels lend
// no colour. Only the sums of the output rows still taking pixels are held,
// never the source picture, so a decoder that streams its rows holds a
// thumbnail of any picture in the memory of the thumbnail.
//
// Sums are 32-bit: each colour is added times its alpha, blocks of more than
// 256 x 256 pixels (up to kMaxFactor^2) adding the product's top byte. At
// factor 1 there are no sums: each pixel goes straight into the result
// (straight alpha as it comes, premultiplied colours divided by their
// alpha), so a decoder that streams its rows holds the whole picture at 4
// bytes a pixel and nothing more.
//
// Thread contract: one reducer per decode (or per band of rows, TSetup::Into),
// used by one thread.

#include <array>
#include <cstdint>
#include <vector>

#include "TBitmap32.h"

class TBoxReducer {
 public:
  static constexpr int kMaxFactor = 4096;

  // What the source rows hold.
  enum TInput {
    riColour,  // BGRA pixels (TColor32)
    riGray,    // one byte per pixel, opaque
    riBits,    // one bit per pixel, the first in the top bit of its byte; 0 and 1 stand for two colours
  };
  struct TSetup {
    int Width = 0, Height = 0;
    int Factor = 1;  // 1 to kMaxFactor
    TInput Input = riColour;
    bool Alpha = false;          // riColour: the alpha bytes count (else every pixel is opaque)
    bool Premultiplied = false;  // riColour with Alpha: the colours are multiplied by alpha already
    TColor32 Zero = 0, One = 0;  // riBits: the colours of 0 and 1, alpha straight
    // How many output rows take pixels at the same time: 1 for whole rows in
    // order (top-down or bottom-up), more for tiles, the output's height for
    // interlaced rows.
    int OpenRows = 1;
    // The picture the result goes into, from its row IntoRow on, instead of
    // a result of the reducer's own: a band of a larger picture's rows
    // (Height of them, from a multiple of Factor) reduced beside the other
    // bands on threads of their own. Its width is the reduced width; at
    // factor 1 its pixels start cleared, as the reducer's own would.
    TBitmap32 *Into = nullptr;
    int IntoRow = 0;
  };

  // The side of a side-pixel picture reduced by factor.
  static int ReducedSide(int side, int factor) { return int((int64_t(side) + factor - 1) / factor); }

  // False when the setup is unusable or the memory cannot be had.
  bool Start(const TSetup &setup);

  // Pixels of source row y at x, x + step, x + 2 step, ... (count of them);
  // pixels outside the picture are ignored.
  void AddColour(int y, int x, int step, const TColor32 *pixels, int count);
  // riColour: count pixels of one colour, x, x + 1, ...
  void AddSolid(int y, int x, int count, TColor32 colour);
  void AddGray(int y, int x, int step, const uint8_t *gray, int count);
  // count bits from the top bit of bits[0], for pixels x, x + 1, ...
  void AddBits(int y, int x, const uint8_t *bits, int count);
  // Every pixel of source row y has been added: an output row whose source
  // rows are all done is finished and its sums freed for the next.
  void RowDone(int y);

  // The reduced picture (empty with TSetup::Into, whose rows are written).
  // Output rows still open (a decoder that stopped early, interlaced rows)
  // are finished from what they got.
  TBitmap32 Finish();

 private:
  enum TRowState : uint8_t { rsUntouched, rsOpen, rsFinished };
  uint32_t *Sums(int y, int &outputRow);
  void FinishRow(int outputRow);
  // The output pixel of a block of n pixels with these sums.
  TColor32 Pixel(const uint32_t *bin, uint64_t n) const;
  // Factor 1: the result's row y from x, every step-th pixel, count of them
  // within the picture; nullptr for a row outside it.
  TColor32 *Direct(int y, int x, int step, int &count);
  // Factor 1: a pixel as it goes into the result.
  TColor32 Straight(TColor32 p) const;
  // The result's output row.
  TColor32 *OutRow(int outputRow) {
    return FSetup.Into ? FSetup.Into->ScanLine(FSetup.IntoRow + outputRow) : FResult.ScanLine(outputRow);
  }

  TSetup FSetup;
  bool FDirect = false;  // factor 1
  int FOutWidth = 0, FOutHeight = 0, FChannels = 1;
  int FShift = 0;                           // what the colour sums drop of each colour times alpha
  std::array<uint32_t, 4> FZero{}, FOne{};  // riBits: the two colours times their alpha, and alpha
  std::vector<uint32_t> FSums;              // OpenRows slots of FOutWidth x FChannels sums
  std::vector<int> FSlotRow;                // the output row each slot holds, -1 for none
  std::vector<int> FSlotDone;               // source rows done of that output row
  std::vector<TRowState> FRowState;
  TBitmap32 FResult;
};
