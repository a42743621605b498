// Tallyscan: the program body. The window is the whole program; it takes no
// arguments.
#include <QApplication>

#include "AbandonableCall.h"
#include "DisplayNeeded.h"
#include "F_Main.h"
#include "FileNameText.h"
#include "Ipp_Resize.h"
#include "SessionEndClose.h"
#include "SessionEndSignal.h"
#include "ZELImageLoaderFactory.h"

int main(int argc, char **argv) {
  if (!HaveDisplay("tallyscan")) return 1;
  StartImageLoaderFactory();
  // Thread count 0 leaves OMP_NUM_THREADS as it is.
  LoadIppResize(0);

  int result = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallyscan"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tallyscan"));
    KeepMessagesOnOneLine();
    auto *frmMain = new TfrmMain;
    {
      // A logout or a shutdown (or a plain kill) closes the window as its
      // close button does, so the folder is remembered.
      TSessionEndSignal sessionEnd;
      QObject::connect(&sessionEnd, &TSessionEndSignal::Received, frmMain,
                       [frmMain] { CloseAsTheSessionEnds(frmMain); });
      frmMain->show();
      result = QApplication::exec();
    }
    delete frmMain;
    // A load given up at the close is waited for, within a bound, and the
    // worker pool's threads are joined, so no thread of the program runs
    // while its statics end; a load that does not stop ends the program
    // without those ends.
    EndProcessIfCallsLeftBehind(result);
  }

  UnloadIppResize();
  EndImageLoaderFactory();
  return result;
}
