#include "F_Slidora_Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>

#include "CallsEnd.h"
#include "CustomLog.h"
#include "F_Slidora_About.h"
#include "F_Slidora_Options.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "SessionEndClose.h"
#include "U_Localiser.h"
#include "U_UnicodeUtils.h"
#include "U_Vrane.h"
#include "U_Vrane_Check.h"
#include "U_Vrane_FontStyle.h"
#include "U_Vrane_Group.h"
#include "U_Vrane_Photo.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Text.h"
#include "U_Vrane_Transition.h"
#include "U_Vrane_VideoClip.h"
#include "Various_utils_Qt.h"
#include "VraneRenderPanel.h"
#include "WindowPlacement.h"

QStringList SlidoraInCodeTexts();

namespace {
constexpr float kRatio169 = 16.0f / 9.0f;
constexpr float kRatio43 = 4.0f / 3.0f;
constexpr int kControlsHeight = 35;
constexpr int kLoaderFontSize = 40;

// The point size, at most size, at which text fits in one line `room`
// pixels wide (drawn at 96 dpi, as the text node draws).
int FittingFontSize(const QString &family, int size, const QString &text, int room) {
  QFont font(family);
  font.setPixelSize(std::max(1, int(std::lround(size * 96.0 / 72.0))));
  const int advance = QFontMetrics(font).horizontalAdvance(text);
  return advance <= room ? size : std::max(6, int(size * double(room) / advance));
}

// Where the pictures of the clip's first sequencer are seen alone: each
// sequence of it that is no transition. A clip without one has none.
std::vector<TPictureSpan> PictureSpans(const TVrane_Clip *clip) {
  std::vector<TPictureSpan> spans;
  const TVrane_Group *group = clip ? clip->Group() : nullptr;
  for (int i = 0; group && i < group->GetChildCount(); ++i) {
    const auto *sequencer = dynamic_cast<const TVrane_Sequencer *>(group->GetChild(i));
    if (!sequencer) continue;
    double t = 0;
    for (int k = 0; k < sequencer->GetChildCount(); ++k) {
      const TVrane_Node *sequence = sequencer->GetChild(k);
      const double d = std::max(0.0, sequence->Duration());
      if (d > 0 && !dynamic_cast<const TVrane_Transition *>(sequence)) spans.push_back({t, t + d});
      t += d;
    }
    break;
  }
  return spans;
}
}  // namespace

Tfrm_Main::Tfrm_Main(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent), FCmd(ParseSlidoraCommandLine(arguments)) {
  setObjectName(QStringLiteral("frm_Main"));
  setWindowTitle(QStringLiteral("Tenvaro Slidora"));
  setMinimumSize(320, 240);
  resize(784, 564 + 24);

  Log = new Tlog(this);
  Log->setObjectName(QStringLiteral("Log"));
  AddProgramLogFiles(*Log, QStringLiteral("Slidora"));

  Localizer = new TLocaliser(this);
  Localizer->setObjectName(QStringLiteral("Localizer"));
  Localizer->folder_origin = SP_EXELOCATION;
  Localizer->folder_name = QStringLiteral("lang");
  Localizer->file_prefix = QStringLiteral("SLD_");
  Localizer->reg_key = QStringLiteral("Software\\ZEL\\Slidora");
  Localizer->revision = 10;
  Localizer->set_auto_load(true);
  Localizer->set_command_line(arguments);
  // Labels that show data stay out of the localiser.
  for (const char *path :
       {"frm_Main", "frm_Main.lb_time", "Frm_About.lb_applicationName", "Frm_About.lb_applicationN",
        "Frm_About.lb_version", "Frm_About.lb_link", "Frm_About.lb_copyright"})
    Localizer->prop_list.excluded.Add(QString::fromLatin1(path));
  Localizer->add_in_code_texts(SlidoraInCodeTexts());
  Localizer->OnLocaleFileChanged = [this](TLocaliser *, TLocale_file *) { FormatTimecodeLabel(); };

  CreateControls();
  PlaceInWorkArea(*this);
  Log->Loaded();

  // FormCreate: the engine with the show and the loader scene.
  SetDebugLog(false);
  Engine = std::make_unique<TVrane>();
  Root = Engine->AddProject();
  Loader = Engine->AddProject();
  BuildLoaderScene();
  // Read before the first paint, so the notice never flashes up.
  FWarning = FCmd.Warning;
  FLoop = FCmd.Loop;
  FAutoClose = FCmd.AutoClose;
  std::mt19937 generator(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  FRandom = [generator](int n) mutable { return std::uniform_int_distribution<int>(0, n - 1)(generator); };
}

Tfrm_Main::~Tfrm_Main() {
  ReleaseScenes();
  if (RenderPanel) RenderPanel->StopClocks();
  if (Engine) {
    Engine->RemoveProject(Loader);
    Engine->RemoveProject(Root);
    Engine.reset();
  }
  // The show's decodes given up are waited for while the log still writes.
  EndAbandonableCallsLogged();
}

void Tfrm_Main::CreateControls() {
  auto *menus = menuBar();
  menus->setObjectName(QStringLiteral("xtb_Menu"));
  const auto action = [this](const char *name, const char *text) {
    auto *a = new QAction(QString::fromLatin1(text), this);
    a->setObjectName(QString::fromLatin1(name));
    return a;
  };
  xsi_File = menus->addMenu(QStringLiteral("File"));
  xsi_File->setObjectName(QStringLiteral("xsi_File"));
  xi_Open = action("xi_Open", "Open");
  xi_Close = action("xi_Close", "Close");
  xi_kadrosa = action("xi_kadrosa", "Kadrosa (*.ksp)");
  xsi_File->addAction(xi_Open);
  xsi_File->addSeparator();
  xsi_File->addAction(xi_Close);
  xsi_import = new QMenu(QStringLiteral("Import"), xsi_File);
  xsi_import->setObjectName(QStringLiteral("xsi_import"));
  xsi_import->addAction(xi_kadrosa);
  xsi_import->menuAction()->setVisible(false);
  xsi_File->addMenu(xsi_import);
  xsi_Option = menus->addMenu(QStringLiteral("Options"));
  xsi_Option->setObjectName(QStringLiteral("xsi_Option"));
  xi_language = action("xi_language", "Language");
  xsi_Option->addAction(xi_language);
  xsi_help = menus->addMenu(QStringLiteral("Help"));
  xsi_help->setObjectName(QStringLiteral("xsi_help"));
  xi_about = action("xi_about", "About...");
  xsi_help->addAction(xi_about);

  auto *central = new QWidget(this);
  central->setObjectName(QStringLiteral("Central"));
  auto *column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  Panel_Render = new QWidget(central);
  Panel_Render->setObjectName(QStringLiteral("Panel_Render"));
  Panel_Render->setAutoFillBackground(true);
  QPalette black = Panel_Render->palette();
  black.setColor(QPalette::Window, Qt::black);
  Panel_Render->setPalette(black);
  Panel_Render->installEventFilter(this);
  RenderPanel = new TVraneRenderPanel(Panel_Render);
  RenderPanel->setObjectName(QStringLiteral("RenderPanel"));
  RenderPanel->SetColor(Qt::black);
  RenderPanel->SetAspectRatio(kRatio43);
  RenderPanel->setContextMenuPolicy(Qt::CustomContextMenu);
  column->addWidget(Panel_Render, 1);

  auto *controls = new QWidget(central);
  controls->setObjectName(QStringLiteral("Controls"));
  controls->setFixedHeight(kControlsHeight);
  auto *row = new QHBoxLayout(controls);
  row->setContentsMargins(4, 0, 4, 0);
  TBToolbar1 = new QToolBar(controls);
  TBToolbar1->setObjectName(QStringLiteral("TBToolbar1"));
  TBToolbar1->setIconSize(QSize(16, 16));
  xsi_audio2 = new QMenu(QStringLiteral("Audio"), this);
  xsi_audio2->setObjectName(QStringLiteral("xsi_audio2"));
  xsi_subtitle2 = new QMenu(QStringLiteral("Subtitle"), this);
  xsi_subtitle2->setObjectName(QStringLiteral("xsi_subtitle2"));
  for (QMenu *m : {xsi_audio2, xsi_subtitle2}) {
    m->menuAction()->setToolTip(m->title());
    m->setEnabled(false);
    TBToolbar1->addAction(m->menuAction());
  }
  TBToolbar1->addSeparator();
  xi_play2 = action("xi_play2", "Play");
  xi_play2->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  xi_stop2 = action("xi_stop2", "Stop");
  xi_stop2->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
  for (QAction *a : {xi_play2, xi_stop2}) {
    a->setToolTip(a->text());
    a->setEnabled(false);
    TBToolbar1->addAction(a);
  }
  row->addWidget(TBToolbar1);
  s_seek = new QSlider(Qt::Horizontal, controls);
  s_seek->setObjectName(QStringLiteral("s_seek"));
  s_seek->setRange(0, 20000);
  row->addWidget(s_seek, 1);
  lb_time = new QLabel(QStringLiteral("00:00:00:00"), controls);
  lb_time->setObjectName(QStringLiteral("lb_time"));
  row->addWidget(lb_time);
  column->addWidget(controls);
  setCentralWidget(central);

  TBXPopupMenu1 = new QMenu(this);
  TBXPopupMenu1->setObjectName(QStringLiteral("TBXPopupMenu1"));
  xi_fullscreen = action("xi_fullscreen", "Full screen");
  mi_play = action("mi_play", "Play");
  mi_stop = action("mi_stop", "Stop");
  mi_about = action("mi_about", "About");
  mi_quit = action("mi_quit", "Close");
  mi_play->setEnabled(false);
  mi_stop->setEnabled(false);
  mi_audio = new QMenu(QStringLiteral("Audio"), TBXPopupMenu1);
  mi_audio->setObjectName(QStringLiteral("mi_audio"));
  mi_subtitle = new QMenu(QStringLiteral("Subtitle"), TBXPopupMenu1);
  mi_subtitle->setObjectName(QStringLiteral("mi_subtitle"));
  mi_audio->setEnabled(false);
  mi_subtitle->setEnabled(false);
  TBXPopupMenu1->addAction(xi_fullscreen);
  TBXPopupMenu1->addSeparator();
  TBXPopupMenu1->addAction(mi_play);
  TBXPopupMenu1->addAction(mi_stop);
  TBXPopupMenu1->addSeparator();
  TBXPopupMenu1->addMenu(mi_audio);
  TBXPopupMenu1->addMenu(mi_subtitle);
  TBXPopupMenu1->addSeparator();
  TBXPopupMenu1->addAction(mi_about);
  TBXPopupMenu1->addAction(mi_quit);

  connect(RenderPanel, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &p) { TBXPopupMenu1->popup(RenderPanel->mapToGlobal(p)); });
  connect(xi_Open, &QAction::triggered, this, &Tfrm_Main::xi_kadrosaClick);
  connect(xi_kadrosa, &QAction::triggered, this, &Tfrm_Main::xi_kadrosaClick);
  connect(xi_Close, &QAction::triggered, this, &QWidget::close);
  connect(mi_quit, &QAction::triggered, this, &QWidget::close);
  connect(xi_language, &QAction::triggered, this, [this] {
    if (FOptions) FOptions->exec();
  });
  for (QAction *a : {xi_about, mi_about})
    connect(a, &QAction::triggered, this, [this] {
      if (FAbout) FAbout->exec();
    });
  for (QAction *a : {xi_play2, mi_play}) connect(a, &QAction::triggered, this, &Tfrm_Main::xi_PlayClick);
  for (QAction *a : {xi_stop2, mi_stop}) connect(a, &QAction::triggered, this, &Tfrm_Main::xi_stopClick);
  connect(xi_fullscreen, &QAction::triggered, this, &Tfrm_Main::i_FullscreenClick);
  RenderPanel->OnDblClick = [this](void *) {
    QMetaObject::invokeMethod(
        this, [this] { i_FullscreenClick(); }, Qt::QueuedConnection);
  };

  connect(s_seek, &QSlider::sliderPressed, this, [this] {
    aState = RenderPanel->GetRun();
    RenderPanel->SetRun(VRANETP_PAUSE);
  });
  connect(s_seek, &QSlider::valueChanged, this, [this] { FormatTimecodeLabel(); });
  connect(s_seek, &QSlider::sliderReleased, this, [this] { SeekToSlider(aState); });
  // A press on the bar beside the handle jumps there.
  s_seek->installEventFilter(this);

  // Keys a viewer expects: Space plays and pauses, the arrows step by a
  // picture, Escape leaves full screen.
  const auto key = [this](QKeySequence k, auto f) {
    auto *s = new QShortcut(k, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, f);
  };
  key(Qt::Key_Space, [this] {
    if (!FReady) return;
    if (RenderPanel->GetRun() == VRANETP_RUN)
      xi_stopClick();
    else
      xi_PlayClick();
  });
  key(Qt::Key_Right, [this] { SeekBy(kPhotoDuration + kTransitionDuration); });
  key(Qt::Key_Left, [this] { SeekBy(-(kPhotoDuration + kTransitionDuration)); });
  key(Qt::Key_Escape, [this] {
    if (FFullScreen) i_FullscreenClick();
  });
  key(Qt::Key_F11, [this] { i_FullscreenClick(); });

  // The panel's notices, raised on its clock threads: stored and posted.
  RenderPanel->OnSeek = [this](void *, double value) {
    seekMessage = value;
    VranePostToGui(this, [this] { OnSeekMessage(); });
  };
  RenderPanel->SetOnStart([this](void *) { VranePostToGui(this, [this] { OnStartedMessage(); }); });
  RenderPanel->SetOnStop([this](void *sender) {
    const bool fromClock = sender == RenderPanel->VideoClock();
    VranePostToGui(this, [this, fromClock] { OnStoppedMessage(fromClock); });
  });
  RenderPanel->SetOnPause([this](void *) { VranePostToGui(this, [this] { OnPausedMessage(); }); });
}

float Tfrm_Main::AspectRatio() const {
  return RenderPanel->GetAspectRatio();
}
QString Tfrm_Main::TimeText() const {
  return lb_time->text();
}
QString Tfrm_Main::LoaderCaption() const {
  return LoaderText->Text();
}

void Tfrm_Main::BuildLoaderScene() {
  // The loader scene: a video holding a transform over a font style and the
  // text node of the "Loading" line.
  std::unique_ptr<TVrane_Clip> video = TVrane_Node::New<TVrane_Video>();
  auto *v = static_cast<TVrane_Video *>(video.get());
  Loader->AddClip(video);
  auto style = TVrane_Node::New<TVrane_FontStyle>();
  style->SetFamily(QStringLiteral("DejaVu Sans"));
  style->SetSize(kLoaderFontSize);
  style->SetColor(TColor4b{255, 255, 255, 255});
  auto text = TVrane_Node::New<TVrane_Text>();
  text->SetWidth(1.0);
  text->SetHeight(1.0 / 8);
  text->SetScale(1024);
  LoaderText = text.get();
  LoaderStyle = style.get();
  std::unique_ptr<TVrane_Node> t = std::move(text);
  style->Add(t);
  std::unique_ptr<TVrane_Node> transform = TVrane_Node::New<TVrane_Transform>();
  std::unique_ptr<TVrane_Node> s = std::move(style);
  transform->Add(s);
  Loader->BindNode(v->Group());
  Loader->AddNode(transform);
  Loader->BindNode(nullptr);
  SetLoaderText(localise_in_code(QStringLiteral("Loading")));
}

void Tfrm_Main::SetLoaderText(const QString &text) {
  // One line across the picture: a long one (a missing path, named whole)
  // is drawn smaller, so that all of it shows.
  const double width =
      std::min<double>(TVrane_Text::kMaxBitmapSide, LoaderText->Width() * LoaderText->Scale());
  LoaderStyle->SetSize(FittingFontSize(LoaderStyle->Family(), kLoaderFontSize, text, int(width * 0.94)));
  LoaderText->SetText(text);
  if (RenderPanel) RenderPanel->UpdateLoader();
}

void Tfrm_Main::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  FitRenderPanel();
  if (!FActivated) {
    FActivated = true;
    QTimer::singleShot(0, this, &Tfrm_Main::ApplicationEventsActivate);
  }
}

void Tfrm_Main::paintEvent(QPaintEvent *event) {
  QMainWindow::paintEvent(event);
  if (!FWarning) return;
  FWarning = false;
  QTimer::singleShot(0, this, [this] {
    const QString text =
        QStringLiteral("<b>%1</b><br>%2<br>%3")
            .arg(localise_in_code(QStringLiteral("Fast preview only")),
                 localise_in_code(QStringLiteral("This is a fast preview only, the final quality is "
                                                 "visible only after a complete compilation.")),
                 localise_in_code(QStringLiteral("Some features like DVD menu can be tested only "
                                                 "when played from a DVD player.")));
    const QPoint anchor = mapToGlobal(QPoint(width() / 2, height() - kControlsHeight));
    QToolTip::showText(anchor, text, this, QRect(), 10000);
  });
}

bool Tfrm_Main::eventFilter(QObject *watched, QEvent *event) {
  if (watched == Panel_Render && event->type() == QEvent::Resize) FitRenderPanel();
  if (watched == s_seek && event->type() == QEvent::MouseButtonPress) {
    const auto *press = static_cast<QMouseEvent *>(event);
    const QRect handle = SeekHandle();
    // A press on the handle starts a drag, which seeks when it ends.
    if (press->button() == Qt::LeftButton && !handle.contains(press->position().toPoint())) {
      s_seekClick(press->position().x(), handle.width());
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

QRect Tfrm_Main::SeekHandle() const {
  QStyleOptionSlider option;
  option.initFrom(s_seek);
  option.orientation = s_seek->orientation();
  option.minimum = s_seek->minimum();
  option.maximum = s_seek->maximum();
  option.sliderPosition = s_seek->sliderPosition();
  option.sliderValue = s_seek->value();
  return s_seek->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, s_seek);
}

void Tfrm_Main::s_seekClick(double x, int thumbWidth) {
  if (!FReady) return;
  const VRANETP_STATE state = RenderPanel->GetRun();
  s_seek->setValue(SliderClickPosition(x, s_seek->width(), thumbWidth));
  SeekToSlider(state);
}

void Tfrm_Main::SeekToSlider(VRANETP_STATE state) {
  // The seek goes first: a clock that starts or pauses takes it over in the
  // same step, so the sound is reset for the new place before it plays. A
  // stopped show stays paused at the place chosen, showing it: stopping
  // again would take it back to the start.
  const double duration = Root->Duration();
  if (duration > 0) RenderPanel->SetSeek(s_seek->value() / 20000.0 * duration);
  RenderPanel->SetRun(state == VRANETP_STOP ? VRANETP_PAUSE : state);
  RenderPanel->update();
}

void Tfrm_Main::FitRenderPanel() {
  if (!Panel_Render || !RenderPanel) return;
  RenderPanel->setGeometry(FitRenderPanelRect(Panel_Render->width(), Panel_Render->height(), FAspect));
}

bool Tfrm_Main::CheckDirectX() {
  QString version;
  const TVraneGLSupport support = CheckOpenGL({}, &version);
  if (support == TVraneGLSupport::Ready) return true;
  QString message;
  switch (support) {
    case TVraneGLSupport::Ready:
    case TVraneGLSupport::NoOpenGL:
      message = localise_in_code(QStringLiteral("You must install OpenGL 3.3."));
      break;
    case TVraneGLSupport::TooOld:
      message = localise_in_code(QStringLiteral("Your version of OpenGL is too old ")) + QStringLiteral("(") +
                version + QStringLiteral("). ") + localise_in_code(QStringLiteral("You must install OpenGL 3.3."));
      break;
    case TVraneGLSupport::NoCoreContext:
      message = localise_in_code(QStringLiteral("ERROR Creating an OpenGL 3.3 core context."));
      break;
  }
  Log->AddLog(LK_ERROR, message);
  // The window closes after the message: it is not drawn again under it, as
  // its picture panel has no GL to draw with (Qt's flush of a GL widget
  // without a context would crash).
  hide();
  UniMessageBox(message, QApplication::applicationDisplayName(), MB_OK | MB_ICONWARNING);
  return false;
}

void Tfrm_Main::UseScenes() {
  RenderPanel->SetProject(Root->GetClip(0));
  RenderPanel->SetLoader(Loader->GetClip(0));
}

void Tfrm_Main::ReleaseScenes() {
  if (!RenderPanel) return;
  RenderPanel->SetRun(VRANETP_STOP);
  RenderPanel->SetProject(nullptr);
  RenderPanel->SetLoader(nullptr);
}

void Tfrm_Main::ApplicationEventsActivate() {
  if (!CheckDirectX()) {
    close();
    emit Activated();
    return;
  }
  Engine->init();
  UseScenes();
  if (FAbout) FAbout->init(this);
  Log->AddLog(LK_INFO, QStringLiteral("Slidora started with: ") + FCmd.Path);
  if (FCmd.Path.isEmpty()) {
    emit Activated();
    return;
  }
  if (FCmd.Wide) {
    resize(width() + int(std::nearbyint(RenderPanel->height() * (16.0 / 9.0))) - RenderPanel->width(),
           height());
    // Wider, it goes back to the middle, inside the screen.
    PlaceInWorkArea(*this);
    FAspect = kRatio169;
  } else {
    FAspect = kRatio43;
  }
  RenderPanel->SetAspectRatio(FAspect);
  FitRenderPanel();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QApplication::processEvents();
  FReady = LoadOrBuildSlideshow(FCmd.Path);
  QApplication::restoreOverrideCursor();
  QApplication::processEvents();
  // Closed while the show was made: it is neither taken up again nor played.
  if (FClosing) {
    FReady = false;
  } else if (!FReady) {
    // Nothing named on the command line can be played: a script that asked
    // for the window to close by itself hears so from the exit status.
    FExitCode = 1;
    std::fprintf(stderr, "slidora: %s\n", qPrintable(OneLineText(FMissing)));
    if (FAutoClose) {
      close();
      emit Activated();
      return;
    }
  }
  if (FCmd.StartTimeBad)
    Log->AddLog(LK_WARNING, QStringLiteral("StartTime is not a number; the show starts at 0"));
  if (FCmd.FullScreen && !FFullScreen) i_FullscreenClick();

  if (FReady) {
    SetPlayControls(true);
    UseScenes();
    const double start = FCmd.StartTime;
    if (start > 0) {
      RenderPanel->SetRun(VRANETP_PAUSE);
      RenderPanel->update();
      if (Root->Duration() > 0) RenderPanel->SetSeek(start);
    }
    s_seek->setValue(SliderPosition(start, Root->Duration()));
    RenderPanel->SetRun(VRANETP_RUN);
  }
  emit Activated();
}

void Tfrm_Main::ShowLoadProgress(float x) {
  const int value = LoadProgressValue(LoadState, x);
  if (value == loadLevel) return;
  loadLevel = value;
  SetLoaderText(SafeFormat(LoadProgressFormat(LoadState), {value}));
}

bool Tfrm_Main::LoadOrBuildSlideshow(const QString &path) {
  mi_audio->setEnabled(false);
  mi_subtitle->setEnabled(false);
  LoadState = 0;
  loadLevel = -1;
  // The old show goes while it still lives: the clocks stop and the panel
  // lets go of the clip before the new show replaces it.
  RenderPanel->SetRun(VRANETP_STOP);
  RenderPanel->SetProject(nullptr);
  RenderPanel->SetLoading(true);
  RenderPanel->repaint();
  FReady = false;
  SetPlayControls(false);
  mi_play->setEnabled(false);
  xi_play2->setEnabled(false);
  // The bar and the label leave the old show's place.
  s_seek->setValue(0);
  FormatTimecodeLabel();
  SetLoaderText(localise_in_code(QStringLiteral("Loading")));

  // A name that leads nowhere is said so, not taken for the folder it would
  // be in.
  if (!QFileInfo::exists(path)) {
    // Named as given, in the window as in the log: its last part alone
    // would not say where it was looked for.
    const QString format = localise_in_code(QStringLiteral("%s does not exist."));
    FMissing = SafeFormat(format, {path});
    Log->AddLog(LK_WARNING, FMissing);
    SetLoaderText(SafeFormat(format, {IsolatedText(path)}));
    return false;
  }
  if (!LoadProject(path)) {
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (!BuildFolderSlideshow(
            folder, *Root, [this](float x) { ShowLoadProgress(x); }, FRandom)) {
      Log->AddLog(LK_WARNING, QStringLiteral("No such folder: ") + folder);
      return false;
    }
  }
  // The Format switch decides the ratio of a built show too.
  RenderPanel->SetAspectRatio(FAspect);
  FitRenderPanel();
  RenderPanel->repaint();
  for (QMenu *m : {mi_audio, mi_subtitle, xsi_audio2, xsi_subtitle2}) {
    m->clear();
    m->setEnabled(false);
  }
  xsi_Option->menuAction()->setVisible(true);
  LoadState = 1;

  // Texture memory: three quarters of what the system has available, shared.
  QFile meminfo(QStringLiteral("/proc/meminfo"));
  const QByteArray text = meminfo.open(QIODevice::ReadOnly) ? meminfo.readAll() : QByteArray();
  Root->SetMemoryLimit(MemoryBudget(text, CountImageNodes(*Root)));

  {
    // The first pictures load (when the panel takes the show, and in its
    // pre-render) on threads of their own while the window is drawn and can
    // be closed; the user's input waits.
    const TCancelScope scope(FClosingLoads, TAbandonWait::HandleEventsButInput);
    UseScenes();
    RenderPanel->PreRender([this](float x) { ShowLoadProgress(x); });
  }
  // Closed meanwhile: the show is not started.
  if (FClosingLoads->Raised()) return false;
  // The loader scene stands in again while a seek waits for its pictures:
  // it says so, not how far this load came.
  SetLoaderText(localise_in_code(QStringLiteral("Loading")));
  RenderPanel->SetLoading(false);
  RenderPanel->repaint();
  return true;
}

bool Tfrm_Main::LoadProject(const QString &path) {
  if (!QFileInfo(path).isFile()) return false;
  // A load adds to what the project holds, so the old show goes first.
  while (Root->Count() > 0) Root->RemoveClip();
  if (!Root->Load(path)) {
    Log->AddLog(LK_INFO, QStringLiteral("Not a show file (") + Root->LastError() +
                             QStringLiteral("), playing its folder: ") + path);
    return false;
  }
  // Pictures named relative to the show file are found beside it wherever
  // the player was started.
  SetShowFolder(*Root, QFileInfo(path).absolutePath());
  // The clip the panel plays sets the length, as the folder builder does.
  const TVrane_Clip *clip = Root->GetClip(0);
  Root->SetDuration(clip ? clip->GetDuration() : -1.0);
  return true;
}

void Tfrm_Main::OpenFile(const QString &path) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QApplication::processEvents();
  FReady = LoadOrBuildSlideshow(path);
  if (FReady) {
    mi_play->setEnabled(true);
    xi_play2->setEnabled(true);
  }
  QApplication::restoreOverrideCursor();
  QApplication::processEvents();
}

void Tfrm_Main::EndSession() {
  Log->AddLog(LK_INFO, QStringLiteral("The session ends: the program closes"));
  CloseAsTheSessionEnds(this);
}

void Tfrm_Main::xi_kadrosaClick() {
  xi_stopClick();
  const QString file = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                    localise_in_code(QStringLiteral("Any file (*)")));
  if (!file.isEmpty()) OpenFile(file);
}

void Tfrm_Main::SetPlayControls(bool playing) {
  mi_play->setEnabled(!playing);
  xi_play2->setEnabled(!playing);
  mi_stop->setEnabled(playing);
  xi_stop2->setEnabled(playing);
}

void Tfrm_Main::xi_PlayClick() {
  RenderPanel->SetRun(VRANETP_RUN);
  SetPlayControls(true);
  RenderPanel->update();
}

void Tfrm_Main::xi_stopClick() {
  RenderPanel->SetRun(VRANETP_PAUSE);
  SetPlayControls(false);
  RenderPanel->update();
}

void Tfrm_Main::SeekBy(double seconds) {
  if (!FReady) return;
  const double duration = Root->Duration();
  if (!(duration > 0)) return;
  const double to =
      StepTarget(PictureSpans(Root->GetClip(0)), RenderPanel->GetSeekTarget(), seconds, duration);
  if (RenderPanel->GetRun() == VRANETP_STOP) RenderPanel->SetRun(VRANETP_PAUSE);
  RenderPanel->SetSeek(to);
  s_seek->setValue(SliderPosition(to, duration));
  RenderPanel->update();
}

void Tfrm_Main::i_FullscreenClick() {
  if (FFullScreen) {
    FFullScreen = false;
    showNormal();
    if (FNormalGeometry.isValid()) setGeometry(FNormalGeometry);
    menuBar()->show();
    xi_fullscreen->setText(localise_in_code(QStringLiteral("Full screen")));
  } else {
    FFullScreen = true;
    FNormalGeometry = geometry();
    menuBar()->hide();
    showFullScreen();
    // Without a window manager the state alone changes nothing: the whole
    // screen is asked for as well.
    if (const QScreen *s = screen()) setGeometry(s->geometry());
    xi_fullscreen->setText(localise_in_code(QStringLiteral("Windowed")));
  }
  FitRenderPanel();
}

void Tfrm_Main::FormatTimecodeLabel() {
  lb_time->setText(FormatTimecode(s_seek->value(), Root ? Root->Duration() : 0));
}

void Tfrm_Main::OnSeekMessage() {
  if (RenderPanel->GetRun() == VRANETP_RUN && !s_seek->isSliderDown()) {
    const QSignalBlocker block(s_seek);
    s_seek->setValue(SliderPosition(seekMessage, Root->Duration()));
  }
  FormatTimecodeLabel();
}

void Tfrm_Main::OnStartedMessage() {
  SetPlayControls(true);
  RenderPanel->update();
}

void Tfrm_Main::OnPausedMessage() {
  SetPlayControls(false);
  // The pass that took the pause over moved the clock on a little after its
  // last report: the bar and the label show where the show stands.
  if (!s_seek->isSliderDown())
    s_seek->setValue(SliderPosition(RenderPanel->GetSeekTarget(), Root->Duration()));
  RenderPanel->update();
}

void Tfrm_Main::OnStoppedMessage(bool fromClock) {
  // The end of a show is announced twice: first by the panel, then by the
  // clock once it has stopped. The first only sets the controls; the
  // clock's decides, so a restart cannot be overtaken by a stop still on
  // its way. A stop the window asked for itself (a new show replacing the
  // old) comes from the clock alone and neither loops nor closes.
  SetPlayControls(false);
  RenderPanel->update();
  if (!fromClock) {
    FShowEnded = true;
    return;
  }
  if (!std::exchange(FShowEnded, false) || FClosing) return;
  // A show with nothing to play is not started again and again.
  if (FLoop && RenderPanel->GetProject()) {
    RenderPanel->SetSeek(0);
    xi_PlayClick();
  } else if (FAutoClose) {
    close();
  } else {
    s_seek->setValue(0);
    RenderPanel->update();
  }
}

void Tfrm_Main::closeEvent(QCloseEvent *event) {
  // The show's first pictures decode while this window handles its events:
  // their decodes are given up, and the window closes once that code has
  // returned (it still stands on the scenes).
  FClosingLoads->Raise();
  if (InAbandonableWait()) {
    event->ignore();
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return;
  }
  FClosing = true;
  ReleaseScenes();
  RenderPanel->StopClocks();
  event->accept();
}
