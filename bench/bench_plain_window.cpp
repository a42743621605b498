// The peer of bench_start: a plain Qt program showing an empty main window of
// Lumivue's size, reporting the moment it is exposed the way Lumivue does.
#include <QApplication>
#include <QMainWindow>
#include <QWindow>
#include <cstdio>

namespace {

class TExposeReporter : public QObject {
 public:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Expose && !FDone && static_cast<QWindow *>(watched)->isExposed()) {
      FDone = true;
      std::fputs("lumivue: exposed\n", stdout);
      std::fflush(stdout);
    }
    return false;
  }

 private:
  bool FDone = false;
};

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Plain"));
  window.resize(964, 608);
  TExposeReporter reporter;
  window.winId();  // makes the native window, so the filter sees its first exposure
  window.windowHandle()->installEventFilter(&reporter);
  window.show();
  return QApplication::exec();
}
