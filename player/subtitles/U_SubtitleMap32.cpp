/*
 * Paints the subtitle into FFrameBuffer from the bottom up: shadow or opaque box, then outline,
 * then text. Render32 draws the text once into a cropped layer and derives the other layers from
 * its alpha, while Render32Reference redraws the text for each layer at full picture size. Both
 * call Prepare, NewContext and Layout before drawing, do nothing unless FUpdate is set, and lower
 * it at the end. FFrameDirty gathers what Render32 has painted, so that ClearFrame can wipe just
 * that part next time.
 */
#include "U_SubtitleMap32.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t Div255(uint32_t v) {
  // Full times full stays full: 255 * 255 = 65025 gives 255, and 100 * 200 = 20000 gives 78.
  return (v + 128 + ((v + 128) >> 8)) >> 8;  // round(v / 255) for v < 65536 * 255
}

QRect Inside(const QRect &r, const TBitmap32 &b) {
  // With no overlap this is an empty rectangle with bottom above top, so the row loops of the
  // callers simply do not run.
  return r.intersected(QRect(0, 0, b.Width(), b.Height()));
}

void StampOffset(const TBitmap32 &Src, TBitmap32 &Dst, int dx, int dy, const QRect &area) {
  // Limits the source pixels to those whose shifted position also lies in Dst, so the loops need
  // no bounds test.
  const QRect a = Inside(area, Src).intersected(Inside(area.translated(dx, dy), Dst).translated(-dx, -dy));
  for (int y = a.top(); y <= a.bottom(); ++y) {
    const TColor32 *s = Src.ScanLine(y);
    TColor32 *d = Dst.ScanLine(y + dy) + dx;
    for (int x = a.left(); x <= a.right(); ++x) {
      const TColor32 sp = s[x];
      const uint32_t sa = sp >> 24;
      if (sa == 0) continue;
      const uint32_t da = d[x] >> 24;
      // Keeps the larger alpha instead of adding, so overlapping stamps do not thicken soft glyph
      // edges. The colour comes from the latest stamp.
      d[x] = (std::max(sa, da) << 24) | (sp & 0x00FFFFFFu);
    }
  }
}

template <class F>
void ForDisk(int r, F &&f) {
  // Radius 0 gives the single offset (0, 0), a plain copy; radius 1 gives 5 offsets and radius 2
  // gives 13. The work therefore grows with the square of the radius.
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (dx * dx + dy * dy <= r * r) f(dx, dy);
}

}  // namespace

// Grows the pixels of Src by r in every direction. Area must hold all pixels of Src that have
// alpha, as others are not read. Src and Dst must be different bitmaps, or pixels already grown
// would be stamped again. Dst is not cleared here.
void StampDisk(const TBitmap32 &Src, TBitmap32 &Dst, int r, const QRect &Area) {
  r = std::max(r, 0);
  ForDisk(r, [&](int dx, int dy) { StampOffset(Src, Dst, dx, dy, Area); });
}

// Gives what StampDisk gives when its area covers all the ink, testing each target pixel instead
// of clipping beforehand.
void StampDiskReference(const TBitmap32 &Src, TBitmap32 &Dst, int r) {
  r = std::max(r, 0);
  ForDisk(r, [&](int dx, int dy) {
    for (int y = 0; y < Src.Height(); ++y)
      for (int x = 0; x < Src.Width(); ++x) {
        const TColor32 sp = Src.Pixel(x, y);
        const int tx = x + dx, ty = y + dy;
        if ((sp >> 24) == 0 || tx < 0 || ty < 0 || tx >= Dst.Width() || ty >= Dst.Height()) continue;
        const uint32_t a = std::max(sp >> 24, Dst.Pixel(tx, ty) >> 24);
        Dst.SetPixel(tx, ty, (a << 24) | (sp & 0x00FFFFFFu));
      }
  });
}

void Blur121(TBitmap32 &Bitmap, const QRect &Area) {
  const int W = Bitmap.Width(), H = Bitmap.Height();
  if (W < 3 || H < 3) return;
  // The outermost pixels of the bitmap lack neighbours and are left unchanged.
  const QRect a = Area.intersected(QRect(1, 1, W - 2, H - 2));
  if (a.isEmpty()) return;
  // Rows a.top() - 1 .. a.bottom() + 1 of the source, kept before writing.
  std::vector<TColor32> src(size_t(a.height() + 2) * size_t(W));
  for (int y = 0; y < a.height() + 2; ++y)
    std::copy_n(Bitmap.ScanLine(a.top() - 1 + y), W, src.begin() + ptrdiff_t(y) * W);
  for (int y = 0; y < a.height(); ++y) {
    const TColor32 *r0 = src.data() + size_t(y) * W, *r1 = r0 + W, *r2 = r1 + W;
    TColor32 *d = Bitmap.ScanLine(a.top() + y);
    for (int x = a.left(); x <= a.right(); ++x) {
      TColor32 out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const auto c = [shift](TColor32 p) { return (p >> shift) & 255u; };
        // The weights add up to 16. A lone alpha of 255 becomes 64 in the centre, 32 beside it and
        // 16 at the corners. Colour channels are averaged without regard to alpha, so clear pixels
        // around the ink must already hold its colour.
        const uint32_t sum = c(r0[x - 1]) + 2 * c(r0[x]) + c(r0[x + 1]) + 2 * c(r1[x - 1]) + 4 * c(r1[x]) +
                             2 * c(r1[x + 1]) + c(r2[x - 1]) + 2 * c(r2[x]) + c(r2[x + 1]);
        out |= ((sum + 8) >> 4) << shift;
      }
      d[x] = out;
    }
  }
}

void Blur121Reference(TBitmap32 &Bitmap) {
  const TBitmap32 src(Bitmap);
  const int k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  for (int y = 1; y + 1 < src.Height(); ++y)
    for (int x = 1; x + 1 < src.Width(); ++x) {
      TColor32 out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        double sum = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) sum += k[j + 1][i + 1] * double((src.Pixel(x + i, y + j) >> shift) & 255u);
        // For whole sums this rounds exactly as (sum + 8) >> 4 does in Blur121.
        out |= TColor32(std::floor(sum / 16.0 + 0.5)) << shift;
      }
      Bitmap.SetPixel(x, y, out);
    }
}

TColor32 MergePixel(TColor32 F, TColor32 B, int Master) {
  // Master scales the opacity of F as a whole. Colours are not premultiplied, here or in the
  // result.
  const uint32_t fa = Div255((F >> 24) * uint32_t(std::clamp(Master, 0, 255)));
  if (fa == 0) return B;
  if (fa == 255) return F | 0xFF000000u;
  const uint32_t ba = B >> 24;
  if (ba == 0) return (fa << 24) | (F & 0x00FFFFFFu);
  const uint32_t ra = 255 - Div255((255 - fa) * (255 - ba));
  // The share of F in the mixed colour. With fa and ba both 128, ra is 192 and wa is 170, about
  // two thirds. The early returns leave both alphas above 0, so ra is not 0 and is at least fa,
  // which keeps 255 - wa from wrapping.
  const uint32_t wa = (fa * 255 + ra / 2) / ra;
  TColor32 out = ra << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t fc = (F >> shift) & 255u, bc = (B >> shift) & 255u;
    out |= std::min(255u, Div255(fc * wa) + Div255(bc * (255 - wa))) << shift;
  }
  return out;
}

TColor32 MergePixelReference(TColor32 F, TColor32 B, int Master) {
  const double fa = double(F >> 24) * std::clamp(Master, 0, 255) / 255.0;
  const double ba = double(B >> 24);
  const auto round = [](double v) { return TColor32(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
  // Matches the integer version, where such an alpha rounds to 0. Later steps keep the fractions
  // and round only the results, so values can differ slightly from MergePixel.
  if (fa < 0.5) return B;
  if (ba == 0) return (round(fa) << 24) | (F & 0x00FFFFFFu);
  const double ra = 255.0 - (255.0 - fa) * (255.0 - ba) / 255.0;
  const double wa = fa / ra;
  TColor32 out = round(ra) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const double fc = (F >> shift) & 255u, bc = (B >> shift) & 255u;
    out |= round(fc * wa + bc * (1.0 - wa)) << shift;
  }
  return out;
}

void MergeLayer(const TBitmap32 &Layer, TBitmap32 &Picture, int Master, const QRect &Area) {
  MergeLayer(Layer, QPoint(0, 0), Picture, Master, Area);
}

void MergeLayer(const TBitmap32 &Layer, QPoint Origin, TBitmap32 &Picture, int Master, const QRect &Area) {
  // Origin is the place of the layer's first pixel in the picture, and Area is in picture
  // coordinates. Clipping to both bitmaps keeps the row pointers valid.
  const QRect a = Inside(Area & QRect(Origin, QSize(Layer.Width(), Layer.Height())), Picture);
  for (int y = a.top(); y <= a.bottom(); ++y) {
    const TColor32 *s = Layer.ScanLine(y - Origin.y()) + (a.left() - Origin.x());
    TColor32 *d = Picture.ScanLine(y) + a.left();
    for (int x = 0; x < a.width(); ++x)
      if (s[x] >> 24) d[x] = MergePixel(s[x], d[x], Master);
  }
}

// Only alpha counts: a pixel with colour bits but alpha 0 is not covered. A bitmap without ink
// gives an empty rectangle.
QRect CoveredRect(const TBitmap32 &Bitmap) {
  int left = Bitmap.Width(), right = -1, top = -1, bottom = -1;
  for (int y = 0; y < Bitmap.Height(); ++y) {
    const TColor32 *p = Bitmap.ScanLine(y);
    int first = -1, last = -1;
    for (int x = 0; x < Bitmap.Width(); ++x)
      if (p[x] >> 24) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

void TSubtitleMap32::ClearFrame() {
  const TColor32 clear = ClearColor();
  // Outside the dirty rectangle the frame still holds the previous clear colour, so the short way
  // is valid only while that colour is unchanged.
  if (FFrameKnown && FFrameColor == clear) {
    const QRect r = Inside(FFrameDirty, FFrameBuffer);
    for (int y = r.top(); y <= r.bottom(); ++y) std::fill_n(FFrameBuffer.ScanLine(y) + r.left(), r.width(), clear);
  } else {
    FFrameBuffer.Clear(clear);
  }
  FFrameKnown = true;
  FFrameColor = clear;
  FFrameDirty = QRect();
}

void TSubtitleMap32::Render32(bool Clear_bitmap) {
  // When nothing has changed even Clear_bitmap has no effect, and the last picture stays.
  if (!FUpdate) return;
  Prepare();
  const TTypeSettingEntry &s = FTypeSettingEntry;
  TDrawContext prepared = NewContext(TextColorValue());
  TSubtitleRectGeometry geometry;
  Layout(prepared, geometry, true);
  if (Clear_bitmap) ClearFrame();
  const int W = FWidth, H = FHeight;
  const QRect picture(0, 0, W, H);
  const int outline = std::clamp(s.OutlineSize(), 0, kMaxRadius);
  // The shadow starts from the outlined shape, so its radius includes the outline and is never
  // smaller than it.
  const int radius = std::clamp(outline + std::max(0, s.ShadowRadius()), 0, kMaxRadius);
  // Each step of ShadowSharpness is one blur pass, so a higher value gives a softer shadow.
  const int passes = std::clamp(s.ShadowSharpness(), 0, kMaxBlurPasses);

  // The text is drawn once, in its own colours, into a layer over the
  // rectangle its drawing can reach. Every drawing of the text covers the
  // same pixels with the same alpha, so the shadow's and the outline's masks
  // are this layer's alpha in their own colour.
  QRect reach;
  {
    TDrawContext c = prepared;
    c.Reach = &reach;
    Draw32(*FBlock, c);
  }
  reach &= picture;
  QRect ink;
  if (!reach.isEmpty()) {
    FTextLayer.SetSize(reach.width(), reach.height());
    TDrawContext c = prepared;
    c.FrameBuffer = &FTextLayer;
    c.Origin = reach.topLeft();
    c.FontColor = TextColorValue();
    // Strips the alpha from colours passed through it; the text's opacity is applied once, by the
    // final MergeLayer.
    c.OnGetColor = [](TColor32 v) { return v & 0x00FFFFFFu; };
    Draw32(*FBlock, c);
    ink = CoveredRect(FTextLayer).translated(reach.topLeft());
  }

  // The shadow and outline layers cover the ink plus the farthest any step
  // reaches: the disk, the blur passes and the one pixel each pass reads.
  const int grow = radius + passes + 2;
  const QRect area = ink.isEmpty() ? QRect() : ink.adjusted(-grow, -grow, grow, grow) & picture;
  const QPoint origin = area.topLeft();
  const QRect inkInLayer = ink.translated(-origin);
  // The mask in one colour into FLayer1 over the ink; FLayer1 is read
  // nowhere else.
  const auto mask = [&](TColor32 colour) {
    for (int y = ink.top(); y <= ink.bottom(); ++y) {
      const TColor32 *t = FTextLayer.ScanLine(y - reach.top()) + (ink.left() - reach.left());
      TColor32 *d = FLayer1.ScanLine(y - origin.y()) + (ink.left() - origin.x());
      // The colour is combined by OR, so its alpha byte must be 0 for the text's alpha to come
      // through. Pixels outside the ink may be stale, which is harmless because StampDisk is given
      // only the ink.
      for (int x = 0; x < ink.width(); ++x) d[x] = (t[x] & 0xFF000000u) | colour;
    }
  };
  if (!ink.isEmpty()) {
    FLayer1.SetSize(area.width(), area.height());
    FLayer2.SetSize(area.width(), area.height());
  }

  if (s.OpaqueBox()) {
    const QRect r = Inside(final_rect, FFrameBuffer);
    // The box replaces the shadow, is filled even when there is no ink, and overwrites the frame,
    // alpha included.
    for (int y = r.top(); y <= r.bottom(); ++y) std::fill_n(FFrameBuffer.ScanLine(y) + r.left(), r.width(), s.ShadowColor());
    FFrameDirty |= r;
  } else if (!ink.isEmpty()) {
    mask(ShadowColorValue());
    // Filled with the shadow colour rather than 0, so that the blur fades only the alpha and does
    // not darken the edges.
    FLayer2.Clear(ShadowColorValue());
    StampDisk(FLayer1, FLayer2, radius, inkInLayer);
    const int g = radius + passes + 1;
    const QRect work = ink.adjusted(-g, -g, g, g) & picture;
    for (int i = 0; i < passes; ++i) Blur121(FLayer2, work.translated(-origin));
    // Relies on the order of E_Subtitle_Align, three columns per row from the bottom up.
    // STTA_BOTTOM_RIGHT is 2, so column 2 and row 0 move the shadow right and down by o;
    // STTA_TOPLEFT is 6 and moves it left and up.
    const int o = s.ShadowOffset(), column = s.ShadowAlign() % 3, row = s.ShadowAlign() / 3;
    const int sx = column == 0 ? -o : column == 1 ? 0 : o;
    const int sy = row == 0 ? o : row == 1 ? 0 : -o;
    const uint32_t shadowAlpha = s.ShadowColor() >> 24;
    for (int y = work.top(); y <= work.bottom(); ++y) {
      const int ty = y + sy;
      if (ty < 0 || ty >= H) continue;
      const TColor32 *p = FLayer2.ScanLine(y - origin.y());
      TColor32 *d = FFrameBuffer.ScanLine(ty);
      for (int x = work.left(); x <= work.right(); ++x) {
        const TColor32 v = p[x - origin.x()];
        const uint32_t a = v >> 24;
        const int tx = x + sx;
        if (a == 0 || tx < 0 || tx >= W) continue;
        // The shadow replaces the frame pixel instead of blending with it. Shifting by 8 divides
        // by 256, so a shadow alpha of 127 over full coverage gives 126.
        d[tx] = (((shadowAlpha * a) >> 8) << 24) | (v & 0x00FFFFFFu);
      }
    }
    FFrameDirty |= work.translated(sx, sy) & picture;
  }

  if (outline > 0 && !ink.isEmpty()) {
    mask(OutlineColorValue());
    FLayer2.Clear(0);
    // The disk includes its centre, so the outline colour also lies beneath the text and shows
    // through where the text is translucent. No blur follows, so a layer cleared to 0 is enough.
    StampDisk(FLayer1, FLayer2, outline, inkInLayer);
    const QRect grown = ink.adjusted(-outline, -outline, outline, outline) & picture;
    MergeLayer(FLayer2, origin, FFrameBuffer, int(s.OutlineColor() >> 24), grown);
    // Each painted area has to be added to FFrameDirty, or the next ClearFrame would leave its
    // pixels behind.
    FFrameDirty |= grown;
  }

  if (!ink.isEmpty()) {
    MergeLayer(FTextLayer, reach.topLeft(), FFrameBuffer, int(s.TextColor() >> 24), ink);
    FFrameDirty |= ink;
  }
  FUpdate = false;
}

void TSubtitleMap32::Render32Reference(bool Clear_bitmap) {
  if (!FUpdate) return;
  Prepare();
  const TTypeSettingEntry &s = FTypeSettingEntry;
  TDrawContext prepared = NewContext(TextColorValue());
  TSubtitleRectGeometry geometry;
  Layout(prepared, geometry, true);
  // This path does not record what it paints, so the next clearing by Render32 must cover the
  // whole frame.
  FFrameKnown = false;
  if (Clear_bitmap) FFrameBuffer.Clear(ClearColor());
  const int W = FWidth, H = FHeight;
  TBitmap32 L1(W, H), L2(W, H);
  const int outline = std::clamp(s.OutlineSize(), 0, kMaxRadius);
  const int radius = std::clamp(outline + std::max(0, s.ShadowRadius()), 0, kMaxRadius);
  const int passes = std::clamp(s.ShadowSharpness(), 0, kMaxBlurPasses);
  const auto drawInto = [&](TBitmap32 &layer, TColor32 colour, bool mapColours) {
    TDrawContext c = prepared;
    // Each call draws the text again into the given layer and returns the rectangle it covers, so
    // the layer's alpha must be 0 beforehand.
    c.FrameBuffer = &layer;
    c.FontColor = colour;
    c.OnGetColor = mapColours ? TOnGetColorEvent([](TColor32 v) { return v & 0x00FFFFFFu; }) : TOnGetColorEvent();
    Draw32(*FBlock, c);
    return CoveredRect(layer);
  };

  if (s.OpaqueBox()) {
    const QRect r = Inside(final_rect, FFrameBuffer);
    for (int y = r.top(); y <= r.bottom(); ++y) std::fill_n(FFrameBuffer.ScanLine(y) + r.left(), r.width(), s.ShadowColor());
  } else {
    L1.Clear(ShadowColorValue());
    L2.Clear(ShadowColorValue());
    const QRect ink = drawInto(L1, ShadowColorValue(), false);
    if (!ink.isEmpty()) {
      StampDisk(L1, L2, radius, ink);
      const int grow = radius + passes + 1;
      const QRect work = Inside(ink.adjusted(-grow, -grow, grow, grow), L2);
      for (int i = 0; i < passes; ++i) Blur121(L2, work);
      const int o = s.ShadowOffset(), column = s.ShadowAlign() % 3, row = s.ShadowAlign() / 3;
      const int sx = column == 0 ? -o : column == 1 ? 0 : o;
      const int sy = row == 0 ? o : row == 1 ? 0 : -o;
      const uint32_t shadowAlpha = s.ShadowColor() >> 24;
      for (int y = work.top(); y <= work.bottom(); ++y) {
        const int ty = y + sy;
        if (ty < 0 || ty >= H) continue;
        const TColor32 *p = L2.ScanLine(y);
        TColor32 *d = FFrameBuffer.ScanLine(ty);
        for (int x = work.left(); x <= work.right(); ++x) {
          const uint32_t a = p[x] >> 24;
          const int tx = x + sx;
          if (a == 0 || tx < 0 || tx >= W) continue;
          d[tx] = (((shadowAlpha * a) >> 8) << 24) | (p[x] & 0x00FFFFFFu);
        }
      }
    }
  }

  if (outline > 0) {
    L1.Clear(0);
    L2.Clear(0);
    const QRect ink = drawInto(L1, OutlineColorValue(), false);
    if (!ink.isEmpty()) {
      StampDisk(L1, L2, outline, ink);
      MergeLayer(L2, FFrameBuffer, int(s.OutlineColor() >> 24), ink.adjusted(-outline, -outline, outline, outline));
    }
  }

  for (int y = 0; y < H; ++y) {
    TColor32 *p = L1.ScanLine(y);
    // Removes the alpha left by the earlier drawing, so that CoveredRect finds only the text drawn
    // next; the colour bits stay.
    for (int x = 0; x < W; ++x) p[x] &= 0x00FFFFFFu;
  }
  const QRect ink = drawInto(L1, TextColorValue(), true);
  if (!ink.isEmpty()) MergeLayer(L1, FFrameBuffer, int(s.TextColor() >> 24), ink);
  FUpdate = false;
}
