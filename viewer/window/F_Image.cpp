#include "F_Image.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "BWForm.h"
#include "DataComboBox.h"
#include "LocaliseInCode.h"
#include "SafeFileWrite.h"
#include "SafeRename.h"
#include "U_CropLayer.h"
#include "U_Filterer.h"
#include "U_FullViewLoader.h"
#include "U_ImageLayer.h"
#include "U_UnicodeUtils.h"
#include "U_stored_props.h"
#include "U_ZelMP.h"
#include "U_ZelPictureBase.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"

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
    p.end();
    icon.addPixmap(pm, look.mode, look.state);
  }
  return icon;
}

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

QColor ColorFromSetting(int value) {
  // 0x00BBGGRR; system colours fall back to black.
  if (value < 0) return Qt::black;
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// A label for the EXIF lines: the words go through the localiser, the
// values are data.
QString Label(const char *text) {
  return localise_in_code(QString::fromLatin1(text));
}

void AddInfoLine(QStringList &lines, const QString &label, const QString &value) {
  if (value == QString(QChar(5)) || value.trimmed().isEmpty()) return;
  lines << label + QStringLiteral(":  ") + value.trimmed();
}

void AddInfoLine(QStringList &lines, const QString &label, const QString &format, int value) {
  if (value == 0 || value == -1) return;
  lines << label + QStringLiteral(":  ") + SafeFormat(format, {value});
}

void AddInfoLine(QStringList &lines, const QString &label, const QString &format, double value) {
  if (value == -1 || !(std::round(value * 100) / 100 > 0)) return;
  lines << label + QStringLiteral(":  ") + SafeFormat(format, {value});
}

QString DateText(const QDateTime &dt) {
  return dt.isValid() ? QLocale().toString(dt, QLocale::ShortFormat) : QString();
}

}  // namespace

// ---------------------------------------------------------------- TStarRow

TStarRow::TStarRow(QWidget *parent) : QWidget(parent) {
  setFixedSize(160, 32);
  setFocusPolicy(Qt::NoFocus);
}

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
    p.drawText(QRect(5 + i * 30, 0, 30, height()), Qt::AlignCenter, i < FRate ? QStringLiteral("★") : QStringLiteral("☆"));
  }
}

void TStarRow::mousePressEvent(QMouseEvent *event) {
  const int star = std::clamp(int(event->position().x() - 5) / 30 + 1, 0, 5);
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
  CreateControls();
  CreateLayers();
  CreateStatusBar();
  CreatePopup();
  FillScalerList(FScalerList, EScaler(Setting("Interpolation").toInt()));
  for (const auto &item : FScalerList) cbInterpolation->addItem(QString::fromStdString(item.text));

  FBitmapLoader = std::make_unique<TFullViewLoader>(std::move(load));
  // The threads' events only post; the queued calls die with this window.
  FBitmapLoader->OnLoaded = [this](const QString &name, std::shared_ptr<const TBitmap32> bitmap) {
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
  KeyTimer->setInterval(5000);
  KeyTimer->setSingleShot(true);

  installEventFilter(this);
  imImage->installEventFilter(this);
  UpdateCodeTexts();
  UpdateView();
  UpdateWidgets();
}

TfrmImage::~TfrmImage() {
  // The threads first: nothing they call may outlive what it reads.
  FBitmapLoader->Terminate();
  FBitmapFilterer->Terminate();
  FBitmapLoader->WaitFor();
  FBitmapFilterer->WaitFor();
  // The application's wait cursor is not this window's to keep.
  SetWorking(false);
  FCropLayer.reset();
  FLoadLayer.reset();
  FFilterLayer.reset();
  FSaveLayer.reset();
  FCommentLayer.reset();
  FExifLayer.reset();
}

QVariant TfrmImage::Setting(const char *name) const {
  return FSettings ? FSettings->Value(QString::fromLatin1(name)) : QVariant();
}

void TfrmImage::SetSetting(const char *name, const QVariant &value) {
  if (FSettings) FSettings->SetValue(QString::fromLatin1(name), value);
}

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
    s->setObjectName(QString::fromLatin1(name));
    s->setFixedSize(w, 32);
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
  connect(btArrowLeft, &QToolButton::clicked, this, [this] { ImageClick(); });
  connect(btArrowRight, &QToolButton::clicked, this, [this] { ImageClick(); });
  connect(btClose, &QToolButton::clicked, this, &QWidget::close);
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
  LoadLayer = FLoadLayer.get();
  FilterLayer = FFilterLayer.get();
  SaveLayer = FSaveLayer.get();

  FCommentLayer = std::make_unique<TAlignLayer>(imImage);
  CommentLayer = FCommentLayer.get();
  CommentLayer->BeginUpdate();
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
  connect(cbInterpolation, &QComboBox::activated, this, &TfrmImage::InterpolationChanged);
  lbTiming = new QLabel(QStringLiteral("Chrono"), StatusBar1);
  lbTiming->setObjectName(QStringLiteral("lbTiming"));
  StatusBar1->addWidget(lbTiming, 1);
  StatusBar1->setVisible(Setting("DebugMode").toBool());
}

void TfrmImage::CreatePopup() {
  SpTBXPopupMenu1 = new QMenu(this);
  SpTBXPopupMenu1->setObjectName(QStringLiteral("SpTBXPopupMenu1"));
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

// ---------------------------------------------------------------- items

TViewerItem TfrmImage::CurrentItem(bool *found) const {
  const int index = FHost && !FMyItemPath.isEmpty() ? FHost->IndexOf(FMyItemPath) : -1;
  if (found) *found = index >= 0;
  if (index < 0) {
    TViewerItem item;
    item.Path = FMyItemPath;
    return item;
  }
  return FHost->Item(index);
}

bool TfrmImage::Execute(const QString &path) {
  if (path.isEmpty()) return false;
  if (FHost) FHost->AddRecentCurrentFolder();
  // Opening the picture shown loads it again.
  SwitchTo(path, true);
  if (!UniFileExists(path)) return false;
  show();
  raise();
  activateWindow();
  return true;
}

void TfrmImage::SetMyItem(const QString &path) {
  SwitchTo(path, false);
}

void TfrmImage::SwitchTo(const QString &path, bool forceLoad) {
  Tchrono.Start();
  if (FModified && Setting("PromptToSave").toBool() &&
      UniMessageBox(localise_in_code(QStringLiteral("The image has been modified. Do you want to save your changes?")),
                    QStringLiteral("Tenvaro Lumivue"), MB_YESNO | MB_ICONQUESTION) == IDYES)
    SaveImage(false);
  // The crop and black-and-white state belong to the picture left.
  CancelCrop();
  FCropRect = {};
  FDisplayWidth = FDisplayHeight = 0;
  FCropped = false;
  FTonwiseUsed = false;
  if (path.isEmpty()) return;
  FMyItemPath = path;
  FModified = false;
  LoadImage(forceLoad);
}

bool TfrmImage::isImageDisplayed(const QString &filename) const {
  return !FMyItemPath.isEmpty() && FMyItemPath == filename;
}

void TfrmImage::LoadImage(bool ForceLoad) {
  if (FMyItemPath.isEmpty()) return;
  const TViewerItem item = CurrentItem();
  if (EnableLayers && item.Path != FDisplayedBitmapFilename && !item.IsFolder) {
    const QString loading = localise_in_code(QStringLiteral("Loading"));
    if (LoadLayer->Text() != loading) LoadLayer->SetText(loading);
    LoadLayer->SetVisible(true);
  }
  lbStatus->hide();
  btFilter->setChecked(FBitmapFilterer->PerfectlyClearBitmapFilterEnabled() ||
                       FBitmapFilterer->ZELHistogramStretchFilterEnabled());
  btRedeyes->setChecked(FBitmapFilterer->FotoNationRedEyeBitmapFilterEnabled());
  const int index = FHost ? FHost->IndexOf(FMyItemPath) : -1;
  ImgNum = index >= 0 ? ImageNumber(index, [this](int i) { return FHost->IsFolder(i); }) : 0;
  ImgCount = FHost ? FHost->FileCount() : 0;
  const QString name = item.DisplayName.isEmpty() ? PathFileName(item.Path) : item.DisplayName;
  setWindowTitle(SafeFormat(QStringLiteral("%s | %d/%d"), {name, ImgNum, ImgCount}));
  if (ForceLoad) FBitmapLoader->SetFilename(QString());
  FBitmapLoader->SetFilename(FMyItemPath);
}

bool TfrmImage::InitFilters() {
  const bool autoApply = Setting("AutoApplyFilters").toBool();
  const int filterType = Setting("FilterType").toInt();
  FBitmapFilterer->SetPerfectlyClearBitmapFilterEnabled(autoApply && filterType == 1);
  FBitmapFilterer->SetZELHistogramStretchFilterEnabled(autoApply && filterType == 2);
  FBitmapFilterer->SetFotoNationRedEyeBitmapFilterEnabled(autoApply);
  return autoApply;
}

// ---------------------------------------------------------------- results

void TfrmImage::WMImageLoaded(const QString &name, std::shared_ptr<const TBitmap32> bitmap) {
  bool found = false;
  const TViewerItem item = CurrentItem(&found);
  if (FMyItemPath.isEmpty() || !found || item.Path != name || !bitmap) return;
  FLatestResult = bitmap;
  FDisplayedBitmapFilename = name;
  RebuildDisplayed();
  // A pass runs, and reports, only when a filter could be switched on: the
  // automatic filters may name a correction whose library is missing. With
  // none, nothing is due for this picture, also not from a filter switched
  // by hand on the one before.
  InitFilters();
  SetFiltering(FBitmapFilterer->Enabled());
  // Always handed over (with every filter off the thread does nothing), so
  // that a filter switched on by hand works on this picture.
  FBitmapFilterer->SetBitmapToFilter(bitmap, name);
  imImage->BeginUpdate();
  btFilter->setChecked(FBitmapFilterer->PerfectlyClearBitmapFilterEnabled() ||
                       FBitmapFilterer->ZELHistogramStretchFilterEnabled());
  btRedeyes->setChecked(FBitmapFilterer->FotoNationRedEyeBitmapFilterEnabled());
  if (item.MetaData) rbRate->SetRate(item.MetaData->Rating());
  ShowDisplayedBitmap();
  ShowComment(Setting("FullViewShowComments").toBool());
  ShowExifInfo(Setting("FullViewShowExif").toBool());
  if (EnableLayers) LoadLayer->SetVisible(false);
  PlaceArrowButtons();
  imImage->EndUpdate();
  imImage->Changed();
  if (UpdatePreview) {
    BmpThumb = FDisplayedBitmap;
    if (FHost) FHost->UpdateDetails(name, BmpThumb);
  }
  Tchrono.Stop();
  lbTiming->setText(QString::number(Tchrono.GetChronoResult(3)) + QStringLiteral("s"));
  emit PictureShown(name);
  if (IsDebugModeLoop) {
    if (ImgNum == ImgCount)
      ToggleLoop();
    else
      NextImage(1);
  }
}

void TfrmImage::WMImageFailed(const QString &name) {
  if (FMyItemPath.isEmpty() || name != FMyItemPath) return;
  FDisplayedBitmapFilename = name;
  if (FDisplayedBitmap) {
    // A new black picture: the old one may still be drawn or shared.
    auto black = std::make_shared<TBitmap32>(FDisplayedBitmap->Width(), FDisplayedBitmap->Height());
    black->Clear(Color32(0, 0, 0));
    FDisplayedBitmap = std::move(black);
  }
  // Nothing of the picture left stays with this file: not its pixels (for
  // a crop or the black-and-white converter), nor its overlays.
  FLatestResult.reset();
  FUnconverted.reset();
  imImage->Bitmap().SetSize(0, 0);
  imImage->Changed();
  LoadLayer->SetText(localise_in_code(QStringLiteral("Error loading")));
  ShowComment(Setting("FullViewShowComments").toBool());
  ShowExifInfo(Setting("FullViewShowExif").toBool());
  // No picture, so no pass for it: a filtering of the one before ends here.
  SetFiltering(false);
  Tchrono.Stop();
  emit LoadFailed(name);
}

void TfrmImage::WMImageFiltered(const QString &name, std::shared_ptr<const TBitmap32> bitmap) {
  if (!FMyItemPath.isEmpty() && name == FMyItemPath) {
    if (bitmap) {
      FLatestResult = bitmap;
      FDisplayedBitmapFilename = name;
      RebuildDisplayed();
      imImage->BeginUpdate();
      ShowDisplayedBitmap();
      imImage->EndUpdate();
      if (EnableLayers) LoadLayer->SetVisible(false);
    }
    SetFiltering(false);
  } else {
    // A result for a picture left: the overlay waits for the current
    // picture's load or pass, the cursor does not.
    imImage->unsetCursor();
    SetWorking(false);
  }
}

void TfrmImage::SetFiltering(bool on) {
  if (on) {
    const QString applying = localise_in_code(QStringLiteral("Applying Filter"));
    if (FilterLayer->Text() != applying) FilterLayer->SetText(applying);
    FilterLayer->SetVisible(EnableLayers);
    imImage->setCursor(Qt::WaitCursor);
  } else {
    FilterLayer->SetVisible(false);
    imImage->unsetCursor();
    SetWorking(false);
  }
}

// ---------------------------------------------------------------- drawing

void TfrmImage::ShowDisplayedBitmap() {
  if (FDisplayedBitmap && FDisplayedBitmap->Height() > 0) {
    const TBitmap32 &src = *FDisplayedBitmap;
    const QSize picture(src.Width(), src.Height());
    const QSize control = imImage->size();
    TBitmap32 &view = imImage->Bitmap();
    if (ShouldFit(Setting("FitImageToScreen").toBool(), Setting("ReduceOnly").toBool(), picture, control)) {
      const QSize target = FitSize(picture, control);
      view.SetSize(target.width(), target.height());
      if (!view.Empty()) {
        TZelPictureBase s, d;
        Bitmap32ToPicture(src, s);
        Bitmap32ToPicture(view, d);
        TZelScaler scaler(s, d, EScaler(Setting("Interpolation").toInt()), 1, GlobalMP());
        scaler.scale();
      }
    } else {
      view.Assign(src);
    }
    view.MasterAlpha = 255;
    view.DrawMode = dmOpaque;
    imImage->Changed();
    if (CropLayer) CropLayer->Resized();
  }
  const int index = ScalerListIndex(FScalerList, EScaler(Setting("Interpolation").toInt()));
  if (index >= 0) cbInterpolation->setCurrentIndex(index);
}

void TfrmImage::NoImage() {
  imImage->Bitmap().Clear(0xFF000000 | (imImage->Color().rgb() & 0xFFFFFF));
  lbStatus->setText(localise_in_code(QStringLiteral("No image to display")));
  lbStatus->show();
  imImage->repaint();
}

void TfrmImage::UpdateView() {
  imImage->BeginUpdate();
  imImage->SetColor(ColorFromSetting(Setting("BackColor").toInt()));
  const bool fit = Setting("FitImageToScreen").toBool(), reduceOnly = Setting("ReduceOnly").toBool();
  imImage->SetScaleMode(!fit || reduceOnly ? smNormal : smResize);
  const TViewerItem item = CurrentItem();
  const bool showComments = Setting("FullViewShowComments").toBool();
  const bool showExif = Setting("FullViewShowExif").toBool();
  if (EnableLayers && item.MetaData) {
    if (CommentLayer->Text() != item.MetaData->Comment && showComments)
      ShowComment(true);
    else if (CommentLayer->Visible() != showComments)
      ShowComment(showComments);
  }
  if (ExifLayer->Visible() != showExif) ShowExifInfo(showExif);
  SetFullScreen(Setting("FullScreen").toBool());
  imImage->Changed();
  imImage->EndUpdate();
}

void TfrmImage::ShowComment(bool Show) {
  if (!EnableLayers) return;
  // Without the file's metadata there is no comment of its own to show.
  const TViewerItem item = CurrentItem();
  const QString comment = item.MetaData ? item.MetaData->Comment : QString();
  if (Show && !comment.trimmed().isEmpty()) {
    CommentLayer->SetText(comment);
    CommentLayer->SetVisible(true);
  } else {
    CommentLayer->SetVisible(false);
  }
}

QStringList TfrmImage::ExifInfoLines(const QString &path, const TZELMetaData *meta, const QString &scalerName,
                                     const TBitmap32 *memory) {
  QStringList lines;
  const QString header = QStringLiteral("---------");
  AddInfoLine(lines, Label("SYSTEM"), header);
  AddInfoLine(lines, Label("Filename"), PathFileName(path));
  if (meta) {
    const TImageData &image = meta->ImageData();
    AddInfoLine(lines, Label("Dimensions"), QStringLiteral("%1x%2").arg(image.FWidth).arg(image.FHeight));
    const TSystemData &system = meta->SystemData();
    AddInfoLine(lines, Label("Created date"), DateText(system.FDateCreated));
    AddInfoLine(lines, Label("Accessed date"), DateText(system.FDateAccessed));
    AddInfoLine(lines, Label("Modified date"), DateText(system.FDateModified));
    AddInfoLine(lines, Label("File size"), SizeToText(system.FSize));
    AddInfoLine(lines, Label("TVRO"), header);
    AddInfoLine(lines, Label("Comment"), meta->Comment);
    AddInfoLine(lines, Label("EXIF"), header);
    const TExifData &exif = meta->ExifData();
    // The decoded size, the EXIF one and the one in memory each have their
    // line: they differ for an edited file, a reduced or a turned load.
    if (exif.FImageWidth > 0 && exif.FImageHeight > 0)
      AddInfoLine(lines, Label("Dimensions"), SafeFormat(QStringLiteral("%d x %d"), {exif.FImageWidth, exif.FImageHeight}));
    AddInfoLine(lines, Label("Description"), exif.FDescription);
    if (exif.FDate.isValid()) AddInfoLine(lines, Label("Date"), DateText(exif.FDate));
    AddInfoLine(lines, Label("Camera Model"), exif.FCameraModel);
    AddInfoLine(lines, Label("Software"), exif.FSoftware);
    AddInfoLine(lines, Label("Artist"), exif.FArtist);
    AddInfoLine(lines, Label("Copyright"), exif.FCopyright);
    // The f-number; a file with only the APEX aperture value gets it
    // converted (Av = 2 log2 N), since "F/" of an APEX value would mislead.
    const double fNumber = exif.FFNumber > 0 ? exif.FFNumber : exif.FAperture > 0 ? std::exp2(exif.FAperture / 2) : 0;
    AddInfoLine(lines, Label("Aperture"), QStringLiteral("F/%.1f"), fNumber);
    AddInfoLine(lines, Label("Exposure Time"), ExposureTimeText(exif.FExposureTime));
    AddInfoLine(lines, Label("Shutter Speed"), QStringLiteral("%.5f"), exif.FShutterSpeed);
    AddInfoLine(lines, Label("ISO Speed"), QStringLiteral("%d"), int(exif.FIsoSpeed));
    AddInfoLine(lines, Label("Focal Length"), QStringLiteral("%f mm"), exif.FFocalLength);
    AddInfoLine(lines, Label("Subject Distance Range"), exif.FSubjectDistanceRange);
    AddInfoLine(lines, Label("Subject Distance"), QStringLiteral("%f"), exif.FSubjectDistance);
    AddInfoLine(lines, Label("Scene Capture Type"), exif.FSceneCapture);
    AddInfoLine(lines, Label("Sharpness"), exif.FSharpness);
    AddInfoLine(lines, Label("Saturation"), exif.FSaturation);
    AddInfoLine(lines, Label("White Balance"), exif.FWhiteBalance);
    // The colour space by its name, then by its number.
    const int cs = exif.FColorSpace;
    AddInfoLine(lines, Label("Color space"),
                cs == 1        ? QStringLiteral("sRGB")
                : cs == 0xFFFF ? QStringLiteral("Uncalibrated")
                               : QStringLiteral("Unknown"),
                cs);
    AddInfoLine(lines, Label("Color space"), QStringLiteral("%d"), cs);
    if (meta->IptcData.HasIptc()) {
      const TIptcData &iptc = meta->IptcData;
      AddInfoLine(lines, Label("IPTC"), header);
      const std::pair<const char *, QByteArray> fields[] = {
          {"Title", iptc.Title()},         {"Creator", iptc.Creator()},     {"Description", iptc.Description()},
          {"Keywords", iptc.Keywords()},   {"City", iptc.City()},           {"State", iptc.State()},
          {"Country", iptc.Country()},     {"Copyright", iptc.Copyright()}, {"Source", iptc.Source()},
          {"Headline", iptc.Headline()},   {"Instructions", iptc.Instructions()},
          {"Transmission Reference", iptc.TransmissionReference()},       {"Urgency", iptc.Urgency()}};
      for (const auto &[label, value] : fields) AddInfoLine(lines, Label(label), QString::fromUtf8(value));
    }
  }
  AddInfoLine(lines, Label("image filter"), scalerName);
  if (memory) {
    AddInfoLine(lines, Label("Memory"), header);
    AddInfoLine(lines, Label("Dimensions"), SafeFormat(QStringLiteral("%d x %d"), {memory->Width(), memory->Height()}));
  }
  return lines;
}

void TfrmImage::ShowExifInfo(bool Show) {
  if (!EnableLayers) return;
  if (!Show) {
    ExifLayer->SetVisible(false);
    return;
  }
  if (FMyItemPath.isEmpty()) return;
  // The lines are always the file's own: without its metadata, what is
  // known without it; the picture in memory only while it is this file's
  // (not the one before, while this one loads or after it failed).
  const TViewerItem item = CurrentItem();
  const TBitmap32 *memory =
      FLatestResult && FDisplayedBitmapFilename == item.Path ? FDisplayedBitmap.get() : nullptr;
  const EScaler scaler = EScaler(Setting("Interpolation").toInt());
  const QString scalerName =
      scaler >= 0 && scaler < SCALER_COUNT ? QString::fromLatin1(ScalerTable[scaler].name) : QString();
  ExifLayer->BeginUpdate();
  ExifLayer->SetLines(ExifInfoLines(item.Path, item.MetaData.get(), scalerName, memory));
  ExifLayer->EndUpdate();
  ExifLayer->SetVisible(true);
}

// ---------------------------------------------------------------- crop

void TfrmImage::StartCrop() {
  if (FCropLayer || imImage->Bitmap().Empty()) {
    if (!FCropLayer) btCrop->setChecked(false);
    return;
  }
  FCropLayer = std::make_unique<TCropLayer>(imImage);
  CropLayer = FCropLayer.get();
  FOpPending = true;
  if (!btCrop->isChecked()) btCrop->setChecked(true);
}

void TfrmImage::CancelCrop() {
  FOpPending = false;
  if (FCropLayer) {
    CropLayer = nullptr;
    FCropLayer.reset();
  }
  btApplyOp->hide();
  btCancelOp->hide();
  if (btCrop->isChecked()) {
    const QSignalBlocker block(btCrop);
    btCrop->setChecked(false);
  }
}

// ---------------------------------------------------------------- navigation

void TfrmImage::NextImage(int Direction) {
  CancelCrop();
  if (!FHost || FMyItemPath.isEmpty()) return;
  const int current = FHost->IndexOf(FMyItemPath);
  if (current < 0) return;  // the item left the list
  const int next = NextImageIndex(FHost->ItemCount(), current, Direction,
                                  [this](int i) { return FHost->IsFolder(i); });
  if (next < 0 || next == current) return;
  FHost->SelectItem(next);
}

void TfrmImage::ImageClick() {
  if (btArrowLeft->isVisible())
    NextImage(-1);
  else if (btArrowRight->isVisible())
    NextImage(1);
}

void TfrmImage::PopupAboutToShow() {
  mnuPrevious->setEnabled(ImgNum > 1);
  mnuNext->setEnabled(ImgNum < ImgCount);
  mnuFullscreen->setChecked(FFullScreen);
}

void TfrmImage::contextMenuEvent(QContextMenuEvent *event) {
  SpTBXPopupMenu1->popup(event->globalPos());
}

bool TfrmImage::HandleKeyDown(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      NextImage(-1);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Right:
      NextImage(1);
      return true;
    default:
      return false;
  }
}

bool TfrmImage::HandleKeyUp(int key, Qt::KeyboardModifiers modifiers) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!FOpPending) return false;
      btApplyOpClick();
      return true;
    case Qt::Key_Delete:
      btDeleteClick();
      return true;
    case Qt::Key_Escape:
      if (FOpPending)
        CancelCrop();
      else
        close();
      return true;
    case Qt::Key_F11:
      SetFullScreen(!FFullScreen);
      return true;
    case Qt::Key_0:
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
      rbRate->SetRate(key - Qt::Key_0);
      Beep();
      KeyTimer->start();
      rbRateClick();
      return true;
    case Qt::Key_R:
      if (imImage->Bitmap().Empty()) return false;
      if (modifiers & Qt::AltModifier)
        btCWClick();
      else
        btCCWClick();
      Beep();
      return true;
    case Qt::Key_B:
      if (imImage->Bitmap().Empty()) return false;
      btFilterClick();
      // The toolbar stays up long enough to show the filter button's state.
      KeyTimer->start();
      Beep();
      return true;
    case Qt::Key_C:
      if (imImage->Bitmap().Empty()) return false;
      SetSetting("FullViewShowComments", !Setting("FullViewShowComments").toBool());
      ShowComment(Setting("FullViewShowComments").toBool());
      return true;
    case Qt::Key_X:
      if (imImage->Bitmap().Empty()) return false;
      SetSetting("FullViewShowExif", !Setting("FullViewShowExif").toBool());
      ShowExifInfo(Setting("FullViewShowExif").toBool());
      return true;
    default:
      return false;
  }
}

bool TfrmImage::eventFilter(QObject *watched, QEvent *event) {
  if ((watched == this || watched == imImage) &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    auto *ke = static_cast<QKeyEvent *>(event);
    try {
      // Arrows act on the press (held down they repeat); the rest on the
      // release, once per key stroke, and only when this window had the
      // press: the Escape that closes a menu releases here.
      if (event->type() == QEvent::KeyPress) {
        if (!ke->isAutoRepeat()) FKeysDown.insert(ke->key(), ke->modifiers());
        return HandleKeyDown(ke->key());
      }
      if (ke->isAutoRepeat() || !FKeysDown.contains(ke->key())) return false;
      return HandleKeyUp(ke->key(), FKeysDown.take(ke->key()));
    } catch (const std::exception &e) {
      qWarning("viewer: key handler failed: %s", e.what());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- full screen

void TfrmImage::SetFullScreen(bool Value) {
  if (Value != FFullScreen) {
    FFullScreen = Value;
    SetSetting("FullScreen", Value);
    if (Value) {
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
        setWindowState(windowState() | Qt::WindowFullScreen);
      }
    } else {
      if (isVisible()) showNormal(); else setWindowState(windowState() & ~Qt::WindowFullScreen);
      if (!FOldGeometry.isEmpty()) restoreGeometry(FOldGeometry);
      setWindowState(oldWindowState & ~Qt::WindowFullScreen);
      StatusBar1->setVisible(Setting("DebugMode").toBool());
      update();
    }
  }
  mnuFullscreen->setChecked(FFullScreen);
}

void TfrmImage::StoreBounds() {
  const QRect r = FFullScreen && !FOldGeometry.isEmpty() ? normalGeometry() : geometry();
  SetSetting("FullviewLeft", r.left());
  SetSetting("FullviewTop", r.top());
  SetSetting("FullviewWidth", r.width());
  SetSetting("FullviewHeight", r.height());
}

// ---------------------------------------------------------------- hover, layout

std::vector<QWidget *> TfrmImage::ToolbarRow() const {
  auto spacer = [this](const char *name) { return imImage->findChild<QWidget *>(QString::fromLatin1(name)); };
  // A correction whose library is missing has no button.
  const bool filter = !FBitmapFilterer || Setting("FilterType").toInt() != 1 ||
                      FBitmapFilterer->PerfectlyClearBitmapFilterAvailable();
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
  if (!isVisible()) return;
  try {
    THoverInput in;
    in.Cursor = mapFromGlobal(QCursor::pos());
    in.Window = size();
    in.CloseButton = btClose->geometry().translated(imImage->pos());
    in.FullScreen = isFullScreen();
    in.CloseVisible = btClose->isVisible();
    in.MouseOverImage = imImage->rect().contains(imImage->mapFromGlobal(QCursor::pos()));
    in.KeyTimerActive = KeyTimer->isActive();
    in.NavigationTop = btT->y() + imImage->y();
    in.Locked = FLock;
    in.CropChecked = btCrop->isChecked();
    const QRectF picture = imImage->GetBitmapRect();
    in.PictureLeft = int(picture.left());
    in.PictureRight = int(picture.right());
    in.ControlWidth = imImage->width();
    in.ImgNum = ImgNum;
    in.ImgCount = ImgCount;
    const THoverResult out = HoverRules(in);
    if (out.OnlyClose) {
      btClose->setVisible(out.CloseVisible);
      return;
    }
    if (!isFullScreen()) btClose->hide();
    const bool wasShown = rbRate->isVisible();
    for (QWidget *w : ToolbarRow())
      if (w) w->setVisible(out.ToolbarShown);
    for (QWidget *w : NavigationCross()) w->setVisible(out.ToolbarShown);
    btArrowLeft->setVisible(out.ArrowLeft);
    btArrowRight->setVisible(out.ArrowRight);
    if (CropLayer) {
      const QRectF c = CropLayer->GetAdjustedLocation();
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
    if (FRefreshTiming > 0) {
      lbTiming->setText(QString::number(FRefreshTiming) + QStringLiteral("s"));
      FRefreshTiming = 0;
      StatusBar1->update();
    }
  } catch (...) {
    // A tick that fails changes nothing; the next one tries again.
  }
}

void TfrmImage::PlaceArrowButtons() {
  const QRectF picture = imImage->GetBitmapRect();
  const int h = imImage->height();
  btArrowLeft->move(int(picture.left()), h / 2 - btArrowLeft->height() / 2);
  btArrowRight->move(int(picture.right()) - btArrowRight->width(), h / 2 - btArrowRight->height() / 2);
}

void TfrmImage::FormResize() {
  const int W = imImage->width(), H = imImage->height();
  lbStatus->move(W / 2 - lbStatus->width() / 2, H / 2 - lbStatus->height() / 2);
  pbStatus->move(W / 2 - pbStatus->width() / 2,
                 (H / 2 - (lbStatus->height() + pbStatus->height() + 5) / 2) + lbStatus->height() + 5);
  PlaceArrowButtons();
  const std::vector<QWidget *> row = ToolbarRow();
  int total = 0;
  for (QWidget *w : row)
    if (w) total += w->width();
  const int top = H - 60;
  int x = (W - total) / 2;
  for (QWidget *w : row) {
    if (!w) continue;
    const bool cross = w == btL || w == btPlay || w == btR;
    w->move(x, cross ? top + 4 : top);
    x += w->width();
  }
  btT->move(btPlay->x(), btPlay->y() - btT->height());
  btB->move(btPlay->x(), btPlay->y() + btPlay->height());
  btClose->move(W - btClose->width(), 0);
  if (!FResizing)
    for (QAction *a : SizeGroup->actions()) a->setChecked(false);
}

void TfrmImage::imImageResize() {
  TZelQueryPerformanceCounter chrono;
  chrono.Start();
  imImage->BeginUpdate();
  ShowDisplayedBitmap();
  if (EnableLayers) {
    for (TAlignLayer *layer : {static_cast<TAlignLayer *>(LoadLayer), static_cast<TAlignLayer *>(FilterLayer),
                               static_cast<TAlignLayer *>(SaveLayer), CommentLayer, ExifLayer})
      layer->Align();
    if (CropLayer) CropLayer->Resized();
  }
  imImage->EndUpdate();
  chrono.Stop();
  FRefreshTiming = chrono.GetChronoResult(3);
  FormResize();
}

void TfrmImage::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TfrmImage::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!FFullScreen) StatusBar1->setVisible(Setting("DebugMode").toBool());
}

void TfrmImage::closeEvent(QCloseEvent *event) {
  // Closing only hides the window; a crop in progress is dropped.
  CancelCrop();
  QWidget::closeEvent(event);
}

// ---------------------------------------------------------------- debug bar

void TfrmImage::ChooseSize(int index) {
  if (index < 0 || index >= DebugSizes().size()) return;
  const QSize s = DebugSizes()[index];
  FResizing = true;
  if (index <= 1) setMinimumSize(std::min(minimumWidth(), s.width()), std::min(minimumHeight(), s.height()));
  resize(s.width(), s.height() + (StatusBar1->isVisible() ? StatusBar1->sizeHint().height() : 0));
  SizeGroup->actions()[index]->setChecked(true);
  FResizing = false;
}

void TfrmImage::ToggleLoop() {
  IsDebugModeLoop = !IsDebugModeLoop;
  if (IsDebugModeLoop) {
    TchronoLoop.Start();
    mnuLoop->setText(QStringLiteral("Stop Loop"));
    NextImage(1);
  } else {
    TchronoLoop.Stop();
    lbTiming->setText(QString::number(TchronoLoop.GetChronoResult(3)) + QStringLiteral("s"));
    mnuLoop->setText(QStringLiteral("Start Loop"));
  }
}

void TfrmImage::InterpolationChanged(int index) {
  SetSetting("Interpolation", int(ScalerAtListIndex(FScalerList, index)));
  imImage->Bitmap().Clear(0);
  TZelQueryPerformanceCounter chrono;
  chrono.Start();
  ShowDisplayedBitmap();
  chrono.Stop();
  lbTiming->setText(QString::number(chrono.GetChronoResult(3)) + QStringLiteral("s"));
}

void TfrmImage::SaveDebugScreenshot() {
  if (!FHost || FMyItemPath.isEmpty() || imImage->Bitmap().Empty()) return;
  const QFileInfo info(FMyItemPath);
  const QString proposed =
      SafeFormat(QStringLiteral("%s__%dx%d_%s"), {info.path() + QLatin1Char('/') + info.completeBaseName(),
                                                   imImage->width(), imImage->height(), cbInterpolation->currentText()});
  const QString name = FHost->ScreenshotSaveName(FHost->CurrentFolder(), proposed);
  if (name.isEmpty()) return;
  if (SaveImageFile(imImage->Bitmap(), nullptr, name) != LOAD_SUCCESS)
    UniMessageBox(localise_in_code(QStringLiteral("The picture could not be saved.")),
                  QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONERROR);
}

// ---------------------------------------------------------------- editing

void TfrmImage::SetWorking(bool on) {
  if (on == FWorking) return;
  FWorking = on;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    imImage->setCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
    imImage->unsetCursor();
  }
}

void TfrmImage::SetTonwise(TFormTonwise *form) {
  SetTonwiseSource(form ? std::function<TFormTonwise *()>([form] { return form; }) : nullptr);
}

void TfrmImage::SetTonwiseSource(std::function<TFormTonwise *()> source) {
  FTonwise = std::move(source);
  mnuTonwise->setEnabled(FTonwise != nullptr);
}

void TfrmImage::UpdateWidgets() {
  for (QToolButton *b : {btSave, btFilter, btCW, btCCW, btRedeyes, btDelete, btPlay, btApplyOp}) b->setEnabled(true);
  btFilter->setToolTip(Setting("FilterType").toInt() == 1
                           ? localise_in_code(QStringLiteral("Perfectly Clear Automatic Correction"))
                           : localise_in_code(QStringLiteral("Repair or enhance pictures automatically")));
  // A button whose correction is missing stays hidden (the toolbar row
  // leaves it out).
  const std::vector<QWidget *> row = ToolbarRow();
  for (QToolButton *b : {btFilter, btRedeyes})
    if (std::find(row.begin(), row.end(), b) == row.end()) b->hide();
  mnuTonwise->setEnabled(FTonwise != nullptr);
  FormResize();
}

void TfrmImage::RebuildDisplayed() {
  if (!FLatestResult) return;
  std::shared_ptr<const TBitmap32> shown = FLatestResult;
  if (FCropped) {
    // The crop is kept in the pixels of the uncropped picture; a result of
    // another size (a reload) takes it scaled.
    TCropBox r = FCropRect;
    const int w = FLatestResult->Width(), h = FLatestResult->Height();
    if (FDisplayWidth > 0 && FDisplayHeight > 0 && (w != FDisplayWidth || h != FDisplayHeight))
      r = ScaleCrop(r, double(w) / FDisplayWidth, double(h) / FDisplayHeight);
    r = ClampCrop(r, w, h);
    if (r.Width() > 0) {
      auto cropped = std::make_shared<TBitmap32>(r.Width(), r.Height());
      for (int y = 0; y < r.Height(); ++y)
        std::copy_n(FLatestResult->ScanLine(r.Top + y) + r.Left, r.Width(), cropped->ScanLine(y));
      shown = std::move(cropped);
    }
  }
  FUnconverted = shown;
  if (FTonwiseUsed && FTonwise) {
    auto converted = std::make_shared<TBitmap32>();
    if (FTonwise()->compute(shown.get(), converted.get()) && !converted->Empty()) shown = std::move(converted);
  }
  FDisplayedBitmap = std::move(shown);
}

void TfrmImage::btApplyOpClick() {
  if (CropLayer && FDisplayedBitmap && !imImage->Bitmap().Empty()) {
    const TCropRect layer = CropLayer->CropRect();
    const TBitmap32 &view = imImage->Bitmap();
    const double a = double(FDisplayedBitmap->Width()) / view.Width();
    const double d = double(FDisplayedBitmap->Height()) / view.Height();
    TCropBox r = ScaleCrop({layer.Left, layer.Top, layer.Right, layer.Bottom}, a, d);
    r = ClampCrop(r, FDisplayedBitmap->Width(), FDisplayedBitmap->Height());
    if (r.Width() > 0) {
      if (FCropped) {
        // A crop of the cropped picture: composed into the first one, in
        // the uncropped picture's pixels.
        r = {FCropRect.Left + r.Left, FCropRect.Top + r.Top, FCropRect.Left + r.Right, FCropRect.Top + r.Bottom};
      } else if (FLatestResult) {
        FDisplayWidth = FLatestResult->Width();
        FDisplayHeight = FLatestResult->Height();
      }
      FCropRect = r;
      FCropped = true;
      FModified = true;
    }
    CancelCrop();
    RebuildDisplayed();
    imImage->BeginUpdate();
    ShowDisplayedBitmap();
    imImage->EndUpdate();
    imImage->Changed();
  }
  UpdateWidgets();
}

void TfrmImage::FilterSwitched() {
  const bool any = FBitmapFilterer->Enabled();
  SetFiltering(any);
  if (any) {
    SetWorking(true);
    FBitmapFilterer->Update();
  } else {
    // Every filter off: the unfiltered load again, without a pass; only
    // when it is this item's.
    QString name;
    std::shared_ptr<const TBitmap32> unfiltered = FBitmapFilterer->BitmapToFilter(&name);
    if (unfiltered && name == FMyItemPath)
      QMetaObject::invokeMethod(
          this, [this, name, unfiltered] { WMImageFiltered(name, unfiltered); }, Qt::QueuedConnection);
  }
  UpdateWidgets();
}

void TfrmImage::btFilterClick() {
  if (imImage->Bitmap().Empty()) return;
  bool on;
  if (Setting("FilterType").toInt() == 1) {
    FBitmapFilterer->SetPerfectlyClearBitmapFilterEnabled(!FBitmapFilterer->PerfectlyClearBitmapFilterEnabled());
    on = FBitmapFilterer->PerfectlyClearBitmapFilterEnabled();
  } else {
    FBitmapFilterer->SetZELHistogramStretchFilterEnabled(!FBitmapFilterer->ZELHistogramStretchFilterEnabled());
    on = FBitmapFilterer->ZELHistogramStretchFilterEnabled();
  }
  btFilter->setChecked(on);
  FilterSwitched();
}

void TfrmImage::btRedeyesClick() {
  if (imImage->Bitmap().Empty()) return;
  FBitmapFilterer->SetFotoNationRedEyeBitmapFilterEnabled(!FBitmapFilterer->FotoNationRedEyeBitmapFilterEnabled());
  btRedeyes->setChecked(FBitmapFilterer->FotoNationRedEyeBitmapFilterEnabled());
  FilterSwitched();
}

void TfrmImage::btCWClick() {
  if (FHost && !imImage->Bitmap().Empty() && !FMyItemPath.isEmpty()) FHost->RotateImage(FMyItemPath, 90);
}

void TfrmImage::btCCWClick() {
  if (FHost && !imImage->Bitmap().Empty() && !FMyItemPath.isEmpty()) FHost->RotateImage(FMyItemPath, -90);
}

void TfrmImage::rbRateClick() {
  if (FHost && !imImage->Bitmap().Empty() && !FMyItemPath.isEmpty()) FHost->RateItem(FMyItemPath, rbRate->Rate());
}

void TfrmImage::btDeleteClick() {
  if (!FHost || FMyItemPath.isEmpty()) return;
  const int current = FHost->IndexOf(FMyItemPath);
  if (current < 0) return;
  // The file to show next: the nearest before, else the nearest after.
  QString next;
  if (FHost->FileCount() > 1) {
    for (int i = current - 1; i >= 0 && next.isEmpty(); --i)
      if (!FHost->IsFolder(i)) next = FHost->Item(i).Path;
    for (int i = current + 1; i < FHost->ItemCount() && next.isEmpty(); ++i)
      if (!FHost->IsFolder(i)) next = FHost->Item(i).Path;
  }
  if (!FHost->DeleteItem(FMyItemPath)) return;
  const int index = next.isEmpty() ? -1 : FHost->IndexOf(next);
  if (index >= 0)
    FHost->SelectItem(index);
  else
    close();
}

void TfrmImage::btPlayClick() {
  if (FMyItemPath.isEmpty()) return;
  if (!QFileInfo(SlidoraPath).isFile()) {
    UniMessageBox(localise_in_code(QStringLiteral("Cant find slidora!")), QStringLiteral("Tenvaro Lumivue"),
                  MB_OK | MB_ICONERROR);
    return;
  }
  // One argument per value: a folder with spaces or quotes arrives whole.
  QStringList arguments{QFileInfo(FMyItemPath).absolutePath()};
  if (FFullScreen) arguments << QStringLiteral("FullScreen=true");
  if (!QProcess::startDetached(SlidoraPath, arguments))
    UniMessageBox(SafeFormat(localise_in_code(QStringLiteral("The slideshow could not be started: %s")), {SlidoraPath}),
                  QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONERROR);
}

void TfrmImage::mnuTonwiseClick() {
  if (!FTonwise || !FUnconverted || FUnconverted->Empty()) return;
  // The chooser works on the unconverted picture, which it only reads; its
  // result comes into a picture of its own.
  const std::shared_ptr<const TBitmap32> source = FUnconverted;
  auto result = std::make_shared<TBitmap32>();
  FTonwiseUsed = FTonwise()->Execute(source.get(), result.get(),
                                   localise_in_code(QStringLiteral(
                                       "Tonwise - Click to select - Double click to edit - Close window to keep selected")),
                                   0x808080);
  if (FTonwiseUsed && !result->Empty()) {
    FDisplayedBitmap = std::move(result);
    FModified = true;
  } else {
    FTonwiseUsed = false;
    FDisplayedBitmap = FUnconverted;
  }
  imImage->BeginUpdate();
  ShowDisplayedBitmap();
  imImage->EndUpdate();
  imImage->Changed();
  imImage->repaint();
}

void TfrmImage::btSaveClick() {
  if (FDisplayedBitmap && FDisplayedBitmap->Width() != 0) SaveImage(false);
}

bool TfrmImage::SaveImage(bool focusSaved) {
  Q_UNUSED(focusSaved);
  const QString source = FMyItemPath;
  if (source.isEmpty() || !UniFileExists(source)) {
    UpdateWidgets();
    return false;
  }
  SetWorking(true);
  const QString extension = SaveExtension(Setting("SaveFormat").toInt());
  const QString folder =
      SaveFolderFor(source, Setting("SaveInSameFolder").toBool(), Setting("SaveFolder").toString());
  QString target, error;
  if (extension.isEmpty()) {
    error = SafeFormat(localise_in_code(QStringLiteral("The save format %d is unknown.")),
                       {Setting("SaveFormat").toInt()});
  } else {
    // The name is taken by creating it, and held until written: a file that
    // appears under it meanwhile is never written over.
    const QString base = QFileInfo(source).completeBaseName();
    TFileAccessHandle lock;
    target = ReserveNameToWrite([&](int n) { return SaveTargetCandidate(folder, base, extension, n); }, lock);
    if (target.isEmpty())
      error = SafeFormat(localise_in_code(QStringLiteral("No new file can be made in \"%s\".")), {folder});
    else if (!SaveImageToFile(source, target, &error))
      RemoveReservation(target);
  }
  if (!error.isEmpty()) {
    SetWorking(false);
    UniMessageBox(SafeFormat(localise_in_code(QStringLiteral("The picture was not saved. %s")), {error}),
                  QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONERROR);
    UpdateWidgets();
    emit Saved(QString());
    return false;
  }
  FModified = false;
  if (target == source) {
    LoadImage(true);
  } else if (FHost && QFileInfo(target).path() == QFileInfo(source).path()) {
    FHost->RestoreSelectedFile(target);
  }
  if (FHost) FHost->RefreshFolder(QFileInfo(target).path());
  SetWorking(false);
  UpdateWidgets();
  emit Saved(target);
  return true;
}

bool TfrmImage::SaveImageToFile(const QString &source, const QString &target, QString *error) {
  const bool filtering = FBitmapFilterer->Enabled();
  // The overlays are drawn at once (no pending events run inside a save).
  auto showLayers = [this](bool filter, bool save) {
    if (!EnableLayers) return;
    FilterLayer->SetVisible(filter);
    SaveLayer->SetText(localise_in_code(QStringLiteral("Saving")));
    SaveLayer->SetVisible(save);
    imImage->repaint();
  };
  showLayers(filtering, !filtering);
  struct THide {
    std::function<void()> f;
    ~THide() { f(); }
  } hide{[&] { showLayers(false, false); }};

  TZELMetaData meta;
  TBitmap32 bitmap;
  // Every kind of metadata comes along, so the copy keeps it all.
  if (LoadImageFileOriented(bitmap, source, &meta, QString(), LM_FULLVIEW, kMetaDataAllKinds | mtICC) != LOAD_SUCCESS ||
      bitmap.Empty()) {
    *error = SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not be read again.")), {source});
    return false;
  }
  try {
    if (FCropped) {
      TCropBox r = FCropRect;
      if (FDisplayWidth > 0 && FDisplayHeight > 0 &&
          (bitmap.Width() != FDisplayWidth || bitmap.Height() != FDisplayHeight))
        r = ScaleCrop(r, double(bitmap.Width()) / FDisplayWidth, double(bitmap.Height()) / FDisplayHeight);
      r = ClampCrop(r, bitmap.Width(), bitmap.Height());
      if (r.Width() <= 0) {
        *error = localise_in_code(QStringLiteral("The crop lies outside the picture."));
        return false;
      }
      TBitmap32 cropped(r.Width(), r.Height());
      for (int y = 0; y < r.Height(); ++y)
        std::copy_n(bitmap.ScanLine(r.Top + y) + r.Left, r.Width(), cropped.ScanLine(y));
      bitmap = std::move(cropped);
    }
    FBitmapFilterer->Filter(bitmap);
    if (FTonwiseUsed && FTonwise) {
      TBitmap32 converted;
      if (FTonwise()->compute(&bitmap, &converted) && !converted.Empty()) bitmap = std::move(converted);
    }
  } catch (const std::exception &e) {
    *error = QString::fromLocal8Bit(e.what());
    return false;
  }
  showLayers(false, true);

  // The picture is written upright: its orientation is 1, whatever the
  // source said; the writer puts the new size in the EXIF dimensions.
  meta.ExifData().FOrientation = 1;
  meta.SetOrientation(1);
  TZELGDIPLoader writer;
  const QString ext = QFileInfo(target).suffix().toLower();
  E_LOAD_RESULT result = LOAD_ERROR;
  if (ext == QLatin1String("bmp")) {
    result = writer.SaveToBmpFile(bitmap, &meta, target, -1);
  } else if (ext == QLatin1String("jpg")) {
    if (meta.Interest() > 0) {
      meta.ExifData().FRating = meta.Interest();
      meta.ExifData().FMsRating = RatingStarsToPercent(meta.Interest());
    }
    result = writer.SaveToJpgFile(bitmap, &meta, target, 90, -1);
  } else if (ext == QLatin1String("gif")) {
    result = writer.SaveToGifFile(bitmap, &meta, target);
  } else if (ext == QLatin1String("png")) {
    result = writer.SaveToPngFile(bitmap, &meta, target);
  } else {
    *error = SafeFormat(localise_in_code(QStringLiteral("\"%s\" has no known picture format.")), {target});
    return false;
  }
  if (result != LOAD_SUCCESS) {
    *error = SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not be written.")), {target});
    return false;
  }
  return true;
}
