#pragma once
// Slidora's main window: the render panel with the show, the play controls
// below it, the menus, the options and About boxes; it builds or loads the
// show named on the command line (a folder, a picture in a folder, or a
// project file) and plays it.
//
// Thread contract: GUI thread. The panel's clock threads reach the window
// only through the four queued notices (position, started, stopped,
// paused); the handlers are idempotent (a show's end is announced twice).

#include <QMainWindow>
#include <QStringList>

#include <atomic>
#include <memory>

#include "AbandonableCall.h"
#include "U_KadrosaGen.h"
#include "U_Slidora_Start.h"
#include "VraneTimedPanel.h"

class QAction;
class QLabel;
class QMenu;
class QSlider;
class QToolBar;
class TFrm_About;
class TLocaliser;
class TVrane;
class TVrane_Bitmap;
class TVrane_FontStyle;
class TVrane_Text;
class TVrane_Project;
class TVraneRenderPanel;
class TfrmOptions;
class Tlog;

class Tfrm_Main : public QMainWindow {
  Q_OBJECT
 public:
  explicit Tfrm_Main(const QStringList &arguments, QWidget *parent = nullptr);
  ~Tfrm_Main() override;

  void SetAboutBox(TFrm_About *about) { FAbout = about; }
  void SetOptions(TfrmOptions *options) { FOptions = options; }
  // Tests: the draws of the moves (defaults to a clock-seeded generator).
  void SetRandom(TVraneRandom random) { FRandom = std::move(random); }

  // Puts the show a path names into Root and prepares it: a show file is
  // loaded, anything else plays the folder it is (or the folder of the
  // file). False when the path does not exist: the loader scene then says
  // so, and so does the log. The command line and File > Open both come
  // here.
  bool LoadOrBuildSlideshow(const QString &path);
  // Stop, then a new show from a chosen file (File > Open).
  void OpenFile(const QString &path);
  // The desktop session ends (SIGTERM): the window closes as its close
  // button closes it, the log saying why.
  void EndSession();

  TVrane_Project *RootProject() const { return Root; }
  TVraneRenderPanel *Panel() const { return RenderPanel; }
  bool Ready() const { return FReady; }
  // 1 when the show the command line names could not be made (the path
  // does not exist), else 0: the program's exit status.
  int ExitCode() const { return FExitCode; }
  float AspectRatio() const;
  bool IsFullScreen() const { return FFullScreen; }
  QString TimeText() const;
  // What the loader scene says (progress, or why there is no show).
  QString LoaderCaption() const;
  // Where the seek bar's handle is, in the bar's coordinates.
  QRect SeekHandle() const;

  Tlog *Log = nullptr;
  TLocaliser *Localizer = nullptr;
  QWidget *Panel_Render = nullptr;
  TVraneRenderPanel *RenderPanel = nullptr;
  QSlider *s_seek = nullptr;
  QLabel *lb_time = nullptr;
  QToolBar *TBToolbar1 = nullptr;
  QMenu *xsi_File = nullptr, *xsi_Option = nullptr, *xsi_help = nullptr, *xsi_import = nullptr;
  QMenu *xsi_audio2 = nullptr, *xsi_subtitle2 = nullptr, *mi_audio = nullptr, *mi_subtitle = nullptr;
  QMenu *TBXPopupMenu1 = nullptr;
  QAction *xi_Open = nullptr, *xi_Close = nullptr, *xi_kadrosa = nullptr, *xi_language = nullptr,
          *xi_about = nullptr, *xi_play2 = nullptr, *xi_stop2 = nullptr, *xi_fullscreen = nullptr,
          *mi_play = nullptr, *mi_stop = nullptr, *mi_about = nullptr, *mi_quit = nullptr;

 signals:
  // The first activation is done (the show is playing, or could not be made).
  void Activated();

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void CreateControls();
  void BuildLoaderScene();
  // Reads a show file into Root in place of its show; false for anything
  // that is no show file.
  bool LoadProject(const QString &path);
  void SetLoaderText(const QString &text);
  void ApplicationEventsActivate();
  bool CheckDirectX();
  void ShowLoadProgress(float x);
  void FitRenderPanel();
  void FormatTimecodeLabel();
  void SetPlayControls(bool playing);
  void UseScenes();
  void ReleaseScenes();

  void xi_PlayClick();
  void xi_stopClick();
  void xi_kadrosaClick();
  void i_FullscreenClick();
  void SeekBy(double seconds);
  // A press on the seek bar at x (slider coordinates) beside its handle.
  void s_seekClick(double x, int thumbWidth);
  // Seeks to the slider's position; `state` is the run state to go back to.
  void SeekToSlider(VRANETP_STATE state);

  void OnSeekMessage();
  void OnStartedMessage();
  void OnStoppedMessage(bool fromClock);
  void OnPausedMessage();

  TSlidoraCommandLine FCmd;
  std::unique_ptr<TVrane> Engine;
  TVrane_Project *Root = nullptr;
  TVrane_Project *Loader = nullptr;
  TVrane_Text *LoaderText = nullptr;
  TVrane_FontStyle *LoaderStyle = nullptr;  // the loader text's font
  TFrm_About *FAbout = nullptr;
  TfrmOptions *FOptions = nullptr;
  TVraneRandom FRandom;

  VRANETP_STATE aState = VRANETP_STOP;
  std::atomic<double> seekMessage{0};
  int LoadState = 0;
  int loadLevel = -1;
  bool FLoop = false, FAutoClose = false, FWarning = true;
  bool FReady = false;
  bool FActivated = false;
  bool FFullScreen = false;
  bool FClosing = false;
  // Raised when the window closes: the pictures it loads give up (AbandonableCall.h).
  const TCancelFlagPtr FClosingLoads = std::make_shared<TCancelFlag>();
  bool FShowEnded = false;  // the panel has announced the end of the show
  int FExitCode = 0;
  QString FMissing;  // what the log says of a path that does not exist
  float FAspect = 4.0f / 3.0f;
  QRect FNormalGeometry;
};
