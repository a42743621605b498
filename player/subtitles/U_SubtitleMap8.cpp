/*
 * Turns a tree of text blocks into a laid-out picture of palette indices. Render runs the whole
 * path: blocks are built and measured, wrapped to the width between the margins, measured again,
 * placed line by line and drawn into the frame buffer. The covered rectangle then moves through
 * two byte maps, where outline and shadow grow one step at a time, and back into the frame buffer.
 * The drawing state carries pen, font and colour down the tree, while final_rect, set by Layout,
 * bounds each later step. SubtitleRect reads that rectangle back as palette bytes.
 */
#include "U_SubtitleMap8.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Bitmap32Image.h"
#include "U_SrtTag.h"
#include "U_SsaTag.h"

namespace {

// With the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int Round(double v) {
  return int(std::nearbyint(v));
}

// Anti-aliasing by the style's quality setting: the whole-pixel path only
// for the high settings, the other path unless a single-bit setting (1, 2).
bool AntiAliased(const TDrawContext &c) {
  // The value 0 means no smoothing in 32-bit mode but smoothing in the other, so DrawBlocks has to
  // pick 0 or 1 by mode to get whole pixels.
  return c.Bitmap32Mode ? c.AntiAlias > 2 : c.AntiAlias != 1 && c.AntiAlias != 2;
}

// Must round and scale exactly as MeasureOwn does for FWidth, since FitBlocks compares both
// against the same remaining width. An extent of 50 at ScaleX 150 gives 75.
int MeasureWidth(const TDrawContext &c, const QString &text) {
  const QSizeF e = c.TextEngine().TextExtent(text, c.Font, c.Spacing, c.Bitmap32Mode);
  return Round(e.width() * c.ScaleX / 100.0);
}

// A block without text is measured as a blank, so it still gives its line a height while adding no
// width. FHeight comes from the font and sets the line advance; FfullHeight comes from the text
// extent and can be larger.
void MeasureOwn(TSrtBloc &b, const TDrawContext &c) {
  const bool own = !b.FText.isEmpty();
  const QString text = own ? b.FText : QStringLiteral(" ");
  const QSizeF e = c.TextEngine().TextExtent(text, c.Font, c.Spacing, c.Bitmap32Mode);
  b.FWidth = own ? Round(e.width() * c.ScaleX / 100.0) : 0;
  b.FfullHeight = Round(e.height() * c.ScaleY / 100.0);
  b.FHeight = Round(std::abs(c.TextEngine().FontHeight(c.Font, c.Bitmap32Mode)) * c.ScaleY / 100.0);
}

// Scale about the pen, then rotation about the pivot (counter-clockwise
// for positive angles, as override blocks mean them).
QTransform BlockTransform(const TDrawContext &c) {
  // QTransform products apply the left factor first: the pen moves to the origin, the scale acts,
  // and the pen moves back. Another order would shift the text as well as scale it.
  QTransform t = QTransform::fromTranslate(-c.X, -c.Y) * QTransform::fromScale(c.ScaleX / 100.0, c.ScaleY / 100.0) *
                 QTransform::fromTranslate(c.X, c.Y);
  if (c.Rotation != 0) {
    QTransform r;
    // Qt turns clockwise for positive angles when y points down, hence the minus sign.
    r.rotate(-c.Rotation);
    t = t * QTransform::fromTranslate(-c.RotationX, -c.RotationY) * r *
        QTransform::fromTranslate(c.RotationX, c.RotationY);
  }
  return t;
}

// Draws the block's text into a temporary mask and merges that into the layer, then moves the pen
// on by the block's width. When Reach is set nothing is drawn; the area that could be touched is
// only added to it, and the pen still moves.
void DrawOwn32(TSrtBloc &b, TDrawContext &c) {
  TBitmap32 *layer = c.FrameBuffer;
  if (!layer || layer->Empty()) return;
  const TTextEngine &engine = c.TextEngine();
  const QSizeF extent = engine.TextExtent(b.FText, c.Font, c.Spacing, c.Bitmap32Mode);
  // The padding leaves room for glyph parts that stick out of the measured extent; the area is
  // then cut to the layer, whose top-left pixel lies at Origin in picture coordinates.
  const double pad = std::max(4.0, extent.height());
  const QTransform t = c.Transformed() ? BlockTransform(c) : QTransform();
  const QRect area =
      t.mapRect(QRectF(c.X - pad, c.Y - pad, extent.width() + 2 * pad, extent.height() + 2 * pad))
          .toAlignedRect()
          .intersected(QRect(c.Origin, QSize(layer->Width(), layer->Height())));
  if (c.Reach) {
    *c.Reach |= area;
  } else if (!area.isEmpty()) {
    QImage mask(area.size(), QImage::Format_RGB32);
    mask.fill(Qt::black);
    // The added translation turns picture coordinates into mask coordinates, so the pen position
    // can be passed unchanged.
    engine.DrawText(mask, t * QTransform::fromTranslate(-area.left(), -area.top()), c.X, c.Y, b.FText, c.Font,
                    c.Spacing, AntiAliased(c), c.RightToLeft);
    const TColor32 colour = b.FCombineColor & 0x00FFFFFFu;
    for (int y = 0; y < area.height(); ++y) {
      const auto *m = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
      TColor32 *d = layer->ScanLine(area.top() - c.Origin.y() + y) + area.left() - c.Origin.x();
      for (int x = 0; x < area.width(); ++x) {
        const uint32_t r = qRed(m[x]);
        if (r == 0) continue;
        // Where blocks overlap the later colour wins, but coverage never drops: an alpha of 100
        // met by a coverage of 60 stays 100.
        const uint32_t a = std::max(d[x] >> 24, r);
        d[x] = (a << 24) | colour;
      }
    }
  }
  c.X += b.FWidth;
}

}  // namespace

// The context is taken by value, so what Transform changes reaches the block's descendants but not
// its siblings.
void ComputeSize(TSrtBloc &block, TDrawContext context) {
  context.line = -1;
  block.Transform(context);
  MeasureOwn(block, context);
  for (int i = 0; i < block.Count(); ++i) ComputeSize(*block.Child(i), context);
}

// The context is shared by reference because the pen must run on from block to block.
// FCombineColor has to be set before DrawOwn32, which takes its colour from there.
void Draw32(TSrtBloc &block, TDrawContext &context) {
  const QFont font = context.Font;
  const TColor32 colour = context.FontColor;
  block.Transform(context);
  if (!block.FText.isEmpty()) {
    block.FCombineColor = context.FontColor;
    DrawOwn32(block, context);
  }
  for (int i = 0; i < block.Count(); ++i) Draw32(*block.Child(i), context);
  // Only font and colour are put back; the pen and whatever else the subtree changed stay in force
  // for the blocks that follow.
  context.Font = font;
  context.FontColor = colour;
}

// Walks the tree in reading order with the width still free on the current line in remaining, and
// cuts blocks that do not fit. The blocks must have been measured before, since FWidth decides
// whether a cut is tried.
void TSubtitleMap::FitBlocks(TSrtBloc &block, int W, int &remaining, bool narrowing, TDrawContext &context) {
  TDrawContext local = context;
  block.Transform(local);
  if (block.IsLineBreak()) {
    // With narrowing, a first line that used 400 of W = 600 leaves 200, so the second line gets
    // 600 - 200 = 400 and cannot outgrow the first.
    remaining = narrowing ? W - remaining : W;
  } else if (block.FWidth > remaining && !block.FText.isEmpty()) {
    const QString &text = block.FText;
    const int n = int(text.size());
    const auto fits = [&](int k) { return MeasureWidth(local, text.left(k)) <= remaining; };
    // Prefix widths only grow with their length, so the longest fitting
    // prefix that ends at a delimiter is found by bisection.
    std::vector<int> cuts;
    // A cut lies behind its delimiter, which therefore stays on the upper line; the last character
    // is left out so that the rest is never empty. "ab cd" split at the blank gives the single cut
    // 3.
    for (int i = 0; i + 1 < n; ++i)
      if (text[i].unicode() <= 255 && local.SplitCharset.contains(text[i])) cuts.push_back(i + 1);
    int k = n;
    if (!fits(n)) {
      k = 0;
      int lo = 0, hi = int(cuts.size()) - 1;
      while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (fits(cuts[size_t(mid)])) {
          k = cuts[size_t(mid)];
          lo = mid + 1;
        } else {
          hi = mid - 1;
        }
      }
      // No prefix ending at a delimiter fits, so the text is cut inside a word at the longest
      // prefix that does. At least one character is kept even if it is too wide; otherwise the
      // rest would never get shorter and the recursion would not end.
      if (k == 0) {
        int a = 1, b = n - 1;
        k = 1;
        while (a <= b) {
          const int mid = (a + b) / 2;
          if (fits(mid)) {
            k = mid;
            a = mid + 1;
          } else {
            b = mid - 1;
          }
        }
      }
    }
    if (k < n) {
      auto rest = std::make_unique<TSrtBloc>(text.mid(k));
      block.FText.truncate(std::max(k, 1));
      // The old children are taken out before the break is added and then hung behind the rest, so
      // the reading order stays: kept text, break, rest, former children. As all of it remains
      // below the block, its Transform still applies.
      std::vector<std::unique_ptr<TSrtBloc>> children = block.ExtractAll();
      auto brk = std::make_unique<TSrtBRTag>();
      // The rest is measured too, so that it is cut again when still too wide.
      MeasureOwn(*rest, local);
      brk->Add(std::move(rest));
      for (auto &c : children) brk->Add(std::move(c));
      block.Add(std::move(brk));
      MeasureOwn(block, local);
    }
  }
  remaining -= block.FWidth;
  // The break just added is visited here too: it resets remaining, and the rest below it is then
  // fitted to the new line.
  for (int i = 0; i < block.Count(); ++i) FitBlocks(*block.Child(i), W, remaining, narrowing, local);
}

// A virtual call made by the base constructor would not reach this class's ApplyTypeSetting, so
// the base gets no style and it is applied here.
TSubtitleMap8::TSubtitleMap8(const TTypeSettingEntry *ATypeSetting) : TSubtitleMap(nullptr) {
  if (ATypeSetting) ApplyTypeSetting(*ATypeSetting);
}

TSubtitleMap8::~TSubtitleMap8() {
  FBitmapActive = false;
}

void TSubtitleMap8::ApplyTypeSetting(const TTypeSettingEntry &Value) {
  FBitmapActive = false;
  TSubtitleMap::ApplyTypeSetting(Value);
  // The bitmap counts as active only once the picture has a size.
  FBitmapActive = FWidth + FHeight > 0;
}

// The state points into the map's own bitmaps, so it must not outlive the map. Pen, scale,
// rotation and lines are filled in by Layout.
TDrawContext TSubtitleMap8::NewContext(TColor32 fontColor) const {
  TDrawContext c;
  c.Engine = &TextEngine();
  c.Bitmap32Mode = FTypeSettingEntry.Bitmap32Renderer();
  c.FrameBuffer = const_cast<TBitmap32 *>(&FFrameBuffer);
  c.OffscreenBuffer = const_cast<TBitmap32 *>(&FOffscreenBuffer);
  c.Font = FTypeSettingEntry.Font();
  SetFontPixelHeight(c.Font, FontPixelHeight(c.Font));
  c.FontColor = fontColor;
  c.Spacing = std::clamp(FTypeSettingEntry.CharSpacing(), 0, 255);
  c.AntiAlias = FTypeSettingEntry.AntiAlias();
  c.RightToLeft = FTypeSettingEntry.RTLReadingOrder();
  return c;
}

void TSubtitleMap8::MeasureAll() {
  const int w = std::clamp(FTypeSettingEntry.RenderResX(), 1, kMaxSubtitleMapSide);
  const int h = std::clamp(FTypeSettingEntry.RenderResY(), 1, kMaxSubtitleMapSide);
  // An unchanged size keeps the bitmaps and their contents, so the second measuring pass of a
  // drawing costs no allocation.
  if (w != FWidth || h != FHeight || FFrameBuffer.Empty()) {
    FWidth = w;
    FHeight = h;
    // The byte maps and the offscreen picture serve the four-colour drawing
    // only: made at their first use.
    FBufferBits.clear();
    FBufferBitsW.clear();
    FOffscreenBuffer.Delete();
    FFrameBuffer.SetSize(w, h);
    FFrameKnown = true;  // zeroed
    FFrameColor = 0;
    FFrameDirty = QRect();
  }
  ComputeSize(*FBlock, NewContext(TextColorValue()));
}

// Only the byte count is compared, which is enough because MeasureAll empties the maps whenever
// width or height changes. Maps of the right size keep their contents.
void TSubtitleMap8::EnsureByteMaps() {
  const size_t n = size_t(FWidth) * size_t(FHeight);
  if (FBufferBits.size() != n) FBufferBits.assign(n, 0);
  if (FBufferBitsW.size() != n) FBufferBitsW.assign(n, 0);
}

void TSubtitleMap8::FitToWidth() {
  const E_Wrap_Style style = FTypeSettingEntry.WrapStyle();
  if (style != WS_SMART_EVEN && style != WS_EOL_WORDWRAP && style != WS_TOP_WIDER) return;
  // Margins wider than the picture still leave a width of 1, so wrapping keeps a positive line
  // width.
  const int W = std::max(1, FWidth - FTypeSettingEntry.LeftMargin() - FTypeSettingEntry.RightMargin());
  int remaining = W;
  TDrawContext c = NewContext(TextColorValue());
  FitBlocks(*FBlock, W, remaining, style == WS_TOP_WIDER, c);
}

// Measuring comes first because wrapping reads the block widths, and again last because wrapping
// changes the texts.
void TSubtitleMap8::Prepare() {
  BuildBlocks();
  MeasureAll();
  FitToWidth();
  FBlock->CleanBlankCharacters(*FBlock);
  MeasureAll();
}

namespace {
void MeasureLinesOf(TSrtBloc &b, std::vector<TLine> &lines, size_t &current) {
  // The break moves on before its own size is added, so it counts towards the line it opens. The
  // index never runs past the last line.
  if (b.IsLineBreak() && current + 1 < lines.size()) ++current;
  TLine &l = lines[current];
  l.Width += b.FWidth;
  l.Height = std::max(l.Height, b.FHeight);
  l.FullHeight = std::max(l.FullHeight, b.FfullHeight);
  for (int i = 0; i < b.Count(); ++i) MeasureLinesOf(*b.Child(i), lines, current);
}
}  // namespace

void TSubtitleMap8::MeasureLines(TDrawContext &context) {
  context.lines.assign(size_t(FBlock->LineCount() + 1), TLine{});
  context.linescount = int(context.lines.size());
  size_t current = 0;
  MeasureLinesOf(*FBlock, context.lines, current);
}

// Sums the lines into a box of w by h, places it by alignment or override position, and gives each
// line its X and Y. The results go three ways: final_rect for the pixel steps, geometry for the
// unclipped box, and the context ready for Draw32.
bool TSubtitleMap8::Layout(TDrawContext &context, TSubtitleRectGeometry &geometry, bool clip) {
  const TTypeSettingEntry &s = FTypeSettingEntry;
  MeasureLines(context);
  std::vector<TLine> &lines = context.lines;
  const int O = std::max(0, s.OutlineSize());
  const int LS = s.LineSpacing();
  int w = 0, h = 0;
  for (const TLine &l : lines) {
    w = std::max(w, l.Width);
    h += l.Height;
  }
  h += (int(lines.size()) - 1) * LS;
  if (O > 0) {
    w += 2 * O;
    h += 2 * O;
  }
  int align = s.Align();
  bool hasX = false, hasY = false;
  int px = 0, py = 0;
  // Only the first child of the root is looked at, so an override block further on does not move
  // the text.
  if (FBlock->Count() > 0)
    if (const auto *ssa = dynamic_cast<const TSsaTag *>(FBlock->Child(0))) {
      if (ssa->Align) {
        switch (ssa->AlignValue) {
          case 1: align = STTA_BOTTOM_LEFT; break;
          case 2: align = STTA_BOTTOM_CENTER; break;
          case 3: align = STTA_BOTTOM_RIGHT; break;
          case 5: align = STTA_TOPLEFT; break;
          case 6: align = STTA_TOPCENTER; break;
          case 7: align = STTA_TOPRIGHT; break;
          case 9: align = STTA_MIDDLE_LEFT; break;
          case 10: align = STTA_MIDDLE_CENTER; break;
          case 11: align = STTA_MIDDLE_RIGHT; break;
          default: align = STTA_BOTTOM_CENTER; break;
        }
      }
      hasX = ssa->PosX;
      hasY = ssa->PosY;
      px = ssa->PosXValue;
      py = ssa->PosYValue;
    }
  const int column = align % 3, row = align / 3;  // row 0 bottom, 1 middle, 2 top
  const int W = FWidth, H = FHeight, Lm = s.LeftMargin(), Rm = s.RightMargin(), Vm = s.VertMargin();
  int x = 0;
  switch (column) {
    case 0:
      // The text starts O to the right so that the outline, not the text, touches the margin: Lm =
      // 20 and O = 3 give x = 23 and a left edge of 20.
      x = (hasX ? px : Lm) + O;
      for (TLine &l : lines) l.X = x;
      break;
    case 1:
      // Centred between the margins, not in the picture: W = 640, both margins 20 and w = 200 give
      // (640 - 40 - 200) / 2 + 20 = 220.
      x = hasX ? px - w / 2 : (W - Rm - Lm - w) / 2 + Lm;
      for (TLine &l : lines) l.X = x + (w - l.Width) / 2;
      break;
    default:
      x = (hasX ? px - w : W - w - Rm) - O;
      for (TLine &l : lines) l.X = x + w - l.Width;
      break;
  }
  const TLine &last = lines.back();
  const int d = last.Height - last.FullHeight;
  int y = 0;
  switch (row) {
    case 0:
      // The overhang of the last line and the outline both end above the margin. With H = 480,
      // Height 40, FullHeight 48, O = 2 and Vm = 10, h is 44 and y is 480 - 44 + 2 - 8 - 10 = 420;
      // the text with overhang ends at 468, the outline at 470.
      y = hasY ? d + py - h : H - h + O - (last.FullHeight - last.Height) - Vm;
      break;
    case 1:
      y = hasY ? d + py - h / 2 : (H - h) / 2;
      break;
    default:
      y = hasY ? d + py : O + d + Vm;
      break;
  }
  const int blockY = y;
  for (TLine &l : lines) {
    l.Y = y;
    y += l.Height + LS;
  }
  const int e = y;
  const int left = column == 0 ? x - O : column == 1 ? x : x + O;
  const int top = blockY - O;
  // QRect built from two points includes both corners, hence the - 1.
  QRect r(QPoint(left, top), QPoint(left + w - 1, top + h + (last.FullHeight - last.Height) - 1));
  const int so = s.ShadowOffset();
  // The rectangle grows towards the shadow, since CastShadow drops each pixel that would fall
  // outside it.
  if (so > 0) {
    const int sa = s.ShadowAlign();
    if (sa / 3 == 0) r.setBottom(r.bottom() + so);
    if (sa / 3 == 2) r.setTop(r.top() - so);
    if (sa % 3 == 0) r.setLeft(r.left() - so);
    if (sa % 3 == 2) r.setRight(r.right() + so);
  }
  // Fit passes false here, because a clipped rectangle could not show that the text is too large.
  if (clip) r = r.intersected(QRect(0, 0, FWidth, FHeight));
  final_rect = r;
  geometry = {x, blockY, w, h};

  context.FrameBuffer = &FFrameBuffer;
  context.OffscreenBuffer = &FOffscreenBuffer;
  context.X = lines.front().X;
  context.Y = lines.front().Y;
  context.line = 0;
  context.Spacing = std::clamp(s.CharSpacing(), 0, 255);
  // The style's angle is in tenths of a degree: 450 turns by 45 degrees.
  context.Rotation = s.Angle() / 10.0;
  context.ScaleX = context.ScaleY = 100;
  // The pivot follows the alignment: left edge, middle or right edge, with heights counted from e,
  // which lies one line spacing below the last line.
  context.RotationX = column == 0 ? x : column == 1 ? x + w / 2 : x + w;
  context.RotationY = row == 0 ? e : row == 1 ? e - h / 2 : e - h;
  return true;
}

bool TSubtitleMap8::Fit() {
  Prepare();
  TDrawContext c = NewContext(TextColorValue());
  TSubtitleRectGeometry g;
  Layout(c, g, false);
  const TTypeSettingEntry &s = FTypeSettingEntry;
  return final_rect.width() <= FWidth - s.LeftMargin() - s.RightMargin() &&
         final_rect.height() <= FHeight - s.VertMargin();
}

// The order decides when style colours are equal: background wins over shadow, shadow over
// outline. A colour that matches none of them becomes text.
int TSubtitleMap8::PaletteIndexOf(TColor32 c) const {
  const TTypeSettingEntry &s = FTypeSettingEntry;
  if (c == s.BackGroundColor()) return 0;
  if (c == s.ShadowColor()) return 3;
  if (c == s.OutlineColor()) return 2;
  return 1;
}

// FUpdate is cleared only after drawing, so further calls return at once until it is set again.
void TSubtitleMap8::Render(bool Clear_bitmap) {
  if (!FUpdate) return;
  BuildBlocks();
  MeasureAll();
  CountColors();
  FitToWidth();
  FBlock->CleanBlankCharacters(*FBlock);
  MeasureAll();
  DrawBlocks(Clear_bitmap);
  FUpdate = false;
}

void TSubtitleMap8::DrawBlocks(bool Clear_bitmap) {
  const TTypeSettingEntry &s = FTypeSettingEntry;
  TDrawContext c = NewContext(TextColorValue());
  TSubtitleRectGeometry g;
  Layout(c, g, true);
  c.OnGetColor = [this](TColor32 color) { return TColor32(PaletteIndexOf(color)); };
  // Indices are drawn whole-pixel, without blending.
  c.AntiAlias = c.Bitmap32Mode ? 0 : 1;
  c.FontColor = 1;
  // What follows writes pixels without recording them in FFrameDirty, so the next clearing may not
  // rely on it.
  FFrameKnown = false;
  EnsureByteMaps();
  if (FOffscreenBuffer.Width() != FWidth || FOffscreenBuffer.Height() != FHeight)
    FOffscreenBuffer.SetSize(FWidth, FHeight);
  if (Clear_bitmap) {
    FFrameBuffer.Clear(ClearColor());
    FOffscreenBuffer.Clear(ClearColor());
  }
  const QRect r = final_rect;
  // The box is filled before the text so that the text lies on top of it; outline and shadow are
  // then left out below.
  if (FNumberOfColors == 1 && s.OpaqueBox())
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) FFrameBuffer.SetPixel(x, y, 3);
  Draw32(*FBlock, c);
  std::fill(FBufferBits.begin(), FBufferBits.end(), 0);
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) FBufferBits[size_t(y) * FWidth + x] = FFrameBuffer.Pixel(x, y) & 255;
  // Each step grows by one pixel, so the size is the number of passes. The outline must precede
  // the shadow, which is cast from the outlined shape.
  if (FNumberOfColors <= 2 && !s.OpaqueBox())
    for (int i = 0; i < std::clamp(s.OutlineSize(), 0, 64); ++i) OutlineStep();
  if (!s.OpaqueBox()) CastShadow();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) FFrameBuffer.SetPixel(x, y, FBufferBits[size_t(y) * FWidth + x]);
  DrawFinished();
}

// Reads one map and writes the other, so a pixel grown in this pass does not grow again before the
// next. A single pixel becomes a diamond after several passes with four neighbours, a square with
// eight.
void TSubtitleMap8::OutlineStep() {
  if (FNumberOfColors > 2 || FBufferBits.empty()) return;
  const QRect r = final_rect.intersected(QRect(0, 0, FWidth, FHeight));
  if (r.isEmpty()) return;
  const int W = FWidth;
  std::vector<uint8_t> &R = FBufferBits, &Wm = FBufferBitsW;
  const auto at = [W](int x, int y) { return size_t(y) * size_t(W) + size_t(x); };
  const int L = r.left(), T = r.top(), Rt = r.right() + 1, B = r.bottom() + 1;
  // Neighbours outside the rectangle are never written, in either pass.
  const auto set = [&](int x, int y) {
    if (x < L || x >= Rt || y < T || y >= B) return;
    // Only empty pixels take the outline, so text and earlier outline keep their values.
    if (R[at(x, y)] == 0) Wm[at(x, y)] = 2;
  };
  for (int y = T; y < B; ++y)
    for (int x = L; x < Rt; ++x) Wm[at(x, y)] = R[at(x, y)];
  const bool eight = FTypeSettingEntry.FullConnexity();
  for (int y = T; y < B; ++y)
    for (int x = L; x < Rt; ++x) {
      if (R[at(x, y)] == 0) continue;
      set(x - 1, y);
      set(x, y - 1);
      set(x + 1, y);
      set(x, y + 1);
      if (eight) {
        set(x - 1, y - 1);
        set(x + 1, y - 1);
        set(x + 1, y + 1);
        set(x - 1, y + 1);
      }
    }
  std::swap(FBufferBits, FBufferBitsW);
}

void TSubtitleMap8::CastShadow() {
  const TTypeSettingEntry &s = FTypeSettingEntry;
  const int o = s.ShadowOffset();
  if (FNumberOfColors > 1 || o == 0 || s.ShadowAlign() == STTA_MIDDLE_CENTER || FBufferBits.empty()) return;
  const QRect r = final_rect.intersected(QRect(0, 0, FWidth, FHeight));
  if (r.isEmpty()) return;
  const int column = s.ShadowAlign() % 3, row = s.ShadowAlign() / 3;
  // The shadow falls towards its alignment: column 2 and row 0 with an offset of 2 give dx = 2 and
  // dy = 2, down and to the right.
  const int dx = column == 0 ? -o : column == 1 ? 0 : o;
  const int dy = row == 0 ? o : row == 1 ? 0 : -o;
  const int W = FWidth;
  const auto at = [W](int x, int y) { return size_t(y) * size_t(W) + size_t(x); };
  std::vector<uint8_t> &R = FBufferBits, &Wm = FBufferBitsW;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) Wm[at(x, y)] = R[at(x, y)];
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const int tx = x + dx, ty = y + dy;
      // Testing the unchanged map keeps the shadow behind text and outline, and keeps shadow
      // pixels from casting shadows of their own.
      if (R[at(x, y)] == 0 || !r.contains(tx, ty) || R[at(tx, ty)] != 0) continue;
      Wm[at(tx, ty)] = 3;
    }
  std::swap(FBufferBits, FBufferBitsW);
}

// The result points into the map's own palette and byte map, so the next call or drawing
// overwrites it. Without a picture data[0] stays null.
const TAVSubtitleRect &TSubtitleMap8::SubtitleRect() {
  const TTypeSettingEntry &s = FTypeSettingEntry;
  TAVSubtitleRect &sr = FSubtitleRect;
  sr = TAVSubtitleRect{};
  const QRect r = final_rect.intersected(QRect(0, 0, FWidth, FHeight));
  if (FMapBitmapToRect) {
    sr.x = r.left();
    sr.y = r.top();
    sr.w = r.width();
    sr.h = r.height();
  } else {
    sr.x = 0;
    sr.y = 0;  // the whole map starts at its top
    sr.w = FWidth;
    sr.h = FHeight;
  }
  sr.pict.linesize[0] = sr.w;
  sr.nb_colors = 4;
  // Swaps the lowest and third bytes and keeps the other two: 0xFF112233 becomes 0xFF332211.
  const auto swapRB = [](TColor32 c) {
    return (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16);
  };
  FSubtitleRectPalette[0] = swapRB(s.BackGroundColor());
  FSubtitleRectPalette[1] = swapRB(s.TextColor());
  FSubtitleRectPalette[2] = swapRB(s.OutlineColor());
  FSubtitleRectPalette[3] = swapRB(s.ShadowColor());
  sr.pict.data[1] = reinterpret_cast<uint8_t *>(FSubtitleRectPalette);
  if (FFrameBuffer.Empty()) return sr;
  EnsureByteMaps();
  if (FMapBitmapToRect) {
    // The rows are packed without gaps to match linesize, so the byte map is no longer indexed by
    // picture position after this.
    size_t k = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) FBufferBits[k++] = FFrameBuffer.Pixel(x, y) & 255;
  } else {
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) FBufferBits[size_t(y) * FWidth + x] = FFrameBuffer.Pixel(x, y) & 255;
  }
  sr.pict.data[0] = FBufferBits.data();
  return sr;
}
