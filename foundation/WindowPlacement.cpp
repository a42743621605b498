#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

QRect AvailableArea(const QWidget &window) {
  const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

QMargins FrameOf(const QWidget &window) {
  const QRect frame = window.frameGeometry(), client = window.geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

// Moves the window (shrunk where it would not fit: its layout grows it by
// itself) to its place for the frame it has, or is taken to have.
void Place(QWidget &window, const QMargins &frame) {
  const QRect area = AvailableArea(window);
  if (area.isEmpty()) return;
  // The size it will show at: its layout may ask for more than it was given.
  const QSize size = window.size().expandedTo(window.minimumSizeHint()).expandedTo(window.minimumSize());
  const QRect placed = PlacedInWorkArea(size, frame, area);
  if (window.size().boundedTo(placed.size()) != window.size())
    window.resize(window.size().boundedTo(placed.size()));
  // A top-level window's position is that of its frame.
  const QPoint at = placed.topLeft() - QPoint(frame.left(), frame.top());
  if (window.pos() != at) window.move(at);
}

// Waits for the window manager's frame, which comes after the window is
// shown, and then places the window once more with it.
class TFrameCheck : public QObject {
 public:
  explicit TFrameCheck(QWidget &window) : QObject(&window), FWindow(&window) {
    window.installEventFilter(this);
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched != FWindow || !FWindow->isVisible()) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Show) return false;
    const QMargins frame = FrameOf(*FWindow);
    if (frame.isNull()) return false;
    FWindow->removeEventFilter(this);
    deleteLater();
    Place(*FWindow, frame);
    return false;
  }

 private:
  QPointer<QWidget> FWindow;
};

}  // namespace

QRect PlacedInWorkArea(QSize client, const QMargins &frame, const QRect &area) {
  const int width = std::max(1, std::min(client.width(), area.width() - frame.left() - frame.right()));
  const int height = std::max(1, std::min(client.height(), area.height() - frame.top() - frame.bottom()));
  const int outerWidth = width + frame.left() + frame.right();
  const int outerHeight = height + frame.top() + frame.bottom();
  const QPoint outer(area.left() + (area.width() - outerWidth) / 2,
                     area.top() + (area.height() - outerHeight) / 2);
  return {outer + QPoint(frame.left(), frame.top()), QSize(width, height)};
}

void PlaceInWorkArea(QWidget &window) {
  const QMargins frame = FrameOf(window);
  Place(window, frame);
  // Not framed yet (not shown, or not yet reached by the window manager).
  if (frame.isNull()) new TFrameCheck(window);
}
