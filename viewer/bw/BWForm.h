#pragma once
// The black-and-white preset chooser: nine previews of the user's picture in
// a 3 x 3 grid, one per preset. A click selects a preset, a double click
// opens the full view with the settings of that preset, OK applies the
// selected preset to the full-size picture.
//
// Thread contract: the window and the nine presets' step lists belong to the
// GUI thread. Execute shows the window at once and starts one background
// thread that makes the preview source from the caller's picture, read in
// place, and runs the nine presets as tasks of the worker pool, each on its
// own copy of the steps and its own generator; finished previews come back
// to the GUI thread as shared_ptr<const TBitmap32> through queued calls.
// Closing sets a cancel flag, checked between steps, and joins the thread
// before anything it reads is touched.

#include <QDialog>
#include <QSize>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Tonwise.h"

class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;
class QWidget;
class TImage32;
class TfrmFullImage;
class TFrmSettings;

// One preset: its step list and the preview that shows its result (not
// owned).
class TImageTonwise {
 public:
  TImage32 *image() const { return FImage; }
  void setImage(TImage32 *value) { FImage = value; }
  TTonwiseList &tonwise() { return FTonwise; }
  const TTonwiseList &tonwise() const { return FTonwise; }

 private:
  TImage32 *FImage = nullptr;
  TTonwiseList FTonwise;
};

// Fills a widget's background with a colour (the windows' colour scheme).
void TonwiseSetBackground(QWidget *widget, const QColor &color);
// The colour of text on a ground of that colour: black or white.
QColor TonwiseTextColor(const QColor &background);
// The preview of a picture: 500 pixels on the long side, at least 1 on the
// short one (empty for an empty picture).
QSize TonwisePreviewSize(int width, int height);
// The chooser's window for a picture of that size on a screen of that size.
QSize TonwiseFormSize(int width, int height, QSize screen);
// The picture the settings dialog edits: the full size up to 1600 x 1200.
QSize TonwiseSettingsSize(int width, int height);
// The steps of preset `index` (grid order, 0 = top left), holding no
// pictures. The bottom-right preset takes the brightness and contrast its
// stretch derived; without a stretch it is its L2-norm step alone.
TTonwiseList TonwisePresetSteps(int index, const TTonwiseStretch *stretch);
// The arg3 of the bottom-right preset's automatic stretch.
inline constexpr int kTonwiseStretchThreshold = 1;
// The 8-pixel frame with the inner band of the buffer colour, every write
// clipped to the picture.
void DrawFrame(TBitmap32 &picture, TColor32 frame, TColor32 buffer);

class TFormTonwise : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kPresetCount = 9;
  static constexpr int kCentre = 4;
  static constexpr int kBottomRight = 8;

  explicit TFormTonwise(QWidget *parent = nullptr);
  ~TFormTonwise() override;

  // Shows the chooser over Src modally. True when a preset was chosen (or
  // edited) and the window closed with OK: Dst then holds the full-size
  // result; otherwise Dst is emptied. An empty or missing picture answers
  // false at once. Src is read where it is, so it must not change until
  // Execute returns; Src and Dst may be the same picture. inColor is a
  // 0x00BBGGRR colour.
  bool Execute(const TBitmap32 *Src, TBitmap32 *Dst, const QString &inCaption, int inColor);
  // Replays the chosen preset on Src into Dst. False for a missing picture or
  // when no preset is chosen.
  bool compute(const TBitmap32 *Src, TBitmap32 *Dst);

  // The caller's picture while Execute runs, else an empty one.
  const TBitmap32 &sourceImage() const;
  TTonwiseList *tonwise() const { return FTonwise; }
  std::shared_ptr<const TBitmap32> rsBitmap() const { return FRSBitmap; }
  TBitmap32 *dstBitmap() const { return FDstBitmap; }

  // The full view and its settings dialog that a double click opens.
  void SetSettingsWindows(TfrmFullImage *fullImage, TFrmSettings *settings);

  TImage32 *Preview(int index) const;
  TImageTonwise &Preset(int index) { return FBW[size_t(index)]; }
  bool PresetReady(int index) const { return FReady[size_t(index)]; }
  int ReadyCount() const;
  // A cell as the mouse uses it.
  void ImageAllClick(int index);
  void ImageAllDblClick(int index);

 signals:
  void PreviewReady(int index);
  void AllPreviewsReady();

 public:
  // OK and closing end here: the result, then the threads and pictures go.
  void done(int r) override;

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  // What the background thread hands over: the preview source (index -1) or
  // a preset's preview.
  struct TArrival {
    int generation = 0;
    int index = -1;
    std::shared_ptr<const TBitmap32> picture;
    TTonwiseStretch stretch;
  };
  void Hand(TArrival arrival);
  void DrainArrivals();
  void BuildPresets();
  void FormShow();
  void FormClose();
  void StopWorker();
  void Work(const TBitmap32 *Src, QSize previewSize, int generation);
  void SourceArrived(int generation, std::shared_ptr<const TBitmap32> source);
  void PresetArrived(int generation, int index, std::shared_ptr<const TBitmap32> preview,
                     TTonwiseStretch stretch);
  void ShowPreview(int index, const TBitmap32 &picture);
  // Draws the previews that came in since the last time.
  void FlushPaints();
  void Reframe(int index);
  void SetPreviewResampler(TImage32 *image);
  void SetColors(const QColor &color);

  std::array<TImageTonwise, kPresetCount> FBW;
  TTonwiseList *FTonwise = nullptr;
  const TBitmap32 *FSourceImage = nullptr;  // the caller's, while Execute runs
  std::shared_ptr<const TBitmap32> FRSBitmap;
  TBitmap32 *FDstBitmap = nullptr;
  bool isChanged = false;
  bool isOK = false;
  TColor32 selectedColor = Color32(99, 154, 255);
  TColor32 unselectedColor = Color32(240, 240, 240);
  TColor32 BufferColor = Color32(240, 240, 240);
  int glowSize = 14;

  int FSourceWidth = 0, FSourceHeight = 0;  // FSourceImage's size
  // The buffers of the preview source and the previews, reused by each
  // Execute.
  std::shared_ptr<TTonwisePictures> FPictures = std::make_shared<TTonwisePictures>();
  std::array<bool, kPresetCount> FReady{};
  std::array<TImage32 *, kPresetCount> FImages{};
  // The cells' pictures while their previews compute: the next previews
  // (most often of the same size) are copied into memory already mapped.
  std::array<TBitmap32, kPresetCount> FKeptPreviews;
  // Cells whose new previews wait to be drawn with the others of their
  // frame (at most kPaintFrameMs).
  static constexpr int kPaintFrameMs = 16;
  std::array<bool, kPresetCount> FPaintPending{};
  QTimer *FPaintTimer = nullptr;
  QWidget *GridPanel = nullptr;
  QStatusBar *StatusBar = nullptr;
  QWidget *ButtonBar = nullptr;
  QPushButton *btOK = nullptr;
  TfrmFullImage *FFullImage = nullptr;
  TFrmSettings *FSettings = nullptr;

  std::mutex FArrivalsLock;
  std::vector<TArrival> FArrivals;
  std::thread FWorker;
  std::atomic<bool> FCancel{false};
  int FGeneration = 0;
};
