// Slidora: the program body.
//
// The start-up of each part runs here, explicitly and in order; the ends
// run in reverse after the windows are gone.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "AbandonableCall.h"
#include "CrashHandler.h"
#include "DisplayNeeded.h"
#include "F_Slidora_About.h"
#include "F_Slidora_Main.h"
#include "F_Slidora_Options.h"
#include "FileNameText.h"
#include "InstanceLink.h"
#include "Ipp_Resize.h"
#include "SessionEndSignal.h"
#include "U_AllResamplers.h"
#include "U_Localiser.h"
#include "U_Slidora_Start.h"
#include "U_ZelMP.h"
#include "VraneRenderPanel.h"
#include "ZELImageLoaderFactory.h"

int main(int argc, char **argv) {
  if (!HaveDisplay("slidora")) return 1;
  ::setenv("OMP_NUM_THREADS", "4", 1);
  InstallCrashHandler();
  GlobalMP();
  LoadResamplerLibraries();
  StartImageLoaderFactory();
  LoadIppResize(4);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Slidora"));
  QApplication::setApplicationDisplayName(QStringLiteral("Slidora"));
  KeepMessagesOnOneLine();
  // Each argument from its own bytes: one that is not valid UTF-8 would
  // otherwise name another file.
  QStringList refusedArguments;
  const QStringList arguments = TextArguments(argc, argv, refusedArguments);
  for (const QString &refused : refusedArguments)
    std::fprintf(stderr, "slidora: %s\n", qPrintable(OneLineText(refused)));
  const TSlidoraCommandLine cmd = ParseSlidoraCommandLine(arguments);

  RegisterSlidoraLoaders();

  int result = 0;
  {
    // A second start brings the running Slidora to the front and ends; its
    // command line is dropped.
    TInstanceLink instance(QStringLiteral("Slidora"));
    if (!cmd.OriginalsOnly)
      if (const int ended = instance.ClaimAtStart(arguments); ended >= 0) return ended;

    auto *frmMain = new Tfrm_Main(arguments);
    auto *frmAbout = new TFrm_About(frmMain);
    auto *frmOptions = new TfrmOptions(frmMain->Localizer, frmMain);
    frmMain->SetAboutBox(frmAbout);
    frmMain->SetOptions(frmOptions);
    QObject::connect(&instance, &TInstanceLink::ArgumentsReceived, frmMain, [frmMain] {
      frmMain->showNormal();
      frmMain->raise();
      frmMain->activateWindow();
    });
    // A logout or a shutdown (or a plain kill) closes the window as its
    // close button does: the log written, no crash log left. Caught until
    // the window is gone.
    TSessionEndSignal sessionEnd;
    QObject::connect(&sessionEnd, &TSessionEndSignal::Received, frmMain, &Tfrm_Main::EndSession);

    bool originalsWritten = false;
    frmMain->Localizer->OnFileSaved = [&](TLocaliser *, const QString &) { originalsWritten = true; };
    frmMain->Localizer->Start();
    if (cmd.OriginalsOnly) {
      result = originalsWritten ? 0 : 1;
    } else {
      frmMain->show();
      result = QApplication::exec();
      if (result == 0) result = frmMain->ExitCode();
    }
    delete frmMain;
  }
  // No thread of the program runs while its statics and libraries end: the
  // decodes given up at the close were waited for (the window logged those
  // that did not stop; none is waited for again), the worker pool's threads
  // are joined. A decode still running ends the program without those ends.
  EndProcessIfCallsLeftBehind(result);

  UnloadIppResize();
  EndImageLoaderFactory();
  FreeResamplerLibraries();
  return result;
}
