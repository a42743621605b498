// A window's first place: centred in the screen's available area with its
// frame, shrunk where it would not fit, whatever the area's origin (a panel
// at the top or the left moves it).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "WindowPlacement.h"

namespace {

TEST(WindowPlacement, CentredInsideTheAreaWithItsFrame) {
  const QMargins openbox(1, 24, 1, 5), none;
  const QRect fullHd(0, 0, 1920, 1080), belowPanel(0, 30, 1920, 1050), besideDock(64, 0, 1856, 1080);
  const struct {
    const char *Name;
    QSize Client;
    QMargins Frame;
    QRect Area, Placed;
  } cases[] = {
      {"fits, no frame", {580, 436}, none, fullHd, {670, 322, 580, 436}},
      {"fits, framed", {784, 588}, openbox, fullHd, {568, 255, 784, 588}},
      {"below a top panel", {784, 588}, openbox, belowPanel, {568, 270, 784, 588}},
      {"beside a dock", {784, 588}, openbox, besideDock, {600, 255, 784, 588}},
      {"higher than the area", {800, 1100}, openbox, fullHd, {560, 24, 800, 1051}},
      {"wider than the area", {2000, 500}, openbox, fullHd, {1, 299, 1918, 500}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QRect placed = PlacedInWorkArea(c.Client, c.Frame, c.Area);
    EXPECT_EQ(placed, c.Placed);
    EXPECT_TRUE(c.Area.contains(placed.marginsAdded(c.Frame)));
  }
}

// Placed before it is shown, a window shows inside its screen's available
// area, at its layout's size when that asks for more than it was given.
TEST(WindowPlacement, AWindowPlacedBeforeItShowsIsInside) {
  const QScreen *screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  QWidget window;
  window.setMinimumSize(area.width() / 2, area.height() / 2);
  window.resize(10, 10);
  window.move(area.right() - 5, area.bottom() - 5);
  PlaceInWorkArea(window);
  window.show();
  EXPECT_TRUE(area.contains(window.frameGeometry()))
      << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
      << window.frameGeometry().width() << "x" << window.frameGeometry().height();
  EXPECT_LE((window.geometry().center() - area.center()).manhattanLength(), 2);
}

}  // namespace
