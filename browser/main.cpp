// Lumivue: the program body.
//
// The start-up of each part the program is built from runs here, explicitly
// and in order (nothing is started by static initialisers); the matching
// ends run in reverse after the windows are gone.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "CrashHandler.h"
#include "F_About.h"
#include "F_Image.h"
#include "F_Lumivue_Main.h"
#include "Ipp_Resize.h"
#include "U_AllResamplers.h"
#include "U_CommandLine.h"
#include "U_FileAccessMutex.h"
#include "U_InstanceLink.h"
#include "U_PathListHost.h"
#include "U_Localiser.h"
#include "U_SystemUtils.h"
#include "U_ZelMP.h"
#include "ZELImageLoaderFactory.h"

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
  // Imagery: the worker pool and the scale-context bindings.
  GlobalMP();
  LoadResamplerLibraries();
  // Image files: the thumbnail cache values, the system-thumbnail front and
  // this thread's thumbnail objects; the loader list starts empty.
  StartImageLoaderFactory();
  // Photo browser: the message the companion programs listen for.
  RegisterNamedEvent(QStringLiteral("WM_DEPOT_FILE_HAS_CHANGED"));
  // Last, the bitmap resize entry points.
  LoadIppResize(4);
  ReportStartPhase("start_sections");

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumivue"));
  const QStringList arguments = QApplication::arguments().mid(1);
  const TCmdLine cmd(arguments);
  const bool originalsOnly = cmd.FindSwitch(QStringLiteral("co"));
  ReportStartPhase("application");

  int result = 0;
  {
    // A second start hands its arguments to the first and ends; writing the
    // original strings is a run of its own.
    TInstanceLink link;
    if (!originalsOnly) {
      switch (link.Claim(arguments, QDir::currentPath())) {
        case TInstanceLink::IR_HANDED_OVER:
          return 0;
        case TInstanceLink::IR_NO_ANSWER:
          std::fprintf(stderr, "lumivue: another Lumivue is running but did not answer within 5 s\n");
          return 1;
        case TInstanceLink::IR_ALONE:
          std::fprintf(stderr, "lumivue: running without hand-over: %s\n", qPrintable(link.Error()));
          break;
        case TInstanceLink::IR_FIRST:
          break;
      }
    }

    ReportStartPhase("instance");
    FileAccessMutexEnabled = true;
    QApplication::setApplicationDisplayName(QStringLiteral("Tenvaro Lumivue"));

    // The windows, in the order the later parts insert theirs.
    auto *frmMain = new TfrmMain(arguments);
    auto *frmAbout = new TfrmAbout(frmMain);
    frmMain->SetAboutBox(frmAbout);
    frmMain->SetQuitAfterStart(cmd.FindSwitch(QStringLiteral("quit-after-start")));
    QObject::connect(&link, &TInstanceLink::ArgumentsReceived, frmMain, &TfrmMain::HandOver);
    // The viewer; until the thumbnail list drives it, a file named on the
    // command line opens it over that file's folder.
    TViewerSettingsOfData viewerSettings(frmMain->LumivueData());
    auto *frmImage = new TfrmImage(&viewerSettings);
    frmImage->setAttribute(Qt::WA_QuitOnClose, false);
    std::unique_ptr<TPathListHost> viewerList;
    QObject::connect(frmMain, &TfrmMain::OpenFileRequested, frmImage, [&](const QString &file) {
      auto list = std::make_unique<TPathListHost>(TPathListHost::FolderPictures(file), QFileInfo(file).absolutePath());
      list->OnSelected = [frmImage](const QString &path) { frmImage->SetMyItem(path); };
      frmImage->SetHost(list.get());
      viewerList = std::move(list);
      const QRect bounds(viewerSettings.Value(QStringLiteral("FullviewLeft")).toInt(),
                         viewerSettings.Value(QStringLiteral("FullviewTop")).toInt(),
                         viewerSettings.Value(QStringLiteral("FullviewWidth")).toInt(),
                         viewerSettings.Value(QStringLiteral("FullviewHeight")).toInt());
      if (!frmImage->isVisible() && bounds.width() > 0 && bounds.height() > 0) frmImage->setGeometry(bounds);
      frmImage->Execute(QFileInfo(file).absoluteFilePath());
    });
    ReportStartPhase("windows");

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
    frmImage->StoreBounds();
    delete frmImage;
    delete frmMain;
  }

  // The ends, in reverse.
  UnloadIppResize();
  EndImageLoaderFactory();
  FreeResamplerLibraries();
  return result;
}
