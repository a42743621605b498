// Measuring, layout and drawing of subtitles: exact with the fixed-metrics
// text engine, against a double-precision reference of the layer steps,
// and with a real font for the pixel wrap.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QRandomGenerator>

#include "Bitmap32Image.h"
#include "SubtitleTestSupport.h"
#include "U_SubtitleMap32.h"

namespace {

// Glyphs 10 wide, 16 above and 4 below the baseline.
const TFixedTextEngine kFixed(10, 16, 4);

struct TLaidOut {
  std::vector<TLine> lines;
  QRect rect;
  TSubtitleRectGeometry geometry;
};

class TProbeMap : public TSubtitleMap32 {
 public:
  using TSubtitleMap32::TSubtitleMap32;
  // Runs the preparation and the layout without drawing. Prepare comes first, since the context
  // and the layout build on the prepared map. The lines are copied out of the local context, which
  // ends with this call.
  TLaidOut LayOut() {
    Prepare();
    TDrawContext c = NewContext(TextColorValue());
    TLaidOut out;
    Layout(c, out.geometry, false);
    out.lines = c.lines;
    out.rect = final_rect;
    return out;
  }
  using TSubtitleMap8::final_rect;
};

// Lays a text out with the fixed metrics, so that each expected coordinate below follows from
// glyphs of 10 x 20. The map is gone on return; the result holds only copies.
TLaidOut LayOut(const QString &text, const TTypeSettingEntry &style) {
  TProbeMap map(&style);
  map.SetTextEngine(&kFixed);
  map.SetText(text);
  return map.LayOut();
}

TEST(SubtitleLayout, AnchorCases) {
  const TTypeSettingEntry style;  // 720 x 576, margins 75 / 75 / 62, outline 1
  // Bottom centre works out as x = 75 + (570 - 32) / 2 + 1 = 345 and y = 576 - 62 - 22 + 1 = 493,
  // the last 1 being the outline. With \pos the outline pixel is added to x but not to y:
  // (360,288) with \an7 gives 361 and 288. Vertical centring leaves it out as well, hence 277
  // rather than 278.
  struct Case {
    const char *text;
    int x, y;  // first line's top-left
  };
  // "abc" is 30 x 20; the block with its outline 32 x 22.
  const Case cases[] = {
      {"abc", 345, 493},                    // bottom centre, 62 (plus outline) above the bottom
      {"{\\an7}abc", 76, 63},               // top left inside the margins
      {"{\\an9}abc", 720 - 75 - 1 - 30, 63},
      {"{\\an1}abc", 76, 493},
      {"{\\an3}abc", 720 - 75 - 1 - 30, 493},
      {"{\\an5}abc", 345, (576 - 22) / 2},
      {"{\\an4}abc", 76, (576 - 22) / 2},
      {"{\\an6}abc", 720 - 75 - 1 - 30, (576 - 22) / 2},
      {"{\\an8}abc", 345, 63},
      {"{\\a6}abc", 345, 63},
      {"{\\a10}abc", 345, (576 - 22) / 2},
      {"{\\a4}abc", 345, 493},  // no legacy number: bottom centre
      {"{\\pos(360,288)\\an5}abc", 345, 288 - 11},
      {"{\\pos(360,288)\\an7}abc", 361, 288},
      {"{\\pos(360,288)}abc", 345, 288 - 22},
  };
  for (const Case &c : cases) {
    const TLaidOut l = LayOut(QString::fromUtf8(c.text), style);
    ASSERT_EQ(l.lines.size(), 1u) << c.text;
    EXPECT_EQ(l.lines[0].X, c.x) << c.text;
    EXPECT_EQ(l.lines[0].Y, c.y) << c.text;
  }
  // The text is 30 x 20 at (345, 493); the outline makes that 32 x 22 from (344, 492), and the
  // shadow extends it to 34 x 24 without moving the top-left.
  const TLaidOut plain = LayOut(QStringLiteral("abc"), style);
  // Outline around the block, the shadow's 2 pixels right and down.
  EXPECT_EQ(plain.rect, QRect(344, 492, 34, 24));
}

TEST(SubtitleLayout, LinesAndBreaks) {
  TTypeSettingEntry style;
  style.SetLineSpacing(3);
  const TLaidOut two = LayOut(QStringLiteral("abcd<br>ab"), style);
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(two.lines[0].Width, 40);
  EXPECT_EQ(two.lines[1].Width, 20);
  EXPECT_EQ(two.lines[1].X - two.lines[0].X, 10);  // centred under each other
  // One line step is the font height 20 plus the line spacing 3. The spacing lies only between
  // lines, so the block height below counts it once, together with one outline pixel above and one
  // below.
  EXPECT_EQ(two.lines[1].Y - two.lines[0].Y, 23);
  EXPECT_EQ(two.geometry.Height, 20 + 3 + 20 + 2);

  // A break after the last line adds an empty line, and the pen stays in
  // the measured lines.
  TProbeMap map(&style);
  map.SetTextEngine(&kFixed);
  map.SetText(QStringLiteral("a<br>b<br>"));
  const TLaidOut three = map.LayOut();
  EXPECT_EQ(three.lines.size(), 3u);
}

TEST(SubtitleLayout, PixelWrapKeepsLinesInTheRoom) {
  TTypeSettingEntry style;
  style.SetLineBreak(0);  // only the pixel wrap
  // Room: 720 - 150 = 570 pixels, 57 glyphs.
  QString text;
  // 30 times five characters make 1500 pixels. At most 57 glyphs fit in a line, so fewer than
  // three lines would mean that some line is too wide.
  for (int i = 0; i < 30; ++i) text += QStringLiteral("word ");
  const TLaidOut l = LayOut(text, style);
  ASSERT_GE(l.lines.size(), 3u);
  for (const TLine &line : l.lines) EXPECT_LE(line.Width, 570);
  // One long word is cut where the room ends.
  const TLaidOut w = LayOut(QString(100, QLatin1Char('x')), style);
  // The 1000 pixels hold no place to break, so the cut falls after exactly 57 glyphs and leaves 43
  // for the second line.
  ASSERT_EQ(w.lines.size(), 2u);
  EXPECT_EQ(w.lines[0].Width, 570);
  EXPECT_EQ(w.lines[1].Width, 430);
}

TEST(SubtitleLayout, WiderBottomShowsItsText) {
  TTypeSettingEntry style;
  style.SetWrapStyle(WS_BOTTOM_WIDER);
  // Seven characters, the blank included, give 70 pixels: a text that fits stays on one line and
  // loses neither word.
  const TLaidOut l = LayOut(QStringLiteral("one two"), style);
  ASSERT_EQ(l.lines.size(), 1u);
  EXPECT_EQ(l.lines[0].Width, 70);
}

// The default style drawn by the map against the layer steps done in
// double precision on the same mask.
TBitmap32 ReferencePicture(const TTypeSettingEntry &s, const QRect &glyphs, bool clear, TColor32 start,
                           TColor32 textColor) {
  // The fixed metrics draw glyphs as solid rectangles, so one rectangle stands for the whole text
  // here. The order is shadow, outline, text, each laid over the one before.
  const int W = s.RenderResX(), H = s.RenderResY();
  TBitmap32 picture(W, H);
  picture.Clear(clear ? s.BackGroundColor() : start);
  TBitmap32 L1(W, H), L2(W, H);
  // Writes full coverage in the given colour. QRect's right() and bottom() are the last pixels
  // inside, hence the inclusive loops.
  const auto paint = [&](TBitmap32 &b, TColor32 rgb) {
    for (int y = glyphs.top(); y <= glyphs.bottom(); ++y)
      for (int x = glyphs.left(); x <= glyphs.right(); ++x) b.SetPixel(x, y, 0xFF000000u | rgb);
  };
  if (s.OpaqueBox()) {
  } else {
    // Both buffers start with the shadow's colour at alpha 0, so the colour is the same inside and
    // outside the glyphs and only the coverage differs.
    L1.Clear(s.ShadowColor() & 0xFFFFFF);
    L2.Clear(s.ShadowColor() & 0xFFFFFF);
    paint(L1, s.ShadowColor() & 0xFFFFFF);
    // The shadow is that of the outlined text, so its disk has both radii added: outline 1 and
    // shadow radius 2 give a disk of radius 3.
    StampDiskReference(L1, L2, s.OutlineSize() + s.ShadowRadius());
    for (int i = 0; i < s.ShadowSharpness(); ++i) Blur121Reference(L2);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The shadow replaces the picture's pixel instead of being merged with it, even over a
        // background or an old picture. Its alpha is scaled and rounded down: 127 at full coverage
        // gives 127 * 255 / 256 = 126. Only the right and bottom edges are tested, which is enough
        // for offsets of zero or more.
        const TColor32 p = L2.Pixel(x, y);
        const int tx = x + s.ShadowOffset(), ty = y + s.ShadowOffset();
        if ((p >> 24) && tx < W && ty < H)
          picture.SetPixel(tx, ty, TColor32(std::floor((s.ShadowColor() >> 24) * double(p >> 24) / 256.0)) << 24 |
                                       (p & 0xFFFFFF));
      }
  }
  // The buffers still hold the shadow. Left in place, its coverage would be taken for outline in
  // the loop below.
  L1.Clear(0);
  L2.Clear(0);
  paint(L1, s.OutlineColor() & 0xFFFFFF);
  StampDiskReference(L1, L2, s.OutlineSize());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (L2.Pixel(x, y) >> 24)
        picture.SetPixel(x, y, MergePixelReference(L2.Pixel(x, y), picture.Pixel(x, y), int(s.OutlineColor() >> 24)));
  L1.Clear(0);
  // The text goes on last and without a disk, so it keeps its own size and covers the outline that
  // was stamped underneath it.
  paint(L1, textColor & 0xFFFFFF);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (L1.Pixel(x, y) >> 24)
        picture.SetPixel(x, y, MergePixelReference(L1.Pixel(x, y), picture.Pixel(x, y), int(textColor >> 24)));
  return picture;
}

// Returns the largest difference in a single channel, alpha included. The loops run over the size
// of a, so b must be at least as large.
int MaxChannelDifference(const TBitmap32 &a, const TBitmap32 &b) {
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(int((a.Pixel(x, y) >> shift) & 255) - int((b.Pixel(x, y) >> shift) & 255)));
  return worst;
}

TEST(SubtitleRender32, DefaultStyleAgainstReference) {
  // textColor is what the reference paints with. It stands apart from the style because the text
  // can override it: in "second colour" the style stays as it is and the font tag asks for red.
  struct Case {
    const char *name;
    void (*setup)(TTypeSettingEntry &);
    const char *text;
    TColor32 textColor;
    bool clear;
  };
  const Case cases[] = {
      {"default", [](TTypeSettingEntry &) {}, "ab", 0xFFFFFFFF, true},
      {"shadow radius 3, two blurs", [](TTypeSettingEntry &s) { s.SetShadowRadius(2); s.SetShadowSharpness(2); }, "ab",
       0xFFFFFFFF, true},
      {"text alpha 0", [](TTypeSettingEntry &s) { s.SetTextColor(0x00FFFFFF); }, "ab", 0x00FFFFFF, true},
      {"half text", [](TTypeSettingEntry &s) { s.SetTextColor(0x80FFFF00); }, "ab", 0x80FFFF00, true},
      {"second colour", [](TTypeSettingEntry &) {}, "<font color=\"#FF0000\">ab</font>", 0xFFFF0000, true},
      {"over old picture", [](TTypeSettingEntry &) {}, "ab", 0xFFFFFFFF, false},
  };
  for (const Case &c : cases) {
    TTypeSettingEntry style;
    c.setup(style);
    TSubtitleMap32 map(&style);
    map.SetTextEngine(&kFixed);
    map.SetText(QString::fromUtf8(c.text));
    const TColor32 start = 0xFF3060A0;
    if (!c.clear) {
      map.Render32(true);  // gives the map its size
      map.Bitmap().Clear(start);
      map.SetText(QString::fromUtf8(c.text));
    }
    map.Render32(c.clear);
    // Two glyphs at (345, 493) when centred: "ab" is 20 wide.
    const QRect glyphs(350, 493, 20, 20);
    // The left edge is 75 + (570 - 22) / 2 + 1 = 350: two glyphs are 20 wide, and the outline adds
    // a pixel on each side.
    const TBitmap32 expected = ReferencePicture(style, glyphs, c.clear, start, c.textColor);
    // Up to two steps per channel pass as rounding between the map's arithmetic and the reference
    // in doubles.
    EXPECT_LE(MaxChannelDifference(map.Bitmap(), expected), 2) << c.name;
  }
}

TEST(SubtitleRender32, DefaultStylePixels) {
  TTypeSettingEntry style;
  TSubtitleMap32 map(&style);
  map.SetTextEngine(&kFixed);
  map.SetText(QStringLiteral("ab"));
  map.Render32(true);
  const TBitmap32 &b = map.Bitmap();
  EXPECT_EQ(b.Pixel(360, 500), 0xFFFFFFFFu);  // text
  EXPECT_EQ(b.Pixel(349, 500), 0xFF000000u);  // the outline left of it
  EXPECT_EQ(b.Pixel(349, 492), 0x00000000u);  // the disk of radius 1 has no corners
  EXPECT_EQ(b.Pixel(365, 514), 0x7E000000u);  // shadow, 2 right and 2 down
  // This pixel takes its shadow from (369, 512), the glyphs' bottom right corner. The diagonal
  // neighbour there is outside the disk of radius 1 and has 1/16 of the weight in the 1-2-1 blur,
  // so the coverage falls from 255 to 239, and 127 * 239 / 256 rounds down to 118, which is 0x76.
  EXPECT_EQ(b.Pixel(371, 514), 0x76000000u);  // its blurred corner
  // Black pixels that are not opaque can only be shadow or empty, as the outline is opaque. The
  // strongest must be 126, the shadow's 127 scaled by 255 / 256.
  uint32_t most = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if ((b.Pixel(x, y) & 0xFFFFFF) == 0 && (b.Pixel(x, y) >> 24) < 255) most = std::max(most, b.Pixel(x, y) >> 24);
  EXPECT_EQ(most, 126u);
  EXPECT_EQ(b.Pixel(10, 10), 0u);
}

TEST(SubtitleRender32, OpaqueBoxFillsTheCoveredRectangle) {
  TTypeSettingEntry style;
  style.SetOpaqueBox(true);
  TSubtitleMap32 map(&style);
  map.SetTextEngine(&kFixed);
  map.SetText(QStringLiteral("ab"));
  map.Render32(true);
  const QRect r = map.FinalRect();
  // The disk-shaped outline leaves the top left corner free, so the box's own colour shows there.
  // right() is still inside the box, and the pixel after it must be untouched.
  EXPECT_EQ(map.Bitmap().Pixel(r.left(), r.top()), style.ShadowColor());
  EXPECT_EQ(map.Bitmap().Pixel(r.right(), r.bottom()), style.ShadowColor());
  EXPECT_EQ(map.Bitmap().Pixel(349, 500), 0xFF000000u);  // the outline still drawn
  EXPECT_EQ(map.Bitmap().Pixel(r.right() + 1, r.bottom()), 0u);
}

TEST(SubtitleRender32, EmptyTextClearsOnly) {
  TTypeSettingEntry style;
  style.SetBackGroundColor(0x40102030);
  TSubtitleMap32 map(&style);
  map.SetTextEngine(&kFixed);
  map.SetText(QString());
  map.Render32(true);
  // The background's alpha is not zero, so a fully cleared picture counts as covered from edge to
  // edge.
  EXPECT_EQ(CoveredRect(map.Bitmap()), QRect(0, 0, 720, 576));
  for (int y = 0; y < 576; y += 50) EXPECT_EQ(map.Bitmap().Pixel(300, y), 0x40102030u);
}

TEST(SubtitleLayers, FastFormsGiveTheReferencePixels) {
  // A fixed seed, so a failing round comes back the same on the next run.
  QRandomGenerator random(124);
  for (int round = 0; round < 6; ++round) {
    TBitmap32 src(64, 48), a(64, 48), b(64, 48);
    // The empty pixels have the same colour as the dots and differ only in alpha, so stamping and
    // blurring are compared on coverage.
    src.Clear(0x00112233);
    const QRect blob(10 + round, 8, 20, 12);
    // Dot alphas run from 1 to 255 and are never 0, so no dot is invisible to CoveredRect. Two
    // dots may land on the same pixel; the later one then counts.
    for (int i = 0; i < 60; ++i)
      src.SetPixel(blob.left() + random.bounded(blob.width()), blob.top() + random.bounded(blob.height()),
                   (TColor32(1 + random.bounded(255)) << 24) | 0x112233);
    a.Clear(0x00112233);
    b.Clear(0x00112233);
    const int r = round;
    StampDisk(src, a, r, CoveredRect(src));
    StampDiskReference(src, b, r);
    EXPECT_EQ(MaxChannelDifference(a, b), 0) << "stamp r " << r;
    const int passes = 1 + round % 3;
    // Each pass can carry coverage one pixel further out, so the rectangle grows by one per pass,
    // with one pixel to spare. A tighter one would cut off the blurred rim that the reference has.
    const QRect work = CoveredRect(a).adjusted(-passes - 1, -passes - 1, passes + 1, passes + 1);
    for (int i = 0; i < passes; ++i) {
      Blur121(a, work);
      Blur121Reference(b);
    }
    EXPECT_EQ(MaxChannelDifference(a, b), 0) << "blur " << passes;
  }
  int worst = 0;
  for (int i = 0; i < 20000; ++i) {
    const TColor32 f = random.generate(), g = random.generate();
    const int m = random.bounded(256);
    const TColor32 x = MergePixel(f, g, m), y = MergePixelReference(f, g, m);
    // Colours count by their weight: a nearly transparent pixel's colour
    // rests on an alpha of one or two steps.
    const int ax = int(x >> 24), ay = int(y >> 24);
    worst = std::max(worst, std::abs(ax - ay));
    // Differences are weighted by alpha: channels 200 and 100 at alpha 2 count (400 - 200) / 255 =
    // 0, while at alpha 255 a difference of 3 counts in full and fails.
    for (int shift = 0; shift < 24; shift += 8)
      worst = std::max(worst, std::abs(int((x >> shift) & 255) * ax - int((y >> shift) & 255) * ay) / 255);
  }
  EXPECT_LE(worst, 2);
}

TEST(SubtitleMap8, OutlineAndShadowSteps) {
  TTypeSettingEntry style;
  TSubtitleMap8 map(&style);
  map.SetTextEngine(&kFixed);
  map.SetText(QStringLiteral("a"));
  map.Render(true);  // sizes the map
  // Writes the 5 x 5 bytes around a point as digits, a slash after each row: 1 is text, 2 outline,
  // 3 shadow. 720 is the map's row length.
  const auto grid = [&](int cx, int cy) {
    QString s;
    for (int y = cy - 2; y <= cy + 2; ++y) {
      for (int x = cx - 2; x <= cx + 2; ++x) s += QString::number(map.ByteMap()[size_t(y) * 720 + x]);
      s += QLatin1Char('/');
    }
    return s;
  };
  const QRect r = map.FinalRect();
  const int cx = r.center().x(), cy = r.center().y();
  for (bool eight : {true, false}) {
    style.SetFullConnexity(eight);
    map.SetTypeSettingEntry(style);
    // Rendering brings the new style into the map and sets the covered rectangle. The bytes are
    // then wiped and a single dot is set, so the step called by hand has nothing else to work on.
    map.Render(true);
    std::fill(map.ByteMap().begin(), map.ByteMap().end(), 0);
    map.ByteMap()[size_t(cy) * 720 + cx] = 1;
    map.OutlineStep();
    // Full connexity also marks the four diagonal neighbours; without it only the pixels above,
    // below, left and right become outline. The dot itself stays 1.
    EXPECT_EQ(grid(cx, cy), eight ? QStringLiteral("00000/02220/02120/02220/00000/")
                                  : QStringLiteral("00000/00200/02120/00200/00000/"));
  }
  // A dot on the covered rectangle's edge grows no further than the edge.
  std::fill(map.ByteMap().begin(), map.ByteMap().end(), 0);
  // The loop above ended with full connexity off. From the top left corner only the pixels to the
  // right and below are inside the rectangle, which makes three with the dot.
  map.ByteMap()[size_t(r.top()) * 720 + r.left()] = 1;
  map.OutlineStep();
  int set = 0;
  for (uint8_t v : map.ByteMap()) set += v != 0;
  EXPECT_EQ(set, 3);
  EXPECT_EQ(map.ByteMap()[size_t(r.top() - 1) * 720 + r.left()], 0);
  EXPECT_EQ(map.ByteMap()[size_t(r.top()) * 720 + r.left() - 1], 0);

  // dx and dy are the default shadow offset of 2 in the direction of the alignment; y grows
  // downwards, so a top alignment has -2.
  const struct {
    E_Subtitle_Align align;
    int dx, dy;
  } shadows[] = {{STTA_BOTTOM_LEFT, -2, 2},  {STTA_BOTTOM_CENTER, 0, 2}, {STTA_BOTTOM_RIGHT, 2, 2},
                 {STTA_MIDDLE_LEFT, -2, 0},  {STTA_MIDDLE_RIGHT, 2, 0},  {STTA_TOPLEFT, -2, -2},
                 {STTA_TOPCENTER, 0, -2},    {STTA_TOPRIGHT, 2, -2}};
  for (const auto &s : shadows) {
    style.SetShadowAlign(s.align);
    map.SetTypeSettingEntry(style);
    map.Render(true);
    std::fill(map.ByteMap().begin(), map.ByteMap().end(), 0);
    map.ByteMap()[size_t(cy) * 720 + cx] = 1;
    map.CastShadow();
    // The shadow arrives as index 3 at the shifted place, and the text's own pixel must survive as
    // 1.
    EXPECT_EQ(map.ByteMap()[size_t(cy + s.dy) * 720 + cx + s.dx], 3) << s.align;
    EXPECT_EQ(map.ByteMap()[size_t(cy) * 720 + cx], 1);
  }
  // A centred shadow has no shift in either direction and would lie exactly under its text, so no
  // byte may become 3.
  style.SetShadowAlign(STTA_MIDDLE_CENTER);
  map.SetTypeSettingEntry(style);
  map.Render(true);
  std::fill(map.ByteMap().begin(), map.ByteMap().end(), 0);
  map.ByteMap()[size_t(cy) * 720 + cx] = 1;
  map.CastShadow();
  int shadowed = 0;
  for (uint8_t v : map.ByteMap()) shadowed += v == 3;
  EXPECT_EQ(shadowed, 0);
}

TEST(SubtitleMap8, FourColourPictureAndRect) {
  TTypeSettingEntry style;
  TSubtitleMap8 map(&style);
  map.SetTextEngine(&kFixed);
  map.SetText(QStringLiteral("ab"));
  map.Render(true);
  const TBitmap32 &b = map.Bitmap();
  // The picture holds palette indices here, not colours: 1 text, 2 outline, 3 shadow, 0 nothing.
  EXPECT_EQ(b.Pixel(360, 500), 1u);
  EXPECT_EQ(b.Pixel(349, 500), 2u);
  EXPECT_EQ(b.Pixel(371, 514), 3u);
  EXPECT_EQ(b.Pixel(10, 10), 0u);
  const TAVSubtitleRect &r = map.SubtitleRect();
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.w, 720);
  EXPECT_EQ(r.nb_colors, 4);
  // The second data plane is the palette, read as 32-bit colours. Entry 3 is the shadow colour
  // itself with alpha 0x7F, not the 0x7E that the 32-bit map arrives at by scaling with coverage.
  const auto *palette = reinterpret_cast<const uint32_t *>(r.pict.data[1]);
  EXPECT_EQ(palette[3], 0x7F000000u);
  EXPECT_EQ(r.pict.data[0][500 * 720 + 360], 1);

  // A second colour takes the shadow's place: no shadow then.
  TSubtitleMap8 two(&style);
  two.SetTextEngine(&kFixed);
  two.SetText(QStringLiteral("a<font color=\"#FF0000\">b</font>"));
  two.Render(true);
  // The second glyph covers x from 360 to 369, so (365, 500) lies in the red letter. (371, 514)
  // was shadow in the one-colour map above and must now be empty.
  EXPECT_EQ(two.NumberOfColors(), 2);
  EXPECT_EQ(two.Bitmap().Pixel(365, 500), 3u);  // red drawn with the shadow's index
  EXPECT_EQ(two.Bitmap().Pixel(371, 514), 0u);
}

TEST(SubtitleStyle, Cases) {
  TTypeSettingEntry e;
  EXPECT_EQ(e.Name(), QStringLiteral("zel default"));
  EXPECT_EQ(e.CodePage(), 65001u);
  // Percent becomes the alpha byte: 50 gives 127.5, rounded up to 0x80. Values outside 0 to 100
  // are limited to the nearer end, and the colour channels stay unchanged.
  e.SetTextOpacityPercent(50);
  EXPECT_EQ(e.TextColor(), 0x80FFFFFFu);
  e.SetTextOpacityPercent(150);
  EXPECT_EQ(e.TextColor(), 0xFFFFFFFFu);
  e.SetTextOpacityPercent(-5);
  EXPECT_EQ(e.TextColor(), 0x00FFFFFFu);
  EXPECT_TRUE(e.Modified());
  e.ClearChangeFlag();

  TTypeSettingEntry scaled;
  scaled.ScaleRenderResolution(1024, 576);
  // The width grows by 1024 / 720 = 1.422: 75 becomes 106.7 and so 107, an offset of 2 becomes 3,
  // a scale of 100 becomes 142. The height is unchanged, so the vertical margin stays 62. Scaling
  // is no edit, so the style must not count as modified.
  EXPECT_EQ(scaled.LeftMargin(), 107);
  EXPECT_EQ(scaled.RightMargin(), 107);
  EXPECT_EQ(scaled.ShadowOffset(), 3);
  EXPECT_EQ(scaled.ScaleX(), 142);
  EXPECT_EQ(scaled.OutlineSize(), 1);
  EXPECT_EQ(scaled.VertMargin(), 62);
  EXPECT_EQ(scaled.RenderResX(), 1024);
  EXPECT_EQ(scaled.GetReScaledX(100), 142);
  EXPECT_FALSE(scaled.Modified());
  scaled.ScaleRenderResolution(1024, 1152);
  // 20 points are 26.67 pixels. The 54 is twice the rounded 27; doubling before rounding would
  // give 53.
  EXPECT_EQ(FontPixelHeight(scaled.Font()), 54);  // 20 points at 96 dpi, doubled
  // A resolution of zero brings the horizontal factor back to 1 instead of scaling everything to
  // nothing.
  scaled.ScaleRenderResolution(0, 0);
  EXPECT_EQ(scaled.GetReScaledX(100), 100);

  TTypeSettingEntry cp;
  // The reading order follows the code page both ways: 1256, the Arabic one, turns it on, and the
  // next code page turns it off again.
  cp.SetCodePage(1256);
  EXPECT_TRUE(cp.RTLReadingOrder());
  cp.SetCodePage(1252);
  EXPECT_FALSE(cp.RTLReadingOrder());
  cp.SetCodePage(65001);
  EXPECT_FALSE(cp.RTLReadingOrder());
  EXPECT_EQ(cp.NameWithCp(), QStringLiteral("zel default, 65001  (UTF-8)"));
  // Outline and shadow are both black here, so alpha decides: 0xFE is one step from the opaque
  // outline and far from the shadow's 0x7F.
  EXPECT_EQ(cp.NearestColor(0xFE000000), cp.OutlineColor());
  // 7 is no wrap style; such a value ends up as WS_SMART_EVEN.
  cp.SetWrapStyle(7);
  EXPECT_EQ(cp.WrapStyle(), WS_SMART_EVEN);

  TTypeSettingCollection styles;
  styles.Add();
  styles.Add();
  // Takes the name the third style would get by its position, so Add has to move on to #4. Names
  // are compared without regard to case, as the StyleExist call shows.
  styles.Items(1).SetName(QStringLiteral("zel default style #3"));
  TTypeSettingEntry &third = styles.Add();
  EXPECT_EQ(third.Name(), QStringLiteral("zel default style #4"));
  EXPECT_TRUE(third.StyleExist(QStringLiteral("ZEL DEFAULT STYLE #3")));
  styles.Items(0).SetDefault_style(true);
  // Only one style of a collection can be the default, so marking the third takes the mark from
  // the first.
  third.SetDefault_style(true);
  EXPECT_FALSE(styles.Items(0).Default_style());

  TTypeSettingEntry copy;
  third.SetAngle(150);
  // The copy receives the values and counts as modified, since its content has changed.
  third.AssignTo(copy);
  EXPECT_EQ(copy.Angle(), 150);
  EXPECT_TRUE(copy.Modified());
}

QString DejaVuSans() {
  return QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

// With a real font: the pixel wrap keeps every line in the room unless a
// single character is wider, and the lines keep the text's letters.
TEST(SubtitleRealFont, PixelWrapInvariants) {
  // addApplicationFont returns -1 on failure. Stopping here keeps the test from measuring some
  // substitute font.
  ASSERT_GE(QFontDatabase::addApplicationFont(DejaVuSans()), 0);
  QRandomGenerator random(77);
  for (int round = 0; round < 40; ++round) {
    TTypeSettingEntry style;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20 + random.bounded(40));
    style.SetFont(font);
    // About one round in three has no character limit and relies on the pixel wrap alone; the
    // others limit lines to between 20 and 79.
    style.SetLineBreak(int(random.bounded(3)) == 0 ? 0 : 20 + random.bounded(60));
    style.SetWrapStyle(random.bounded(3));
    QString text;
    const int words = 3 + random.bounded(25);
    for (int w = 0; w < words; ++w) {
      // About one word in four may have up to 40 letters, enough to overflow the room at the
      // larger font sizes and force a cut inside the word.
      const int n = 1 + random.bounded(random.bounded(4) == 0 ? 40 : 9);
      for (int i = 0; i < n; ++i) text += QChar(u'a' + random.bounded(26));
      text += random.bounded(5) == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
    }
    TProbeMap map(&style);
    map.SetText(text);
    const TLaidOut l = map.LayOut();
    const int room = 720 - 150;
    const QStringList lines = CollectLines(map.Block());
    // A line of one character is exempt, because it cannot be broken any further. Layout lines and
    // text lines are matched by index.
    for (size_t i = 0; i < l.lines.size(); ++i)
      if (lines[int(i)].size() > 1) {
        EXPECT_LE(l.lines[i].Width, room) << lines[int(i)].toStdString();
      }
    QString joined = lines.join(QString());
    // A break may drop a blank, and a cut word may gain a hyphen. The random text has no hyphens
    // of its own, so with both removed, a lost, doubled or moved letter still shows.
    joined.remove(QLatin1Char(' '));
    joined.remove(QLatin1Char('-'));
    QString expected = text;
    expected.remove(QLatin1Char(' '));
    EXPECT_EQ(joined, expected);
  }
}

// A subtitle at 1024 x 576 in DejaVu Sans, written as a PNG for a person to
// look at, and checked for its ink where the layout put it.
TEST(SubtitleRealFont, PictureAt1024x576) {
  ASSERT_GE(QFontDatabase::addApplicationFont(DejaVuSans()), 0);
  TTypeSettingEntry style;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(20);
  font.setBold(true);
  style.SetFont(font);
  style.ScaleRenderResolution(1024, 576);
  TSubtitleMap32 map(&style);
  map.SetText(QStringLiteral("Two lines of <i>subtitle</i>,\\Nwith <font color=\"#FFFF00\">colour</font> and "
                             "{\\b0}an outline"));
  map.Render32(true);
  const QRect ink = CoveredRect(map.Bitmap());
  ASSERT_FALSE(ink.isEmpty());
  // The ink must lie in the lower half, and its last row may pass the bottom margin at 514 by a
  // few pixels for the shadow. Sideways it may be off centre by less than 12 pixels, as the shadow
  // and the letter shapes are not symmetrical.
  EXPECT_GT(ink.top(), 576 / 2);
  EXPECT_LT(ink.bottom(), 576 - 62 + 8);
  EXPECT_LT(std::abs(ink.center().x() - 512), 12);
}

// The layers over the ink give the very pixels of the layers over the whole
// picture: real font and fixed metrics, every style step, text at the
// picture's edges, over an old picture, and a map drawn again with another
// text (only what the first drawing wrote is cleared).
TEST(SubtitleRender32, InkLayersSameAsWholePicture) {
  ASSERT_GE(QFontDatabase::addApplicationFont(DejaVuSans()), 0);
  struct Case {
    const char *name;
    void (*setup)(TTypeSettingEntry &);
    const char *text;
  };
  const Case cases[] = {
      {"default", [](TTypeSettingEntry &) {}, "Two lines of <i>subtitle</i>,\\Nwith <font color=\"#80FFFF00\">colour</font>"},
      {"radius 6, three blurs", [](TTypeSettingEntry &s) { s.SetShadowRadius(5); s.SetShadowSharpness(3); },
       "A shadow that is soft"},
      {"wide outline", [](TTypeSettingEntry &s) { s.SetOutlineSize(9); s.SetFullConnexity(true); }, "Outlined"},
      {"no outline", [](TTypeSettingEntry &s) { s.SetOutlineSize(0); }, "No outline here"},
      {"opaque box", [](TTypeSettingEntry &s) { s.SetOpaqueBox(true); }, "In a box"},
      {"top left corner", [](TTypeSettingEntry &s) { s.SetShadowRadius(4); s.SetShadowSharpness(2); },
       "{\\pos(0,0)\\an7}Corner"},
      {"bottom right corner", [](TTypeSettingEntry &s) { s.SetShadowRadius(4); s.SetShadowOffset(5); },
       "{\\pos(1024,576)\\an3}Corner"},
      {"shadow up left", [](TTypeSettingEntry &s) { s.SetShadowAlign(STTA_TOPLEFT); s.SetShadowOffset(4); },
       "Up and left"},
      {"turned", [](TTypeSettingEntry &s) { s.SetAngle(150); }, "Turned text"},
      {"scaled", [](TTypeSettingEntry &) {}, "{\\fscx150\\fr20}Wide and turned"},
      {"translucent", [](TTypeSettingEntry &s) { s.SetTextColor(0x80FFFFFF); s.SetOutlineColor(0x60FF0000); },
       "Half seen"},
      {"background", [](TTypeSettingEntry &s) { s.SetBackGroundColor(0x40102030); }, "On a background"},
      {"empty", [](TTypeSettingEntry &) {}, ""},
  };
  // Compares exactly, without a tolerance. The sizes come first, because the row comparison reads
  // as many pixels from b as a is wide.
  const auto same = [](const TBitmap32 &a, const TBitmap32 &b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
      if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.Width(), b.ScanLine(y))) return false;
    return true;
  };
  for (const Case &c : cases)
    for (bool fixed : {false, true}) {
      TTypeSettingEntry style;
      QFont font(QStringLiteral("DejaVu Sans"));
      font.setPointSize(20);
      font.setBold(true);
      style.SetFont(font);
      // The setup runs before the scaling, so the values of a case are scaled along with the
      // defaults.
      c.setup(style);
      style.ScaleRenderResolution(1024, 576);
      const QString text = QString::fromUtf8(c.text);
      TSubtitleMap32 ours(&style), whole(&style);
      if (fixed) {
        ours.SetTextEngine(&kFixed);
        whole.SetTextEngine(&kFixed);
      }
      const std::string name = std::string(c.name) + (fixed ? ", fixed metrics" : ", DejaVu Sans");
      ours.SetText(text);
      whole.SetText(text);
      // Both maps get the same style, text and engine and differ only in the drawing call, so a
      // differing pixel comes from limiting the layers to the ink.
      ours.Render32(true);
      whole.Render32Reference(true);
      EXPECT_TRUE(same(ours.Bitmap(), whole.Bitmap())) << name;

      // Over an old picture.
      ours.Bitmap().Clear(0xFF3060A0);
      whole.Bitmap().Clear(0xFF3060A0);
      ours.SetText(text);
      whole.SetText(text);
      ours.Render32(false);
      whole.Render32Reference(false);
      EXPECT_TRUE(same(ours.Bitmap(), whole.Bitmap())) << name << ", over an old picture";

      // Drawn twice on one map: the second drawing clears the first.
      TSubtitleMap32 twice(&style), fresh(&style);
      if (fixed) {
        twice.SetTextEngine(&kFixed);
        fresh.SetTextEngine(&kFixed);
      }
      // The first text sits at the top left, away from where bottom-aligned text lands, so remains
      // of it would show. In the empty case the second drawing adds nothing and has to leave a
      // bare picture, like that of the map that was never used before.
      twice.SetText(QStringLiteral("{\\an7}A first text, long and high up\\Non two lines"));
      twice.Render32(true);
      twice.SetText(text);
      twice.Render32(true);
      fresh.SetText(text);
      fresh.Render32Reference(true);
      EXPECT_TRUE(same(twice.Bitmap(), fresh.Bitmap())) << name << ", drawn again";
    }
}

}  // namespace
