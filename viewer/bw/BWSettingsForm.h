#pragma once
// The settings of one black-and-white preset, docked at the right edge of
// the full view: one slider per adjustable step (brightness, contrast,
// temperature, gamma, noise, sharpness), an RGB histogram of the result, and
// Reset and OK. Every change replays the preset; OK keeps the new values,
// closing the full view otherwise puts back the values found at opening.
//
// Thread contract: the dialog, the preset and its steps belong to the GUI
// thread. Replays run on one worker thread (TTonwiseReplayer) over a copy of
// the steps' kinds, modes and arguments and a shared, never written input
// picture; the newest request wins (one running, at most one waiting) and
// the result, its histogram and its fit to the full view come back to the
// GUI thread through a queued call. Closing waits for the running replay.

#include <QDockWidget>
#include <QSize>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Bitmap32Fitter.h"
#include "Tonwise.h"
#include "U_AllResamplers.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class TImage32;
class TImageTonwise;
class TfrmFullImage;

// The full view's window for a settings picture of W x H, a the full-size
// picture's aspect ratio, on a screen of that size.
QSize TonwiseFullViewSize(int W, int H, double a, QSize screen);
// How much the reduced copy used while a slider moves is smaller, by the
// full view's area. An area of exactly 1,500,000 counts with the large ones.
double TonwiseReductionFactor(int64_t area);
// The reduced copy's size: at least 1 x 1.
QSize TonwiseReducedSize(int W, int H, double factor);
// The result fitted into a view of that size for that aspect ratio.
QSize TonwiseFitSize(QSize view, double aspectRatio);
// The RGB histogram of a picture, drawn 256 x (height + 1) and scaled to
// `size`. A picture with no counts gives a flat histogram.
TBitmap32 TonwiseHistogramPicture(const TBitmap32 &picture, QSize size);
// The same from the counts of the blue (0), green (1) and red (2) bytes.
TBitmap32 TonwiseHistogramPicture(const int64_t (&counts)[3][256], QSize size);
// The same, scaled to `size` by that fitter (kept between calls).
TBitmap32 TonwiseHistogramPicture(const int64_t (&counts)[3][256], QSize size, TBitmap32Fitter &fitter);

// One replay request and what comes back.
struct TTonwiseReplayJob {
  TTonwiseList steps;
  std::shared_ptr<const TBitmap32> input;  // null: fit the last result again
  QSize view;                              // the full view's size
  double aspectRatio = 1;
  EScaler kernel = SCALER_ZEL_LANCZOS;
  QSize histogram;
  int caption = 0;  // which caption the time goes to
  int id = 0;
};
struct TTonwiseReplayResult {
  std::shared_ptr<const TBitmap32> result;
  std::shared_ptr<const TBitmap32> histogram;
  std::shared_ptr<TBitmap32> fitted;  // the view takes its pixels over
  QSize inputSize;
  double seconds = 0;
  int caption = 0;
  int id = 0;
};

// The replay thread: newest request wins.
class TTonwiseReplayer {
 public:
  using TDeliver = std::function<void(TTonwiseReplayResult)>;
  explicit TTonwiseReplayer(TDeliver deliver);
  ~TTonwiseReplayer();
  TTonwiseReplayer(const TTonwiseReplayer &) = delete;
  TTonwiseReplayer &operator=(const TTonwiseReplayer &) = delete;

  // Replaces any waiting request.
  void Request(TTonwiseReplayJob job);
  // Drops the waiting request and waits for the running one.
  void WaitIdle();
  // Waits until nothing runs or waits.
  void WaitDone();
  bool Busy() const;
  // How many replays ran (tests).
  int Runs() const;

 private:
  void Loop();
  TTonwiseReplayResult Process(TTonwiseReplayJob &job);

  TDeliver FDeliver;
  mutable std::mutex FMutex;
  std::condition_variable FWake, FIdle;
  std::optional<TTonwiseReplayJob> FPending;
  bool FRunning = false, FStop = false;
  int FRuns = 0;
  std::shared_ptr<const TBitmap32> FLast;  // worker thread only
  std::vector<uint8_t> FLastGrey;             // FLast's grey bytes when the replay gave them
  // The norms of the two inputs (the picture and its reduced copy) last
  // replayed, while those pictures live.
  struct TKeptNorms {
    std::weak_ptr<const TBitmap32> input;
    TTonwiseInputNorms norms;
  };
  TKeptNorms FNorms[2];
  int FNormsLast = 0;  // the entry used last
  TBitmap32Fitter FFitter, FHistogramFitter;  // worker thread only
  // The buffers of the results and of their fits, reused by the next
  // replays once the window has let them go.
  std::shared_ptr<TTonwisePictures> FResultPictures = std::make_shared<TTonwisePictures>();
  std::shared_ptr<TTonwisePictures> FFitPictures = std::make_shared<TTonwisePictures>();
  std::thread FThread;
};

class TFrmSettings : public QDockWidget {
  Q_OBJECT
 public:
  explicit TFrmSettings(QWidget *parent = nullptr);
  ~TFrmSettings() override;

  TImageTonwise *localTonwise() const { return fLocalTonwise; }
  void setLocalTonwise(TImageTonwise *value) { fLocalTonwise = value; }
  // The settings picture the chooser gives; then the latest result.
  TBitmap32 &ResultImage();
  double AspectRatio() const { return FAspectRatio; }
  void setAspectRatio(double value) { FAspectRatio = value; }
  void setFullImage(TfrmFullImage *value) { FFullImage = value; }
  // Fits the latest result into the full view with that kernel (on the
  // replay thread).
  void EnhanceImageResize(EScaler Kernel);
  void SetColors(const QColor &color, const QColor &buffer);

  void FormShow();
  void FormClose();
  bool IsOK() const { return isOK; }
  void setOK(bool value) { isOK = value; }
  // The replay input: the reduced copy while a slider is held.
  bool UsingReducedInput() const { return FUseReduced; }
  const TBitmap32 *GIBMP() const;
  double ReductionFactor() const { return FReduction; }
  // Waits until no replay runs or waits, then handles its result (tests).
  void WaitForReplays();
  int ReplayCount() const { return FReplayer->Runs(); }

  // The controls, named as the dialog's users know them.
  QSlider *scrContrast = nullptr, *scrGamma = nullptr, *scrBrightness = nullptr, *scrTemp = nullptr,
          *scrSharpness = nullptr, *scrNoiseMag = nullptr, *scrNoiseAtt = nullptr;
  QLineEdit *lblCR = nullptr, *lblGM = nullptr, *lblBR = nullptr, *lblTemp = nullptr, *lblSH = nullptr,
            *lblNSM = nullptr, *lblNSA = nullptr;
  QComboBox *cbNoiseType = nullptr;
  QCheckBox *cbNoiseActivate = nullptr;
  QDoubleSpinBox *spGamma = nullptr;
  TImage32 *ImHist = nullptr;
  QPushButton *btReset = nullptr, *btOK = nullptr;

  // Handlers (the sliders' own signals call them; tests may too).
  void scrAllChange(QSlider *sender);
  void scrAllMouseDown();
  void scrAllMouseUp();
  void cbNoiseTypeChange();
  void cbNoiseActivateClick();
  void spGammaChange();
  void restoreSettings();

 signals:
  // A replay's result is on screen.
  void ResultShown();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  enum { kCaptionSettings, kCaptionFullview, kCaptionFullviewSize, kCaptionNone };
  void loadSteps();
  void replaySettings(EScaler kernel, int caption);
  void Arrived(TTonwiseReplayResult result);
  void DrainResults();
  void SetValue(QSlider *slider, int value);
  void ShowValues();
  QWidget *SliderRow(QWidget *parent, const char *name, const char *hint, QSlider *&slider, QLineEdit *&box,
                     const char *boxName, int min, int max, int start);

  TImageTonwise *fLocalTonwise = nullptr;
  TTonwise *TonwiseLDShift = nullptr, *TonwiseContrast = nullptr, *TonwiseColorTemp = nullptr,
           *TonwiseNoise = nullptr, *TonwiseGamma = nullptr, *TonwiseSharpness = nullptr;
  std::shared_ptr<const TBitmap32> SavedBMP, dsBitmap;
  bool FUseReduced = false;
  TBitmap32 FResultImage;
  // The latest result, copied into FResultImage when that is asked for.
  std::shared_ptr<const TBitmap32> FLatestResult;
  int inContrast = 0, inBrightness = 0, inTemp = 0, inNoiseMag = 0, inNoiseAtt = 7, inNoiseType = 2,
      inGamma = 400, inSharpness = 0;
  double FAspectRatio = 1;
  double FReduction = 4;
  bool isShowed = false;
  bool isOK = false;
  int maxGamma = 500;
  int FRequestId = 0;
  int FSessionStart = 0;  // the first request of the current opening
  int FSession = 0;
  TfrmFullImage *FFullImage = nullptr;
  QWidget *FBody = nullptr;
  QWidget *FButtons = nullptr;
  QGroupBox *FBasics = nullptr, *FNoise = nullptr, *FHistogram = nullptr;
  QTimer *FResultTimer = nullptr;
  std::mutex FResultsLock;
  std::vector<TTonwiseReplayResult> FResults;
  std::unique_ptr<TTonwiseReplayer> FReplayer;
};
