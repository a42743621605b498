// Another program that offers a file by drag and drop, as a file manager
// does: a window of its own process (placed where asked, passed over by any
// window manager) starts a drag of the file's URL when the mouse is pressed
// on it and moved. Prints "ready" once the window is on the screen and, when
// the drag is over, "dropped" with the action the target took.
// Usage: list_drag_source FILE X Y
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {

class TSource : public QWidget {
 public:
  explicit TSource(QString file)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), FFile(std::move(file)) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(200, 120, 30));
    setPalette(p);
  }

 protected:
  void mousePressEvent(QMouseEvent *event) override { FPress = event->position().toPoint(); }
  void mouseMoveEvent(QMouseEvent *event) override {
    if (FPress.x() < 0 ||
        (event->position().toPoint() - FPress).manhattanLength() < QApplication::startDragDistance())
      return;
    FPress = QPoint(-1, -1);
    auto *drag = new QDrag(this);
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(FFile)});
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    std::printf("dropped %d\n", int(action));
    std::fflush(stdout);
  }

 private:
  QString FFile;
  QPoint FPress{-1, -1};
};

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  if (argc != 4) return 2;
  TSource source(QString::fromLocal8Bit(argv[1]));
  source.setGeometry(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt(), 220, 160);
  source.show();
  // Ready once the X server shows the window.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!source.windowHandle() || !source.windowHandle()->isExposed()) return;
    poll.stop();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  poll.start(10);
  return app.exec();
}
