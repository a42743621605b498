// Lumivue: the program body.
//
// The start-up of each part the program is built from runs here, explicitly
// and in order (nothing is started by static initialisers); the matching
// ends run in reverse after the windows are gone.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "AbandonableCall.h"
#include "BWForm.h"
#include "BWFullImageForm.h"
#include "BWSettingsForm.h"
#include "CrashHandler.h"
#include "CustomLog.h"
#include "F_Lumivue_Main.h"
#include "FileNameText.h"
#include "InstanceLink.h"
#include "Ipp_Resize.h"
#include "LocaliseInCode.h"
#include "PerfectlyClearComprehensive.h"
#include "PngByName.h"
#include "RedEye.h"
#include "SessionEndSignal.h"
#include "U_AllResamplers.h"
#include "U_CommandLine.h"
#include "U_FileAccessMutex.h"
#include "U_LazyViewer.h"
#include "U_Localiser.h"
#include "U_SystemUtils.h"
#include "U_UnicodeUtils.h"
#include "U_ZelMP.h"
#include "Various_utils_Qt.h"
#include "ZELImageLoaderFactory.h"
#if ZEL_WITH_WEBENGINE
#include <QDialog>

#include "U_GeotagModule.h"
#include "U_ProgramModule.h"
#endif

namespace {

// The viewer reads and writes the browser's settings by name.
class TViewerSettingsOfData : public IViewerSettings {
 public:
  explicit TViewerSettingsOfData(TLumivueData &data) : FData(data) {}
  QVariant Value(const QString &name) const override { return FData.Value(name); }
  void SetValue(const QString &name, const QVariant &value) override { FData.SetValue(name, value); }

 private:
  TLumivueData &FData;
};

// The black-and-white converter's three windows (the settings dialog, the
// full view that docks it and the chooser that opens them), made when a
// picture is first converted rather than at start: an empty start needs
// none of their widgets and picture cells. GUI thread only; the main window
// owns them once made.
class TLazyTonwise {
 public:
  explicit TLazyTonwise(TfrmMain *main) : FMain(main) {}

  TFormTonwise *Get() {
    if (FTonwise) return FTonwise;
    auto *settings = new TFrmSettings(FMain);
    auto *fullImage = new TfrmFullImage(settings, FMain);
    FTonwise = new TFormTonwise(FMain);
    FTonwise->SetSettingsWindows(fullImage, settings);
    // Windows made after the localiser started take the language now.
    if (FMain->Localizer->started())
      for (QWidget *window : {static_cast<QWidget *>(fullImage), static_cast<QWidget *>(FTonwise)})
        FMain->Localizer->bind_window(window);
    return FTonwise;
  }

 private:
  TfrmMain *FMain;
  TFormTonwise *FTonwise = nullptr;
};

#if ZEL_WITH_WEBENGINE
// The geotag window, made from its module (and so Qt WebEngine loaded) when
// it is first shown. A module that cannot be loaded is reported each time.
// GUI thread only; the main window owns the window once made.
class TLazyGeotag {
 public:
  explicit TLazyGeotag(TfrmMain *main) : FMain(main) {}

  QDialog *Get() {
    if (FWindow) return FWindow;
    QString error;
    FWindow = CreateGeotagWindow(FMain, &error);
    if (!FWindow) {
      ReportModuleFailure(localise_in_code(QStringLiteral("The map window could not be loaded: %s")), error,
                          QStringLiteral("GeoTag"));
      return nullptr;
    }
    // A window made after the localiser started takes the language now.
    if (FMain->Localizer->started()) FMain->Localizer->bind_window(FWindow);
    return FWindow;
  }

  void Show(const QStringList &files) {
    QDialog *window = Get();
    if (!window) return;
    SetGeotagFiles(window, files);
    window->exec();
  }

 private:
  TfrmMain *FMain;
  QDialog *FWindow = nullptr;
};
#endif

}  // namespace

int main(int argc, char **argv) {
  // The scaling library's OpenMP runtime reads its thread count once, when it
  // is loaded, and the scaler bindings load it first: set it before anything
  // starts a thread or loads a library.
  ::setenv("OMP_NUM_THREADS", "4", 1);
  StartStartClock();

  // Foundation: the crash reporter, and the file access lock (off until the
  // application exists).
  InstallCrashHandler();
  FileAccessMutexEnabled = false;
  // Imagery: the worker pool and the scale-context bindings; libswscale is
  // bound by the first scaling that needs it (the default rows are our own).
  GlobalMP();
  LoadResamplerLibraries(TSwscaleBinding::OnFirstUse);
  // Image files: the thumbnail cache values, the system-thumbnail front and
  // this thread's thumbnail objects; the loader list starts empty.
  StartImageLoaderFactory();
  // Photo browser: the message the companion programs listen for.
  RegisterNamedEvent(QStringLiteral("WM_DEPOT_FILE_HAS_CHANGED"));
  // Last, the bitmap resize entry points.
  LoadIppResize(4);
  // Icons that styles and icon themes take from PNG files, read without
  // loading every image plugin first.
  RegisterPngByName();
  ReportStartPhase("start_sections");

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumivue"));
  KeepMessagesOnOneLine();
  // Each argument from its own bytes: one that is not valid UTF-8 would
  // otherwise name another file.
  QStringList refusedArguments;
  const QStringList arguments = TextArguments(argc, argv, refusedArguments);
  for (const QString &refused : refusedArguments)
    std::fprintf(stderr, "lumivue: %s\n", qPrintable(OneLineText(refused)));
  const TCmdLine cmd(arguments);
  const bool originalsOnly = cmd.FindSwitch(QStringLiteral("co"));
  ReportStartPhase("application");

  int result = 0;
  {
    // A second start hands its arguments to the first and ends; writing the
    // original strings is a run of its own.
    TInstanceLink link(QStringLiteral("Lumivue"));
    link.OnFrameRefused = [](const QString &why) { GlobalAddLog(LK_WARNING, why); };
    if (!originalsOnly)
      if (const int ended = link.ClaimAtStart(arguments); ended >= 0) return ended;

    ReportStartPhase("instance");
    FileAccessMutexEnabled = true;
    QApplication::setApplicationDisplayName(QStringLiteral("Tenvaro Lumivue"));

    // The main window first; the others are made on first use, or all of
    // them, in this order, for the original strings.
    auto *frmMain = new TfrmMain(arguments);
    frmMain->SetQuitAfterStart(cmd.FindSwitch(QStringLiteral("quit-after-start")));
    // The original strings include the windows made on first use.
    if (originalsOnly) {
      frmMain->MakeLateWindows();
      frmMain->ExifStats();
    }
    QObject::connect(&link, &TInstanceLink::ArgumentsReceived, frmMain, &TfrmMain::HandOver);
    // A logout or a shutdown ends the program as a close does: settings
    // saved, the log written, no crash log left. Caught until the windows
    // are gone, so a second one cannot cut their saving short. Hand-overs
    // still waiting are dropped first, and so are they at any other close.
    TSessionEndSignal sessionEnd;
    QObject::connect(&sessionEnd, &TSessionEndSignal::Received, &link, &TInstanceLink::Close);
    QObject::connect(&sessionEnd, &TSessionEndSignal::Received, frmMain, &TfrmMain::EndSession);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &link, &TInstanceLink::Close);
    // The correction add-ons, bound once the log exists to say what was
    // loaded; released after the viewer (and its filter thread) is gone.
    // Without the add-on a first start corrects with the suite's own method.
    LoadRedEye();
    frmMain->LumivueData().DefaultFilterType(LoadPerfectlyClearComprehensive());
    // The black-and-white converter, made on first use.
    TLazyTonwise tonwise(frmMain);
    frmMain->TonwiseChooser = [&tonwise](const TBitmap32 *src, TBitmap32 *dst, const QString &caption,
                                         int color) { return tonwise.Get()->Execute(src, dst, caption, color); };
    // The original strings list its windows in their place among the others.
    if (originalsOnly) tonwise.Get();
#if ZEL_WITH_WEBENGINE
    // The geotag window, last of the windows, from its module on first use.
    TLazyGeotag geotag(frmMain);
    frmMain->GeotagWindow = [&geotag](const QStringList &files) { geotag.Show(files); };
    if (originalsOnly) geotag.Get();
    for (const char *box : {"lbNoMapSource", "lbFiles", "lbPoint"})
      frmMain->Localizer->prop_list.excluded.Add(QStringLiteral("FrmGeotag.") + QString::fromLatin1(box));
#endif
    TViewerSettingsOfData viewerSettings(frmMain->LumivueData());
    TLazyViewer viewer(frmMain, viewerSettings, [&tonwise] { return tonwise.Get(); });
    // The original strings include the viewer's texts.
    if (originalsOnly) viewer.Get();
    ReportStartPhase("windows");

    // The viewer's caption, timing and status show data, not texts.
    for (const char *path : {"frmImage", "frmImage.lbTiming", "frmImage.lbStatus"})
      frmMain->Localizer->prop_list.excluded.Add(QString::fromLatin1(path));
    // The black-and-white windows: the chooser's caption is its caller's,
    // the settings' caption and value boxes show times and values (docked in
    // the full view or floating).
    for (const char *path : {"FormTonwise", "FrmSettings", "frmFullImage.FrmSettings"})
      frmMain->Localizer->prop_list.excluded.Add(QString::fromLatin1(path));
    for (const char *box : {"lblCR", "lblGM", "lblBR", "lblTemp", "lblSH", "lblNSM", "lblNSA"})
      for (const char *window : {"FrmSettings.", "frmFullImage."})
        frmMain->Localizer->prop_list.excluded.Add(QString::fromLatin1(window) + QString::fromLatin1(box));
    bool originalsWritten = false;
    frmMain->Localizer->OnFileSaved = [&](TLocaliser *, const QString &) { originalsWritten = true; };
    frmMain->Localizer->Start();
    ReportStartPhase("localiser");
    if (originalsOnly) {
      result = originalsWritten ? 0 : 1;
    } else {
      frmMain->show();
      result = QApplication::exec();
    }
    viewer.Free();
    ReleasePerfectlyClearComprehensive();
    ReleaseRedEye();
    delete frmMain;
  }
  // No thread of the program runs while its statics and libraries end: the
  // decodes given up at the close were waited for (the window logged those
  // that did not stop; none is waited for again), the worker pool's threads
  // are joined. A decode still running ends the program without those ends.
  EndProcessIfCallsLeftBehind(result);

  // The ends, in reverse.
  UnloadIppResize();
  EndImageLoaderFactory();
  FreeResamplerLibraries();
  return result;
}
