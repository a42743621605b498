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

// What a window is centred over: its owner's frame as it stands, or the
// area.
QRect CentreOf(const QPointer<const QWidget> &owner, const QRect &area) {
  return owner ? owner->frameGeometry() : area;
}

QMargins FrameOf(const QWidget &window) {
  const QRect frame = window.frameGeometry(), client = window.geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

// Moves the window (shrunk where it would not fit: its layout grows it by
// itself) to its place for the frame it has, or is taken to have, over its
// owner when it has one.
void Place(QWidget &window, const QMargins &frame, const QPointer<const QWidget> &owner) {
  const QRect area = AvailableArea(owner ? *owner : window);
  if (area.isEmpty()) return;
  // The size it will show at: its layout may ask for more than it was given.
  const QSize size = window.size().expandedTo(window.minimumSizeHint()).expandedTo(window.minimumSize());
  const QRect placed = PlacedOver(size, frame, CentreOf(owner, area), area);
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
  TFrameCheck(QWidget &window, const QWidget *owner) : QObject(&window), FWindow(&window), FOwner(owner) {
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
    Place(*FWindow, frame, FOwner);
    return false;
  }

 private:
  QPointer<QWidget> FWindow;
  QPointer<const QWidget> FOwner;
};

void PlaceFramed(QWidget &window, const QWidget *owner) {
  // A check left by an earlier placing gives way to this one.
  for (QObject *child : window.children())
    if (auto *old = dynamic_cast<TFrameCheck *>(child)) {
      window.removeEventFilter(old);
      delete old;
    }
  const QMargins frame = FrameOf(window);
  Place(window, frame, owner);
  // Not framed yet (not shown, or not yet reached by the window manager).
  if (frame.isNull()) new TFrameCheck(window, owner);
}

}  // namespace

QRect PlacedInWorkArea(QSize client, const QMargins &frame, const QRect &area) {
  return PlacedOver(client, frame, area, area);
}

QRect PlacedOver(QSize client, const QMargins &frame, const QRect &owner, const QRect &area) {
  const int width = std::max(1, std::min(client.width(), area.width() - frame.left() - frame.right()));
  const int height = std::max(1, std::min(client.height(), area.height() - frame.top() - frame.bottom()));
  const int outerWidth = width + frame.left() + frame.right();
  const int outerHeight = height + frame.top() + frame.bottom();
  // Halves in 64 bits: an owner's rectangle may be anything a window manager
  // or a stored setting made of it.
  const qint64 left = owner.left() + (qint64(owner.width()) - outerWidth) / 2;
  const qint64 top = owner.top() + (qint64(owner.height()) - outerHeight) / 2;
  // Inside the area; a window wider than a tiny area keeps its left edge.
  const auto inside = [](qint64 at, qint64 low, qint64 high) { return std::max(low, std::min(at, high)); };
  const QPoint outer(int(inside(left, area.left(), qint64(area.left()) + area.width() - outerWidth)),
                     int(inside(top, area.top(), qint64(area.top()) + area.height() - outerHeight)));
  return {outer + QPoint(frame.left(), frame.top()), QSize(width, height)};
}

void PlaceInWorkArea(QWidget &window) {
  PlaceFramed(window, nullptr);
}

void PlaceOver(QWidget &window, const QWidget &owner) {
  PlaceFramed(window, &owner);
}
