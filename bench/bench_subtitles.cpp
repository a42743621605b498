// Typesetting a two-line subtitle at 1024 x 576 in DejaVu Sans with the
// default style (white text, one-pixel outline, soft shadow two pixels down
// and right), against libass rendering the same event with the same font,
// outline and shadow and blending its images into a 1024 x 576 buffer. Both
// sides start from empty caches each round: a new map here, a new renderer
// (on the same library and font) there. One thread each.
//   ratio subtitle_1024x576_r<r> libass <libass time / our time>
// for r = outline + shadow radius of 1, 3 and 6.

#include <ass/ass.h>

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

#include <cstring>
#include <iostream>
#include <vector>

#include "BenchMedian.h"
#include "U_SubtitleMap32.h"

namespace {

const char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kLine1[] = "Two lines of a subtitle, as long";
const char kLine2[] = "as a line of a film usually is";

// Over: the image's alpha (255 - its colour's transparency byte) times the
// coverage, onto a BGRA buffer.
void BlendAssImages(const ASS_Image *img, std::vector<uint32_t> &frame) {
  for (; img; img = img->next) {
    const uint32_t c = img->color;
    const uint32_t r = c >> 24, g = (c >> 16) & 255, b = (c >> 8) & 255, a = 255 - (c & 255);
    for (int y = 0; y < img->h; ++y) {
      const unsigned char *src = img->bitmap + ptrdiff_t(y) * img->stride;
      uint32_t *dst = frame.data() + size_t(img->dst_y + y) * 1024 + img->dst_x;
      for (int x = 0; x < img->w; ++x) {
        const uint32_t k = (src[x] * a + 127) / 255;
        if (!k) continue;
        const uint32_t d = dst[x];
        const auto mix = [k](uint32_t s, uint32_t t) { return (s * k + t * (255 - k) + 127) / 255; };
        const uint32_t da = d >> 24;
        dst[x] = ((k + da * (255 - k) / 255) << 24) | (mix(r, (d >> 16) & 255) << 16) |
                 (mix(g, (d >> 8) & 255) << 8) | mix(b, d & 255);
      }
    }
  }
}

std::string AssScript(int blur) {
  return std::string("[Script Info]\nScriptType: v4.00+\nPlayResX: 1024\nPlayResY: 576\nWrapStyle: 2\n\n"
                     "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                     "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
                     "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                     "Style: Default,DejaVu Sans,38,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,-1,0,0,0,100,"
                     "100,0,0,1,1,2,2,107,107,62,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
                     "MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:00.00,0:00:05.00,Default,,0,0,0,,{\\blur") +
         std::to_string(blur) + "}" + kLine1 + "\\N" + kLine2 + "\n";
}

}  // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
  QFile fontFile(QString::fromLatin1(kFontFile));
  if (!fontFile.open(QIODevice::ReadOnly)) return 1;
  QByteArray fontData = fontFile.readAll();

  for (int r : {1, 3, 6}) {
    TTypeSettingEntry style;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(20);
    font.setBold(true);
    style.SetFont(font);
    style.SetWrapStyle(WS_EOL_WORDWRAP);
    style.SetShadowRadius(r - 1);
    style.ScaleRenderResolution(1024, 576);
    const QString text = QString::fromLatin1(kLine1) + QStringLiteral("\\N") + QString::fromLatin1(kLine2);
    const double ours = MedianSeconds(9, [&] {
      TSubtitleMap32 map(&style);
      map.SetText(text);
      map.Render32(true);
      benchmark::DoNotOptimize(map.Bitmap().Pixel(512, 500));
    });

    ASS_Library *library = ass_library_init();
    ass_add_font(library, "DejaVu Sans", fontData.data(), int(fontData.size()));
    std::string script = AssScript(r - 1);
    ASS_Track *track = ass_read_memory(library, script.data(), script.size(), nullptr);
    std::vector<uint32_t> frame(1024 * 576);
    const double theirs = MedianSeconds(9, [&] {
      ASS_Renderer *renderer = ass_renderer_init(library);
      ass_set_frame_size(renderer, 1024, 576);
      ass_set_storage_size(renderer, 1024, 576);
      ass_set_fonts(renderer, kFontFile, "DejaVu Sans", ASS_FONTPROVIDER_NONE, nullptr, 0);
      std::fill(frame.begin(), frame.end(), 0u);
      int changed = 0;
      BlendAssImages(ass_render_frame(renderer, track, 1000, &changed), frame);
      benchmark::DoNotOptimize(frame[500 * 1024 + 512]);
      ass_renderer_done(renderer);
    });
    ass_free_track(track);
    ass_library_done(library);
    std::cout << "ours " << ours * 1e3 << " ms, libass " << theirs * 1e3 << " ms\n";
    std::cout << "ratio subtitle_1024x576_r" << r << " libass " << theirs / ours << "\n";
  }
  return 0;
}
