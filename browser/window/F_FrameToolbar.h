#pragma once
// The strip above the thumbnail list: the main buttons, the "Sort by" and
// "Action" menus and the thumbnail-size slider; the hover bar over the
// thumbnail under the pointer; and the timers of continuous shooting.
//
// The slider animates: each 10 ms tick halves the distance to the size
// asked for, and 400 ms after the last change the size is applied once (the
// setting and the list's cells).
//
// The hover bar is a set of child widgets of the list's viewport (Qt
// children draw over the list, nothing is copied from it): a rating panel at
// the top of the cell, a bar of three image buttons (rotate both ways,
// delete) at its bottom, or in shop printing mode a box for the number of
// copies. A tracking timer follows the pointer over the viewport and calls
// EnterThumb for a loaded picture under it, LeaveThumb otherwise; the Show
// and Hide timers and the information hint follow from there. Nothing waits
// in a nested event loop.
//
// Commands go out as signals (rotate, delete, rate, size applied) and
// through IShootingHost for the camera, so the main window decides what
// they do.
//
// Thread contract: GUI thread only.

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "U_LumivueData.h"

class QAction;
class QLabel;
class QMenu;
class QSpinBox;
class QToolBar;
class QToolButton;
class TRateBox;
class TZELExplorerListview;
class TZelImageButton;
struct TMyExplorerItem;

// What continuous shooting needs from the window that owns the camera.
class IShootingHost {
 public:
  virtual ~IShootingHost() = default;
  virtual bool CameraConnected() = 0;
  // The window's connect command.
  virtual void ConnectCamera() = 0;
  // One picture; into folder when one is given. True when it was taken.
  virtual bool TakeShot(const QString &folder) = 0;
  // The check mark of the window's shot menu item.
  virtual void SetShotChecked(bool checked) = 0;
  // The folder selected in the folder tree.
  virtual QString TreeFolder() = 0;
  // A warning for the user.
  virtual void Warn(const QString &text) = 0;
};

// The information hint: a frameless tip window drawing its text with word
// wrap, 2 pixels in from the left and the top.
class myHint : public QWidget {
  Q_OBJECT
 public:
  explicit myHint(QWidget *parent = nullptr);
  QString WideCaption() const { return FWideCaption; }
  void SetWideCaption(const QString &value);
  // The size the text needs within maxWidth pixels.
  QSize SizeForText(int maxWidth) const;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString FWideCaption;
};

class TFrameToolbar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinSize = TLumivueData::kThumbSizeMin;
  static constexpr int kMaxSize = TLumivueData::kThumbSizeMax;

  explicit TFrameToolbar(QWidget *parent = nullptr);
  ~TFrameToolbar() override;

  // The list the hover bar lives on and whose cells the size applies to.
  void SetList(TZELExplorerListview *list);
  // The settings the slider and the shooting read (may be null in tests).
  void SetData(TLumivueData *data) { FData = data; }
  void SetHost(IShootingHost *host) { FHost = host; }
  // The menu "Sort by" drops down.
  void SetSortMenu(QMenu *menu);

  int ThumbSize() const { return FThumbSize; }
  // Hides the bar, moves the knob and (re)starts the 400 ms apply.
  void SetThumbSize(int value);
  int RequestedThumbSize() const { return FRequestedThumbSize; }
  // The size from the settings.
  void UpdateToolbar();
  // The slider's parts: minus, plus, and a press or drag at x on the track.
  void MinusClick();
  void PlusClick();
  void TrackAt(int x);
  // One step of the size animation (t_size).
  void SizeTick();
  // The knob's left edge for a size.
  int KnobLeft(int size) const;

  // The hover bar, for the thumbnail area rect (viewport co-ordinates).
  void EnterThumb(const QRect &rect, TMyExplorerItem &item);
  void LeaveThumb();
  void HideBar();
  bool isImageDisplayed(const QString &filename) const;
  // A rating of the file was not written: the bar's stars, when they show
  // the file, go back to the stored rating.
  void RateFailed(const QString &path, int stored);
  TMyExplorerItem *BarItem() const;
  bool BarShown() const;
  void SetColor(const QColor &bgColor, const QColor &formColor, const QColor &fontColor);
  void UpdateCodeTexts() {}

  // Camera release: a single shot, or continuous shooting on and off.
  void CameraReleaseClick();

  // The information hint's lines for an item with metadata.
  static QString HintText(const TMyExplorerItem &item);

  // The main window's switches.
  bool DisplayHint = true;
  bool DuplicatesMode = false;

  // Parts, named as the localiser knows them.
  QToolBar *TBXToolbar1 = nullptr;
  QAction *btRefresh = nullptr;
  QAction *btShowFolders = nullptr;
  QAction *btCameraRelease = nullptr;
  QToolButton *scSortBy = nullptr;
  QToolButton *tbAction = nullptr;
  QAction *xi_burn = nullptr;
  QAction *xi_createdvdslideshow = nullptr;
  QAction *xi_PublishOnWeb = nullptr;
  QAction *xi_resize = nullptr;
  QWidget *p_thumbsize = nullptr;
  QLabel *i_minus = nullptr;
  QLabel *i_thumbsize = nullptr;
  QLabel *i_cursor = nullptr;
  QLabel *i_plus = nullptr;
  QWidget *pnlRate = nullptr;
  TRateBox *RateBox1 = nullptr;
  QWidget *pnlToolbar = nullptr;
  TZelImageButton *btRotateClockwise1 = nullptr;
  TZelImageButton *btRotateCounterclockwise1 = nullptr;
  TZelImageButton *btDelete1 = nullptr;
  // The box for the number of copies: made when shop printing first shows
  // it (a start needs neither the box nor its bold face), null until then.
  QSpinBox *seDuplicates = nullptr;
  QSpinBox *DuplicatesBox();
  // Called with a part made after the frame (the box above): the main
  // window's localiser binds it.
  std::function<void(QWidget *part)> OnPartMade;
  myHint *HintWnd = nullptr;

  QTimer ShowTimer, HideTimer, t_size, t_applysize, hintHideTimer, t_delay, t_autoshot;
  // Follows the pointer over the list (the window's periodic check).
  QTimer TrackTimer;

 signals:
  void RefreshClicked();
  void ShowFoldersToggled(bool checked);
  void ThumbSizeApplied(int size);
  // Rotate or delete the bar's item, or (selection true) the selection.
  void RotateRequested(const QString &path, int angle, bool selection);
  void DeleteRequested(const QString &path, bool selection);
  void RateRequested(const QString &path, int rate);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void ApplySize();
  void ShowTick();
  void TrackTick();
  void HideBarWidgets();
  void ListGone();
  void ShowHint(const TMyExplorerItem &item);
  void CloseHint();
  bool PointerOnBar() const;
  // The pointer is over the list's own cells (no other window in between).
  bool PointerInList() const;
  static QWidget *WidgetUnderPointer();
  bool ItemSelected(const TMyExplorerItem &item) const;
  void DelayStep();
  void ShotStep();
  void SetShotChecked(bool value);
  void StartSizing(int target);
  void ColorDuplicatesBox();

  TZELExplorerListview *FList = nullptr;  // null once its viewport (and the bar) is gone
  QObject *FOtherWindows = nullptr;       // watches the application while the hint shows
  QPointer<QWidget> FViewport;
  // The colours of SetColor, for the parts made later.
  bool FColored = false;
  QColor FFormColor, FFontColor;
  TLumivueData *FData = nullptr;
  IShootingHost *FHost = nullptr;
  bool FLeaveThumb = false;
  bool FLeaveBar = true;
  int FRating = 0;
  quint64 FItemId = 0;
  QRect FThumbRect;
  int FThumbSize = 96;
  bool FThumbSizing = false;
  QString FShotPath;
  bool FShoting = false;
  int FNumberOfShoot = 0;
  int FRequestedThumbSize = 96;
  bool FInViewport = false;
  QPoint FLastPos;
  bool FDestroying = false;
};
