#pragma once
// The 32-bit subtitle map: shadow, outline and text are drawn as alpha masks
// into layers, grown by stamping over a disk, the shadow blurred, and the
// layers composed with the alpha of their style colours. From the bottom up
// the picture holds: background, box or shadow, outline, text.
//
// Each layer step works on the rectangle the text covers plus its growth;
// the plain whole-picture forms (…Reference) stand beside them and give the
// same pixels.
//
// The style's sizes are bounded while drawing: outline and shadow radius at
// most 64 pixels, at most 16 blur passes.
//
// Thread contract: a map is used by one thread at a time.

#include <QRect>

#include "U_SubtitleMap8.h"

// Every pixel of Src with alpha > 0 stamped onto Dst at each offset of the
// disk of radius r: the Dst pixel takes Src's colour and the larger alpha.
// Only the rectangle Area of Src is read.
void StampDisk(const TBitmap32 &Src, TBitmap32 &Dst, int r, const QRect &Area);
void StampDiskReference(const TBitmap32 &Src, TBitmap32 &Dst, int r);
// One 3 x 3 binomial blur (1 2 1 / 2 4 2 / 1 2 1) over all four channels,
// the picture's one-pixel border kept; only Area is computed.
void Blur121(TBitmap32 &Bitmap, const QRect &Area);
void Blur121Reference(TBitmap32 &Bitmap);
// The merge of a layer pixel F over B with a master alpha.
TColor32 MergePixel(TColor32 F, TColor32 B, int Master);
// The same in double precision, rounded at the end.
TColor32 MergePixelReference(TColor32 F, TColor32 B, int Master);
// Merges Layer onto Picture within Area.
void MergeLayer(const TBitmap32 &Layer, TBitmap32 &Picture, int Master, const QRect &Area);
// The same with the layer's top-left pixel at Origin of the picture; Area is
// in the picture's pixels.
void MergeLayer(const TBitmap32 &Layer, QPoint Origin, TBitmap32 &Picture, int Master, const QRect &Area);
// The rectangle of the pixels with alpha > 0; empty when none.
QRect CoveredRect(const TBitmap32 &Bitmap);

class TSubtitleMap32 : public TSubtitleMap8 {
 public:
  explicit TSubtitleMap32(const TTypeSettingEntry *ATypeSetting = nullptr) : TSubtitleMap8(ATypeSetting) {}
  // Builds, wraps, lays out and draws, once per change of text or style.
  // Each layer covers only the text's ink plus the reach of the steps, the
  // layers are kept from one call to the next, and clearing the picture
  // again clears only what the previous drawing wrote.
  void Render32(bool Clear_bitmap);
  // The same pixels with every layer over the whole picture.
  void Render32Reference(bool Clear_bitmap);

  static constexpr int kMaxRadius = 64;
  static constexpr int kMaxBlurPasses = 16;

 protected:
  void ClearFrame();

  TBitmap32 FTextLayer, FLayer1, FLayer2;

  TColor32 ClearColor() const override { return FTypeSettingEntry.BackGroundColor(); }
  TColor32 ShadowColorValue() const override { return FTypeSettingEntry.ShadowColor() & 0x00FFFFFFu; }
  TColor32 TextColorValue() const override { return FTypeSettingEntry.TextColor() & 0x00FFFFFFu; }
  TColor32 OutlineColorValue() const override { return FTypeSettingEntry.OutlineColor() & 0x00FFFFFFu; }
};
