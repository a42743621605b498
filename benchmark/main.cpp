// Tallyscan: the program body. The window is the whole program; it takes no
// arguments.
#include <QApplication>

#include "AbandonableCall.h"
#include "F_Main.h"
#include "Ipp_Resize.h"
#include "ZELImageLoaderFactory.h"

int main(int argc, char **argv) {
  StartImageLoaderFactory();
  // Thread count 0 leaves OMP_NUM_THREADS as it is.
  LoadIppResize(0);

  int result = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallyscan"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tallyscan"));
    auto *frmMain = new TfrmMain;
    frmMain->show();
    result = QApplication::exec();
    delete frmMain;
    // A load given up at the close is not waited for.
    EndProcessIfCallsLeftBehind(result);
  }

  UnloadIppResize();
  EndImageLoaderFactory();
  return result;
}
