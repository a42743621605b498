#pragma once
// Lumivue's full-size viewer: one picture of the host's list at a time,
// fitted to the window, with overlays (loading messages, comment, EXIF), the
// crop rectangle, a hover toolbar, arrows, keyboard, wheel and click
// navigation, full screen and a debug status bar.
//
// Loading runs on TFullViewLoader's thread and correction on TFilterer's.
// Their events only post the new picture (a shared_ptr<const TBitmap32>,
// never written again) to this window with a queued call; the GUI thread
// then checks that the picture still belongs to the current item and draws
// it. A result for any other file is dropped, so a burst of key presses
// ends on the newest picture with no stale one after it.
//
// The viewer knows its list only by path, through IViewerHost, and reads
// settings through IViewerSettings; both are the owner's and must outlive
// the window (or be replaced with SetHost).
//
// Thread contract: GUI thread only, except the loader's and filter's event
// lambdas, which touch nothing but the queued call.

#include <QByteArray>
#include <QHash>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

#include "C_Image32.h"
#include "U_ViewerHost.h"
#include "U_ViewerRules.h"
#include "ZelQueryPerformanceCounter.h"
#include "U_AllResamplers.h"
#include "U_CropLayer.h"
#include "ZELImageLoader.h"

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTimer;
class QToolButton;
class TAlignLayer;
class TCropLayer;
class TFilterer;
class TFormTonwise;
class TFullViewLoader;
class TImageLayer;
class TStarRow;

class TfrmImage : public QWidget {
  Q_OBJECT
 public:
  // load: the loader thread's load function (null: the loader chain).
  explicit TfrmImage(IViewerSettings *settings, std::function<E_LOAD_RESULT(TBitmap32 &, const QString &)> load = {},
                     QWidget *parent = nullptr);
  ~TfrmImage() override;

  void SetHost(IViewerHost *host) { FHost = host; }
  IViewerHost *Host() const { return FHost; }

  // Opens the item: records the folder as recent, makes it current (loading
  // it again when already shown) and shows the window when the file exists.
  bool Execute(const QString &path);
  // The list's selection handler: makes the item current and loads it.
  QString MyItem() const { return FMyItemPath; }
  void SetMyItem(const QString &path);
  void LoadImage(bool ForceLoad);
  // The item's place among the list's files (ImgNum, ImgCount) and the
  // caption that shows it, again: after the list changed.
  void UpdatePosition();
  bool isImageDisplayed(const QString &filename) const;
  void UpdateView();
  bool InitFilters();
  void NextImage(int Direction);
  void NoImage();
  void LockImage(bool value = true) { FLock = value; }

  bool FullScreen() const { return FFullScreen; }
  void SetFullScreen(bool Value);

  void ShowDisplayedBitmap();
  void ShowComment(bool Show);
  void ShowExifInfo(bool Show);
  // Creates or drops the crop rectangle (the crop button).
  void StartCrop();
  void CancelCrop();
  // Writes the window's bounds to the settings.
  void StoreBounds();

  // The editing commands. The black-and-white chooser is the program's (null:
  // no conversion offered).
  void SetTonwise(TFormTonwise *form);
  // The same, with the chooser made when it is first needed: `source`
  // answers it then (empty: no conversion offered).
  void SetTonwiseSource(std::function<TFormTonwise *()> source);
  // Saves the picture as shown (crop, filters, black and white) at full size
  // to a new file beside the source or in the chosen folder, with the
  // source's metadata. A failure is reported to the user and leaves the
  // picture marked modified. focusSaved changes nothing. True when written.
  bool SaveImage(bool focusSaved);
  // Enables the editing buttons and shows those whose correction exists.
  void UpdateWidgets();
  void btSaveClick();
  void btApplyOpClick();
  void btFilterClick();
  void btRedeyesClick();
  void btCWClick();
  void btCCWClick();
  void rbRateClick();
  void btDeleteClick();
  void btPlayClick();
  void mnuTonwiseClick();
  // The slideshow player (beside the program unless set).
  QString SlidoraPath;
  // The sound that acknowledges a rating, rotation or filter key (the
  // desktop's bell unless set).
  std::function<void()> Beep;

  bool Modified() const { return FModified; }
  bool Locked() const { return FLock; }
  bool Cropped() const { return FCropped; }
  bool TonwiseUsed() const { return FTonwiseUsed; }
  // The applied crop, in the pixels of the uncropped picture of
  // CropSourceSize().
  TCropBox CropBox() const { return FCropRect; }
  QSize CropSourceSize() const { return QSize(FDisplayWidth, FDisplayHeight); }
  // The picture shown before its black-and-white conversion.
  std::shared_ptr<const TBitmap32> UnconvertedBitmap() const { return FUnconverted; }

  // The two check boxes of the options dialog (not stored).
  bool EnableLayers = true;    // cb_layers
  bool UpdatePreview = true;   // cb_updatepreview

  // The picture shown (the thread's result, cropped and converted as the
  // user chose), and the small copy for the details panel (the same
  // picture, shared); LatestResult is the thread's result untouched.
  std::shared_ptr<const TBitmap32> DisplayedBitmap() const { return FDisplayedBitmap; }
  std::shared_ptr<const TBitmap32> LatestResult() const { return FLatestResult; }
  std::shared_ptr<const TBitmap32> BmpThumb;
  QString DisplayedBitmapFilename() const { return FDisplayedBitmapFilename; }

  int ImgNum = 0, ImgCount = 0;

  TFullViewLoader &BitmapLoader() { return *FBitmapLoader; }
  TFilterer &BitmapFilterer() { return *FBitmapFilterer; }

  // Controls, named as the localiser knows them.
  TImage32 *imImage = nullptr;
  QLabel *lbStatus = nullptr;
  QProgressBar *pbStatus = nullptr;
  TStarRow *rbRate = nullptr;
  QToolButton *btDelete = nullptr, *btCW = nullptr, *btCCW = nullptr, *btCrop = nullptr, *btFilter = nullptr,
              *btRedeyes = nullptr, *btSave = nullptr;
  QToolButton *btL = nullptr, *btPlay = nullptr, *btR = nullptr, *btT = nullptr, *btB = nullptr;
  QToolButton *btArrowLeft = nullptr, *btArrowRight = nullptr, *btClose = nullptr;
  QToolButton *btApplyOp = nullptr, *btCancelOp = nullptr;
  QStatusBar *StatusBar1 = nullptr;
  QLabel *lbTiming = nullptr;
  QComboBox *cbInterpolation = nullptr;
  QMenu *SpTBXPopupMenu1 = nullptr;
  QAction *mnuNext = nullptr, *mnuPrevious = nullptr, *mnuFullscreen = nullptr, *mnuDelete = nullptr,
          *mnuProperties = nullptr, *mnuTonwise = nullptr;
  QActionGroup *SizeGroup = nullptr;
  QAction *mnuSave = nullptr, *mnuLoop = nullptr;
  QTimer *PollMouseTimer = nullptr;
  QTimer *KeyTimer = nullptr;

  TImageLayer *LoadLayer = nullptr;
  TImageLayer *FilterLayer = nullptr;
  TImageLayer *SaveLayer = nullptr;
  TAlignLayer *CommentLayer = nullptr;
  TAlignLayer *ExifLayer = nullptr;
  TCropLayer *CropLayer = nullptr;

  // The EXIF overlay's lines for an item (empty metadata pointer: the
  // system lines only); `memory` adds the picture's size in memory.
  static QStringList ExifInfoLines(const QString &path, const TZELMetaData *meta, const QString &scalerName,
                                   const TBitmap32 *memory);

  // One tick of the hover rules (the 100 ms timer calls it).
  void PollMouse();
  // Lays the controls out over the picture.
  void FormResize();
  bool DebugModeLoop() const { return IsDebugModeLoop; }
  void ToggleLoop();
  // The "Size" menu's sizes.
  static const QList<QSize> &DebugSizes();
  void ChooseSize(int index);

 signals:
  // Emitted after a picture reached the screen for the current item (tests
  // and the benchmark wait for it).
  void PictureShown(const QString &filename);
  void LoadFailed(const QString &filename);
  // A save ended; target is empty when it wrote nothing.
  void Saved(const QString &target);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

 private:
  void SwitchTo(const QString &path, bool forceLoad);
  void CreateControls();
  void CreateLayers();
  void CreateStatusBar();
  void CreatePopup();
  void WMImageLoaded(const QString &name, std::shared_ptr<const TBitmap32> bitmap);
  void WMImageFailed(const QString &name);
  void WMImageFiltered(const QString &name, std::shared_ptr<const TBitmap32> bitmap);
  void imImageResize();
  void PlaceArrowButtons();
  // The edges the arrows keep to: the picture's, or the control's while no
  // picture is drawn (none yet, or one that failed to load), so that they
  // stay clear of the message in its middle.
  std::pair<int, int> ArrowEdges() const;
  // The comment sits at the bottom, and above the navigation cross while
  // the toolbar shows.
  void PlaceComment(bool toolbarShown);
  // The hover toolbar's row, centred near the bottom: the buttons of the
  // corrections at hand among them, the others hidden.
  void PlaceToolbar();
  void ImageClick();
  bool HandleKeyDown(int key);
  // The release of key acts (with act) or says whether it would act now;
  // a key it takes goes to no control, its press neither.
  bool HandleKeyUp(int key, Qt::KeyboardModifiers modifiers, bool act = true);
  // Ends or shows the "Applying Filter" overlay with the wait cursor: shown
  // only while a pass of the filter thread is due to report.
  void SetFiltering(bool on);
  void PopupAboutToShow();
  void UpdateCodeTexts();
  void SaveDebugScreenshot();
  void InterpolationChanged(int index);
  QVariant Setting(const char *name) const;
  void SetSetting(const char *name, const QVariant &value);
  TViewerItem CurrentItem(bool *found = nullptr) const;
  std::vector<QWidget *> ToolbarRow() const;
  std::vector<QWidget *> NavigationCross() const;
  // Reloads source at full size, replays the crop, the filters and the
  // black-and-white conversion and writes it as a new file under the first
  // name of candidate's series that is free once it is whole; the name, or
  // empty with the reason.
  QString SaveImageToFile(const QString &source, const std::function<QString(int n)> &candidate,
                          QString *error);
  // The shown picture from the thread's last untouched result: cropped, and
  // converted to black and white when that was chosen.
  void RebuildDisplayed();
  void SetWorking(bool on);
  void FilterSwitched();

  IViewerSettings *FSettings;
  IViewerHost *FHost = nullptr;
  QString FMyItemPath;
  bool FModified = false;
  bool FFullScreen = false;
  bool FLock = false;
  bool FOpPending = false;
  bool FCropped = false;
  bool FTonwiseUsed = false;
  bool FResizing = false;
  bool IsDebugModeLoop = false;
  double FRefreshTiming = 0;
  TCropBox FCropRect;
  int FDisplayWidth = 0, FDisplayHeight = 0;
  bool FWorking = false;
  // Keys pressed while this window had them, with the modifiers of the
  // press: a release acts only on these (a popup that took the press, an
  // Escape that closed a menu, must not act here too).
  QHash<int, Qt::KeyboardModifiers> FKeysDown;
  std::function<TFormTonwise *()> FTonwise;
  std::shared_ptr<const TBitmap32> FUnconverted;
  std::shared_ptr<const TBitmap32> FDisplayedBitmap;
  std::shared_ptr<const TBitmap32> FLatestResult;
  QString FDisplayedBitmapFilename;
  TScalerList FScalerList;
  QByteArray FOldGeometry;
  Qt::WindowStates oldWindowState;
  TZelQueryPerformanceCounter Tchrono;
  TZelQueryPerformanceCounter TchronoLoop;
  std::vector<QWidget *> FRowSpacers;
  std::unique_ptr<TImageLayer> FLoadLayer, FFilterLayer, FSaveLayer;
  std::unique_ptr<TAlignLayer> FCommentLayer, FExifLayer;
  std::unique_ptr<TCropLayer> FCropLayer;
  std::unique_ptr<TFullViewLoader> FBitmapLoader;
  std::unique_ptr<TFilterer> FBitmapFilterer;
};

// A row of five stars standing in for the browser's rating control.
class TStarRow : public QWidget {
  Q_OBJECT
 public:
  explicit TStarRow(QWidget *parent = nullptr);
  int Rate() const { return FRate; }
  void SetRate(int value);
  QSize sizeHint() const override { return QSize(160, 32); }

 signals:
  void RateChanged(int rate);
  // The user clicked a star (not emitted for SetRate).
  void RateClicked(int rate);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  int FRate = 0;
};
