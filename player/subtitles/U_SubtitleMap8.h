#pragma once
// The subtitle map that owns the picture: it measures the block tree, wraps
// it by pixel width, lays the lines out by the style's alignment and margins
// (or an override block's alignment and position), and draws a four-colour
// picture in which every pixel holds a palette index: 0 background, 1 text,
// 2 outline, 3 shadow, its outline and shadow grown on the pixel grid.
//
// Thread contract: a map is used by one thread at a time.

#include <QRect>

#include <vector>

#include "U_SubtitleMap.h"
#include "U_SubtitleText.h"

// Largest picture a map draws, each side.
constexpr int kMaxSubtitleMapSide = 4096;

struct TSubtitleRectGeometry {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// The palette picture of a four-colour map.
struct TAVSubtitleRect {
  int x = 0, y = 0, w = 0, h = 0, nb_colors = 0;
  struct {
    uint8_t *data[4] = {};
    int linesize[4] = {};
  } pict;
  int subt_type = 0;
  const char *text = nullptr;
  const char *ass = nullptr;
};

// Measuring and drawing of a block tree; the drawing state travels down.
// Measures each block's own text (a blank, of no width, for a block without).
void ComputeSize(TSrtBloc &block, TDrawContext context);
// Draws the tree's coverage into the state's FrameBuffer: each pixel covered
// takes the block's colour and the larger of its alpha and the coverage.
void Draw32(TSrtBloc &block, TDrawContext &context);

class TSubtitleMap8 : public TSubtitleMap {
 public:
  explicit TSubtitleMap8(const TTypeSettingEntry *ATypeSetting = nullptr);
  ~TSubtitleMap8() override;

  const TBitmap32 &Bitmap() const { return FFrameBuffer; }
  // Whoever writes the picture from outside leaves its state unknown.
  TBitmap32 &Bitmap() {
    FFrameKnown = false;
    return FFrameBuffer;
  }
  bool MapBitmapToRect() const { return FMapBitmapToRect; }
  bool BitmapActive() const { return FBitmapActive; }
  void SetBitmapActive(bool v) { FBitmapActive = v; }
  // The rectangle covered by the laid-out text.
  QRect FinalRect() const { return final_rect; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }

  // The four-colour drawing, once per change of text or style.
  void Render(bool Clear_bitmap);
  // Builds, wraps and lays out without drawing: true when the text fits the
  // picture within its margins.
  bool Fit();
  // The palette picture (filled on each call).
  const TAVSubtitleRect &SubtitleRect();

  // Grows every non-zero pixel of the byte map by one pixel into its four or
  // eight neighbours (value 2); nothing when more than two colours are used.
  void OutlineStep();
  // Casts the shadow (value 3) of every non-zero pixel by ShadowOffset
  // towards ShadowAlign; nothing with more than one colour in use.
  void CastShadow();
  // The byte map read by the steps, one byte per pixel of the picture.
  std::vector<uint8_t> &ByteMap() {
    EnsureByteMaps();
    return FBufferBits;
  }

  // Lays the measured lines out; the state is then ready to draw.
  virtual bool Layout(TDrawContext &context, TSubtitleRectGeometry &geometry, bool clip);

 protected:
  virtual TColor32 ClearColor() const { return 0; }
  virtual TColor32 ShadowColorValue() const { return 0x30000; }
  virtual TColor32 TextColorValue() const { return 0x10000; }
  virtual TColor32 OutlineColorValue() const { return 0x20000; }
  virtual void DrawFinished() {}

  void ApplyTypeSetting(const TTypeSettingEntry &Value) override;
  void MeasureAll() override;
  void FitToWidth();
  // The byte maps at the picture's size, zeroed when made.
  void EnsureByteMaps();
  void DrawBlocks(bool Clear_bitmap);
  // A fresh drawing state over the map's bitmaps with the style's font.
  TDrawContext NewContext(TColor32 fontColor) const;
  // The palette index of a colour of the style.
  int PaletteIndexOf(TColor32 c) const;
  void MeasureLines(TDrawContext &context);
  void Prepare();

  TBitmap32 FFrameBuffer;
  // While FFrameKnown, every pixel of the picture outside FFrameDirty holds
  // FFrameColor, so clearing it again touches only FFrameDirty.
  bool FFrameKnown = false;
  TColor32 FFrameColor = 0;
  QRect FFrameDirty;
  TBitmap32 FOffscreenBuffer;
  bool FMapBitmapToRect = false;
  bool FBitmapActive = false;
  TAVSubtitleRect FSubtitleRect;
  uint32_t FSubtitleRectPalette[4] = {};
  std::vector<uint8_t> FBufferBits, FBufferBitsW;
  QRect final_rect;
};
