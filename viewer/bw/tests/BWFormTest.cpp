// The black-and-white chooser and its settings dialog on the offscreen
// platform: sizes, the presets, the frame, the modal runs with OK, close and
// double click, the settings' steps and replays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <chrono>
#include <functional>
#include <random>

#include "BWForm.h"
#include "BWFullImageForm.h"
#include "BWSettingsForm.h"
#include "Bitmap32Image.h"
#include "BitmapTestHelpers.h"
#include "C_Image32.h"
#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_ZelPictureBase.h"

namespace {

TBitmap32 RandomPicture(int w, int h, uint32_t seed) {
  std::mt19937 gen(seed);
  TBitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, 0xFF000000u | (gen() & 0xFFFFFFu));
  return b;
}

// A picture with some structure, quick to make at any size.
TBitmap32 Gradient(int w, int h) {
  TBitmap32 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 Color32(uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(y * 255 / std::max(1, h - 1)),
                         uint8_t((x + y) & 255)));
  return b;
}

TBitmap32 Replayed(const TTonwiseList &list, const TBitmap32 &src) {
  TBitmap32 out;
  TTonwiseRandom random;
  ReplayTonwise(list, src, out, random);
  return out;
}

// The nine previews of a large picture take long on a slow machine with
// the sanitizers.
constexpr int kChooserDeadlineMs = 120000;

const QString kCaption =
    QStringLiteral("Tonwise - Click to select - Double click to edit - Close window to keep selected");

// Runs the chooser; `action` runs on the GUI thread once the nine previews
// are in, and must close the window.
bool RunChooser(TFormTonwise &form, const TBitmap32 &src, TBitmap32 &dst,
                const std::function<void(TFormTonwise &)> &action) {
  TModalWatch watch(
      QStringLiteral("chooser with its nine previews"),
      [&form](QWidget &w) { return &w == &form && form.ReadyCount() == TFormTonwise::kPresetCount; },
      [&form, action](QWidget &) { action(form); }, kChooserDeadlineMs);
  return form.Execute(&src, &dst, kCaption, 0x808080);
}

struct TWindows {
  TFrmSettings *settings = new TFrmSettings;
  TfrmFullImage full{settings};
  TFormTonwise form;
  TWindows() { form.SetSettingsWindows(&full, settings); }
};

}  // namespace

TEST(TonwiseChooser, Sizes) {
  EXPECT_EQ(TonwisePreviewSize(1000, 2000), QSize(250, 500));
  EXPECT_EQ(TonwisePreviewSize(3000, 2000), QSize(500, 333));
  EXPECT_EQ(TonwisePreviewSize(500, 500), QSize(500, 500));
  EXPECT_EQ(TonwisePreviewSize(10000, 3), QSize(500, 1));  // never an empty preview
  EXPECT_EQ(TonwisePreviewSize(0, 10), QSize());
  EXPECT_EQ(TonwiseSettingsSize(4000, 3000), QSize(1600, 1200));
  EXPECT_EQ(TonwiseSettingsSize(2000, 1000), QSize(2000, 1000));
  EXPECT_EQ(TonwiseSettingsSize(1500, 5000), QSize(1500, 5000));
  EXPECT_EQ(TonwiseSettingsSize(3000, 6000), QSize(600, 1200));
  // Landscape: (1920 - 100) / 1.5 = 1213 is not below 980, so the height rules.
  EXPECT_EQ(TonwiseFormSize(3000, 2000, {1920, 1080}), QSize(1420, 980));
  EXPECT_EQ(TonwiseFormSize(4000, 1000, {1920, 1080}), QSize(1770, 455));
  EXPECT_EQ(TonwiseFormSize(1000, 2000, {1920, 1080}), QSize(440, 980));
}

TEST(TonwiseChooser, PresetSteps) {
  struct Want {
    TTonwiseKind kind;
    int mode, a1, a2, a3;
  };
  const std::vector<std::vector<Want>> want = {
      {{TTonwiseKind::ChannelMixer, 3, 66, 34, 0}},
      {{TTonwiseKind::ChannelMixer, 3, 0, 100, 0}},
      {{TTonwiseKind::ChannelMixer, 3, 34, 66, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::ColorTemp, 1, -6, 0, 0}},
      {{TTonwiseKind::Void, 0, 0, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}, {TTonwiseKind::ColorTemp, 1, 12, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0}},
      {{TTonwiseKind::FalseColor, 0, 0, 0, 0}},
      {{TTonwiseKind::L2Norm, 0, 0, 0, 0},
       {TTonwiseKind::Brightness, 1, 3, 0, 0},
       {TTonwiseKind::Contrast, 1, 102, 0, 0}},
  };
  TTonwiseStretch stretch;
  stretch.arg1 = 3;
  stretch.arg2 = 102;
  for (int i = 0; i < 9; ++i) {
    const TTonwiseList l = TonwisePresetSteps(i, &stretch);
    ASSERT_EQ(l.size(), want[size_t(i)].size()) << i;
    for (size_t k = 0; k < l.size(); ++k) {
      const Want &w = want[size_t(i)][k];
      EXPECT_EQ(l[k]->kind(), w.kind) << i;
      EXPECT_EQ(l[k]->mode(), w.mode);
      EXPECT_EQ(l[k]->arg1(), w.a1);
      EXPECT_EQ(l[k]->arg2(), w.a2);
      EXPECT_EQ(l[k]->arg3(), w.a3);
      EXPECT_TRUE(l[k]->Src().Empty());
    }
  }
}

TEST(TonwiseChooser, DrawFrameBands) {
  const TColor32 frame = Color32(99, 154, 255), buffer = Color32(240, 240, 240), inside = Color32(1, 2, 3);
  TBitmap32 b(100, 80);
  b.Clear(inside);
  DrawFrame(b, frame, buffer);
  // Down the middle column: 8 frame rows, 7 band rows, picture, 6 band rows, 8 frame rows.
  const int x = 50;
  for (int y = 0; y < 80; ++y) {
    const TColor32 want = y <= 7 || y >= 72 ? frame : (y <= 14 || y >= 66) ? buffer : inside;
    EXPECT_EQ(b.Pixel(x, y), want) << y;
  }
  for (int xx = 0; xx < 100; ++xx) {
    const TColor32 want = xx <= 7 || xx >= 92 ? frame : (xx <= 14 || xx >= 86) ? buffer : inside;
    EXPECT_EQ(b.Pixel(xx, 40), want) << xx;
  }
  // Pictures smaller than the frame: every write clipped (ASan watches).
  for (const auto &[w, h] :
       std::vector<std::pair<int, int>>{{1, 1}, {5, 3}, {20, 20}, {28, 1}, {0, 0}, {500, 1}}) {
    TBitmap32 small(w, h);
    DrawFrame(small, frame, buffer);
    if (w && h) {
      EXPECT_EQ(small.Pixel(0, 0), frame);
    }
  }
}

TEST(TonwiseChooser, OkWithoutClickEmptiesTheResult) {
  TWindows w;
  const TBitmap32 src = Gradient(640, 480);
  TBitmap32 dst = src;
  EXPECT_FALSE(
      RunChooser(w.form, src, dst, [](TFormTonwise &f) { f.findChild<QPushButton *>("btOK")->click(); }));
  EXPECT_TRUE(dst.Empty());
  // The centre preset is chosen: compute replays it.
  TBitmap32 again;
  EXPECT_TRUE(w.form.compute(&src, &again));
  EXPECT_TRUE(SamePixels(again, src));
}

TEST(TonwiseChooser, CentreClickAndOkGiveAnUnchangedCopy) {
  TWindows w;
  // The caller's picture is both source and result.
  TBitmap32 picture = Gradient(900, 300);
  const TBitmap32 original = picture;
  EXPECT_TRUE(RunChooser(w.form, picture, picture, [](TFormTonwise &f) {
    f.ImageAllClick(TFormTonwise::kCentre);
    f.findChild<QPushButton *>("btOK")->click();
  }));
  EXPECT_TRUE(SamePixels(picture, original));
}

TEST(TonwiseChooser, PreviewsAndChosenPresetAtFullSize) {
  TWindows w;
  const TBitmap32 src = RandomPicture(731, 419, 5);
  TBitmap32 dst;
  std::vector<TBitmap32> previews(9);
  std::shared_ptr<const TBitmap32> source;
  EXPECT_TRUE(RunChooser(w.form, src, dst, [&](TFormTonwise &f) {
    for (int i = 0; i < 9; ++i) {
      EXPECT_TRUE(f.PresetReady(i));
      previews[size_t(i)] = f.Preview(i)->Bitmap();
    }
    source = f.rsBitmap();
    f.ImageAllClick(0);
    f.findChild<QPushButton *>("btOK")->click();
  }));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Width(), 500);
  EXPECT_EQ(source->Height(), 286);
  // Each preview is its preset replayed on the preview source, framed; the
  // chosen one (the centre at first) in the selected colour.
  const TTonwiseStretch stretch = TonwiseL2StretchOf(src, kTonwiseStretchThreshold);
  for (int i = 0; i < 9; ++i) {
    TBitmap32 want = Replayed(TonwisePresetSteps(i, &stretch), *source);
    DrawFrame(want, i == TFormTonwise::kCentre ? Color32(99, 154, 255) : Color32(128, 128, 128),
              Color32(240, 240, 240));
    EXPECT_TRUE(SamePixels(previews[size_t(i)], want)) << i;
  }
  // OK applies the chosen preset to the full-size picture.
  EXPECT_TRUE(SamePixels(dst, Replayed(TonwisePresetSteps(0, nullptr), src)));
  // compute applies an edit of the chosen list.
  w.form.tonwise()->push_back(MakeTonwise(TTonwiseKind::Brightness, TBitmap32(), 1, 40, 0, 0));
  TBitmap32 edited;
  ASSERT_TRUE(w.form.compute(&src, &edited));
  TTonwiseList want = TonwisePresetSteps(0, nullptr);
  want.push_back(MakeTonwise(TTonwiseKind::Brightness, TBitmap32(), 1, 40, 0, 0));
  EXPECT_TRUE(SamePixels(edited, Replayed(want, src)));
}

TEST(TonwiseChooser, CloseWithoutOkAndMissingPictures) {
  TWindows w;
  TBitmap32 picture = Gradient(300, 200);
  EXPECT_FALSE(RunChooser(w.form, picture, picture, [](TFormTonwise &f) {
    f.ImageAllClick(1);
    f.close();
  }));
  EXPECT_TRUE(picture.Empty());
  // An empty or missing picture: False at once, no window, nothing written.
  TBitmap32 empty, dst = Gradient(4, 4);
  EXPECT_FALSE(w.form.Execute(&empty, &dst, kCaption, 0x808080));
  EXPECT_FALSE(w.form.Execute(nullptr, &dst, kCaption, 0x808080));
  EXPECT_EQ(dst.Width(), 4);
  EXPECT_FALSE(w.form.isVisible());
  EXPECT_FALSE(w.form.compute(nullptr, &dst));
  // Thin pictures make previews narrower than the frame.
  for (const auto &[pw, ph] : std::vector<std::pair<int, int>>{{1, 1}, {1, 400}, {3000, 2}, {2, 1}}) {
    TBitmap32 thin = RandomPicture(pw, ph, 3), out;
    EXPECT_TRUE(RunChooser(w.form, thin, out, [](TFormTonwise &f) {
      f.ImageAllClick(8);
      f.findChild<QPushButton *>("btOK")->click();
    }));
    EXPECT_EQ(out.Width(), pw);
  }
}

TEST(TonwiseChooser, ClosingWhileComputingCancels) {
  TWindows w;
  const TBitmap32 src = Gradient(3000, 2000);
  TBitmap32 dst;
  EXPECT_FALSE(WithModal(
      w.form, [&] { return w.form.Execute(&src, &dst, kCaption, 0x808080); }, [&] { w.form.close(); }));
  EXPECT_TRUE(dst.Empty());
}

TEST(TonwiseChooser, GuiThreadAnswersWhilePreviewsCompute) {
  TWindows w;
  const TBitmap32 src = Gradient(6000, 4000);
  TBitmap32 dst;
  int ticks = 0, ticksAtReady = -1;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  QObject::connect(&w.form, &TFormTonwise::PreviewReady, [&](int) {
    if (w.form.ReadyCount() == 1) ticksAtReady = ticks;
  });
  timer.start();
  RunChooser(w.form, src, dst, [](TFormTonwise &f) { f.close(); });
  timer.stop();
  // The window's loop ran before the first preview was there.
  EXPECT_GT(ticksAtReady, 0);
}

TEST(TonwiseChooser, StretchShortcutOnRealPhotos) {
  for (const char *name : {"Canon.jpg", "Apple.jpg", "FotoStation.jpg", "BMP.bmp"}) {
    const QImage image(TestDataFile(QString::fromLatin1(name)));
    if (image.isNull()) continue;
    const TBitmap32 src = Bitmap32FromQImage(image);
    auto l2 = MakeTonwise(TTonwiseKind::L2Norm, src, 0, 0, 0, 0);
    TBitmap32 norm;
    l2->compute(&norm);
    auto stretch = MakeTonwise(TTonwiseKind::Contrast, norm, 3, 0, 0, kTonwiseStretchThreshold);
    TBitmap32 out;
    stretch->compute(&out);
    const TTonwiseStretch s = TonwiseL2StretchOf(src, kTonwiseStretchThreshold, GlobalMP().get());
    EXPECT_EQ(s.arg1, stretch->arg1()) << name;
    EXPECT_EQ(s.arg2, stretch->arg2()) << name;
  }
}

// ---------------------------------------------------------------- settings

TEST(TonwiseSettings, SizesAndReduction) {
  EXPECT_EQ(TonwiseReductionFactor(1600 * 1000), 4.5);
  EXPECT_EQ(TonwiseReductionFactor(1000 * 800), 4);
  EXPECT_EQ(TonwiseReductionFactor(900 * 800), 2.5);
  EXPECT_EQ(TonwiseReductionFactor(1500000), 4.5);
  EXPECT_EQ(TonwiseReductionFactor(786432), 4);
  EXPECT_EQ(TonwiseReducedSize(1600, 1200, 4.5), QSize(355, 266));
  EXPECT_EQ(TonwiseReducedSize(3, 2, 4.5), QSize(1, 1));
  // Small pictures: the picture plus the dock; large ones by the screen.
  EXPECT_EQ(TonwiseFullViewSize(800, 600, 4.0 / 3, {1920, 1080}), QSize(1015, 600));
  // 930 x 4/3 is 1239.99... in floating point: truncated.
  EXPECT_EQ(TonwiseFullViewSize(1600, 1200, 4.0 / 3, {1920, 1080}), QSize(1454, 930));
  EXPECT_EQ(TonwiseFullViewSize(1600, 400, 4.0, {1920, 1080}), QSize(1465, 377));
  EXPECT_EQ(TonwiseFullViewSize(900, 1200, 0.75, {1920, 1080}), QSize(957, 930));
  EXPECT_EQ(TonwiseFitSize({1000, 700}, 1.5), QSize(1000, 666));
  EXPECT_EQ(TonwiseFitSize({1000, 500}, 1.5), QSize(750, 500));
  // Histograms of nothing and of one pixel are flat, not a division by 0.
  for (const TBitmap32 &b : {TBitmap32(), RandomPicture(1, 1, 1), RandomPicture(1, 9, 2)}) {
    const TBitmap32 h = TonwiseHistogramPicture(b, {120, 60});
    EXPECT_EQ(h.Width(), 120);
  }
}

namespace {

// Opens the settings of preset `index` of a chooser run on `src` (as the
// double click does, without the modal loop).
struct TSettingsRun {
  TWindows w;
  TBitmap32 src;
  explicit TSettingsRun(int index, TBitmap32 picture) : src(std::move(picture)) {
    w.form.Preset(index).tonwise() = TonwisePresetSteps(index, nullptr);
    w.settings->setLocalTonwise(&w.form.Preset(index));
    w.settings->ResultImage() = src;
    w.settings->setAspectRatio(double(src.Width()) / src.Height());
    w.full.show();
    w.settings->WaitForReplays();
  }
};

std::vector<TTonwiseKind> Kinds(const TTonwiseList &l) {
  std::vector<TTonwiseKind> k;
  for (const auto &s : l) k.push_back(s->kind());
  return k;
}

}  // namespace

TEST(TonwiseSettings, LoadStepsOrderAndOk) {
  TSettingsRun run(6, Gradient(400, 300));
  TTonwiseList &l = run.w.form.Preset(6).tonwise();
  EXPECT_EQ(Kinds(l),
            (std::vector<TTonwiseKind>{TTonwiseKind::L2Norm, TTonwiseKind::UnSharpen,
                                       TTonwiseKind::Brightness, TTonwiseKind::Contrast, TTonwiseKind::Noise,
                                       TTonwiseKind::Gamma, TTonwiseKind::ColorTemp}));
  EXPECT_EQ(l[4]->mode(), 2);
  EXPECT_EQ(l[4]->arg1(), 0);
  EXPECT_EQ(l[4]->arg2(), 7);
  EXPECT_EQ(l[4]->arg3(), 1);
  EXPECT_EQ(l[5]->arg1(), 100);
  EXPECT_EQ(run.w.settings->scrGamma->value(), 400);
  EXPECT_EQ(run.w.settings->lblGM->text(), QStringLiteral("1"));
  // The result: the L2 norm through the identity gamma curve.
  TTonwiseList want = TonwisePresetSteps(6, nullptr);
  want.push_back(MakeTonwise(TTonwiseKind::Gamma, TBitmap32(), 1, 100, 0, 0));
  EXPECT_TRUE(SamePixels(run.w.settings->ResultImage(), Replayed(want, run.src)));
  EXPECT_FALSE(run.w.full.IFullView->Bitmap().Empty());
  EXPECT_FALSE(run.w.settings->ImHist->Bitmap().Empty());
  run.w.settings->btOK->click();
  EXPECT_FALSE(run.w.full.isVisible());
  EXPECT_EQ(l.size(), 7u);
}

TEST(TonwiseSettings, SlidersStoreTheirArguments) {
  TSettingsRun run(6, Gradient(300, 200));
  TFrmSettings &s = *run.w.settings;
  TTonwiseList &l = run.w.form.Preset(6).tonwise();
  s.scrSharpness->setValue(30);
  EXPECT_EQ(l[1]->arg1(), 60);
  EXPECT_EQ(s.lblSH->text(), QStringLiteral("30"));
  s.scrGamma->setValue(500);
  EXPECT_EQ(l[5]->arg1(), 0);
  s.scrContrast->setValue(-20);
  EXPECT_EQ(l[3]->arg1(), -20);
  s.btOK->click();
  // Reopened (the chooser hands the picture again), the slider shows 30;
  // gamma 0 is skipped by the replay.
  s.ResultImage() = run.src;
  run.w.full.show();
  s.WaitForReplays();
  EXPECT_EQ(s.scrSharpness->value(), 30);
  EXPECT_EQ(s.scrGamma->value(), 500);
  TTonwiseList want = TonwisePresetSteps(6, nullptr);
  want.push_back(MakeTonwise(TTonwiseKind::UnSharpen, TBitmap32(), 1, 60, 0, 0));
  want.push_back(MakeTonwise(TTonwiseKind::Contrast, TBitmap32(), 1, -20, 0, 0));
  EXPECT_TRUE(SamePixels(s.ResultImage(), Replayed(want, run.src)));
  run.w.full.close();
}

TEST(TonwiseSettings, CloseAndResetRestore) {
  TSettingsRun run(6, Gradient(300, 200));
  TFrmSettings &s = *run.w.settings;
  TTonwiseList &l = run.w.form.Preset(6).tonwise();
  s.scrBrightness->setValue(40);
  s.scrTemp->setValue(-30);
  EXPECT_EQ(l[2]->arg1(), 40);
  s.btReset->click();
  EXPECT_EQ(l[2]->arg1(), 0);
  EXPECT_EQ(s.scrBrightness->value(), 0);
  EXPECT_EQ(s.lblBR->text(), QStringLiteral("0"));
  s.scrBrightness->setValue(25);
  s.cbNoiseType->setCurrentIndex(3);
  EXPECT_EQ(l[4]->mode(), 3);
  run.w.full.close();  // the close box: back to the values found at opening
  EXPECT_EQ(l[2]->arg1(), 0);
  EXPECT_EQ(l[6]->arg1(), 0);
  EXPECT_EQ(l[4]->mode(), 2);
  EXPECT_TRUE(run.w.full.IFullView->Bitmap().Empty());
}

TEST(TonwiseSettings, SharpnessOffForColourPresets) {
  for (int preset : {4, 7}) {
    TSettingsRun run(preset, Gradient(200, 100));
    EXPECT_FALSE(run.w.settings->scrSharpness->isEnabled()) << preset;
    EXPECT_FALSE(run.w.settings->lblSH->isEnabled());
    run.w.full.close();
    EXPECT_TRUE(run.w.settings->scrSharpness->isEnabled());
  }
}

TEST(TonwiseSettings, QuickSliderMovesEndWithTheLastValue) {
  TSettingsRun run(6, Gradient(800, 600));
  TFrmSettings &s = *run.w.settings;
  s.scrAllMouseDown();
  EXPECT_TRUE(s.UsingReducedInput());
  for (int i = 1; i <= 50; ++i) s.scrBrightness->setValue(i * 3 - 60);
  s.scrAllMouseUp();
  s.WaitForReplays();
  EXPECT_FALSE(s.UsingReducedInput());
  TTonwiseList want = TonwisePresetSteps(6, nullptr);
  want.push_back(MakeTonwise(TTonwiseKind::Brightness, TBitmap32(), 1, 90, 0, 0));
  want.push_back(MakeTonwise(TTonwiseKind::Gamma, TBitmap32(), 1, 100, 0, 0));
  EXPECT_TRUE(SamePixels(s.ResultImage(), Replayed(want, run.src)));
  run.w.full.close();
}

TEST(TonwiseSettings, DockingWidths) {
  TSettingsRun run(6, Gradient(300, 200));
  TfrmFullImage &f = run.w.full;
  const int docked = f.width();
  EXPECT_EQ(f.inWidth, docked);
  run.w.settings->setFloating(true);
  QApplication::processEvents();
  EXPECT_FALSE(f.isDocked);
  EXPECT_EQ(f.width(), std::max(docked - 260, f.minimumWidth()));
  run.w.settings->setFloating(false);
  QApplication::processEvents();
  EXPECT_TRUE(f.isDocked);
  EXPECT_EQ(f.width(), docked);
  f.close();
}

TEST(TonwiseChooser, DoubleClickEditsThePreset) {
  TWindows w;
  const TBitmap32 src = Gradient(2400, 1800);
  TBitmap32 dst;
  QSize edited;
  EXPECT_TRUE(RunChooser(w.form, src, dst, [&](TFormTonwise &f) {
    f.ImageAllClick(6);
    WithModal(
        w.full, [&] { f.ImageAllDblClick(6); },
        [&] {
          w.settings->WaitForReplays();
          edited = QSize(w.settings->ResultImage().Width(), w.settings->ResultImage().Height());
          w.settings->scrBrightness->setValue(30);
          w.settings->btOK->click();
        });
    f.findChild<QPushButton *>("btOK")->click();
  }));
  EXPECT_EQ(edited, QSize(1600, 1200));
  TTonwiseList want = TonwisePresetSteps(6, nullptr);
  want.push_back(MakeTonwise(TTonwiseKind::Brightness, TBitmap32(), 1, 30, 0, 0));
  want.push_back(MakeTonwise(TTonwiseKind::Gamma, TBitmap32(), 1, 100, 0, 0));
  EXPECT_TRUE(SamePixels(dst, Replayed(want, src)));
}

namespace {

// The result fitted as the four-channel scaler fits it.
TBitmap32 PlainFit(const TBitmap32 &result, QSize size, EScaler row) {
  TBitmap32 fitted(size.width(), size.height());
  TZelPictureBase s, d;
  Bitmap32ToPicture(result, s);
  Bitmap32ToPicture(fitted, d);
  TZelScaler scaler(s, d, row, 1, GlobalMP());
  scaler.scale();
  return fitted;
}

// The histogram picture as first written: a plain count, the lines drawn
// on an ARGB32 view of the picture, the Lanczos scale.
TBitmap32 PlainHistogramPicture(const TBitmap32 &picture, QSize size) {
  int64_t counts[3][256] = {};
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      const TColor32 p = picture.Pixel(x, y);
      ++counts[0][p & 255];
      ++counts[1][(p >> 8) & 255];
      ++counts[2][(p >> 16) & 255];
    }
  int64_t peak = 0;
  for (auto &h : counts) {
    for (int i = 1; i <= 254; ++i) h[i] = (h[i - 1] + h[i + 1]) / 2;
    peak = std::max(peak, *std::max_element(h, h + 256));
  }
  const int hh = size.height();
  int values[3][256] = {};
  if (peak > 0)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i)
        values[c][i] = int((long double)(hh) / (long double)(peak) * (long double)(counts[c][i]));
  TBitmap32 drawn(256, hh + 1);
  drawn.Clear(Color32(255, 255, 255));
  {
    QImage image = Bitmap32AsQImage(drawn);
    QPainter painter(&image);
    const QColor colors[3] = {QColor(255, 0, 0), QColor(0, 127, 0), QColor(0, 0, 255)};
    const int channel[3] = {2, 1, 0};
    for (int c = 0; c < 3; ++c) {
      painter.setPen(colors[c]);
      const int *v = values[channel[c]];
      for (int i = 0; i < 255; ++i) painter.drawLine(i, hh - v[i], i + 1, hh - v[i + 1]);
    }
  }
  return PlainFit(drawn, size, SCALER_ZEL_LANCZOS);
}

}  // namespace

TEST(BWSettings, HistogramPictureMatchesThePlainDrawing) {
  std::vector<TBitmap32> pictures = {RandomPicture(37, 23, 5), Gradient(300, 200), RandomPicture(1, 1, 6),
                                     RandomPicture(3, 1, 7)};
  // A grey picture with a few levels: tall, steep lines.
  TBitmap32 grey(64, 40);
  for (int y = 0; y < grey.Height(); ++y)
    for (int x = 0; x < grey.Width(); ++x) grey.SetPixel(x, y, 0xFF000000u | uint32_t(x % 4 * 60) * 0x010101u);
  pictures.push_back(grey);
  for (const TBitmap32 &p : pictures)
    for (const QSize size : {QSize(218, 500), QSize(120, 60), QSize(256, 110)})
      EXPECT_TRUE(SamePixels(TonwiseHistogramPicture(p, size), PlainHistogramPicture(p, size)))
          << p.Width() << "x" << p.Height() << " into " << size.width() << "x" << size.height();
}

TEST(TonwiseChooser, EveryPresetReplaysLikeTheReference) {
  // The fast replay (merged tables, counts from the last pass, reused
  // pictures) against the reference replay, for every preset as the chooser
  // runs it and with the steps the settings add, sliders moved or not.
  const TTonwiseStretch stretch{10, 240, 3, 12};
  struct Extra {
    TTonwiseKind kind;
    int mode, a1, a2, a3;
  };
  const std::vector<std::vector<Extra>> extras = {
      {},
      {{TTonwiseKind::UnSharpen, 1, 0, 0, 0}, {TTonwiseKind::Brightness, 1, 0, 0, 0},
       {TTonwiseKind::Contrast, 1, 0, 0, 0}, {TTonwiseKind::Noise, 2, 0, 7, 1},
       {TTonwiseKind::Gamma, 1, 100, 0, 0}, {TTonwiseKind::ColorTemp, 1, 0, 0, 0}},
      {{TTonwiseKind::UnSharpen, 1, 0, 0, 0}, {TTonwiseKind::Brightness, 1, 15, 0, 0},
       {TTonwiseKind::Contrast, 1, -20, 0, 0}, {TTonwiseKind::Noise, 2, 0, 7, 1},
       {TTonwiseKind::Gamma, 1, 70, 0, 0}, {TTonwiseKind::ColorTemp, 1, 5, 0, 0}},
  };
  const auto pictures = std::make_shared<TTonwisePictures>();
  for (const auto &[w, h] : {std::pair{37, 23}, std::pair{1, 1}, std::pair{1, 7}, std::pair{6, 1},
                             std::pair{2, 3}})
    for (int index = 0; index < TFormTonwise::kPresetCount; ++index)
      for (size_t e = 0; e < extras.size(); ++e) {
        const TBitmap32 src = RandomPicture(w, h, uint32_t(index * 10 + w));
        TTonwiseList fast = TonwisePresetSteps(index, &stretch), reference = TonwisePresetSteps(index, &stretch);
        for (const Extra &x : extras[e]) {
          fast.push_back(MakeTonwise(x.kind, TBitmap32(), x.mode, x.a1, x.a2, x.a3));
          reference.push_back(MakeTonwise(x.kind, TBitmap32(), x.mode, x.a1, x.a2, x.a3));
        }
        TBitmap32 a, b;
        TTonwiseRandom r1, r2;
        int64_t counts[3][256];
        ASSERT_TRUE(ReplayTonwise(fast, src, a, r1, nullptr, false, pictures.get(), &counts));
        ASSERT_TRUE(ReplayTonwise(reference, src, b, r2, nullptr, true));
        EXPECT_TRUE(SamePixels(a, b)) << "preset " << index << " extras " << e << " " << w << "x" << h;
        int64_t plain[3][256] = {};
        TonwiseCountChannels(b, plain);
        EXPECT_TRUE(std::equal(&counts[0][0], &counts[0][0] + 3 * 256, &plain[0][0]))
            << "preset " << index << " extras " << e << " " << w << "x" << h;
        pictures->Give(std::move(a));
      }
}

TEST(TonwiseChooser, PreviewsOfOneFrameAreDrawnTogether) {
  // A preview is taken (and its cell answers clicks) as soon as it is in;
  // its cell is drawn with the others once all nine are in (or a frame
  // later), and a cell left waiting when the window closes is drawn then.
  TWindows w;
  const TBitmap32 src = Gradient(1200, 800);
  TBitmap32 dst;
  int waitingAtArrival = 0, arrivals = 0;
  QObject::connect(&w.form, &TFormTonwise::PreviewReady, &w.form, [&](int i) {
    ++arrivals;
    if (w.form.Preview(i)->Updating()) ++waitingAtArrival;
    EXPECT_TRUE(w.form.PresetReady(i));
  });
  EXPECT_TRUE(RunChooser(w.form, src, dst, [](TFormTonwise &f) {
    for (int i = 0; i < TFormTonwise::kPresetCount; ++i) EXPECT_FALSE(f.Preview(i)->Updating()) << i;
    f.ImageAllClick(3);
    f.findChild<QPushButton *>("btOK")->click();
  }));
  EXPECT_EQ(arrivals, TFormTonwise::kPresetCount);
  EXPECT_EQ(waitingAtArrival, TFormTonwise::kPresetCount);
  for (int i = 0; i < TFormTonwise::kPresetCount; ++i) EXPECT_FALSE(w.form.Preview(i)->Updating()) << i;
  // Closed on the first preview: nothing is left waiting.
  TBitmap32 none;
  auto first = std::make_shared<QMetaObject::Connection>();
  *first = QObject::connect(&w.form, &TFormTonwise::PreviewReady, &w.form, [&w, first](int) {
    QObject::disconnect(*first);
    w.form.close();
  });
  EXPECT_FALSE(w.form.Execute(&src, &none, kCaption, 0x808080));
  for (int i = 0; i < TFormTonwise::kPresetCount; ++i) EXPECT_FALSE(w.form.Preview(i)->Updating()) << i;
}

TEST(TonwiseSettings, FullViewShowsTheResultFittedToIt) {
  // Grey results (the norm, whose replay hands its grey bytes on; a channel
  // mix, found grey by the fit) and colour ones (false colour; the norm
  // warmed by the temperature slider), fitted again after each change and
  // after a new fit alone: the view shows the plain fit of the result (a
  // moved slider fits with the fast box, the rest with Lanczos).
  for (int preset : {6, 0, 7}) {
    TSettingsRun run(preset, Gradient(403, 301));
    TFrmSettings &s = *run.w.settings;
    const auto check = [&](EScaler row, const char *when) {
      s.WaitForReplays();
      const QSize size = TonwiseFitSize(run.w.full.IFullView->size(), s.AspectRatio());
      ASSERT_FALSE(size.isEmpty());
      EXPECT_TRUE(SamePixels(run.w.full.IFullView->Bitmap(), PlainFit(s.ResultImage(), size, row)))
          << "preset " << preset << " " << when;
    };
    check(SCALER_ZEL_LANCZOS, "opened");
    s.scrBrightness->setValue(-25);
    check(SCALER_ZEL_FASTBOX, "darker");
    s.scrTemp->setValue(40);
    check(SCALER_ZEL_FASTBOX, "warmer");
    s.scrTemp->setValue(0);
    s.scrContrast->setValue(30);
    check(SCALER_ZEL_FASTBOX, "more contrast");
    s.EnhanceImageResize(SCALER_ZEL_LANCZOS);
    check(SCALER_ZEL_LANCZOS, "fitted again");
    s.scrAllMouseUp();
    check(SCALER_ZEL_LANCZOS, "released");
    run.w.full.close();
  }
}
