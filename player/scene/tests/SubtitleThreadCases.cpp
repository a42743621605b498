// Two threads typesetting at once, as two subtitle sequencers' pre-render
// threads do: each gets the picture it would get alone.

#include <gtest/gtest.h>

#include <QFontDatabase>

#include <thread>

#include "BitmapTestHelpers.h"
#include "U_SubtitleMap32.h"
#include "U_Vrane_Subtitle.h"

namespace {

TEST(SubtitleThreads, TwoThreadsTypesetAtOnce) {
  QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  TTypeSettingEntry style;
  style.SetFont(QFont(QStringLiteral("DejaVu Sans")));
  const QString texts[2] = {QStringLiteral("{\\an8}<font color=\"#80FF0000\">Top</font> <i>line</i>"),
                            QStringLiteral("Bottom {\\fscx150}wide\\Nsecond <b>line</b>")};
  TBitmap32 alone[2];
  for (int i = 0; i < 2; ++i) alone[i] = TypesetSubtitle(texts[i], style, 16.0 / 9.0);
  bool same[2] = {true, true};
  const auto work = [&](int i) {
    for (int round = 0; round < 4; ++round)
      if (!SamePixels(TypesetSubtitle(texts[i], style, 16.0 / 9.0), alone[i])) same[i] = false;
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

}  // namespace
