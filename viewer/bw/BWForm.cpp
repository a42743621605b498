/*
 * Shows one picture through nine black-and-white presets in a modal grid and writes the selected
 * one, at full size, to the caller's bitmap. Execute starts a background thread that shrinks the
 * picture, replays the presets on the small copy in the worker pool and hands the results to the
 * GUI thread through a locked list and a queued call. A click moves the selection; a double click
 * lets the settings window edit a preset's steps in place. Closing goes through done, which joins
 * the thread before the full-size replay runs and the caller's pointers are dropped. A generation
 * number keeps results of an earlier run out of a later one.
 */
#include "BWForm.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "BWFullImageForm.h"
#include "BWSettingsForm.h"
#include "C_Image32.h"
#include "ProcessThreads.h"
#include "TonwisePreviewSource.h"
#include "U_AllResamplers.h"
#include "U_UnicodeUtils.h"
#include "U_ZelPictureBase.h"

namespace {

using ld = long double;

struct TPresetCell {
  const char *name;
  const char *hint;
};
// Row by row from the top left, so entry i sits at row i / 3, column i % 3. The index is the same
// one TonwisePresetSteps switches on: reordering one without the other would put the wrong tooltip
// on a preset.
constexpr TPresetCell kCells[TFormTonwise::kPresetCount] = {
    {"ImageNW", "Orange filter"}, {"ImageN", "Green filter"}, {"ImageNE", "Chartreuse filter"},
    {"ImageW", "Cold filter"},    {"ImageC", "Source image"}, {"ImageE", "Warm filter"},
    {"ImageSW", "L2 filter"},     {"ImageS", "False color"},  {"ImageSE", "L2 filter + Contrast stretching"},
};

// Red sits in bits 16 to 23 and the alpha byte is dropped: 0xFF639AFF becomes (99, 154, 255).
QColor FromColor32(TColor32 c) {
  return QColor((c >> 16) & 255, (c >> 8) & 255, c & 255);
}

void FillClipped(TBitmap32 &b, int left, int top, int right, int bottom, TColor32 color) {
  // Inclusive corners, clipped to the picture.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, b.Width() - 1);
  bottom = std::min(bottom, b.Height() - 1);
  // A reversed row range merely skips the loop below, but a reversed column range would give
  // std::fill an end before its start.
  if (left > right) return;
  for (int y = top; y <= bottom; ++y) std::fill(b.ScanLine(y) + left, b.ScanLine(y) + right + 1, color);
}

}  // namespace

QColor TonwiseTextColor(const QColor &background) {
  // Black or white, whichever stands out more (by the contrast of their
  // relative luminances).
  auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  // The weights add up to 1, so y runs from 0 (black) to 1 (white).
  const double y = 0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF()) +
                   0.0722 * linear(background.blueF());
  // The left side is the contrast against black, the right side against white; they meet at y of
  // about 0.18. Mid grey (128) has y of about 0.216, which gives 5.3 against 3.9, so its text is
  // black.
  return (y + 0.05) / 0.05 >= 1.05 / (y + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
}

void TonwiseSetBackground(QWidget *w, const QColor &color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, color);
  // The texts on it follow the ground, not the program's look: the dark
  // look's white text would vanish on the light panels.
  const QColor text = TonwiseTextColor(color);
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
    p.setColor(g, QPalette::WindowText, text);
  // Disabled text is halfway between text and ground, so it looks faded on either: white on black
  // gives 127 for each channel.
  p.setColor(QPalette::Disabled, QPalette::WindowText,
             QColor((text.red() + color.red()) / 2, (text.green() + color.green()) / 2,
                    (text.blue() + color.blue()) / 2));
  w->setPalette(p);
  // A child widget does not paint its Window colour by itself; without this the palette change
  // would not show as a background.
  w->setAutoFillBackground(true);
}

// The long side is fixed at 500 and the other follows the aspect ratio: 1000 x 500 gives 500 x
// 250, and 500 x 1000 gives 250 x 500. At 10000 x 10 the short side comes to 0.5, is cut to 0 and
// then raised to 1.
QSize TonwisePreviewSize(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const ld a = ld(width) / ld(height);
  if (a >= 1) return {500, std::max(1, int(ld(500) / a))};
  return {std::max(1, int(a * 500)), 500};
}

// Landscape pictures try the screen's width first and fall back to its height when the result
// would be too tall. On a 1920 x 1080 screen a 2:1 picture gives h = 1820 / 2 = 910, below 980, so
// the window is 1770 x 910; a square one gives 1820, too tall, and ends at 930 x 980.
QSize TonwiseFormSize(int width, int height, QSize screen) {
  if (width <= 0 || height <= 0) return {};
  const ld a = ld(width) / ld(height);
  const int sw = screen.width(), sh = screen.height();
  int w = 0, h = 0;
  if (a >= 1) {
    h = int(ld(sw - 100) / a);
    if (h < sh - 100) {
      w = sw - 150;
    } else {
      w = int(a * ld(sh - 100)) - 50;
      h = sh - 100;
    }
  } else {
    w = int(a * ld(sh - 100)) - 50;
    h = sh - 100;
  }
  // A tiny screen or an extreme aspect ratio can bring a side to zero or below; the window still
  // gets at least one pixel.
  return {std::max(w, 1), std::max(h, 1)};
}

// Shrinks a picture only when it is both taller than 1200 and wider than 1600, so an 8000 x 1000
// panorama keeps its size. 4000 x 2000 becomes 1600 x 800; 2000 x 4000 becomes 600 x 1200; a
// square takes the second branch and becomes 1200 x 1200.
QSize TonwiseSettingsSize(int width, int height) {
  if (height <= 1200 || width <= 1600) return {width, height};
  if (height < width) return {1600, std::max(1, int(ld(height) / ld(width) * 1600))};
  return {std::max(1, int(ld(width) / ld(height) * 1200)), 1200};
}

// Builds a new list on each call, so the pool's tasks and the GUI thread can hold the same preset
// without sharing steps. An index outside 0 to 8 gives an empty list.
TTonwiseList TonwisePresetSteps(int index, const TTonwiseStretch *stretch) {
  TTonwiseList l;
  const TBitmap32 none;
  const auto add = [&](TTonwiseKind kind, int mode, int a1, int a2, int a3) {
    l.push_back(MakeTonwise(kind, none, mode, a1, a2, a3));
  };
  switch (index) {
    case 0:
      // The mixer's three shares add up to 100 in each of the presets that use it.
      add(TTonwiseKind::ChannelMixer, 3, 66, 34, 0);
      break;
    case 1:
      add(TTonwiseKind::ChannelMixer, 3, 0, 100, 0);
      break;
    case 2:
      add(TTonwiseKind::ChannelMixer, 3, 34, 66, 0);
      break;
    case 3:
      add(TTonwiseKind::L2Norm, 0, 0, 0, 0);
      add(TTonwiseKind::ColorTemp, 1, -6, 0, 0);
      break;
    case 4:
      add(TTonwiseKind::Void, 0, 0, 0, 0);
      break;
    case 5:
      add(TTonwiseKind::L2Norm, 0, 0, 0, 0);
      add(TTonwiseKind::ColorTemp, 1, 12, 0, 0);
      break;
    case 6:
      add(TTonwiseKind::L2Norm, 0, 0, 0, 0);
      break;
    case 7:
      add(TTonwiseKind::FalseColor, 0, 0, 0, 0);
      break;
    case 8:
      add(TTonwiseKind::L2Norm, 0, 0, 0, 0);
      // BuildPresets passes null here because the stretch is not known yet; PresetArrived rebuilds
      // the list once it is. Brightness goes before contrast, the same order that
      // TFrmSettings::loadSteps enforces.
      if (stretch) {
        add(TTonwiseKind::Brightness, 1, stretch->arg1, 0, 0);
        add(TTonwiseKind::Contrast, 1, stretch->arg2, 0, 0);
      }
      break;
    default:
      break;
  }
  return l;
}

void DrawFrame(TBitmap32 &picture, TColor32 frame, TColor32 buffer) {
  const int w = picture.Width(), h = picture.Height();
  if (w == 0 || h == 0) return;
  // The band first, then the frame over its outer row: 7 pixels of band show
  // at the top and left, 6 at the bottom and right.
  FillClipped(picture, 7, 7, w - 7, 14, buffer);
  FillClipped(picture, 7, h - 14, w - 7, h - 7, buffer);
  FillClipped(picture, 7, 7, 14, h - 7, buffer);
  FillClipped(picture, w - 14, 7, w - 7, h - 7, buffer);
  // At a height of 375 the lower band was filled in rows 361 to 368 and the frame then takes 367
  // to 374, so rows 361 to 366 keep the band colour. Drawn in the other order, the band would cut
  // into the frame.
  FillClipped(picture, 0, 0, w - 1, 7, frame);
  FillClipped(picture, 0, h - 8, w - 1, h - 1, frame);
  FillClipped(picture, 0, 0, 7, h - 1, frame);
  FillClipped(picture, w - 8, 0, w - 1, h - 1, frame);
}

// ---------------------------------------------------------------- form

TFormTonwise::TFormTonwise(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormTonwise"));
  setModal(true);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  GridPanel = new QWidget(this);
  GridPanel->setObjectName(QStringLiteral("GridPanel"));
  auto *grid = new QGridLayout(GridPanel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  // The index is captured by value in both click handlers, so each cell keeps its own number after
  // the loop ends.
  for (int i = 0; i < kPresetCount; ++i) {
    auto *image = new TImage32(GridPanel);
    image->setObjectName(QString::fromLatin1(kCells[i].name));
    image->setToolTip(QString::fromLatin1(kCells[i].hint));
    image->SetScaleMode(smResize);
    grid->addWidget(image, i / 3, i % 3);
    grid->setRowStretch(i / 3, 1);
    grid->setColumnStretch(i % 3, 1);
    connect(image, &TImage32::ImageClicked, this, [this, i](QPointF, Qt::MouseButton button) {
      if (button == Qt::LeftButton) ImageAllClick(i);
    });
    connect(image, &TImage32::ImageDoubleClicked, this, [this, i](QPointF) { ImageAllDblClick(i); });
    FImages[size_t(i)] = image;
    // The preset only points at the widget; GridPanel, as its parent, deletes it.
    FBW[size_t(i)].setImage(image);
  }
  outer->addWidget(GridPanel, 1);
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setFixedHeight(20);
  StatusBar->setSizeGripEnabled(false);
  outer->addWidget(StatusBar);
  ButtonBar = new QWidget(this);
  ButtonBar->setObjectName(QStringLiteral("ButtonBar"));
  ButtonBar->setFixedHeight(35);
  auto *buttons = new QHBoxLayout(ButtonBar);
  buttons->setContentsMargins(6, 4, 6, 4);
  buttons->addStretch(1);
  btOK = new QPushButton(QStringLiteral("OK"), ButtonBar);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btOK->setAutoDefault(true);
  buttons->addWidget(btOK);
  outer->addWidget(ButtonBar);
  // isOK has to be set before accept, because accept runs done and FormClose, which decides by
  // isOK whether a result is written.
  connect(btOK, &QPushButton::clicked, this, [this] {
    isOK = true;
    accept();
  });
  FPaintTimer = new QTimer(this);
  FPaintTimer->setSingleShot(true);
  FPaintTimer->setInterval(kPaintFrameMs);
  connect(FPaintTimer, &QTimer::timeout, this, &TFormTonwise::FlushPaints);
  // Holds until the window is shown; FormShow then sizes it from the picture and the screen.
  resize(721, 723);
}

// Destroying a std::thread that is still joinable ends the program, and the thread uses this
// object's members, so it is joined before they go.
TFormTonwise::~TFormTonwise() {
  StopWorker();
}

void TFormTonwise::SetSettingsWindows(TfrmFullImage *fullImage, TFrmSettings *settings) {
  FFullImage = fullImage;
  FSettings = settings;
}

// The static empty picture gives the returned reference something to refer to while no Execute is
// running.
const TBitmap32 &TFormTonwise::sourceImage() const {
  static const TBitmap32 none;
  return FSourceImage ? *FSourceImage : none;
}

// The index is not checked: callers must pass 0 to kPresetCount - 1.
TImage32 *TFormTonwise::Preview(int index) const {
  return FImages[size_t(index)];
}

int TFormTonwise::ReadyCount() const {
  return int(std::count(FReady.begin(), FReady.end(), true));
}

// The grid, the status bar and the cells take the caller's colour, while the button bar keeps
// BufferColor. The settings window gets both, so the two windows match.
void TFormTonwise::SetColors(const QColor &color) {
  TonwiseSetBackground(this, color);
  TonwiseSetBackground(GridPanel, color);
  TonwiseSetBackground(StatusBar, color);
  for (TImage32 *image : FImages) image->SetColor(color);
  TonwiseSetBackground(ButtonBar, FromColor32(BufferColor));
  if (FSettings) FSettings->SetColors(color, FromColor32(BufferColor));
}

bool TFormTonwise::Execute(const TBitmap32 *Src, TBitmap32 *Dst, const QString &inCaption, int inColor) {
  // Nothing to convert: no window, nothing written.
  if (!Src || !Dst || Src->Empty()) return false;
  // Assigning to a joinable std::thread would end the program, so an earlier thread is joined
  // first. This also sets FCancel, which is why it is cleared again before the new thread starts.
  StopWorker();
  // The previews start computing first and the window gets ready meanwhile:
  // what the thread hands over is taken only once the window's loop runs.
  ++FGeneration;
  FCancel = false;
  // The thread gets the picture, the size and the generation as arguments, so it does not depend
  // on the members filled in below while it is already running.
  FWorker = std::thread(&TFormTonwise::Work, this, Src, TonwisePreviewSize(Src->Width(), Src->Height()),
                        FGeneration);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  isOK = false;
  setWindowTitle(inCaption);
  QPalette tips = QToolTip::palette();
  tips.setColor(QPalette::ToolTipBase, FromColor32(BufferColor));
  tips.setColor(QPalette::ToolTipText, TonwiseTextColor(FromColor32(BufferColor)));
  QToolTip::setPalette(tips);
  // The lowest byte is red: 0x000080FF means red 255, green 128, blue 0. A negative value stands
  // for black.
  const QColor color =
      inColor < 0 ? QColor(Qt::black) : QColor(inColor & 0xFF, (inColor >> 8) & 0xFF, (inColor >> 16) & 0xFF);
  // Unselected previews get a frame in the window's own colour, so that only the selected one
  // stands out.
  unselectedColor = Color32(uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue()));
  SetColors(color);

  FReady.fill(false);
  FRSBitmap.reset();
  // A non-null FDstBitmap also marks the window as open: PresetArrived takes nothing without it,
  // and FormClose clears it.
  FDstBitmap = Dst;
  FSourceImage = Src;
  FSourceWidth = Src->Width();
  FSourceHeight = Src->Height();
  BuildPresets();
  isChanged = false;
  QApplication::restoreOverrideCursor();
  // Over the window that asked (the viewer): OK gives it back the activation.
  ExecOverActiveWindow(*this);
  FRSBitmap.reset();
  // Both are needed: OK without a click or an edit counts as no choice, and so does a click
  // followed by closing the window.
  return isChanged && isOK;
}

// The replay goes into a picture of its own and is moved over at the end, so Src and Dst may be
// the same. It also works after the window has closed, since FTonwise keeps pointing at the
// selected preset's list.
bool TFormTonwise::compute(const TBitmap32 *Src, TBitmap32 *Dst) {
  if (!Src || !Dst || !FTonwise || FTonwise->empty()) return false;
  TBitmap32 result;
  TTonwiseRandom random;
  ReplayTonwise(*FTonwise, *Src, result, random);
  *Dst = std::move(result);
  return true;
}

void TFormTonwise::BuildPresets() {
  // Ends updates still held open, so that BeginUpdate and EndUpdate stay paired for the cells that
  // are emptied next.
  FlushPaints();
  for (int i = 0; i < kPresetCount; ++i) {
    TImageTonwise &preset = FBW[size_t(i)];
    preset.setImage(FImages[size_t(i)]);
    // The bottom-right preset gets its brightness and contrast when its
    // stretch is known.
    preset.tonwise() = TonwisePresetSteps(i, nullptr);
    // The cell shows nothing until its preview comes; the preview's memory
    // waits on the side for it, already mapped.
    TBitmap32 &shown = preset.image()->Bitmap();
    // An empty cell must not replace the kept picture: if the last run closed before this preview
    // came, the memory kept from the run before is still there to use.
    if (!shown.Empty()) FKeptPreviews[size_t(i)] = std::move(shown);
    shown.Delete();
    preset.image()->Changed();
  }
  // The centre preset starts out selected, but isChanged stays false until the user clicks or
  // edits. The pointer stays valid when a list is replaced, because the list objects live in FBW
  // for the life of the form.
  FTonwise = &FBW[kCentre].tonwise();
}

// Runs on FWorker, in three stages: shrink the picture while counting norms, hand over the small
// source, then replay the presets on it. FCancel is tested between the stages because StopWorker
// blocks the GUI thread until this returns.
void TFormTonwise::Work(const TBitmap32 *Src, QSize previewSize, int generation) {
  NameThisThread("tonwise preview");
  // The caller's picture is read where it is: it stays unchanged while the
  // window is up, and Execute returns only after this thread has ended.
  if (FCancel) return;
  const std::shared_ptr<IZelMP> &pool = GlobalMP();
  TBitmap32 picture = FPictures->Take();
  picture.SetSize(previewSize.width(), previewSize.height());
  // Only the bottom-right preset looks at the full-size picture, and only
  // at the histogram of its L2 norm: the one read of the picture that makes
  // the preview source also counts the norms.
  const TZelRect inset{glowSize, glowSize, picture.Width() - glowSize, picture.Height() - glowSize};
  TTonwiseNormCounts norms{};
  TonwisePreviewSource(*Src, picture, inset, pool.get(), norms, &FCancel);
  // After a cancel the picture may be unfinished, so it is not handed over.
  if (FCancel) return;
  const std::shared_ptr<const TBitmap32> source = FPictures->Share(std::move(picture));
  // Index -1 marks the source. It goes into the list before any preset does, so FRSBitmap is set
  // by the time a cell becomes ready and can be double clicked.
  Hand({generation, -1, source, {}});
  // The nine presets at once, each on its own steps and generator; the
  // bottom-right one derives its stretch from the counts first. The pool
  // hands tasks out in order: the slowest presets (the false colours, then
  // the channel mixes) go first, so that on fewer threads than presets the
  // quick ones fill the time they take.
  static constexpr std::array<int, kPresetCount> kOrder{7, 0, 2, 1, kBottomRight, 3, 5, 6, kCentre};
  // The tasks use this function's locals by reference, so they must all have ended before Work
  // returns. kOrder has to name each preset exactly once: one left out would never become ready,
  // and AllPreviewsReady would not be emitted.
  pool->Process(TMpThreadProc([&](int task, int) {
                  const int index = kOrder[size_t(task)];
                  if (FCancel) return;
                  // The stretch travels with the preview, so that the GUI thread can rebuild the
                  // same steps without counting again. The other presets send a default one, which
                  // TonwisePresetSteps ignores.
                  const TTonwiseStretch stretch =
                      index == kBottomRight ? TonwiseL2StretchFromNorms(*Src, norms, kTonwiseStretchThreshold)
                                            : TTonwiseStretch{};
                  const TTonwiseList steps = TonwisePresetSteps(index, &stretch);
                  TTonwiseRandom random;
                  TBitmap32 out;
                  // A replay that answers false hands nothing over, and its cell stays not ready.
                  if (ReplayTonwise(steps, *source, out, random, &FCancel, false, FPictures.get()))
                    Hand({generation, index, FPictures->Share(std::move(out)), stretch});
                }),
                kPresetCount);
}

void TFormTonwise::Hand(TArrival arrival) {
  // The pictures travel under our own lock; the first of a batch asks the
  // GUI thread to collect them (a queued call may be posted from any
  // thread).
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(FArrivalsLock);
    first = FArrivals.empty();
    FArrivals.push_back(std::move(arrival));
  }
  // One queued call serves a whole batch: previews added before it runs find the list non-empty
  // and post nothing. DrainArrivals empties the list under the same lock, so the next preview
  // posts again and none is left behind.
  if (first) QMetaObject::invokeMethod(this, [this] { DrainArrivals(); }, Qt::QueuedConnection);
}

void TFormTonwise::DrainArrivals() {
  std::vector<TArrival> arrivals;
  {
    std::lock_guard<std::mutex> lock(FArrivalsLock);
    // Swapping keeps the lock short: the pool's tasks can go on handing over while the GUI thread
    // copies and frames these pictures.
    arrivals.swap(FArrivals);
  }
  for (TArrival &a : arrivals)
    if (a.index < 0)
      SourceArrived(a.generation, std::move(a.picture));
    else
      PresetArrived(a.generation, a.index, std::move(a.picture), a.stretch);
}

void TFormTonwise::SourceArrived(int generation, std::shared_ptr<const TBitmap32> source) {
  if (generation == FGeneration) FRSBitmap = std::move(source);
}

void TFormTonwise::PresetArrived(int generation, int index, std::shared_ptr<const TBitmap32> preview,
                                 TTonwiseStretch stretch) {
  // Previews still in a batch when the window closed are not taken.
  if (generation != FGeneration || !FDstBitmap || FReady[size_t(index)]) return;
  // Replaces the L2-only list from BuildPresets with the steps the preview was really made with,
  // so that OK and the settings window use the same stretch. The FReady test above keeps a second
  // arrival from overwriting steps the user has edited.
  if (index == kBottomRight) FBW[kBottomRight].tonwise() = TonwisePresetSteps(kBottomRight, &stretch);
  FReady[size_t(index)] = true;
  // Previews land within a short time of each other: those of one frame
  // are drawn together, once all are in or the frame is over, so that
  // drawing the first ones does not hold up taking the others.
  if (!FPaintPending[size_t(index)]) {
    // This outer BeginUpdate stays open until FlushPaints. The pair inside ShowPreview nests in
    // it, so the cell is not drawn at that point.
    FImages[size_t(index)]->BeginUpdate();
    FPaintPending[size_t(index)] = true;
  }
  ShowPreview(index, *preview);
  emit PreviewReady(index);
  if (ReadyCount() == kPresetCount) {
    FlushPaints();
    emit AllPreviewsReady();
  } else if (!FPaintTimer->isActive()) {
    // The timer is not restarted by later previews, so the first one of a group waits no longer
    // than one interval.
    FPaintTimer->start();
  }
}

// Closes the updates PresetArrived opened. The flags make it harmless to call at any time, with
// nothing pending as well, as BuildPresets and FormClose do.
void TFormTonwise::FlushPaints() {
  FPaintTimer->stop();
  for (int i = 0; i < kPresetCount; ++i)
    if (FPaintPending[size_t(i)]) {
      FPaintPending[size_t(i)] = false;
      FImages[size_t(i)]->EndUpdate();
    }
}

void TFormTonwise::ShowPreview(int index, const TBitmap32 &picture) {
  TImage32 *image = FImages[size_t(index)];
  image->BeginUpdate();
  TBitmap32 &shown = image->Bitmap();
  TBitmap32 &kept = FKeptPreviews[size_t(index)];
  // The kept memory is used only when its size fits the new preview; otherwise it is freed and
  // Assign has to get its own.
  if (shown.Empty() && kept.Width() == picture.Width() && kept.Height() == picture.Height())
    shown = std::move(kept);
  kept.Delete();
  // The cell needs its own copy because Reframe draws into it, while the picture passed in is
  // read-only and may be shared.
  shown.Assign(picture);
  Reframe(index);
  SetPreviewResampler(image);
  image->EndUpdate();
}

// The selected preset is recognised by the address of its list. Redrawing is enough to change the
// selection, because the new frame covers exactly the pixels of the old one.
void TFormTonwise::Reframe(int index) {
  TImage32 *image = FImages[size_t(index)];
  const bool chosen = FTonwise == &FBW[size_t(index)].tonwise();
  DrawFrame(image->Bitmap(), chosen ? selectedColor : unselectedColor, BufferColor);
  image->Changed();
}

void TFormTonwise::SetPreviewResampler(TImage32 *image) {
  image->SetScaleMode(smResize);
  image->SetSmooth(true);
}

void TFormTonwise::ImageAllClick(int index) {
  if (index < 0 || index >= kPresetCount || !FReady[size_t(index)]) return;
  FTonwise = &FBW[size_t(index)].tonwise();
  // Redrawing the ready cells also removes the frame from the former selection. Cells still
  // computing get theirs in ShowPreview.
  for (int i = 0; i < kPresetCount; ++i)
    if (FReady[size_t(i)]) Reframe(i);
  isChanged = true;
}

// Edits one preset: prepares a working picture for the settings, runs the full view modally, then
// replays the preset on the small source to renew its cell. It needs the cell ready, both windows
// set and the preview source present.
void TFormTonwise::ImageAllDblClick(int index) {
  if (index < 0 || index >= kPresetCount || !FReady[size_t(index)] || !FFullImage || !FSettings || !FRSBitmap)
    return;
  TImageTonwise &preset = FBW[size_t(index)];
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FSettings->setLocalTonwise(&preset);
  const TBitmap32 &source = sourceImage();
  const QSize size = TonwiseSettingsSize(source.Width(), source.Height());
  // The settings keep this picture and read it again when the full view opens, so it must be
  // filled before FFullImage->Execute. Asking for it here also uses up a replay result left from
  // an earlier opening, which would otherwise overwrite it later.
  TBitmap32 &result = FSettings->ResultImage();
  result.SetSize(size.width(), size.height());
  if (size == QSize(source.Width(), source.Height())) {
    result.Assign(source);
  } else {
    TZelPictureBase s, d;
    Bitmap32ToPicture(source, s);
    Bitmap32ToPicture(result, d);
    TZelScaler scaler(s, d, SCALER_ZEL_LANCZOS, std::max(1, GlobalMP()->UsableProcessorCount()), GlobalMP());
    scaler.scale();
  }
  // Taken from the source rather than the scaled picture, whose sides were rounded to whole
  // pixels.
  FSettings->setAspectRatio(double(source.Width()) / double(source.Height()));
  QApplication::restoreOverrideCursor();
  FFullImage->Execute();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TBitmap32 out;
  TTonwiseRandom random;
  // The list already holds the outcome: the edited values after OK, or the opening values that
  // TFrmSettings::FormClose has put back.
  ReplayTonwise(preset.tonwise(), *FRSBitmap, out, random);
  ShowPreview(index, out);
  QApplication::restoreOverrideCursor();
  isChanged = true;
}

void TFormTonwise::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFormTonwise::FormShow() {
  QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
  // Without a running Execute there is no picture to size the window by, so it keeps its size.
  if (!s || FSourceWidth <= 0) return;
  const QRect area = s->geometry();
  const QSize size = TonwiseFormSize(FSourceWidth, FSourceHeight, area.size());
  resize(size);
  // Uses the size the window has after the resize, since its minimum size may have changed what
  // was asked for.
  move(area.center() - QPoint(width() / 2, height() / 2));
}

// OK, Escape and the close button all arrive here. FormClose runs before the modal loop ends, so
// Dst is written and the thread has stopped by the time Execute returns.
void TFormTonwise::done(int r) {
  FormClose();
  QDialog::done(r);
}

// The order matters: the flag makes the thread stop early, the join ensures that nothing more is
// added, and then the list can be cleared for good. A DrainArrivals call still queued finds it
// empty. Calling this twice is fine, as a joined thread is no longer joinable.
void TFormTonwise::StopWorker() {
  FCancel = true;
  if (FWorker.joinable()) FWorker.join();
  std::lock_guard<std::mutex> lock(FArrivalsLock);
  FArrivals.clear();
}

void TFormTonwise::FormClose() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  StopWorker();
  FlushPaints();
  // With FDstBitmap already null, a second call writes nothing.
  if (FDstBitmap) {
    if (isOK && isChanged && FTonwise) {
      TBitmap32 result;
      TTonwiseRandom random;
      ReplayTonwise(*FTonwise, sourceImage(), result, random);
      *FDstBitmap = std::move(result);
    } else {
      FDstBitmap->Delete();
    }
  }
  // Cleared after the replay, because sourceImage reads FSourceImage.
  FDstBitmap = nullptr;
  FSourceImage = nullptr;
  // The steps let go of the pictures they hold but stay in the list, so compute can still replay
  // the selected preset.
  for (TImageTonwise &preset : FBW)
    for (auto &step : preset.tonwise()) step->cleanSrc();
  QApplication::restoreOverrideCursor();
}
