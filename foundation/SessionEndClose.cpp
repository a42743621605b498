#include "SessionEndClose.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

void CloseAsTheSessionEnds(QWidget *main) {
  // Innermost first; a window that will not go is hidden, so the next
  // one out is reached.
  for (int guard = 0; guard < 32; ++guard) {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == main) break;
    if (auto *dialog = qobject_cast<QDialog *>(modal))
      dialog->reject();
    else
      modal->close();
    if (modal->isVisible()) modal->hide();
  }
  main->close();
}
