/*
 * Builds the bar above a thumbnail list and the small controls that hover over its pictures. The
 * slider's clicks set a requested size; a fast timer moves the shown size towards it, and a slower
 * one hands the result to the list once it rests. Mouse events on the list's viewport feed
 * TrackTick, which picks the picture under the pointer; the show and hide timers then bring up or
 * take away the stars, the buttons and the information hint. The hovered item is kept by id in
 * FItemId and looked up again when needed, 0 meaning none. SetList must run before any of the
 * hovering works, and ListGone undoes it when the viewport dies first. The camera part is
 * separate: a delay timer leads to a single shot or to a series driven by t_autoshot.
 */
#include "F_FrameToolbar.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "C_ImageButton.h"
#include "C_RateBox.h"
#include "C_ZELExplorerListview.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "MetadataEditors.h"
#include "U_LumivueData.h"
#include "U_MainTheme.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

namespace {

// The knob travels the track's width less its own, 112 - 11 = 101 pixels; KnobLeft and TrackAt
// both scale by this span and must stay each other's inverse.
constexpr int kTrackWidth = 112;
constexpr int kKnobWidth = 11;
constexpr int kHintMaxWidth = 200;

QPixmap SliderPicture(int w, int h, const std::function<void(QPainter &)> &draw) {
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // Set before the drawing callback runs, so a callback needs to choose just its pen and brush.
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  return pm;
}

// The desktop theme's icon, else the style's. The style's come as pictures
// of up to 128 pixels, all read at once and kept as long as the icon; the
// bar draws its icons at 16 pixels, so only the pictures of up to 32 (twice
// that, for a doubled screen) are kept.
QIcon ThemeIcon(const char *name, QStyle::StandardPixmap fallback) {
  const QString themed = QString::fromLatin1(name);
  if (QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
  const QIcon full = QApplication::style()->standardIcon(fallback);
  QIcon kept;
  for (const QSize &size : full.availableSizes())
    if (size.width() <= 32 && size.height() <= 32) kept.addPixmap(full.pixmap(size));
  // A style that offers nothing of 32 pixels or less would leave the button without a picture, so
  // its full icon is used then.
  return kept.isNull() ? full : kept;
}

// A turning arrow, for themes without the rotate icons.
QIcon RotateIcon(bool clockwise) {
  const QString name = clockwise ? QStringLiteral("object-rotate-right") : QStringLiteral("object-rotate-left");
  if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  // Drawn on an image, so that the painter's engine does not stay with the
  // icon.
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it has to be cleared before anything is blended onto
  // it.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Mirrors the drawing left to right, x becoming 16 - x, so one set of coordinates serves both
  // directions.
  if (!clockwise) p.setTransform(QTransform(-1, 0, 0, 1, 16, 0));
  p.setPen(QPen(QColor(40, 90, 160), 2, Qt::SolidLine, Qt::RoundCap));
  // Angles are in sixteenths of a degree and negative ones run clockwise: from three o'clock
  // through six and nine to twelve, where the arc ends at (8, 3.5). The arrow head below is placed
  // on that end, pointing right.
  p.drawArc(QRectF(3, 3.5, 10, 10), 0, -270 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 90, 160));
  p.drawPolygon(QPolygonF({QPointF(8, 0.5), QPointF(12, 3.5), QPointF(8, 6.5)}));
  // The painter must let go of the image before it is moved from in the next line.
  p.end();
  return QIcon(QPixmap::fromImage(std::move(image)));
}

}  // namespace

// ------------------------------------------------------------------ myHint

namespace {
// Calls back for each window shown but a tool tip and the one it is given.
class TWindowShownFilter : public QObject {
 public:
  TWindowShownFilter(const QWidget *except, std::function<void()> shown, QObject *parent)
      : QObject(parent), FExcept(except), FShown(std::move(shown)) {}
  bool eventFilter(QObject *watched, QEvent *event) override {
    // Installed on the application, the filter sees events of objects that are not widgets too, so
    // the type is checked before the cast below.
    if (event->type() == QEvent::Show && watched != FExcept && watched->isWidgetType()) {
      const auto *window = static_cast<QWidget *>(watched);
      if (window->isWindow() && window->windowType() != Qt::ToolTip) FShown();
    }
    // The filter just watches; returning true would keep the window from handling its own show
    // event.
    return false;
  }

 private:
  // Compared by address and never dereferenced. It is the hint itself, whose own appearance must
  // not close it.
  const QWidget *FExcept;
  std::function<void()> FShown;
};
}  // namespace

myHint::myHint(QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput) {
  // A tip never takes the pointer from the list under it.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The window flag above keeps input off the window at the system's level; this attribute does
  // the same for Qt's own delivery of mouse events.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The colours are the tool-tip roles of the palette at paint time: a copy
  // taken here would keep the tip's ground of the theme before a switch
  // under the text colour of the one after.
}

void myHint::SetWideCaption(const QString &value) {
  FWideCaption = value;
  update();
}

// Measures the caption wrapped at maxWidth, so SetWideCaption has to come first. Of the 6 pixels
// added, 2 are the offset at which paintEvent starts the text; the rest keeps it off the frame,
// and the text area stays wider than the measured text, so the lines break as they did here.
QSize myHint::SizeForText(int maxWidth) const {
  const QRect r = fontMetrics().boundingRect(QRect(0, 0, maxWidth, 10000), Qt::TextWordWrap, FWideCaption);
  return {r.width() + 6, r.height() + 6};
}

void myHint::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::ToolTipBase));
  p.setPen(palette().color(QPalette::Mid));
  // A one-pixel outline is drawn on the far side of the rectangle's width and height; without the
  // -1 its right and bottom edges would fall outside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.setPen(palette().color(QPalette::ToolTipText));
  p.drawText(rect().adjusted(2, 2, 0, 0), Qt::TextWordWrap, FWideCaption);
}

// ----------------------------------------------------------- TFrameToolbar

TFrameToolbar::TFrameToolbar(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameToolbar"));
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 0, 6, 0);
  layout->setSpacing(8);

  TBXToolbar1 = new QToolBar(this);
  TBXToolbar1->setObjectName(QStringLiteral("TBXToolbar1"));
  TBXToolbar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  TBXToolbar1->setIconSize(QSize(16, 16));
  auto action = [this](const char *name, const char *text, const QIcon &icon) {
    auto *a = TBXToolbar1->addAction(icon, QString::fromLatin1(text));
    a->setObjectName(QString::fromLatin1(name));
    return a;
  };
  btRefresh = action("btRefresh", "Refresh", ThemeIcon("view-refresh", QStyle::SP_BrowserReload));
  btShowFolders = action("btShowFolders", "Toggle Folder Pane", ThemeIcon("folder", QStyle::SP_DirIcon));
  btShowFolders->setCheckable(true);
  btShowFolders->setChecked(true);
  btCameraRelease = action("btCameraRelease", "Camera Release", QIcon::fromTheme(QStringLiteral("camera-photo")));
  btCameraRelease->setCheckable(true);
  scSortBy = new QToolButton(TBXToolbar1);
  scSortBy->setObjectName(QStringLiteral("scSortBy"));
  scSortBy->setText(QStringLiteral("Sort by"));
  scSortBy->setPopupMode(QToolButton::InstantPopup);
  scSortBy->setToolButtonStyle(Qt::ToolButtonTextOnly);
  TBXToolbar1->addWidget(scSortBy);
  tbAction = new QToolButton(TBXToolbar1);
  tbAction->setObjectName(QStringLiteral("tbAction"));
  tbAction->setText(QStringLiteral("Action"));
  tbAction->setPopupMode(QToolButton::InstantPopup);
  tbAction->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto *actionMenu = new QMenu(tbAction);
  actionMenu->setObjectName(QStringLiteral("tbActionMenu"));
  auto item = [actionMenu](const char *name, const char *text) {
    auto *a = actionMenu->addAction(QString::fromLatin1(text));
    a->setObjectName(QString::fromLatin1(name));
    return a;
  };
  xi_burn = item("xi_burn", "Burn");
  xi_createdvdslideshow = item("xi_createdvdslideshow", "Create DVD Slideshow");
  xi_PublishOnWeb = item("xi_PublishOnWeb", "Publish on Web");
  xi_resize = item("xi_resize", "Resize");
  tbAction->setMenu(actionMenu);
  TBXToolbar1->addWidget(tbAction);
  layout->addWidget(TBXToolbar1, 1);
  connect(btRefresh, &QAction::triggered, this, &TFrameToolbar::RefreshClicked);
  connect(btShowFolders, &QAction::triggered, this, &TFrameToolbar::ShowFoldersToggled);
  // Qt has already flipped the check mark when triggered arrives, so it is set back from the
  // timers first; CameraReleaseClick then changes it through SetShotChecked if something starts or
  // stops.
  connect(btCameraRelease, &QAction::triggered, this, [this] {
    // The mark follows the shooting, not the click.
    btCameraRelease->setChecked(t_delay.isActive() || t_autoshot.isActive());
    CameraReleaseClick();
  });

  // The size slider: minus, track with knob, plus.
  p_thumbsize = new QWidget(this);
  p_thumbsize->setObjectName(QStringLiteral("p_thumbsize"));
  // 16 + 2 + 112 + 2 + 16 = 148 pixels: the two signs, the gaps and the track. The fixed positions
  // of the labels below rely on these numbers.
  p_thumbsize->setFixedSize(16 + 2 + kTrackWidth + 2 + 16, 20);
  const QColor ink = palette().color(QPalette::WindowText);
  i_minus = new QLabel(p_thumbsize);
  i_minus->setObjectName(QStringLiteral("i_minus"));
  i_minus->setGeometry(0, 2, 16, 16);
  i_minus->setPixmap(SliderPicture(16, 16, [&](QPainter &p) {
    p.setPen(QPen(ink, 2));
    p.drawLine(QPointF(4, 8), QPointF(12, 8));
  }));
  i_thumbsize = new QLabel(p_thumbsize);
  i_thumbsize->setObjectName(QStringLiteral("i_thumbsize"));
  i_thumbsize->setGeometry(18, 0, kTrackWidth, 20);
  i_thumbsize->setPixmap(SliderPicture(kTrackWidth, 20, [&](QPainter &p) {
    QColor groove = ink;
    groove.setAlpha(110);
    p.setPen(Qt::NoPen);
    p.setBrush(groove);
    p.drawRoundedRect(QRectF(2, 8.5, kTrackWidth - 4, 3), 1.5, 1.5);
  }));
  i_plus = new QLabel(p_thumbsize);
  i_plus->setObjectName(QStringLiteral("i_plus"));
  i_plus->setGeometry(18 + kTrackWidth + 2, 2, 16, 16);
  i_plus->setPixmap(SliderPicture(16, 16, [&](QPainter &p) {
    p.setPen(QPen(ink, 2));
    p.drawLine(QPointF(4, 8), QPointF(12, 8));
    p.drawLine(QPointF(8, 4), QPointF(8, 12));
  }));
  // Created after the track so that it is stacked above it. Its x is provisional; SetThumbSize
  // places it.
  i_cursor = new QLabel(p_thumbsize);
  i_cursor->setObjectName(QStringLiteral("i_cursor"));
  i_cursor->setGeometry(18, 2, kKnobWidth, 16);
  i_cursor->setPixmap(SliderPicture(kKnobWidth, 16, [&](QPainter &p) {
    p.setPen(QPen(ink.darker(150), 1));
    p.setBrush(palette().color(QPalette::Button));
    p.drawRoundedRect(QRectF(0.5, 0.5, kKnobWidth - 1, 15), 3, 3);
  }));
  // The labels have no click handling of their own; eventFilter turns their mouse events into
  // slider moves.
  for (QLabel *part : {i_minus, i_thumbsize, i_plus, i_cursor}) part->installEventFilter(this);
  layout->addWidget(p_thumbsize, 0, Qt::AlignVCenter);

  // The hover bar, parented to the list's viewport by SetList.
  pnlRate = new QWidget(this);
  pnlRate->setObjectName(QStringLiteral("pnlRate"));
  pnlRate->setFixedSize(80, 17);
  pnlRate->setAutoFillBackground(true);
  RateBox1 = new TRateBox(pnlRate);
  RateBox1->setObjectName(QStringLiteral("RateBox1"));
  RateBox1->setGeometry(0, 0, 80, 16);
  // The item is looked up at the time of the click, so a click that comes after the item has left
  // the list asks for nothing.
  RateBox1->OnClick = [this](TRateBox *box) {
    if (const TMyExplorerItem *item = BarItem()) emit RateRequested(item->Path, box->Rate());
  };
  pnlToolbar = new QWidget(this);
  pnlToolbar->setObjectName(QStringLiteral("pnlToolbar"));
  pnlToolbar->setFixedSize(80, 21);
  pnlToolbar->setAutoFillBackground(true);
  pnlToolbar->setMouseTracking(true);
  pnlToolbar->installEventFilter(this);
  auto button = [this](const char *name, const QIcon &icon, int x) {
    auto *b = new TZelImageButton(pnlToolbar);
    b->setObjectName(QString::fromLatin1(name));
    b->SetPicturesFromIcon(icon);
    b->move(x, 0);
    return b;
  };
  btRotateClockwise1 = button("btRotateClockwise1", RotateIcon(true), 8);
  btRotateCounterclockwise1 =
      button("btRotateCounterclockwise1", RotateIcon(false), 30);
  btDelete1 = button("btDelete1", ThemeIcon("edit-delete", QStyle::SP_TrashIcon), 52);
  btRotateClockwise1->setToolTip(QStringLiteral("Rotate clockwise"));
  btRotateCounterclockwise1->setToolTip(QStringLiteral("Rotate counterclockwise"));
  btDelete1->setToolTip(QStringLiteral("Delete"));
  // The last argument tells the receiver whether the item's row is part of the list's selection.
  auto rotate = [this](int angle) {
    if (const TMyExplorerItem *item = BarItem()) emit RotateRequested(item->Path, angle, ItemSelected(*item));
  };
  btRotateClockwise1->OnClick = [rotate](TZelImageButton *) { rotate(90); };
  btRotateCounterclockwise1->OnClick = [rotate](TZelImageButton *) { rotate(-90); };
  btDelete1->OnClick = [this](TZelImageButton *) {
    const TMyExplorerItem *item = BarItem();
    if (!item) return;
    // Path and selection are copied before the signal, because whoever handles it may remove the
    // item that the pointer refers to.
    const QString path = item->Path;
    const bool selection = ItemSelected(*item);
    FItemId = 0;
    // HideBar would refuse here, as the pointer is still on the button, so the widgets are hidden
    // directly.
    HideBarWidgets();
    emit DeleteRequested(path, selection);
  };
  for (QWidget *w : std::initializer_list<QWidget *>{pnlRate, pnlToolbar}) w->hide();

  HintWnd = new myHint(this);
  FOtherWindows = new TWindowShownFilter(HintWnd, [this] { CloseHint(); }, this);

  // Of the timers set up here only t_applysize is single shot. The others repeat until a handler
  // or another method stops them, which is how ShowTick can poll for metadata and SizeTick can
  // move in steps.
  ShowTimer.setInterval(100);
  HideTimer.setInterval(100);
  t_size.setInterval(10);
  t_applysize.setInterval(400);
  t_applysize.setSingleShot(true);
  hintHideTimer.setInterval(5000);
  TrackTimer.setInterval(50);
  connect(&ShowTimer, &QTimer::timeout, this, &TFrameToolbar::ShowTick);
  connect(&HideTimer, &QTimer::timeout, this, [this] {
    HideTimer.stop();
    HideBar();
  });
  connect(&t_size, &QTimer::timeout, this, &TFrameToolbar::SizeTick);
  connect(&t_applysize, &QTimer::timeout, this, &TFrameToolbar::ApplySize);
  connect(&hintHideTimer, &QTimer::timeout, this, [this] {
    hintHideTimer.stop();
    CloseHint();
  });
  connect(&TrackTimer, &QTimer::timeout, this, &TFrameToolbar::TrackTick);
  connect(&t_delay, &QTimer::timeout, this, &TFrameToolbar::DelayStep);
  connect(&t_autoshot, &QTimer::timeout, this, &TFrameToolbar::ShotStep);
  // Puts the knob in place. It goes through HideBar, which may close the hint, so the hover
  // widgets and HintWnd must exist by now. The timer it starts is stopped again, so building the
  // frame does not write a size to the data or the list.
  SetThumbSize(FThumbSize);
  t_applysize.stop();
}

TFrameToolbar::~TFrameToolbar() {
  // From here on HideBar returns at once.
  FDestroying = true;
  // The bar's widgets live on the list's viewport (unless it went first):
  // they go with this frame.
  for (QWidget *w : std::initializer_list<QWidget *>{pnlRate, pnlToolbar, seDuplicates})
    if (w && w->parent() != this) delete w;
}

// Runs when the viewport is destroyed. Its child widgets go with it, so the pointers are cleared
// and nothing is deleted. A null pnlToolbar is what the other methods test to see that the bar is
// gone; the slider and the camera button keep working.
void TFrameToolbar::ListGone() {
  FList = nullptr;
  pnlRate = nullptr;
  RateBox1 = nullptr;
  pnlToolbar = nullptr;
  btRotateClockwise1 = btRotateCounterclockwise1 = btDelete1 = nullptr;
  seDuplicates = nullptr;
  for (QTimer *t : {&ShowTimer, &HideTimer, &TrackTimer}) t->stop();
}

// Call it once: it connects and installs filters without undoing those of an earlier list.
// seDuplicates is normally still null here and is made on the viewport later by DuplicatesBox.
void TFrameToolbar::SetList(TZELExplorerListview *list) {
  FList = list;
  FViewport = list->viewport();
  // The bar's widgets go with the viewport when the list dies first.
  connect(list->viewport(), &QObject::destroyed, this, &TFrameToolbar::ListGone);
  for (QWidget *w : std::initializer_list<QWidget *>{pnlRate, pnlToolbar, seDuplicates}) {
    if (!w) continue;
    w->setParent(list->viewport());
    w->hide();
  }
  // Without tracking, Qt reports moves only while a button is held, and hovering would go
  // unnoticed.
  list->viewport()->setMouseTracking(true);
  list->viewport()->installEventFilter(this);
  auto forget = [this] {
    FItemId = 0;
    HideBarWidgets();
    CloseHint();
  };
  // Scrolling moves the cells away from under the bar.
  for (QScrollBar *bar : {list->verticalScrollBar(), list->horizontalScrollBar()})
    connect(bar, &QScrollBar::valueChanged, this, forget);
  connect(list->Model(), &QAbstractItemModel::modelReset, this, forget);
  connect(list->Model(), &QAbstractItemModel::layoutChanged, this, forget);
  // Removing other rows leaves the bar alone; it is dropped when the lookup by id no longer finds
  // its item.
  connect(list->Model(), &QAbstractItemModel::rowsRemoved, this, [this, forget] {
    if (FItemId && !BarItem()) forget();
  });
}

void TFrameToolbar::SetSortMenu(QMenu *menu) { scSortBy->setMenu(menu); }

// ------------------------------------------------------------- the slider

int TFrameToolbar::KnobLeft(int size) const {
  // The smallest size gives 18 + 0 and the largest 18 + 101 = 119, where the knob's right edge
  // meets the track's end at 130.
  return i_thumbsize->x() +
         int(std::lround(double(i_thumbsize->width() - kKnobWidth) * (size - kMinSize) / (kMaxSize - kMinSize)));
}

// Changes what the slider shows, not yet the list. Each call restarts t_applysize, so during a run
// of steps the list is laid out once, 400 ms after the last of them.
void TFrameToolbar::SetThumbSize(int value) {
  HideBar();
  FThumbSize = value;
  t_applysize.start();
  i_thumbsize->setToolTip(QString::number(value));
  i_cursor->move(KnobLeft(value), i_cursor->y());
}

void TFrameToolbar::UpdateToolbar() {
  if (FData) {
    // Both sizes are set together; a slide still running then finds them equal and stops instead
    // of pulling the size back to its old target.
    FRequestedThumbSize = FData->ThumbSize;
    SetThumbSize(FData->ThumbSize);
  }
}

void TFrameToolbar::StartSizing(int target) {
  // The clamp here covers all callers, so a pointer dragged past either end of the track simply
  // means the smallest or largest size.
  FRequestedThumbSize = std::clamp(target, int(kMinSize), int(kMaxSize));
  t_size.start();
}

void TFrameToolbar::MinusClick() { StartSizing(FThumbSize >= kMinSize + 10 ? FThumbSize - 10 : kMinSize); }

// Counts from the size shown now, not from the one requested: a second click while a slide from
// 100 to 110 is at 105 asks for 115.
void TFrameToolbar::PlusClick() { StartSizing(std::min(FThumbSize + 10, int(kMaxSize))); }

// x is measured from the track's left edge. Half the knob, 11 / 2 = 5 in whole numbers, is taken
// off so that the knob's middle lands under the pointer: x = 5 gives the smallest size and x = 106
// the largest.
void TFrameToolbar::TrackAt(int x) {
  if (x <= 0) return StartSizing(kMinSize);
  const double span = i_thumbsize->width() - kKnobWidth;
  StartSizing(int(std::lround((x - kKnobWidth / 2) / span * (kMaxSize - kMinSize) + kMinSize)));
}

void TFrameToolbar::SizeTick() {
  if (FRequestedThumbSize == FThumbSize) {
    t_size.stop();
    return;
  }
  // Each tick halves the distance left (the division rounds toward zero).
  const int half = (FThumbSize - FRequestedThumbSize) / 2;
  // Going from 100 to 110 the sizes are 105, 108, 109 and then 110. Once the distance is 1 the
  // half is 0, and the target must be set outright or the slide would never end.
  if (half == 0) {
    SetThumbSize(FRequestedThumbSize);
    t_size.stop();
  } else {
    SetThumbSize(FRequestedThumbSize + half);
  }
}

void TFrameToolbar::ApplySize() {
  t_applysize.stop();
  HideBar();
  // The data is written here and not during the slide, so it holds sizes that were really applied.
  if (FData) FData->ThumbSize = FThumbSize;
  if (FList) FList->SetCellSize(FThumbSize);
  emit ThumbSizeApplied(FThumbSize);
}

// ----------------------------------------------------------- the hover bar

TMyExplorerItem *TFrameToolbar::BarItem() const {
  if (!FList || !FItemId) return nullptr;
  return FList->Model()->Item(FList->Model()->RowOf(FItemId));
}

bool TFrameToolbar::BarShown() const {
  if (!pnlToolbar) return false;
  return pnlToolbar->isVisible() || pnlRate->isVisible() || (seDuplicates && seDuplicates->isVisible());
}

bool TFrameToolbar::isImageDisplayed(const QString &filename) const {
  const TMyExplorerItem *item = BarItem();
  return item && BarShown() && item->Path == filename;
}

// Puts the stars back to the stored rating, unless the bar has moved on to another picture since
// the click.
void TFrameToolbar::RateFailed(const QString &path, int stored) {
  const TMyExplorerItem *item = BarItem();
  if (!RateBox1 || !item || item->Path != path) return;
  FRating = stored;
  RateBox1->SetRate(stored);
}

bool TFrameToolbar::ItemSelected(const TMyExplorerItem &item) const {
  const int row = FList ? FList->Model()->RowOf(item.Id) : -1;
  return row >= 0 && FList->selectionModel()->isRowSelected(row, QModelIndex());
}

QWidget *TFrameToolbar::WidgetUnderPointer() {
  // The window the system finds at the pointer: another program's, or a
  // dialog of ours, covers the list without the list being told (a menu
  // that closes and leaves a dialog under the pointer sends no leave).
  return QApplication::widgetAt(QCursor::pos());
}

bool TFrameToolbar::PointerOnBar() const {
  if (!pnlToolbar) return false;
  const QWidget *at = WidgetUnderPointer();
  auto under = [at](const QWidget *w) {
    // Both tests are needed: Qt's underMouse can stay set when a dialog covers the bar without a
    // leave event, while the widget found at the pointer shows what is really on top.
    return w && w->isVisible() && w->underMouse() && at && (at == w || w->isAncestorOf(at));
  };
  return under(pnlToolbar) || under(pnlRate) || under(seDuplicates);
}

bool TFrameToolbar::PointerInList() const {
  if (!FInViewport || !FViewport) return false;
  const QWidget *at = WidgetUnderPointer();
  return at && (at == FViewport.data() || FViewport->isAncestorOf(at));
}

// Hides without conditions and leaves FItemId and the timers alone; HideBar is the one that
// respects a pointer resting on the bar.
void TFrameToolbar::HideBarWidgets() {
  if (!pnlToolbar) return;
  for (QWidget *w : std::initializer_list<QWidget *>{pnlRate, pnlToolbar, seDuplicates})
    if (w) w->hide();
}

// Called again and again while the pointer rests on a picture. Stopping HideTimer keeps the bar
// up, and the early return keeps it from starting over. A changed rectangle counts as a new
// picture, as the bar would be in the wrong place.
void TFrameToolbar::EnterThumb(const QRect &rect, TMyExplorerItem &item) {
  if (!pnlToolbar) return;
  HideTimer.stop();
  FLeaveThumb = false;
  if (item.Id == FItemId && rect == FThumbRect) return;
  HideBarWidgets();
  ShowTimer.stop();
  FItemId = item.Id;
  CloseHint();
  FThumbRect = rect;
  FLeaveBar = true;
  FRating = 0;
  ShowTimer.start();
}

// Polls every 100 ms. Missing metadata is asked for once and then waited for; the timer stops when
// it is loaded or when the manager is disabled. Until then later ticks refresh the stars of a bar
// already shown.
void TFrameToolbar::ShowTick() {
  TMyExplorerItem *item = BarItem();
  if (!item || !FList) return;
  if (item->MetaDataState == msLoading) return;
  if (item->MetaDataState == msNotLoaded) FList->LoadItemMetadata(*item);
  if (item->MetaDataState == msLoaded || !FList->MetaDataManager().Enabled) ShowTimer.stop();
  if (item->MetaDataState == msLoading) return;
  const bool hasMeta = item->MetaData != nullptr;
  // A negative rating is shown as no stars.
  FRating = hasMeta ? std::max(item->MetaData->Rating(), 0) : 0;
  RateBox1->SetRate(FRating);
  if (!BarShown()) {
    const int cell = FList->CellSize();
    const int centre = FThumbRect.left() + FThumbRect.width() / 2;
    if (DuplicatesMode) {
      QSpinBox *box = DuplicatesBox();
      box->resize(box->sizeHint());
      box->move(centre - box->width() / 2, FThumbRect.top() + cell - 6 - box->height());
      {
        // Without the blocker the box would write back what it displays: its range ends at 999, so
        // a count of 1200 would become 999 in the item just by hovering.
        const QSignalBlocker block(box);
        box->setValue(item->Duplicates);
      }
      box->setVisible(box->width() + 10 < cell);
      box->raise();
    } else {
      pnlRate->move(centre - pnlRate->width() / 2, FThumbRect.top() + 7);
      pnlToolbar->move(centre - pnlToolbar->width() / 2, FThumbRect.top() + cell - 4 - pnlToolbar->height());
      // Both panels are 80 pixels wide, so the bar appears in cells of 91 pixels or more. The
      // stars also need metadata to take a rating from.
      const bool bar = std::max(pnlRate->width(), pnlToolbar->width()) + 10 < cell;
      pnlToolbar->setVisible(bar);
      pnlRate->setVisible(bar && hasMeta);
      pnlToolbar->raise();
      pnlRate->raise();
    }
    // Never over a menu or a dialog that is open.
    if (DisplayHint && hasMeta && !FLeaveThumb && window()->isActiveWindow() && !HintWnd->isVisible() &&
        !QApplication::activePopupWidget() && !QApplication::activeModalWidget()) {
      ShowHint(*item);
      hintHideTimer.start();
    }
  }
  // Arms the hiding each time. While the pointer stays on the picture, TrackTick reaches
  // EnterThumb within 50 ms and stops this timer; once that no longer happens, it runs out after
  // 100 ms and the bar goes.
  HideTimer.start();
}

// Does nothing while the pointer is on the bar. HideTimer has stopped itself by then; the leave
// event of pnlToolbar starts it again. When something is hidden, FItemId is cleared too, so that
// EnterThumb does not take the same picture for one already served.
void TFrameToolbar::HideBar() {
  if (FDestroying || !pnlToolbar || PointerOnBar()) return;
  // Read before the timers are stopped, as the last branch depends on it.
  const bool showing = ShowTimer.isActive();
  ShowTimer.stop();
  HideTimer.stop();
  if (pnlToolbar->isVisible() || pnlRate->isVisible()) {
    FItemId = 0;
    pnlToolbar->hide();
    pnlRate->hide();
  } else if (seDuplicates && seDuplicates->isVisible()) {
    FItemId = 0;
    seDuplicates->hide();
  } else if (showing) {
    // The bar had not come yet: the next look at the pointer starts it
    // again for the picture under it.
    FItemId = 0;
  }
  if (DisplayHint) CloseHint();
}

void TFrameToolbar::LeaveThumb() {
  FLeaveThumb = true;
  if (FLeaveBar && FItemId) {
    // Nothing more to show for a cell the pointer has left.
    ShowTimer.stop();
    // TrackTick calls this every 50 ms, and restarting a running 100 ms timer each time would keep
    // it from ever firing.
    if (!HideTimer.isActive()) HideTimer.start();
  }
  if (DisplayHint) CloseHint();
}

void TFrameToolbar::TrackTick() {
  if (!FList) return;
  TMyExplorerItem *item = nullptr;
  QRect area;
  // Over the bar the viewport gets no moves, so FLastPos is still the last point over the picture
  // and the same item is found.
  if (PointerInList() || PointerOnBar()) {
    const QModelIndex index = FList->indexAt(FLastPos);
    item = FList->Model()->ItemOf(index);
    if (item) area = FList->ThumbRect(index.row());
    // Folders, cells whose thumbnail has not arrived and the margin around a thumbnail count as no
    // picture.
    if (item && (item->IsFolder || item->Thumb.isNull() || !area.contains(FLastPos))) item = nullptr;
  }
  if (item)
    EnterThumb(area, *item);
  else
    LeaveThumb();
  // Polling ends when the pointer is outside and no bar is shown or about to be; the next enter or
  // move event in the viewport starts it again.
  if (!FInViewport && !BarShown() && !ShowTimer.isActive()) TrackTimer.stop();
}

// Without metadata the text is the name alone. The rest prefers the most specific source:
// dimensions from EXIF before those of the image data, the size from the metadata before the
// list's, and a valid EXIF date before the file's creation date.
QString TFrameToolbar::HintText(const TMyExplorerItem &item) {
  QStringList lines;
  auto line = [&lines](const QString &format, std::initializer_list<TFormatArg> args) {
    lines << QLatin1Char(' ') + SafeFormat(format, args) + QLatin1Char(' ');
  };
  line(localise_in_code(QStringLiteral("Name: %s")), {IsolatedText(item.Name)});
  if (const TZELMetaData *m = item.MetaData.get()) {
    const TExifData &e = m->ExifData();
    const QString dims = localise_in_code(QStringLiteral("Dimensions: %d x %d"));
    if (e.FImageWidth > 0)
      line(dims, {e.FImageWidth, e.FImageHeight});
    else if (m->ImageData().FWidth > 0)
      line(dims, {m->ImageData().FWidth, m->ImageData().FHeight});
    TShellFileInfo info;
    UniSHGetFileInfo(item.Path, info, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
    line(localise_in_code(QStringLiteral("Type: %s")), {info.TypeName});
    line(localise_in_code(QStringLiteral("Size: %s")), {SizeToText(m->SystemData().FSize > 0 ? m->SystemData().FSize : item.Size)});
    const QDateTime date = m->HasEXIF() && e.FDate.isValid() ? e.FDate : m->SystemData().FDateCreated;
    line(localise_in_code(QStringLiteral("Date: %s")), {UserDateTimeText(date)});
  }
  return lines.join(QLatin1Char('\n'));
}

void TFrameToolbar::ShowHint(const TMyExplorerItem &item) {
  HintWnd->SetWideCaption(HintText(item));
  // The size is measured from the caption just stored, so this order matters.
  HintWnd->resize(HintWnd->SizeForText(kHintMaxWidth));
  // Beside the thumbnail, 5 pixels below its top.
  HintWnd->move(FList->viewport()->mapToGlobal(QPoint(FThumbRect.right() + 4, FThumbRect.top() + 5)));
  HintWnd->show();
  // It stays on top of everything: any window that opens meanwhile (a menu,
  // a dialog) closes it. Watched only while it shows.
  qApp->installEventFilter(FOtherWindows);
}

// May be called at any time, even with no hint showing: hiding a hidden widget and removing a
// filter that is not installed do nothing. Qt also allows the removal from inside the filter's own
// call, which is how an opening window gets here.
void TFrameToolbar::CloseHint() {
  hintHideTimer.stop();
  HintWnd->hide();
  qApp->removeEventFilter(FOtherWindows);
}

void TFrameToolbar::SetColor(const QColor &bgColor, const QColor &formColor, const QColor &fontColor) {
  if (!pnlToolbar) return;
  // Remembered with the two colours, because the duplicates box may not exist yet and takes them
  // when it is made.
  FColored = true;
  FFormColor = formColor;
  FFontColor = fontColor;
  for (QWidget *w : std::initializer_list<QWidget *>{this, TBXToolbar1}) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, formColor);
    pal.setColor(QPalette::Base, formColor);
    w->setPalette(pal);
  }
  QPalette bar = pnlToolbar->palette();
  bar.setColor(QPalette::Window, bgColor);
  pnlToolbar->setPalette(bar);
  pnlRate->setPalette(bar);
  if (seDuplicates) ColorDuplicatesBox();
}

void TFrameToolbar::ColorDuplicatesBox() {
  QPalette pal = seDuplicates->palette();
  pal.setColor(QPalette::Window, FFormColor);
  pal.setColor(QPalette::Base, FFormColor);
  SetThemeTextColor(pal, QPalette::Text, FFontColor);
  seDuplicates->setPalette(pal);
}

// Makes the box on first use. Returns null when the bar is gone and no box was made.
QSpinBox *TFrameToolbar::DuplicatesBox() {
  if (seDuplicates || !pnlToolbar) return seDuplicates;
  // Beside the rest of the bar: on the list's viewport once there is one.
  seDuplicates = new QSpinBox(pnlToolbar->parentWidget());
  seDuplicates->hide();
  seDuplicates->setObjectName(QStringLiteral("seDuplicates"));
  seDuplicates->setRange(0, 999);
  QFont bold = seDuplicates->font();
  bold.setBold(true);
  seDuplicates->setFont(bold);
  // Connected after the range is set. A value typed by the user goes straight into the item under
  // the bar, and the viewport is repainted to show it.
  connect(seDuplicates, &QSpinBox::valueChanged, this, [this](int value) {
    if (TMyExplorerItem *item = BarItem()) {
      item->Duplicates = value;
      if (FList) FList->viewport()->update();
    }
  });
  if (FColored) ColorDuplicatesBox();
  if (OnPartMade) OnPartMade(seDuplicates);
  return seDuplicates;
}

bool TFrameToolbar::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (FViewport && watched == FViewport.data()) {
    // Nothing while the list is being taken down.
    if (!FList || !qobject_cast<TZELExplorerListview *>(FViewport->parent())) return false;
    // The information hint says more than the list's own tip.
    if (type == QEvent::ToolTip && HintWnd->isVisible()) return true;
    if (type == QEvent::MouseMove || type == QEvent::Enter || type == QEvent::HoverMove) {
      if (type == QEvent::MouseMove) FLastPos = static_cast<QMouseEvent *>(event)->position().toPoint();
      if (type == QEvent::Enter) FLastPos = static_cast<QEnterEvent *>(event)->position().toPoint();
      FInViewport = true;
      if (!TrackTimer.isActive()) TrackTimer.start();
      // Looks at once instead of waiting for the next 50 ms tick. The false returned below leaves
      // the event to the list.
      TrackTick();
    } else if (type == QEvent::Leave) {
      FInViewport = false;
      TrackTick();
    }
    return false;
  }
  if (watched == pnlToolbar) {
    if (type == QEvent::Enter || type == QEvent::MouseMove) {
      FLeaveBar = false;
    } else if (type == QEvent::Leave) {
      FLeaveBar = true;
      // Covers a pointer that goes from the bar straight off the picture; if it returns to the
      // picture instead, EnterThumb stops the timer.
      if (FLeaveThumb) HideTimer.start();
    }
    return false;
  }
  const bool mouseEvent =
      type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
  if (mouseEvent && (watched == i_minus || watched == i_plus || watched == i_thumbsize || watched == i_cursor)) {
    auto *mouse = static_cast<QMouseEvent *>(event);
    auto trackX = [&] {
      auto *w = static_cast<QWidget *>(watched);
      // Each label reports positions in its own coordinates; going through the common parent makes
      // a press on the knob and one on the track give the same x.
      return w->mapTo(p_thumbsize, mouse->position().toPoint()).x() - i_thumbsize->x();
    };
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
      if (watched == i_minus) {
        MinusClick();
      } else if (watched == i_plus) {
        PlusClick();
      } else {
        // Moves count only after a press on the track or the knob. Qt keeps sending them to the
        // pressed label until the release, even when the pointer is outside it.
        FThumbSizing = true;
        TrackAt(trackX());
      }
      return true;
    }
    if (type == QEvent::MouseMove && FThumbSizing && (mouse->buttons() & Qt::LeftButton)) {
      TrackAt(trackX());
      return true;
    }
    if (type == QEvent::MouseButtonRelease && FThumbSizing) {
      FThumbSizing = false;
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ----------------------------------------------------- continuous shooting

void TFrameToolbar::SetShotChecked(bool value) {
  // setChecked does not emit triggered, so marking the button here does not come back as a click.
  btCameraRelease->setChecked(value);
  if (FHost) FHost->SetShotChecked(value);
}

void TFrameToolbar::CameraReleaseClick() {
  if (!FHost) return;
  if (!FHost->CameraConnected()) {
    // The click that connects the camera takes no picture; shooting needs another one.
    FHost->ConnectCamera();
    return;
  }
  // Seconds to milliseconds: 2.5 becomes 2500. With a delay, a second click while it runs cancels
  // it; with 0 the step below runs immediately.
  const int interval = FData ? int(std::lround(FData->DelayTime * 1000)) : 0;
  t_delay.setInterval(interval);
  if (interval != 0) {
    if (t_delay.isActive())
      t_delay.stop();
    else
      t_delay.start();
    SetShotChecked(t_delay.isActive());
  } else {
    DelayStep();
  }
}

void TFrameToolbar::DelayStep() {
  // t_delay repeats by default, so it is stopped first to give one step per click.
  t_delay.stop();
  if (!FHost) return;
  if (!FData || !FData->ContinuiousMode) {
    FHost->TakeShot(QString());
    SetShotChecked(false);
    return;
  }
  // In continuous mode the same step toggles: it ends a running series or starts a new one.
  if (t_autoshot.isActive()) {
    t_autoshot.stop();
  } else {
    QString folder = FHost->TreeFolder();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    // Trailing slashes are gone by now, "/a/b//" being kept as "/a/b"; a lone "/" stays as it is.
    FShotPath = folder;
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
      FNumberOfShoot = FData->NumberOfShoot;
      // At least a second between shots: 0.2 gives 200 and is raised to 1000.
      t_autoshot.setInterval(std::max(1000, int(std::lround(FData->AutoShotTime * 1000))));
      // Started before the first shot, because ShotStep stops the timer when the count runs out.
      // The other way round a series of one would go on.
      t_autoshot.start();
      ShotStep();  // the first shot at once
    } else {
      FHost->Warn(localise_in_code(QStringLiteral("Please select a folder to store pictures in.")));
    }
  }
  // Reads the timer instead of assuming a start, so a missing folder or a series already finished
  // leaves the button unmarked.
  SetShotChecked(t_autoshot.isActive());
}

void TFrameToolbar::ShotStep() {
  // A tick that arrives while TakeShot is still running is skipped, so shots do not nest.
  if (FShoting || !FHost || !FData) return;
  FShoting = true;
  const bool ok = FHost->TakeShot(FShotPath);
  FShoting = false;
  // Failed shots do not use up the count; the next tick tries again. A count of 3 goes 2, 1, 0 and
  // stops there, and a count of 0 still gives one successful shot.
  if (ok && !FData->InfiniteShoot) {
    --FNumberOfShoot;
    if (FNumberOfShoot <= 0) {
      t_autoshot.stop();
      SetShotChecked(false);
    }
  }
}
