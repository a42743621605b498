// Placement of a subtitle against libass: the same one-line event in the
// same font file (fontconfig off) at the same resolution; the ink boxes
// agree at the anchor each alignment fixes (left, centre or right; top,
// middle or bottom) within a quarter of the font's pixel size. libass is no
// oracle for wrapping, codes or pixels (other rules, size conventions and
// rasteriser), only for where a line goes.

#include <ass/ass.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>

#include "U_SubtitleMap32.h"

namespace {

const char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kPixels = 32;  // em size of our font
// libass sizes a font by its ascender plus descender: DejaVu Sans has
// (1901 + 483) / 2048 em.
constexpr double kAssSize = kPixels * (1901.0 + 483.0) / 2048.0;

QRect LibassInk(const QString &text, int playX, int playY, int frameX, int frameY) {
  static QByteArray font = [] {
    QFile f(QString::fromLatin1(kFontFile));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  ASS_Library *library = ass_library_init();
  ass_add_font(library, "DejaVu Sans", font.data(), int(font.size()));
  ASS_Renderer *renderer = ass_renderer_init(library);
  ass_set_frame_size(renderer, frameX, frameY);
  ass_set_storage_size(renderer, frameX, frameY);
  ass_set_fonts(renderer, kFontFile, "DejaVu Sans", ASS_FONTPROVIDER_NONE, nullptr, 0);
  const QByteArray script =
      QStringLiteral("[Script Info]\nScriptType: v4.00+\nPlayResX: %1\nPlayResY: %2\nScaledBorderAndShadow: yes\n\n"
                     "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                     "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
                     "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                     "Style: Default,DejaVu Sans,%3,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,"
                     "0,0,1,0,0,2,75,75,62,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
                     "MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:00.00,0:00:05.00,Default,,0,0,0,,%4\n")
          .arg(playX)
          .arg(playY)
          .arg(kAssSize, 0, 'f', 2)
          .arg(text)
          .toUtf8();
  ASS_Track *track = ass_read_memory(library, const_cast<char *>(script.data()), size_t(script.size()), nullptr);
  QRect ink;
  int changed = 0;
  for (const ASS_Image *img = ass_render_frame(renderer, track, 1000, &changed); img; img = img->next)
    for (int y = 0; y < img->h; ++y)
      for (int x = 0; x < img->w; ++x)
        if (img->bitmap[y * img->stride + x]) ink |= QRect(img->dst_x + x, img->dst_y + y, 1, 1);
  ass_free_track(track);
  ass_renderer_done(renderer);
  ass_library_done(library);
  return ink;
}

QRect OurInk(const QString &text, int frameX, int frameY) {
  TTypeSettingEntry style;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(kPixels);
  style.SetFont(font);
  style.SetOutlineSize(0);
  style.SetShadowOffset(0);
  style.SetShadowColor(0);
  style.ScaleRenderResolution(frameX, frameY);
  TSubtitleMap32 map(&style);
  map.SetText(text);
  map.Render32(true);
  return CoveredRect(map.Bitmap());
}

TEST(SubtitleLibass, InkBoxesAgreeAtTheAnchor) {
  ASSERT_GE(QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile)), 0);
  struct Case {
    const char *codes;
    int column, row;  // 0 left / bottom, 1 centre / middle, 2 right / top
  };
  const Case cases[] = {
      {"", 1, 0},          {"{\\an1}", 0, 0},      {"{\\an2}", 1, 0},      {"{\\an3}", 2, 0},
      {"{\\an4}", 0, 1},   {"{\\an5}", 1, 1},      {"{\\an6}", 2, 1},      {"{\\an7}", 0, 2},
      {"{\\an8}", 1, 2},   {"{\\an9}", 2, 2},      {"{\\a1}", 0, 0},       {"{\\a6}", 1, 2},
      {"{\\a11}", 2, 1},   {"{\\a5}", 0, 2},       {"{\\pos(360,288)\\an5}", 1, 1},
      {"{\\pos(200,150)\\an7}", 0, 2},
  };
  const struct {
    int playX, frameX;
  } sizes[] = {{720, 720}, {720, 1024}};
  const int tolerance = kPixels / 4;
  for (const auto &size : sizes)
    for (const Case &c : cases) {
      if (size.frameX != size.playX && QByteArray(c.codes).contains("pos")) continue;
      const QString text = QString::fromLatin1(c.codes) + QStringLiteral("Placement of a line");
      const QRect ours = OurInk(text, size.frameX, 576);
      const QRect theirs = LibassInk(text, size.playX, 576, size.frameX, 576);
      ASSERT_FALSE(ours.isEmpty()) << c.codes;
      ASSERT_FALSE(theirs.isEmpty()) << c.codes;
      const auto x = [&](const QRect &r) {
        return c.column == 0 ? r.left() : c.column == 1 ? (r.left() + r.right()) / 2 : r.right();
      };
      const auto y = [&](const QRect &r) {
        return c.row == 0 ? r.bottom() : c.row == 1 ? (r.top() + r.bottom()) / 2 : r.top();
      };
      EXPECT_LE(std::abs(x(ours) - x(theirs)), tolerance) << c.codes << " at " << size.frameX;
      EXPECT_LE(std::abs(y(ours) - y(theirs)), tolerance) << c.codes << " at " << size.frameX;
    }
}

}  // namespace
