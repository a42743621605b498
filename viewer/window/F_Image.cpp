/*
 * Runs the window that shows one picture, with buttons and message layers floating over it, a
 * status bar for debugging and a popup menu. The constructor builds the controls, then what
 * depends on them, and last the loader and the filterer, whose results come back as queued calls
 * on the GUI thread. A timer calls PollMouse, which gathers the state for HoverRules and shows or
 * hides the buttons by its answer. A new size passes through imImageResize and FormResize, which
 * fit the layers and place the buttons again.
 */
#include "F_Image.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "DataComboBox.h"
#include "LocaliseInCode.h"
#include "U_CropLayer.h"
#include "U_Filterer.h"
#include "U_FullViewLoader.h"
#include "U_ImageLayer.h"
#include "U_stored_props.h"

namespace {

// A button picture drawn from a glyph of the UI font, with the checked and
// hover states as the icon's modes.
QIcon GlyphIcon(const QString &glyph, int size) {
  QIcon icon;
  const struct {
    QIcon::Mode mode;
    QIcon::State state;
    QColor back, fore;
  } looks[] = {
      {QIcon::Normal, QIcon::Off, QColor(20, 20, 20, 190), QColor(235, 235, 235)},
      {QIcon::Active, QIcon::Off, QColor(70, 70, 70, 220), QColor(255, 255, 255)},
      {QIcon::Normal, QIcon::On, QColor(30, 90, 160, 220), QColor(255, 255, 255)},
      {QIcon::Active, QIcon::On, QColor(50, 120, 200, 230), QColor(255, 255, 255)},
      {QIcon::Disabled, QIcon::Off, QColor(20, 20, 20, 120), QColor(110, 110, 110)},
  };
  for (const auto &look : looks) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look.back);
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(size * 5 / 8);
    p.setFont(f);
    p.setPen(look.fore);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
    // The painter has to let go of the pixmap before the icon takes it.
    p.end();
    icon.addPixmap(pm, look.mode, look.state);
  }
  return icon;
}

// The button starts hidden, since PollMouse decides when it shows, and takes no focus, so that
// keys keep going to the window. The style sheet removes the frame and background of the style and
// leaves the icon as the whole look.
QToolButton *MakeButton(QWidget *parent, const char *name, const QString &glyph, int size, bool checkable = false) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setIcon(GlyphIcon(glyph, size));
  b->setIconSize(QSize(size, size));
  b->setFixedSize(size, size);
  b->setAutoRaise(true);
  b->setCheckable(checkable);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
  b->hide();
  return b;
}

}  // namespace

// ---------------------------------------------------------------- TStarRow

TStarRow::TStarRow(QWidget *parent) : QWidget(parent) {
  setFixedSize(160, 32);
  setFocusPolicy(Qt::NoFocus);
}

// Values outside 0 to 5 are pulled in, and an unchanged rate neither repaints nor signals.
void TStarRow::SetRate(int value) {
  value = std::clamp(value, 0, 5);
  if (value == FRate) return;
  FRate = value;
  update();
  emit RateChanged(value);
}

void TStarRow::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 20, 20, 190));
  p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 6, 6);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(20);
  p.setFont(f);
  for (int i = 0; i < 5; ++i) {
    p.setPen(i < FRate ? QColor(255, 200, 40) : QColor(120, 120, 120));
    // Five cells of 30 starting at 5 leave the same margin at both ends of the 160 pixels.
    // mousePressEvent counts with the same 5 and 30, so the two must change together.
    p.drawText(QRect(5 + i * 30, 0, 30, height()), Qt::AlignCenter, i < FRate ? QStringLiteral("★") : QStringLiteral("☆"));
  }
}

void TStarRow::mousePressEvent(QMouseEvent *event) {
  // A press at x = 70 gives 65 / 30 + 1 = 3. The margins belong to the nearest star: x = 2 gives
  // 1, and x = 158 gives 6, which is cut to 5.
  const int star = std::clamp(int(event->position().x() - 5) / 30 + 1, 0, 5);
  // Pressing the star that is the current rate clears it to 0. RateClicked comes only from a
  // press, so a rate set by code through SetRate does not reach rbRateClick.
  SetRate(star == FRate ? 0 : star);
  emit RateClicked(FRate);
}

// ---------------------------------------------------------------- TfrmImage

TfrmImage::TfrmImage(IViewerSettings *settings, std::function<E_LOAD_RESULT(TBitmap32 &, const QString &)> load,
                     QWidget *parent)
    : QWidget(parent, Qt::Window), FSettings(settings) {
  setObjectName(QStringLiteral("frmImage"));
  setMinimumSize(620, 340);
  resize(743, 488);
  setFocusPolicy(Qt::StrongFocus);
  SlidoraPath = QCoreApplication::applicationDirPath() + QStringLiteral("/slidora");
  Beep = [] { QApplication::beep(); };
  // The order matters: the layers need imImage, the status bar goes into the layout made with the
  // controls, and the list of scalers below fills the box made with the status bar.
  CreateControls();
  CreateLayers();
  CreateStatusBar();
  CreatePopup();
  FillScalerList(FScalerList, EScaler(Setting("Interpolation").toInt()));
  for (const auto &item : FScalerList) cbInterpolation->addItem(QString::fromStdString(item.text));

  FBitmapLoader = std::make_unique<TFullViewLoader>(std::move(load));
  // The threads' events only post; the queued calls die with this window.
  FBitmapLoader->OnLoaded = [this](const QString &name, std::shared_ptr<const TBitmap32> bitmap) {
    // Runs on the loader's thread. The name and the shared bitmap are captured by value, so the
    // picture lives until the GUI thread takes the call.
    QMetaObject::invokeMethod(this, [this, name, bitmap] { WMImageLoaded(name, bitmap); }, Qt::QueuedConnection);
  };
  FBitmapLoader->OnFailed = [this](const QString &name) {
    QMetaObject::invokeMethod(this, [this, name] { WMImageFailed(name); }, Qt::QueuedConnection);
  };
  FBitmapFilterer = std::make_unique<TFilterer>();
  FBitmapFilterer->OnFiltered = [this](const QString &name, std::shared_ptr<const TBitmap32> bitmap) {
    QMetaObject::invokeMethod(this, [this, name, bitmap] { WMImageFiltered(name, bitmap); }, Qt::QueuedConnection);
  };

  PollMouseTimer = new QTimer(this);
  PollMouseTimer->setInterval(100);
  connect(PollMouseTimer, &QTimer::timeout, this, &TfrmImage::PollMouse);
  PollMouseTimer->start();
  KeyTimer = new QTimer(this);
  // While this runs PollMouse reports KeyTimerActive, which lets the toolbar show with the cursor
  // far from it. It is a single shot, so the time ends by itself after five seconds.
  KeyTimer->setInterval(5000);
  KeyTimer->setSingleShot(true);

  // The window previews the keys of its controls: it filters the
  // application's key events (removed with this window).
  qApp->installEventFilter(this);
  // These need every control and action to exist, so they come after the four Create calls.
  UpdateCodeTexts();
  UpdateView();
  UpdateWidgets();
}

TfrmImage::~TfrmImage() {
  // The threads first: nothing they call may outlive what it reads.
  FBitmapLoader->Terminate();
  // Both threads are told to stop before either is waited for, so they wind down side by side. The
  // waits are needed because the callbacks hold a pointer to this window.
  FBitmapFilterer->Terminate();
  FBitmapLoader->WaitFor();
  FBitmapFilterer->WaitFor();
  // The application's wait cursor is not this window's to keep.
  SetWorking(false);
  // The layers go while imImage, their owner, still exists: the child widgets are destroyed later,
  // by the QWidget destructor.
  FCropLayer.reset();
  FLoadLayer.reset();
  FFilterLayer.reset();
  FSaveLayer.reset();
  FCommentLayer.reset();
  FExifLayer.reset();
}

// Without a settings store the answer is an invalid QVariant, which reads as 0, false or an empty
// string.
QVariant TfrmImage::Setting(const char *name) const {
  return FSettings ? FSettings->Value(QString::fromLatin1(name)) : QVariant();
}

void TfrmImage::SetSetting(const char *name, const QVariant &value) {
  if (FSettings) FSettings->SetValue(QString::fromLatin1(name), value);
}

// Everything but the picture control itself is a child of imImage and lies outside the layout, so
// positions are relative to the picture control and are set by FormResize.
void TfrmImage::CreateControls() {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  imImage = new TImage32(this);
  imImage->setObjectName(QStringLiteral("imImage"));
  imImage->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(imImage, 1);
  connect(imImage, &TImage32::Resized, this, &TfrmImage::imImageResize);
  connect(imImage, &TImage32::ImageClicked, this, [this](QPointF, Qt::MouseButton button) {
    if (button == Qt::LeftButton) ImageClick();
  });
  connect(imImage, &TImage32::ImageDoubleClicked, this, [this](QPointF) { SetFullScreen(!FFullScreen); });
  // Turning the wheel towards the user gives a negative delta and goes to the next picture; away
  // from the user goes back.
  connect(imImage, &TImage32::ImageWheel, this, [this](int delta) { NextImage(delta <= 0 ? 1 : -1); });

  lbStatus = new QLabel(imImage);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  lbStatus->setAlignment(Qt::AlignCenter);
  lbStatus->setStyleSheet(QStringLiteral("color: white;"));
  lbStatus->resize(300, 20);
  lbStatus->hide();
  pbStatus = new QProgressBar(imImage);
  pbStatus->setObjectName(QStringLiteral("pbStatus"));
  pbStatus->resize(200, 16);
  pbStatus->hide();

  // The toolbar row and the navigation cross; the spacers keep the row's
  // measures.
  auto spacer = [this](const char *name, int w) {
    auto *s = new QWidget(imImage);
    // ToolbarRow looks the spacers up by this name, so a name changed here must change there too.
    s->setObjectName(QString::fromLatin1(name));
    s->setFixedSize(w, 32);
    // Clicks on the gaps between the buttons go through to the picture.
    s->setAttribute(Qt::WA_TransparentForMouseEvents);
    s->hide();
    FRowSpacers.push_back(s);
    return s;
  };
  spacer("imleft", 16);
  spacer("imSpace1", 19);
  rbRate = new TStarRow(imImage);
  rbRate->setObjectName(QStringLiteral("rbRate"));
  rbRate->hide();
  spacer("imSpace2", 19);
  btDelete = MakeButton(imImage, "btDelete", QStringLiteral("✖"), 32);
  spacer("imSpace3", 19);
  btL = MakeButton(imImage, "btL", QStringLiteral("◀"), 24);
  btPlay = MakeButton(imImage, "btPlay", QStringLiteral("▶"), 24);
  btR = MakeButton(imImage, "btR", QStringLiteral("▶"), 24);
  btT = MakeButton(imImage, "btT", QStringLiteral("▲"), 24);
  btB = MakeButton(imImage, "btB", QStringLiteral("▼"), 24);
  spacer("imSpace4", 19);
  btCW = MakeButton(imImage, "btCW", QStringLiteral("↻"), 32);
  btCCW = MakeButton(imImage, "btCCW", QStringLiteral("↺"), 32);
  spacer("imSpace5", 19);
  btCrop = MakeButton(imImage, "btCrop", QStringLiteral("✂"), 32, true);
  btFilter = MakeButton(imImage, "btFilter", QStringLiteral("✦"), 32, true);
  btRedeyes = MakeButton(imImage, "btRedeyes", QStringLiteral("◉"), 32, true);
  btSave = MakeButton(imImage, "btSave", QStringLiteral("⤓"), 32);
  spacer("imSpace8", 16);
  spacer("imRight", 16);
  btL->setText(QString());

  btArrowLeft = MakeButton(imImage, "btArrowLeft", QStringLiteral("❮"), 32);
  btArrowRight = MakeButton(imImage, "btArrowRight", QStringLiteral("❯"), 32);
  btClose = MakeButton(imImage, "btClose", QStringLiteral("✕"), 32);
  btApplyOp = MakeButton(imImage, "btApplyOp", QStringLiteral("✔"), 32);
  btCancelOp = MakeButton(imImage, "btCancelOp", QStringLiteral("✘"), 32);

  connect(btL, &QToolButton::clicked, this, [this] { NextImage(-1); });
  connect(btT, &QToolButton::clicked, this, [this] { NextImage(-1); });
  connect(btR, &QToolButton::clicked, this, [this] { NextImage(1); });
  connect(btB, &QToolButton::clicked, this, [this] { NextImage(1); });
  // Both arrows go through ImageClick, as a left click on the picture does, so an arrow and the
  // picture under it act alike.
  connect(btArrowLeft, &QToolButton::clicked, this, [this] { ImageClick(); });
  connect(btArrowRight, &QToolButton::clicked, this, [this] { ImageClick(); });
  connect(btClose, &QToolButton::clicked, this, &QWidget::close);
  // Unlike clicked, toggled also fires when code changes the check mark, so the crop begins and
  // ends with the state of the button, whoever changed it.
  connect(btCrop, &QToolButton::toggled, this, [this](bool on) {
    if (on)
      StartCrop();
    else
      CancelCrop();
  });
  connect(btCancelOp, &QToolButton::clicked, this, &TfrmImage::CancelCrop);
  connect(btApplyOp, &QToolButton::clicked, this, &TfrmImage::btApplyOpClick);
  connect(btSave, &QToolButton::clicked, this, &TfrmImage::btSaveClick);
  connect(btFilter, &QToolButton::clicked, this, &TfrmImage::btFilterClick);
  connect(btRedeyes, &QToolButton::clicked, this, &TfrmImage::btRedeyesClick);
  connect(btCW, &QToolButton::clicked, this, &TfrmImage::btCWClick);
  connect(btCCW, &QToolButton::clicked, this, &TfrmImage::btCCWClick);
  connect(btDelete, &QToolButton::clicked, this, &TfrmImage::btDeleteClick);
  connect(btPlay, &QToolButton::clicked, this, &TfrmImage::btPlayClick);
  connect(rbRate, &TStarRow::RateClicked, this, &TfrmImage::rbRateClick);
}

void TfrmImage::CreateLayers() {
  auto framed = [this](std::unique_ptr<TImageLayer> &layer, const char *text) {
    layer = std::make_unique<TImageLayer>(imImage);
    // The pictures are painted straight into the layer and SetAlpha only stores its value, so
    // neither draws anything. Both must come before EndUpdate, whose single drawing picks them up.
    layer->BeginUpdate();
    layer->SetAlignment(laCenter);
    MakeFramePictures(layer->ImageLeft(), layer->ImageMiddle(), layer->ImageRight(), 32);
    layer->SetAlpha(230);
    layer->SetText(localise_in_code(QString::fromLatin1(text)));
    layer->EndUpdate();
    layer->SetVisible(false);
  };
  framed(FLoadLayer, "Loading");
  framed(FFilterLayer, "Applying Filter");
  framed(FSaveLayer, "Saving");
  // These are plain pointers to the same layers; the unique pointers own them.
  LoadLayer = FLoadLayer.get();
  FilterLayer = FFilterLayer.get();
  SaveLayer = FSaveLayer.get();

  FCommentLayer = std::make_unique<TAlignLayer>(imImage);
  CommentLayer = FCommentLayer.get();
  CommentLayer->BeginUpdate();
  // Font answers a copy, so the changed font has to be handed back with SetFont.
  QFont f = CommentLayer->Font();
  f.setPointSize(12);
  CommentLayer->SetFont(f);
  CommentLayer->SetAlignment(laBottomCenter);
  CommentLayer->SetOuterSpacing(8);
  CommentLayer->EndUpdate();
  CommentLayer->SetVisible(false);

  FExifLayer = std::make_unique<TAlignLayer>(imImage);
  ExifLayer = FExifLayer.get();
  ExifLayer->BeginUpdate();
  f = ExifLayer->Font();
  f.setPointSize(8);
  ExifLayer->SetFont(f);
  ExifLayer->SetAlpha(110);
  ExifLayer->SetAntialiasing(0);
  ExifLayer->SetAlignment(laTopLeft);
  ExifLayer->SetOuterSpacing(5);
  ExifLayer->SetInnerSpacing(2);
  ExifLayer->EndUpdate();
  ExifLayer->SetVisible(false);
}

// The order is that of the names in CreateStatusBar, whose menu items pass on only their index. A
// size added here needs its name there, and the loop's count of 7 raised.
const QList<QSize> &TfrmImage::DebugSizes() {
  static const QList<QSize> sizes = {{160, 120}, {320, 200},  {640, 480},  {720, 480},
                                     {720, 576}, {1280, 720}, {1920, 1080}};
  return sizes;
}

void TfrmImage::CreateStatusBar() {
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  layout()->addWidget(StatusBar1);

  auto *sizeButton = new QToolButton(StatusBar1);
  sizeButton->setObjectName(QStringLiteral("btSize"));
  sizeButton->setText(QStringLiteral("Size"));
  sizeButton->setPopupMode(QToolButton::InstantPopup);
  sizeButton->setFocusPolicy(Qt::NoFocus);
  auto *sizeMenu = new QMenu(sizeButton);
  sizeMenu->setObjectName(QStringLiteral("mnuSize"));
  SizeGroup = new QActionGroup(this);
  SizeGroup->setExclusive(true);
  const char *const names[] = {"160 x 120",         "320 x 200",         "640 x 480",         "720 x 480 (NTSC)",
                               "720 x 576 (PAL)",   "1280 x 720 (HDTV)", "1920 x 1080 (HDTV)"};
  for (int i = 0; i < 7; ++i) {
    QAction *a = sizeMenu->addAction(QString::fromLatin1(names[i]));
    a->setObjectName(QStringLiteral("mnuSize%1").arg(i));
    a->setCheckable(true);
    SizeGroup->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] { ChooseSize(i); });
  }
  sizeButton->setMenu(sizeMenu);
  StatusBar1->addWidget(sizeButton);

  auto *saveButton = new QToolButton(StatusBar1);
  saveButton->setObjectName(QStringLiteral("btDebugSave"));
  saveButton->setFocusPolicy(Qt::NoFocus);
  mnuSave = new QAction(QStringLiteral("Save"), this);
  mnuSave->setObjectName(QStringLiteral("mnuDebugSave"));
  // With a default action the button takes its text from the action and triggers it, so a new text
  // on the action shows on the button too.
  saveButton->setDefaultAction(mnuSave);
  connect(mnuSave, &QAction::triggered, this, &TfrmImage::SaveDebugScreenshot);
  StatusBar1->addWidget(saveButton);

  auto *loopButton = new QToolButton(StatusBar1);
  loopButton->setObjectName(QStringLiteral("btLoop"));
  loopButton->setFocusPolicy(Qt::NoFocus);
  mnuLoop = new QAction(QStringLiteral("Start Loop"), this);
  mnuLoop->setObjectName(QStringLiteral("mnuLoop"));
  loopButton->setDefaultAction(mnuLoop);
  connect(mnuLoop, &QAction::triggered, this, &TfrmImage::ToggleLoop);
  StatusBar1->addWidget(loopButton);

  auto *interpolationLabel = new QLabel(QStringLiteral("Interpolation: "), StatusBar1);
  interpolationLabel->setObjectName(QStringLiteral("lbInterpolation"));
  StatusBar1->addWidget(interpolationLabel);
  cbInterpolation = new TDataComboBox(StatusBar1);
  cbInterpolation->setObjectName(QStringLiteral("cbInterpolation"));
  StatusBar1->addWidget(cbInterpolation);
  // Only a choice made by the user emits activated; filling the box in the constructor does not
  // call InterpolationChanged.
  connect(cbInterpolation, &QComboBox::activated, this, &TfrmImage::InterpolationChanged);
  lbTiming = new QLabel(QStringLiteral("Chrono"), StatusBar1);
  lbTiming->setObjectName(QStringLiteral("lbTiming"));
  StatusBar1->addWidget(lbTiming, 1);
  StatusBar1->setVisible(Setting("DebugMode").toBool());
}

void TfrmImage::CreatePopup() {
  SpTBXPopupMenu1 = new QMenu(this);
  SpTBXPopupMenu1->setObjectName(QStringLiteral("SpTBXPopupMenu1"));
  // The items start without text, and UpdateCodeTexts gives them theirs.
  auto add = [this](const char *name) {
    QAction *a = SpTBXPopupMenu1->addAction(QString());
    a->setObjectName(QString::fromLatin1(name));
    return a;
  };
  mnuNext = add("mnuNext");
  mnuPrevious = add("mnuPrevious");
  SpTBXPopupMenu1->addSeparator();
  mnuFullscreen = add("mnuFullscreen");
  mnuFullscreen->setCheckable(true);
  SpTBXPopupMenu1->addSeparator();
  mnuDelete = add("mnuDelete");
  mnuProperties = add("mnuProperties");
  mnuTonwise = add("mnuTonwise");
  connect(mnuNext, &QAction::triggered, this, [this] { NextImage(1); });
  connect(mnuPrevious, &QAction::triggered, this, [this] { NextImage(-1); });
  // The item is checkable and flips its own mark when chosen, so the new state is taken from
  // FFullScreen and not from the mark.
  connect(mnuFullscreen, &QAction::triggered, this, [this] { SetFullScreen(!FFullScreen); });
  connect(mnuProperties, &QAction::triggered, this, [this] {
    if (FHost && !FMyItemPath.isEmpty()) FHost->ShowProperties(FMyItemPath);
  });
  connect(mnuDelete, &QAction::triggered, this, &TfrmImage::btDeleteClick);
  connect(mnuTonwise, &QAction::triggered, this, &TfrmImage::mnuTonwiseClick);
  connect(SpTBXPopupMenu1, &QMenu::aboutToShow, this, &TfrmImage::PopupAboutToShow);
}

void TfrmImage::UpdateCodeTexts() {
  mnuNext->setText(QStringLiteral("Next >"));
  mnuPrevious->setText(QStringLiteral("< Previous"));
  mnuFullscreen->setText(QStringLiteral("Fullscreen"));
  mnuDelete->setText(QStringLiteral("Delete"));
  mnuProperties->setText(QStringLiteral("Properties"));
  mnuTonwise->setText(QStringLiteral("Tonwise..."));
  rbRate->setToolTip(QStringLiteral("Rate"));
  btDelete->setToolTip(QStringLiteral("Delete"));
  btCW->setToolTip(QStringLiteral("Rotate clockwise"));
  btCCW->setToolTip(QStringLiteral("Rotate counterclockwise"));
  btCrop->setToolTip(QStringLiteral("Crop"));
  btFilter->setToolTip(Setting("FilterType").toInt() == 1
                           ? QStringLiteral("Perfectly Clear Automatic Correction")
                           : QStringLiteral("Repair or enhance pictures automatically"));
  btRedeyes->setToolTip(QStringLiteral("Automatic Red-Eye for red eye"));
  btSave->setToolTip(QStringLiteral("Save"));
  btArrowLeft->setToolTip(QStringLiteral("Previous photo"));
  btClose->setToolTip(QStringLiteral("Close window"));
  btApplyOp->setToolTip(QStringLiteral("Apply"));
  btCancelOp->setToolTip(QStringLiteral("Cancel"));
}

// ---------------------------------------------------------------- full screen

void TfrmImage::SetFullScreen(bool Value) {
  if (Value != FFullScreen) {
    FFullScreen = Value;
    SetSetting("FullScreen", Value);
    if (Value) {
      // Both are saved before anything moves; later they would describe the full screen and there
      // would be no way back to the old place.
      FOldGeometry = saveGeometry();
      oldWindowState = windowState();
      StatusBar1->hide();
      // The screen the window is on, whole.
      QScreen *monitor = screen();
      if (isVisible()) {
        // Exactly over the monitor the window is on, also where no window
        // manager places full-screen windows.
        if (monitor) setGeometry(monitor->geometry());
        showFullScreen();
      } else {
        // A hidden window only gets the state, to open full screen when it is shown;
        // showFullScreen would show it at once.
        setWindowState(windowState() | Qt::WindowFullScreen);
      }
    } else {
      if (isVisible()) showNormal(); else setWindowState(windowState() & ~Qt::WindowFullScreen);
      if (!FOldGeometry.isEmpty()) restoreGeometry(FOldGeometry);
      // Brings back a maximised state. The full-screen bit is masked out in case it was already
      // set when the state was saved.
      setWindowState(oldWindowState & ~Qt::WindowFullScreen);
      StatusBar1->setVisible(Setting("DebugMode").toBool());
      update();
    }
  }
  // Done even when nothing changed, because the menu item may have flipped its mark by itself.
  mnuFullscreen->setChecked(FFullScreen);
}

void TfrmImage::StoreBounds() {
  // In full screen the bounds stored are those of the normal window, so the next start does not
  // open a window the size of the screen.
  const QRect r = FFullScreen && !FOldGeometry.isEmpty() ? normalGeometry() : geometry();
  SetSetting("FullviewLeft", r.left());
  SetSetting("FullviewTop", r.top());
  SetSetting("FullviewWidth", r.width());
  SetSetting("FullviewHeight", r.height());
}

// ---------------------------------------------------------------- hover, layout

std::vector<QWidget *> TfrmImage::ToolbarRow() const {
  // Lists the row from left to right, the order in which PlaceToolbar lays it out. The lookup
  // gives null for a name that does not exist, so the callers test each entry.
  auto spacer = [this](const char *name) { return imImage->findChild<QWidget *>(QString::fromLatin1(name)); };
  // A correction whose library is missing has no button.
  const bool filter = !FBitmapFilterer || Setting("FilterType").toInt() != 1 ||
                      FBitmapFilterer->PerfectlyClearBitmapFilterAvailable();
  // The red-eye button always needs its library; the filter button needs one only when FilterType
  // is 1.
  const bool redeyes = FBitmapFilterer && FBitmapFilterer->FotoNationRedEyeBitmapFilterAvailable();
  std::vector<QWidget *> row = {spacer("imleft"), spacer("imSpace1"), rbRate,   spacer("imSpace2"), btDelete,
                                spacer("imSpace3"), btL,              btPlay,   btR,                spacer("imSpace4"),
                                btCW,             btCCW,              spacer("imSpace5"), btCrop};
  if (filter) row.push_back(btFilter);
  if (redeyes) row.push_back(btRedeyes);
  for (QWidget *w : {static_cast<QWidget *>(btSave), spacer("imSpace8"), spacer("imRight")}) row.push_back(w);
  return row;
}

std::vector<QWidget *> TfrmImage::NavigationCross() const {
  return {btT, btB};
}

void TfrmImage::PollMouse() {
  // The timer also runs while the window is hidden, and there is nothing to show then.
  if (!isVisible()) return;
  try {
    THoverInput in;
    in.Cursor = mapFromGlobal(QCursor::pos());
    in.Window = size();
    // The button lies in imImage, while the cursor is given in window coordinates, so the offset
    // of imImage is added here and to NavigationTop.
    in.CloseButton = btClose->geometry().translated(imImage->pos());
    in.FullScreen = isFullScreen();
    in.CloseVisible = btClose->isVisible();
    in.MouseOverImage = imImage->rect().contains(imImage->mapFromGlobal(QCursor::pos()));
    in.KeyTimerActive = KeyTimer->isActive();
    in.NavigationTop = btT->y() + imImage->y();
    in.Locked = FLock;
    in.CropChecked = btCrop->isChecked();
    std::tie(in.PictureLeft, in.PictureRight) = ArrowEdges();
    in.ControlWidth = imImage->width();
    in.ImgNum = ImgNum;
    in.ImgCount = ImgCount;
    const THoverResult out = HoverRules(in);
    // Only the close button changes in this tick; the toolbar and the arrows stay as they are
    // until a later one.
    if (out.OnlyClose) {
      btClose->setVisible(out.CloseVisible);
      return;
    }
    if (!isFullScreen()) btClose->hide();
    // Read before the loop changes it, so that the window repaints only when the toolbar appears
    // or goes.
    const bool wasShown = rbRate->isVisible();
    for (QWidget *w : ToolbarRow())
      if (w) w->setVisible(out.ToolbarShown);
    for (QWidget *w : NavigationCross()) w->setVisible(out.ToolbarShown);
    PlaceComment(out.ToolbarShown);
    btArrowLeft->setVisible(out.ArrowLeft);
    btArrowRight->setVisible(out.ArrowRight);
    if (CropLayer) {
      const QRectF c = CropLayer->GetAdjustedLocation();
      // The edges are rounded and the size is their difference. With edges at 10.4 and 20.6 this
      // gives 10 to 21; rounding the width of 10.2 instead would end the rectangle at 20.
      const QRect C(QPoint(int(std::lround(c.left())), int(std::lround(c.top()))),
                    QSize(int(std::lround(c.right())) - int(std::lround(c.left())),
                          int(std::lround(c.bottom())) - int(std::lround(c.top()))));
      const TCropButtons b = CropButtonRules(C, btApplyOp->size(), btCancelOp->size(),
                                             imImage->mapFromGlobal(QCursor::pos()), CropLayer->isMoving());
      btApplyOp->move(b.Apply);
      btCancelOp->move(b.Cancel);
      btApplyOp->setVisible(b.Visible);
      btCancelOp->setVisible(b.Visible);
    } else {
      btApplyOp->hide();
      btCancelOp->hide();
    }
    if (out.ToolbarShown != wasShown) update();
    // imImageResize leaves its time here. It is shown once and set back to zero, so the label is
    // not written again on every tick.
    if (FRefreshTiming > 0) {
      lbTiming->setText(QString::number(FRefreshTiming) + QStringLiteral("s"));
      FRefreshTiming = 0;
      StatusBar1->update();
    }
  } catch (...) {
    // A tick that fails changes nothing; the next one tries again.
  }
}

// Answers the x positions between which the arrows stand, in the coordinates of imImage; without a
// picture these are the borders of the control. PollMouse hands the same numbers to HoverRules, so
// the zones that call up the arrows move with the buttons.
std::pair<int, int> TfrmImage::ArrowEdges() const {
  const QRectF picture = imImage->GetBitmapRect();
  const int width = imImage->width();
  int left = 0, right = width;
  if (!imImage->Bitmap().Empty() && !picture.isEmpty()) {
    left = int(picture.left());
    right = int(picture.right());
  }
  // A narrow picture puts its edges under the framed message in the middle
  // ("Loading", "Error loading"): the arrows go round it.
  if (EnableLayers && LoadLayer && LoadLayer->Visible()) {
    const QRectF message = LoadLayer->Location();
    // With a control 743 wide, a picture from 300 to 443, a message from 250 to 493 and arrows of
    // 32, left becomes 250 - 32 = 218 and right 493 + 32 = 525. The limits 0 and width keep the
    // arrows in the control when the message is too wide.
    left = std::max(0, std::min(left, int(message.left()) - btArrowLeft->width()));
    right = std::min(width, std::max(right, int(std::ceil(message.right())) + btArrowRight->width()));
  }
  return {left, right};
}

void TfrmImage::PlaceArrowButtons() {
  const auto [left, right] = ArrowEdges();
  const int h = imImage->height();
  btArrowLeft->move(left, h / 2 - btArrowLeft->height() / 2);
  // The button ends at the right edge, so with an edge of 525 it begins at 493, just where the
  // message stops.
  btArrowRight->move(right - btArrowRight->width(), h / 2 - btArrowRight->height() / 2);
}

void TfrmImage::PlaceComment(bool toolbarShown) {
  if (!CommentLayer) return;
  constexpr int kSpacing = 8;
  // The comment hangs from the bottom, so the spacing decides where it ends. In a control 461 high
  // btT stands at 381, which gives 461 - 381 + 8 = 88: the comment ends at 373, 8 pixels above the
  // cross.
  const int spacing = toolbarShown ? imImage->height() - btT->y() + kSpacing : kSpacing;
  // PollMouse comes here on each tick, and setting the spacing would measure and draw the text
  // again, so an unchanged value is passed over.
  if (CommentLayer->OuterSpacing() != spacing) CommentLayer->SetOuterSpacing(spacing);
}

void TfrmImage::FormResize() {
  const int W = imImage->width(), H = imImage->height();
  lbStatus->move(W / 2 - lbStatus->width() / 2, H / 2 - lbStatus->height() / 2);
  pbStatus->move(W / 2 - pbStatus->width() / 2,
                 (H / 2 - (lbStatus->height() + pbStatus->height() + 5) / 2) + lbStatus->height() + 5);
  PlaceArrowButtons();
  // The toolbar comes before the comment, because PlaceComment reads the position btT gets here.
  PlaceToolbar();
  PlaceComment(rbRate->isVisible());
  btClose->move(W - btClose->width(), 0);
  // Any other resize means that the window no longer has one of the listed sizes, so their marks
  // are removed.
  if (!FResizing)
    for (QAction *a : SizeGroup->actions()) a->setChecked(false);
}

void TfrmImage::PlaceToolbar() {
  const int W = imImage->width(), H = imImage->height();
  const std::vector<QWidget *> row = ToolbarRow();
  // A button whose correction is missing stays hidden (the row leaves it
  // out, so the mouse never shows it).
  for (QToolButton *b : {btFilter, btRedeyes})
    if (std::find(row.begin(), row.end(), b) == row.end()) b->hide();
  // With both optional buttons the row is 599 wide, so in a control of 743 it starts at (743 -
  // 599) / 2 = 72. The window's minimum width of 620 keeps the full row inside.
  int total = 0;
  for (QWidget *w : row)
    if (w) total += w->width();
  // The lower arm of the cross needs the 60 pixels: btPlay starts at H - 56, and with btB under
  // it, both 24 high, the cross ends at H - 8.
  const int top = H - 60;
  int x = (W - total) / 2;
  for (QWidget *w : row) {
    if (!w) continue;
    // These three are 24 high in a row of 32; 4 pixels down puts them in its middle.
    const bool cross = w == btL || w == btPlay || w == btR;
    w->move(x, cross ? top + 4 : top);
    x += w->width();
  }
  // The upper and lower buttons hang on btPlay, so they are placed after the loop has moved it.
  btT->move(btPlay->x(), btPlay->y() - btT->height());
  btB->move(btPlay->x(), btPlay->y() + btPlay->height());
}

void TfrmImage::imImageResize() {
  TZelQueryPerformanceCounter chrono;
  chrono.Start();
  // The control is held while the picture and the layers change, so that the steps between are not
  // painted one by one.
  imImage->BeginUpdate();
  ShowDisplayedBitmap();
  // Align does more than move a box: when the room has changed, it measures and draws the text
  // again for the new size.
  if (EnableLayers) {
    for (TAlignLayer *layer : {static_cast<TAlignLayer *>(LoadLayer), static_cast<TAlignLayer *>(FilterLayer),
                               static_cast<TAlignLayer *>(SaveLayer), CommentLayer, ExifLayer})
      layer->Align();
    if (CropLayer) CropLayer->Resized();
  }
  imImage->EndUpdate();
  chrono.Stop();
  FRefreshTiming = chrono.GetChronoResult(3);
  // Follows the new picture, because the arrows are placed by its rectangle. It comes after the
  // clock has stopped, so the time shown covers the picture and the layers only.
  FormResize();
}

void TfrmImage::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // FormResize works from the current sizes alone, so running it here and again from imImageResize
  // leads to the same places.
  FormResize();
}

void TfrmImage::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The setting is read each time the window is shown, so a change made while it was hidden takes
  // effect. In full screen the bar stays hidden, as SetFullScreen left it.
  if (!FFullScreen) StatusBar1->setVisible(Setting("DebugMode").toBool());
}

void TfrmImage::closeEvent(QCloseEvent *event) {
  // Closing only hides the window; a crop in progress is dropped.
  CancelCrop();
  // The poll timer is not stopped here; its ticks return at once while the window is hidden.
  QWidget::closeEvent(event);
}
