/*
 * Edits the steps of one preset while a background thread replays them and shows the result. A
 * control writes its value into its step; replaySettings then sends a copy of the steps with a
 * shared picture to TTonwiseReplayer, which keeps one job waiting at most and delivers results
 * into a locked list. A GUI timer collects that list and updates the view, the histogram and the
 * title. FormShow opens a session and binds the steps to the controls, and FormClose ends it,
 * putting the opening values back unless OK was pressed. While a slider is held, replays use a
 * reduced picture.
 */
#include "BWSettingsForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "BWForm.h"
#include "BWFullImageForm.h"
#include "Bitmap32Image.h"
#include "C_Image32.h"
#include "LocaliseInCode.h"
#include "ProcessThreads.h"
#include "U_ZelPictureBase.h"
#include "Various_utils_Qt.h"
#include "ZelQueryPerformanceCounter.h"

namespace {

using ld = long double;

// The destination must already have its size, since that size sets the scale. With either side
// empty it does nothing.
void ScaleInto(const TBitmap32 &src, TBitmap32 &dst, EScaler kernel) {
  if (src.Empty() || dst.Empty()) return;
  TZelPictureBase s, d;
  Bitmap32ToPicture(src, s);
  Bitmap32ToPicture(dst, d);
  TZelScaler scaler(s, d, kernel, 1, GlobalMP());
  scaler.scale();
}

}  // namespace

// Reserves 260 pixels for the docked panel and 150 for margins. On a 1920 x 1080 screen that
// leaves 1510 x 930: a 1000 x 800 picture fits and gives 1215 x 800; 1600 x 800 at ratio 2 is too
// wide and gives 1465 x 755; a large square is limited by height and gives 1145 x 930.
QSize TonwiseFullViewSize(int W, int H, double a, QSize screen) {
  const int sw = screen.width() - 260 - 150, sh = screen.height() - 150;
  if (W < sw && H < sh) return {W + 260 - 45, H};
  // Written as a negation so that NaN is replaced too, not only zero and negative ratios.
  if (!(a > 0)) a = 1;
  if (a >= 1) {
    const int h = int(ld(sw) / ld(a));
    if (h > sh) return {int(ld(sh) * ld(a)) + 260 - 45, sh};
    return {sw - 45, h};
  }
  return {int(ld(sh) * ld(a)) + 260, sh};
}

// The larger the view, the stronger the reduction of the picture used while a slider is held. A
// 1465 x 755 view has 1106075 pixels and gets 4; both limits belong to the larger factor.
double TonwiseReductionFactor(int64_t area) {
  if (area >= 1500000) return 4.5;
  if (area >= 786432) return 4;
  return 2.5;
}

// 1600 x 1200 at factor 4 gives 400 x 300. A side shorter than the factor is cut to 0 and raised
// to 1.
QSize TonwiseReducedSize(int W, int H, double factor) {
  return {std::max(1, int(ld(W) / ld(factor))), std::max(1, int(ld(H) / ld(factor)))};
}

// Finds the largest size of the given ratio inside the view, trying the full width first. In a
// 1000 x 500 view, ratio 4 gives 1000 x 250; ratio 1 would need a height of 1000, so it is limited
// by height to 500 x 500.
QSize TonwiseFitSize(QSize view, double aspectRatio) {
  if (!(aspectRatio > 0) || view.width() <= 0 || view.height() <= 0) return {};
  int w = view.width(), h = int(ld(w) / ld(aspectRatio));
  if (view.height() < h) {
    w = int(ld(view.height()) * ld(aspectRatio));
    h = view.height();
  }
  return {std::max(w, 1), std::max(h, 1)};
}

TBitmap32 TonwiseHistogramPicture(const TBitmap32 &picture, QSize size) {
  if (size.width() <= 0 || size.height() <= 0) return {};
  int64_t counts[3][256] = {};  // blue, green, red
  TonwiseCountChannels(picture, counts);
  return TonwiseHistogramPicture(counts, size);
}

TBitmap32 TonwiseHistogramPicture(const int64_t (&counts)[3][256], QSize size) {
  TBitmap32Fitter fitter;
  return TonwiseHistogramPicture(counts, size, fitter);
}

// The other overloads end here: they add the counting and a fitter of their own, while the
// replayer passes one it keeps. Smooths the three histograms, scales them to a common peak, draws
// them 256 pixels wide and fits the drawing to the asked size.
TBitmap32 TonwiseHistogramPicture(const int64_t (&rawCounts)[3][256], QSize size, TBitmap32Fitter &fitter) {
  if (size.width() <= 0 || size.height() <= 0) return {};
  int64_t counts[3][256];
  // The smoothing works in place, so it needs a copy of the caller's counts.
  std::copy(&rawCounts[0][0], &rawCounts[0][0] + 3 * 256, &counts[0][0]);
  int64_t peak = 0;
  for (auto &h : counts) {
    // The left neighbour has already been smoothed, so a peak trails off to the right: a lone 100
    // in bin 10 leaves 50 in bin 9, 25 in bin 10 and 12 in bin 11. Bins 0 and 255 keep their
    // counts, as each lacks a neighbour.
    for (int i = 1; i <= 254; ++i) h[i] = (h[i - 1] + h[i + 1]) / 2;
    peak = std::max(peak, *std::max_element(h, h + 256));
  }
  const int hh = size.height();
  // Heights run from 0 to hh against the peak of all three channels, so the curves can be
  // compared. With hh = 100 and a peak of 400, a count of 100 gives 25.
  int values[3][256] = {};
  // An empty or one-pixel result can leave every smoothed bin at 0: flat.
  if (peak > 0)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) values[c][i] = int(ld(hh) / ld(peak) * ld(counts[c][i]));
  TBitmap32 drawn;
  // One row more than hh, because a value of 0 is drawn at row hh and the peak at row 0.
  drawn.SetSizeForOverwrite(256, hh + 1);
  drawn.Clear(Color32(255, 255, 255));
  {
    // Opaque lines on an opaque picture: the painter writes the same bytes
    // to an RGB32 view as to an ARGB32 one, without converting each span.
    QImage image(reinterpret_cast<uchar *>(drawn.Bits()), drawn.Width(), drawn.Height(),
                 qsizetype(drawn.Stride()), QImage::Format_RGB32);
    // The image is a view of drawn's own memory. The inner block ends the painter and the image
    // before the fit below reads those pixels.
    QPainter painter(&image);
    const QColor colors[3] = {QColor(255, 0, 0), QColor(0, 127, 0), QColor(0, 0, 255)};
    // The curves are drawn red, green, blue, while the counts are stored blue, green, red. Where
    // curves cross, the later colour covers the earlier one.
    const int channel[3] = {2, 1, 0};
    for (int c = 0; c < 3; ++c) {
      painter.setPen(colors[c]);
      const int *v = values[channel[c]];
      for (int i = 0; i < 255; ++i) painter.drawLine(i, hh - v[i], i + 1, hh - v[i + 1]);
    }
  }
  // The opaque drawing is written straight into every pixel of the copy.
  TBitmap32 scaled;
  scaled.SetSizeForOverwrite(size.width(), size.height());
  fitter.Fit(drawn, scaled, SCALER_ZEL_LANCZOS);
  return scaled;
}

// ---------------------------------------------------------------- replayer

TTonwiseReplayer::TTonwiseReplayer(TDeliver deliver) : FDeliver(std::move(deliver)) {
  // Started in the constructor's body, when the members that Loop uses have all been constructed.
  FThread = std::thread(&TTonwiseReplayer::Loop, this);
}

// Drops a waiting job but lets a running one finish, since join waits for it. FStop is set under
// the mutex so that the thread cannot miss it between testing its condition and going to sleep.
TTonwiseReplayer::~TTonwiseReplayer() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
    FPending.reset();
  }
  FWake.notify_all();
  FThread.join();
}

// Holds one waiting job at most, and a newer one replaces it. During a fast slider drag the values
// in between are skipped and the latest is computed next.
void TTonwiseReplayer::Request(TTonwiseReplayJob job) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // A job without input asks only for a new fit of the last result. Merged into a waiting
    // replay, it passes on its view, kernel and id; the steps, input and caption of that replay
    // stay.
    if (!job.input && FPending && FPending->input) {
      // A new fit must not drop the replay still waiting: that replay fits
      // to the newest view instead.
      FPending->view = job.view;
      FPending->kernel = job.kernel;
      FPending->id = job.id;
    } else {
      FPending = std::move(job);
    }
  }
  FWake.notify_all();
}

// Discards the waiting job and returns once the running one has ended. Its result may already have
// been delivered by then, so a caller that no longer wants it must clear it, as FormClose does.
void TTonwiseReplayer::WaitIdle() {
  std::unique_lock<std::mutex> lock(FMutex);
  FPending.reset();
  FIdle.wait(lock, [this] { return !FRunning; });
}

// Unlike WaitIdle, lets the waiting job run as well. Loop delivers before it clears FRunning, so
// the results have been delivered when this returns.
void TTonwiseReplayer::WaitDone() {
  std::unique_lock<std::mutex> lock(FMutex);
  FIdle.wait(lock, [this] { return !FRunning && !FPending; });
}

bool TTonwiseReplayer::Busy() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRunning || FPending;
}

int TTonwiseReplayer::Runs() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRuns;
}

// Takes one job at a time and holds the lock except while computing and delivering, so Request
// does not block the GUI thread during a replay.
void TTonwiseReplayer::Loop() {
  NameThisThread("tonwise replay");
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    FWake.wait(lock, [this] { return FStop || FPending; });
    if (FStop) return;
    TTonwiseReplayJob job = std::move(*FPending);
    FPending.reset();
    // Set in the same locked stretch that empties FPending, so Busy cannot see a moment with
    // neither while a job is in hand.
    FRunning = true;
    lock.unlock();
    TTonwiseReplayResult result;
    // An exception leaving a thread's function would end the program. Here it costs one result:
    // the empty one is not delivered, and the loop goes on to the next job.
    try {
      result = Process(job);
    } catch (...) {
      result = {};
    }
    if (result.result) FDeliver(std::move(result));
    lock.lock();
    ++FRuns;
    FRunning = false;
    FIdle.notify_all();
  }
}

// Replays the steps when the job has an input, then fits the newest result to the view. A job
// without input skips the first part and fits FLast again, which makes resizing the window cheap.
TTonwiseReplayResult TTonwiseReplayer::Process(TTonwiseReplayJob &job) {
  TZelQueryPerformanceCounter watch;
  watch.Start();
  TTonwiseReplayResult r;
  r.caption = job.caption;
  r.id = job.id;
  if (job.input) {
    // The last result's buffer comes back for this one once the window has
    // let it go too.
    FLast.reset();
    TBitmap32 out;
    TTonwiseRandom random;
    int64_t counts[3][256];
    // The input's norms serve the replays of the same picture (a living
    // picture is never another one, whatever its address); a new input
    // takes the entry used less recently.
    int entry = FNorms[0].input.lock() == job.input ? 0 : FNorms[1].input.lock() == job.input ? 1 : -1;
    // Two entries are enough for the usual alternation between the full and the reduced picture.
    // With FNormsLast at 0, a third picture takes entry 1, and its norms start afresh.
    if (entry < 0) {
      entry = 1 - FNormsLast;
      FNorms[entry].input = job.input;
      FNorms[entry].norms = TTonwiseInputNorms();
    }
    FNormsLast = entry;
    ReplayTonwise(job.steps, *job.input, out, random, nullptr, false, FResultPictures.get(), &counts,
                  &FLastGrey, &FNorms[entry].norms);
    // Shared rather than copied: the window keeps the same picture as its latest result, while
    // FLast serves later fits.
    FLast = FResultPictures->Share(std::move(out));
    r.histogram =
        std::make_shared<const TBitmap32>(TonwiseHistogramPicture(counts, job.histogram, FHistogramFitter));
    r.inputSize = QSize(job.input->Width(), job.input->Height());
  }
  r.result = FLast;
  // A fit asked for before the first replay has nothing to work on. The result stays null, and
  // Loop does not deliver it.
  if (!FLast) return r;
  const QSize fit = TonwiseFitSize(job.view, job.aspectRatio);
  TBitmap32 fitted = FFitPictures->Take();
  // A straight fit writes every pixel; one that blends needs a clear ground.
  const bool straight =
      FLast->DrawMode == dmOpaque || (FLast->DrawMode == dmTransparent && FLast->MasterAlpha == 255);
  if (straight)
    fitted.SetSizeForOverwrite(fit.width(), fit.height());
  else
    fitted.SetSize(fit.width(), fit.height());
  // A grey result comes with its grey bytes: the fit scales those.
  FFitter.Fit(*FLast, fitted, job.kernel, FLastGrey.empty() ? nullptr : FLastGrey.data(), FLast->Width());
  // Handed out as a writable picture, unlike the result, because Arrived swaps it with the view's
  // bitmap.
  r.fitted = FFitPictures->Lend(std::move(fitted));
  watch.Stop();
  r.seconds = watch.GetChronoResult(5);
  return r;
}

// ---------------------------------------------------------------- dialog

QWidget *TFrmSettings::SliderRow(QWidget *parent, const char *name, const char *hint, QSlider *&slider,
                                 QLineEdit *&box, const char *boxName, int min, int max, int start) {
  auto *row = new QWidget(parent);
  auto *layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *label = new QLabel(QString::fromLatin1(hint), row);
  // Replaces the "scr" of the slider's name: scrGamma gets a label named lbGamma.
  label->setObjectName(QStringLiteral("lb") + QString::fromLatin1(name).mid(3));
  label->setMinimumWidth(72);
  slider = new QSlider(Qt::Horizontal, row);
  slider->setObjectName(QString::fromLatin1(name));
  slider->setToolTip(QString::fromLatin1(hint));
  // The range has to come first: a slider starts at 0 to 99 and would cut a start value such as
  // 500.
  slider->setRange(min, max);
  slider->setValue(start);
  box = new QLineEdit(row);
  box->setObjectName(QString::fromLatin1(boxName));
  box->setReadOnly(true);
  box->setFixedWidth(44);
  layout->addWidget(label);
  layout->addWidget(slider, 1);
  layout->addWidget(box);
  QSlider *s = slider;
  // Connected after the start value is set, so building the row does not count as an edit. The
  // lambda holds a copy of the pointer, not the reference parameter.
  connect(s, &QSlider::valueChanged, this, [this, s] { scrAllChange(s); });
  s->installEventFilter(this);
  return row;
}

TFrmSettings::TFrmSettings(QWidget *parent) : QDockWidget(parent) {
  setObjectName(QStringLiteral("FrmSettings"));
  setWindowTitle(localise_in_code(QStringLiteral("Settings")));
  // No Close command: the dialog ends through OK or the full view's close.
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  FBody = new QWidget(this);
  FBody->setObjectName(QStringLiteral("PanelMain"));
  auto *outer = new QVBoxLayout(FBody);

  FBasics = new QGroupBox(QStringLiteral("Basics"), FBody);
  FBasics->setObjectName(QStringLiteral("gbBasics"));
  auto *basics = new QVBoxLayout(FBasics);
  basics->addWidget(SliderRow(FBasics, "scrContrast", "Contrast", scrContrast, lblCR, "lblCR", -127, 127, 0));
  // The gamma slider runs backwards: the step gets maxGamma minus its value. With a maximum of
  // 500, position 400 means argument 100, shown as 1.
  basics->addWidget(SliderRow(FBasics, "scrGamma", "Gamma", scrGamma, lblGM, "lblGM", 1, 500, 500));
  basics->addWidget(
      SliderRow(FBasics, "scrBrightness", "Brightness", scrBrightness, lblBR, "lblBR", -254, 254, 0));
  basics->addWidget(SliderRow(FBasics, "scrTemp", "Temperature", scrTemp, lblTemp, "lblTemp", -100, 100, 0));
  basics->addWidget(
      SliderRow(FBasics, "scrSharpness", "Sharpness", scrSharpness, lblSH, "lblSH", -100, 100, 0));
  outer->addWidget(FBasics);

  FNoise = new QGroupBox(QStringLiteral("Noise"), FBody);
  FNoise->setObjectName(QStringLiteral("gbNoise"));
  auto *noise = new QVBoxLayout(FNoise);
  auto *typeRow = new QHBoxLayout;
  cbNoiseType = new QComboBox(FNoise);
  cbNoiseType->setObjectName(QStringLiteral("cbNoiseType"));
  cbNoiseType->addItems({QStringLiteral("White"), QStringLiteral("Special"), QStringLiteral("Bright"),
                         QStringLiteral("Dark"), QStringLiteral("Grey")});
  cbNoiseType->setCurrentIndex(2);
  cbNoiseType->setToolTip(QStringLiteral("Noise type"));
  cbNoiseActivate = new QCheckBox(QStringLiteral("Activate ?"), FNoise);
  cbNoiseActivate->setObjectName(QStringLiteral("cbNoiseActivate"));
  cbNoiseActivate->setChecked(true);
  typeRow->addWidget(cbNoiseType, 1);
  typeRow->addWidget(cbNoiseActivate);
  noise->addLayout(typeRow);
  noise->addWidget(
      SliderRow(FNoise, "scrNoiseMag", "Noise frequency", scrNoiseMag, lblNSM, "lblNSM", 0, 100, 0));
  noise->addWidget(SliderRow(FNoise, "scrNoiseAtt", "Noise level", scrNoiseAtt, lblNSA, "lblNSA", 1, 60, 7));
  outer->addWidget(FNoise);
  connect(cbNoiseType, &QComboBox::currentIndexChanged, this, [this] { cbNoiseTypeChange(); });
  // Uses clicked, which only the user's action sends; setChecked from code does not.
  connect(cbNoiseActivate, &QCheckBox::clicked, this, [this] { cbNoiseActivateClick(); });

  FHistogram = new QGroupBox(QStringLiteral("Histogram"), FBody);
  FHistogram->setObjectName(QStringLiteral("gbHistogram"));
  auto *hist = new QVBoxLayout(FHistogram);
  ImHist = new TImage32(FHistogram);
  ImHist->setObjectName(QStringLiteral("ImHist"));
  ImHist->setMinimumHeight(110);
  ImHist->SetColor(Qt::white);
  hist->addWidget(ImHist);
  outer->addWidget(FHistogram, 1);

  spGamma = new QDoubleSpinBox(FBody);
  spGamma->setObjectName(QStringLiteral("spGamma"));
  spGamma->setRange(0.05, 10);
  spGamma->setSingleStep(0.05);
  spGamma->setValue(1.0);
  spGamma->hide();
  connect(spGamma, &QDoubleSpinBox::valueChanged, this, [this] { spGammaChange(); });

  FButtons = new QWidget(FBody);
  FButtons->setObjectName(QStringLiteral("PanelButtons"));
  auto *buttons = new QHBoxLayout(FButtons);
  btReset = new QPushButton(QStringLiteral("Reset"), FButtons);
  btReset->setObjectName(QStringLiteral("btReset"));
  btOK = new QPushButton(QStringLiteral("OK"), FButtons);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  buttons->addWidget(btReset);
  buttons->addStretch(1);
  buttons->addWidget(btOK);
  outer->addWidget(FButtons);
  connect(btReset, &QPushButton::clicked, this, [this] { restoreSettings(); });
  // isOK must be set first: accept leads through the full view's done to FormClose, which puts the
  // old values back without it.
  connect(btOK, &QPushButton::clicked, this, [this] {
    isOK = true;
    if (FFullImage) FFullImage->accept();
  });
  setWidget(FBody);
  maxGamma = scrGamma->maximum();

  // This callback runs on the replay thread, so it does no more than store the result.
  FReplayer = std::make_unique<TTonwiseReplayer>([this](TTonwiseReplayResult r) {
    // The result travels under our own lock, and the GUI thread's timer
    // collects it: the replay thread makes no Qt call at all.
    std::lock_guard<std::mutex> lock(FResultsLock);
    FResults.push_back(std::move(r));
  });
  FResultTimer = new QTimer(this);
  // Runs only while results are expected: each request starts it.
  FResultTimer->setInterval(10);
  connect(FResultTimer, &QTimer::timeout, this, [this] { DrainResults(); });
}

TFrmSettings::~TFrmSettings() {
  // Joins the replay thread first, because its callback writes to FResults under FResultsLock, and
  // both are members of this object.
  FReplayer.reset();
  // The sliders are deleted by the base class's destructor, after this class's part is gone, so
  // their events must no longer be sent here.
  for (QSlider *slider : findChildren<QSlider *>()) slider->removeEventFilter(this);
}

const TBitmap32 *TFrmSettings::GIBMP() const {
  return FUseReduced ? dsBitmap.get() : SavedBMP.get();
}

void TFrmSettings::SetColors(const QColor &color, const QColor &buffer) {
  TonwiseSetBackground(FBody, color);
  TonwiseSetBackground(FButtons, buffer);
  for (QGroupBox *g : {FBasics, FNoise, FHistogram}) TonwiseSetBackground(g, buffer);
}

// Watches the sliders for the start and end of a drag or key press; the events still reach the
// slider. A held key repeats press and release, and the auto-repeat tests keep only the first
// press and the last release.
bool TFrmSettings::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      scrAllMouseDown();
      break;
    case QEvent::KeyPress:
      if (!static_cast<QKeyEvent *>(event)->isAutoRepeat()) scrAllMouseDown();
      break;
    case QEvent::MouseButtonRelease:
      // After the slider has taken the release and its last value.
      QMetaObject::invokeMethod(
          this, [this] { scrAllMouseUp(); }, Qt::QueuedConnection);
      break;
    case QEvent::KeyRelease:
      if (!static_cast<QKeyEvent *>(event)->isAutoRepeat())
        QMetaObject::invokeMethod(
            this, [this] { scrAllMouseUp(); }, Qt::QueuedConnection);
      break;
    default:
      break;
  }
  return QDockWidget::eventFilter(watched, event);
}

// Opens a session: sizes the full view, makes the full and reduced working pictures, binds the
// steps and starts the first replay. FormClose clears isShowed, so being shown again within a
// session changes nothing.
void TFrmSettings::FormShow() {
  if (isShowed || !fLocalTonwise) return;
  const TBitmap32 &picture = ResultImage();
  const int W = picture.Width(), H = picture.Height();
  QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
  const QSize screenSize = s ? s->geometry().size() : QSize(1920, 1080);
  const QSize view = TonwiseFullViewSize(W, H, FAspectRatio, screenSize);
  if (FFullImage) FFullImage->resize(view.expandedTo(FFullImage->minimumSize()));
  // Chosen once per opening from the view's planned size; later resizing does not change it.
  FReduction = TonwiseReductionFactor(int64_t(view.width()) * view.height());
  qDebug("Resizefactor : %f", FReduction);
  // A copy that nobody changes afterwards, so the replay thread can read it while the GUI thread
  // works with ResultImage.
  SavedBMP = std::make_shared<const TBitmap32>(picture);
  FUseReduced = false;
  const QSize reduced = TonwiseReducedSize(W, H, FReduction);
  auto ds = std::make_shared<TBitmap32>(reduced.width(), reduced.height());
  ScaleInto(*SavedBMP, *ds, SCALER_ZEL_LANCZOS);
  dsBitmap = std::move(ds);
  // A stretch step derives its brightness and contrast from the picture:
  // replay once so that loadSteps finds them.
  for (const auto &step : fLocalTonwise->tonwise())
    if (step->kind() == TTonwiseKind::Contrast && step->mode() == 3) {
      TBitmap32 out;
      TTonwiseRandom random;
      // The picture itself is thrown away; the replay is run for the values it leaves in the step.
      ReplayTonwise(fLocalTonwise->tonwise(), *SavedBMP, out, random);
      break;
    }
  ++FSession;
  // If the last request was 41, this session starts at 42, and Arrived ignores results with lower
  // numbers.
  FSessionStart = FRequestId + 1;
  loadSteps();
  // Set after loadSteps, so that filling the controls is not taken for an edit.
  isShowed = true;
  isOK = false;
  replaySettings(SCALER_ZEL_LANCZOS, kCaptionNone);
}

// Binds each control to a step of the preset. It records the values found as the ones Reset and a
// cancelled session go back to, appends the steps that are missing, and puts two pairs into order.
// On a second opening of the same preset the steps are already there, so the list does not grow.
void TFrmSettings::loadSteps() {
  inTemp = inContrast = inBrightness = inNoiseMag = inSharpness = 0;
  inNoiseAtt = 7;
  inNoiseType = 2;
  // With a slider maximum of 500 this is position 400, so a preset without a gamma step starts at
  // argument 100, shown as 1.
  inGamma = maxGamma - 100;
  // The pointers may still refer to the steps of the preset edited before; append also relies on
  // null to see what is missing.
  TonwiseLDShift = TonwiseContrast = TonwiseColorTemp = TonwiseNoise = TonwiseGamma = TonwiseSharpness =
      nullptr;
  bool colour = false;
  TTonwiseList &list = fLocalTonwise->tonwise();
  for (const auto &p : list) {
    TTonwise *step = p.get();
    switch (step->kind()) {
      case TTonwiseKind::Contrast:
        if (step->mode() == 1) {
          TonwiseContrast = step;
          inContrast = step->arg1();
        } else if (step->mode() == 3) {
          // A mode 3 step holds brightness in arg1 and contrast in arg2. It is turned into a plain
          // contrast step: 10 and 25 leave a contrast of 25, and the 10 goes to the brightness
          // step appended below if the list has none.
          TonwiseContrast = step;
          step->setMode(1);
          inContrast = step->arg2();
          inBrightness = step->arg1();
          step->setArg2(0);
          // The slider's value is the step's contrast from now on.
          step->setArg1(inContrast);
        }
        break;
      case TTonwiseKind::Brightness:
        TonwiseLDShift = step;
        inBrightness = step->arg1();
        break;
      case TTonwiseKind::ColorTemp:
        TonwiseColorTemp = step;
        inTemp = step->arg1();
        break;
      case TTonwiseKind::Noise:
        TonwiseNoise = step;
        inNoiseType = step->mode();
        inNoiseMag = step->arg1();
        inNoiseAtt = step->arg2();
        break;
      case TTonwiseKind::Gamma:
        TonwiseGamma = step;
        inGamma = maxGamma - step->arg1();
        break;
      case TTonwiseKind::UnSharpen:
        TonwiseSharpness = step;
        // Positive sharpness is stored doubled, negative as it is: an argument of 60 shows as 30,
        // and -20 stays -20. scrAllChange and restoreSettings apply the reverse.
        inSharpness = step->arg1() < 0 ? step->arg1() : step->arg1() / 2;
        break;
      case TTonwiseKind::Void:
      case TTonwiseKind::FalseColor:
        colour = true;
        break;
      default:
        break;
    }
  }
  // Sharpening works on grey: the colour presets get none.
  scrSharpness->setEnabled(!colour);
  lblSH->setEnabled(!colour);
  const TBitmap32 none;
  const auto append = [&](TTonwise *&bound, TTonwiseKind kind, int mode, int a1, int a2, int a3) {
    // A step the preset already has keeps its place and values; only missing ones are appended.
    if (bound) return;
    list.push_back(MakeTonwise(kind, none, mode, a1, a2, a3));
    // The list holds pointers to the steps, so this address stays valid when later additions make
    // the list move its storage.
    bound = list.back().get();
  };
  append(TonwiseSharpness, TTonwiseKind::UnSharpen, 1, inSharpness, 0, 0);
  append(TonwiseLDShift, TTonwiseKind::Brightness, 1, inBrightness, 0, 0);
  append(TonwiseContrast, TTonwiseKind::Contrast, 1, inContrast, 0, 0);
  append(TonwiseColorTemp, TTonwiseKind::ColorTemp, 1, inTemp, 0, 0);
  append(TonwiseGamma, TTonwiseKind::Gamma, 1, maxGamma - inGamma, 0, 0);
  append(TonwiseNoise, TTonwiseKind::Noise, inNoiseType, inNoiseMag, inNoiseAtt, 1);
  const auto indexOf = [&](TTonwise *step) {
    return std::find_if(list.begin(), list.end(), [step](const auto &p) { return p.get() == step; }) -
           list.begin();
  };
  // Swaps the two places and leaves the rest alone. The cold preset arrives as L2Norm, ColorTemp,
  // with the other steps appended and Noise last; the second call below exchanges those two, so
  // noise comes right after the norm and the temperature at the end.
  const auto order = [&](TTonwise *first, TTonwise *second) {
    const auto a = indexOf(first), b = indexOf(second);
    if (a > b) std::swap(list[size_t(a)], list[size_t(b)]);
  };
  order(TonwiseLDShift, TonwiseContrast);
  order(TonwiseNoise, TonwiseColorTemp);
  ShowValues();
  const QSignalBlocker block(cbNoiseActivate);
  cbNoiseActivate->setChecked(TonwiseNoise->arg3() == 1);
  for (QWidget *w : {static_cast<QWidget *>(cbNoiseType), static_cast<QWidget *>(scrNoiseMag),
                     static_cast<QWidget *>(scrNoiseAtt)})
    w->setEnabled(cbNoiseActivate->isChecked());
}

// Blocking the signals keeps a value set by code from running scrAllChange, which would write to
// the step and start a replay.
void TFrmSettings::SetValue(QSlider *slider, int value) {
  const QSignalBlocker block(slider);
  slider->setValue(value);
}

// Shows the recorded opening values, not the steps' current ones, so callers must make sure the
// two agree first, as loadSteps and restoreSettings do.
void TFrmSettings::ShowValues() {
  SetValue(scrContrast, inContrast);
  SetValue(scrBrightness, inBrightness);
  SetValue(scrTemp, inTemp);
  SetValue(scrNoiseMag, inNoiseMag);
  SetValue(scrNoiseAtt, inNoiseAtt);
  SetValue(scrGamma, inGamma);
  SetValue(scrSharpness, inSharpness);
  {
    const QSignalBlocker block(spGamma);
    spGamma->setValue(double(maxGamma - inGamma) / 100);
  }
  {
    const QSignalBlocker block(cbNoiseType);
    cbNoiseType->setCurrentIndex(inNoiseType);
  }
  const QLocale locale;
  lblCR->setText(QString::number(inContrast));
  lblBR->setText(QString::number(inBrightness));
  lblTemp->setText(QString::number(inTemp));
  lblNSM->setText(QString::number(inNoiseMag));
  lblNSA->setText(QString::number(inNoiseAtt));
  lblSH->setText(QString::number(inSharpness));
  lblGM->setText(locale.toString(double(maxGamma - inGamma) / 100, 'g', 4));
}

// Writes the slider's value into its bound step and asks for a quick replay. The step belongs to
// the GUI thread, and the replay works on a clone, so it can be changed while one is running.
void TFrmSettings::scrAllChange(QSlider *sender) {
  if (!isShowed) return;
  const int v = sender->value();
  QString shown = QString::number(v);
  if (sender == scrContrast && TonwiseContrast) {
    TonwiseContrast->setArg1(v);
    lblCR->setText(shown);
  } else if (sender == scrGamma && TonwiseGamma) {
    TonwiseGamma->setArg1(maxGamma - v);
    lblGM->setText(QLocale().toString(double(maxGamma - v) / 100, 'g', 4));
  } else if (sender == scrBrightness && TonwiseLDShift) {
    TonwiseLDShift->setArg1(v);
    lblBR->setText(shown);
  } else if (sender == scrTemp && TonwiseColorTemp) {
    TonwiseColorTemp->setArg1(v);
    lblTemp->setText(shown);
  } else if (sender == scrSharpness && TonwiseSharpness) {
    // Position 30 is stored as 60 and -20 as -20, the reverse of the reading in loadSteps.
    TonwiseSharpness->setArg1(v < 0 ? v : 2 * v);
    lblSH->setText(shown);
  } else if (sender == scrNoiseMag && TonwiseNoise) {
    TonwiseNoise->setArg1(v);
    lblNSM->setText(shown);
  } else if (sender == scrNoiseAtt && TonwiseNoise) {
    TonwiseNoise->setArg2(v);
    lblNSA->setText(shown);
  }
  // The fast kernel keeps up with a drag; letting go of the slider brings a Lanczos replay through
  // scrAllMouseUp.
  replaySettings(SCALER_ZEL_FASTBOX, kCaptionSettings);
}

void TFrmSettings::scrAllMouseDown() {
  // Takes effect with the next replay, which then reads dsBitmap instead of SavedBMP.
  FUseReduced = true;
}

void TFrmSettings::scrAllMouseUp() {
  FUseReduced = false;
  // This call is queued by eventFilter and can arrive after the session has closed, hence the
  // test.
  if (isShowed) replaySettings(SCALER_ZEL_LANCZOS, kCaptionNone);
}

void TFrmSettings::cbNoiseTypeChange() {
  if (!isShowed || !TonwiseNoise) return;
  TonwiseNoise->setMode(cbNoiseType->currentIndex());
  replaySettings(SCALER_ZEL_LANCZOS, kCaptionFullview);
}

void TFrmSettings::cbNoiseActivateClick() {
  const bool on = cbNoiseActivate->isChecked();
  for (QWidget *w : {static_cast<QWidget *>(cbNoiseType), static_cast<QWidget *>(scrNoiseMag),
                     static_cast<QWidget *>(scrNoiseAtt)})
    w->setEnabled(on);
  if (!isShowed || !TonwiseNoise) return;
  // Switching off clears arg3 alone, so the type, frequency and level are still there when noise
  // is switched on again.
  TonwiseNoise->setArg3(on ? 1 : 0);
  replaySettings(SCALER_ZEL_FASTBOX, kCaptionNone);
}

void TFrmSettings::spGammaChange() {
  if (!isShowed || !TonwiseGamma) return;
  TonwiseGamma->setArg1(int(ld(spGamma->value()) * 100));
  replaySettings(SCALER_ZEL_LANCZOS, kCaptionFullviewSize);
}

void TFrmSettings::restoreSettings() {
  // loadSteps binds the steps together, so one null pointer means that none is bound.
  if (!TonwiseLDShift) return;
  TonwiseLDShift->setArg1(inBrightness);
  TonwiseContrast->setArg1(inContrast);
  TonwiseColorTemp->setArg1(inTemp);
  TonwiseNoise->setArg1(inNoiseMag);
  TonwiseNoise->setArg2(inNoiseAtt);
  TonwiseNoise->setMode(inNoiseType);
  TonwiseGamma->setArg1(maxGamma - inGamma);
  TonwiseSharpness->setArg1(inSharpness < 0 ? inSharpness : 2 * inSharpness);
  ShowValues();
  if (isShowed) replaySettings(SCALER_ZEL_LANCZOS, kCaptionNone);
}

// Packs what the thread needs into one job, so it reads no widget and no member of this window.
void TFrmSettings::replaySettings(EScaler kernel, int caption) {
  const TBitmap32 *input = GIBMP();
  if (!fLocalTonwise || !input) return;
  TTonwiseReplayJob job;
  // A clone, so that moving a slider during the replay does not change the steps being replayed.
  job.steps = CloneTonwiseList(fLocalTonwise->tonwise());
  // The job shares ownership of the picture, so it stays alive even if FormClose lets go of it
  // first.
  job.input = FUseReduced ? dsBitmap : SavedBMP;
  job.view = FFullImage ? FFullImage->IFullView->size() : QSize();
  job.aspectRatio = FAspectRatio;
  job.kernel = kernel;
  job.histogram = ImHist->size();
  job.caption = caption;
  job.id = ++FRequestId;
  FReplayer->Request(std::move(job));
  FResultTimer->start();
}

// Sends a job without input: the steps have not changed, so the last result is only fitted to the
// view's new size.
void TFrmSettings::EnhanceImageResize(EScaler Kernel) {
  if (!isShowed || !FFullImage) return;
  TTonwiseReplayJob job;
  job.view = FFullImage->IFullView->size();
  job.aspectRatio = FAspectRatio;
  job.kernel = Kernel;
  job.caption = kCaptionNone;
  job.id = ++FRequestId;
  FReplayer->Request(std::move(job));
  FResultTimer->start();
}

void TFrmSettings::DrainResults() {
  std::vector<TTonwiseReplayResult> results;
  {
    std::lock_guard<std::mutex> lock(FResultsLock);
    // Swapped out under the lock and shown outside it, so the replay thread does not wait while
    // the GUI draws.
    results.swap(FResults);
  }
  for (TTonwiseReplayResult &r : results) Arrived(std::move(r));
  if (results.empty() && !FReplayer->Busy()) FResultTimer->stop();
}

void TFrmSettings::Arrived(TTonwiseReplayResult r) {
  // Results of an earlier opening are of no use.
  if (!isShowed || r.id < FSessionStart || !r.result) return;
  // Only the pointer is kept; ResultImage makes the copy if someone asks for the picture.
  FLatestResult = r.result;
  if (r.histogram && !r.histogram->Empty()) {
    ImHist->Bitmap().Assign(*r.histogram);
    ImHist->Changed();
  }
  if (FFullImage && r.fitted) {
    // The view takes the fitted pixels; its former picture goes back to the
    // replays' store with r.
    std::swap(FFullImage->IFullView->Bitmap(), *r.fitted);
    FFullImage->IFullView->Changed();
  }
  const QString time = QLocale().toString(r.seconds, 'f', 5);
  switch (r.caption) {
    case kCaptionSettings:
      setWindowTitle(SafeFormat(localise_in_code(QStringLiteral("Settings. Process time : %ss.")), {time}));
      break;
    case kCaptionFullview:
      setWindowTitle(SafeFormat(localise_in_code(QStringLiteral("Fullview. Process time : %ss.")), {time}));
      break;
    case kCaptionFullviewSize:
      setWindowTitle(SafeFormat(
          localise_in_code(QStringLiteral("Fullview. Process time : %ss. Image size : w=%d, h=%d")),
          {time, r.inputSize.width(), r.inputSize.height()}));
      break;
    // Other captions leave the title as it is, so the last measured time stays visible after a
    // resize, for example.
    default:
      break;
  }
  emit ResultShown();
}

// Copies the newest replay into the window's own picture on the first call after it arrived; later
// calls return that picture with the changes callers made to it. ImageAllDblClick relies on this:
// its call uses up an old result, and FormShow then finds the picture it filled in.
TBitmap32 &TFrmSettings::ResultImage() {
  if (FLatestResult) {
    FResultImage.Assign(*FLatestResult);
    FLatestResult.reset();
  }
  return FResultImage;
}

// The timer may not have fired yet when the replays end, so the results are collected here
// directly.
void TFrmSettings::WaitForReplays() {
  FReplayer->WaitDone();
  DrainResults();
}

void TFrmSettings::FormClose() {
  if (!isShowed) return;
  if (!isOK) {
    // Back to the values found at opening; the chooser replays the preview.
    const bool showed = isShowed;
    // Keeps restoreSettings from starting a replay for a window that is about to close.
    isShowed = false;
    restoreSettings();
    isShowed = showed;
  }
  // Waiting comes first: once the thread is idle no result can be added, so clearing the list
  // below leaves it empty.
  FReplayer->WaitIdle();
  {
    std::lock_guard<std::mutex> lock(FResultsLock);
    FResults.clear();
  }
  FResultTimer->stop();
  isShowed = false;
  SavedBMP.reset();
  dsBitmap.reset();
  FUseReduced = false;
  // The colour presets switch sharpening off; the control is left enabled between sessions.
  scrSharpness->setEnabled(true);
  lblSH->setEnabled(true);
  if (FFullImage) {
    // Frees the picture, so the next opening does not begin with the former preset's view.
    FFullImage->IFullView->Bitmap().Delete();
    FFullImage->IFullView->Changed();
  }
  setWindowTitle(localise_in_code(QStringLiteral("Settings")));
}
