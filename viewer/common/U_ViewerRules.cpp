/*
 * Works out layout, visibility and save names for a picture viewer from the values handed in,
 * keeping no state between calls. The functions do not call one another, but results can be
 * chained, as ScaleCrop's box into ClampCrop. The save helpers only build strings and do not look
 * at the disk.
 */
#include "U_ViewerRules.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdint>

QSize FitSize(QSize picture, QSize control) {
  if (picture.width() <= 0 || picture.height() <= 0 || control.width() <= 0 || control.height() <= 0)
    return QSize(0, 0);
  const double a = double(picture.width()) / double(picture.height());
  // A control proportionally wider than the picture is limited by its height, otherwise by its
  // width: 4000x3000 in 800x800 gives 800 and 800 / 1.333 = 600.
  if (double(control.width()) / double(control.height()) >= a)
    return QSize(int(std::nearbyint(a * control.height())), control.height());
  return QSize(control.width(), int(std::nearbyint(control.width() / a)));
}

bool ShouldFit(bool fitImageToScreen, bool reduceOnly, QSize picture, QSize control) {
  return fitImageToScreen &&
         (!reduceOnly || control.width() < picture.width() || control.height() < picture.height());
}

int NextImageIndex(int count, int current, int direction, const std::function<bool(int)> &isFolder) {
  if (current < 0 || current >= count) return -1;
  const int step = direction == 1 ? 1 : -1;
  int index = current;
  for (int visited = 0; visited < count; ++visited) {
    // Adding count keeps the remainder from going negative: backwards from 0 of 5, (0 - 1 + 5) % 5
    // = 4. The last turn lands on current itself.
    index = (index + step + count) % count;
    if (!isFolder(index)) return index;
  }
  return -1;
}

int ImageNumber(int index, const std::function<bool(int)> &isFolder) {
  int folders = 0;
  for (int i = 0; i <= index; ++i)
    if (isFolder(i)) ++folders;
  return index + 1 - folders;
}

THoverResult HoverRules(const THoverInput &in) {
  THoverResult out;
  const QPoint &c = in.Cursor;
  const QRect &b = in.CloseButton;
  const bool overClose =
      c.x() > b.left() && c.x() < b.left() + b.width() && c.y() > b.top() && c.y() < b.top() + b.height() &&
      !in.CropChecked;
  out.CloseVisible = in.FullScreen ? overClose : false;
  // A change of the close button ends the call with toolbar and arrows still false, until
  // in.CloseVisible agrees with the cursor.
  if (in.FullScreen && in.CloseVisible != overClose) {
    out.OnlyClose = true;
    return out;
  }
  out.ToolbarShown = in.MouseOverImage &&
                     (in.KeyTimerActive || c.y() > in.Window.height() * 3 / 4 || c.y() >= in.NavigationTop) &&
                     !in.Locked && !in.CropChecked;
  const int x = c.x();
  // Tested first, so the left arrow wins where the bands overlap: with edges 300 and 450, x = 380
  // lies in both.
  if (x >= 0 && x <= in.PictureLeft + 100 && !in.CropChecked) {
    out.ArrowLeft = true;
  } else if (x < in.PictureRight - 100 || x > in.ControlWidth || overClose || in.CropChecked) {
  } else {
    out.ArrowRight = true;
  }
  if (in.ImgNum == 1) out.ArrowLeft = false;
  if (in.ImgNum == in.ImgCount) out.ArrowRight = false;
  return out;
}

TCropButtons CropButtonRules(const QRect &C, QSize apply, QSize cancel, QPoint cursor, bool dragging) {
  TCropButtons out;
  // C is (left, top, right, bottom) with right and bottom exclusive, as the
  // layer's rectangle gives them.
  const int right = C.left() + C.width(), bottom = C.top() + C.height();
  // Centres both buttons as one pair: left 100, width 200 and buttons 60 wide put Apply at 140,
  // Cancel at 200.
  out.Apply = QPoint(C.left() + (right - C.left()) / 2 - (apply.width() + cancel.width()) / 2,
                     bottom - apply.height() - 8);
  out.Cancel = QPoint(out.Apply.x() + apply.width(), out.Apply.y());
  out.Visible = C.left() < cursor.x() && cursor.x() < right && C.top() < cursor.y() + 8 &&
                cursor.y() + 8 < bottom && !dragging;
  return out;
}

TCropBox ScaleCrop(const TCropBox &r, double sx, double sy) {
  const int rx = int(std::nearbyint(sx)), ry = int(std::nearbyint(sy));
  TCropBox s;
  // With sx = 2.5, rx is 2: left 10 becomes 25 + 2 = 27 and right 20 becomes 50 - 2 = 48. A tiny
  // crop can come out with crossed edges, which ClampCrop turns into an empty box.
  s.Left = int(std::ceil(r.Left * sx)) + rx;
  s.Top = int(std::ceil(r.Top * sy)) + ry;
  s.Right = int(std::floor(sx * r.Right)) - rx;
  s.Bottom = int(std::floor(sy * r.Bottom)) - ry;
  return s;
}

TCropBox ClampCrop(const TCropBox &r, int w, int h) {
  // w and h must not be negative, because std::clamp needs ordered bounds.
  TCropBox c{std::clamp(r.Left, 0, w), std::clamp(r.Top, 0, h), std::clamp(r.Right, 0, w), std::clamp(r.Bottom, 0, h)};
  if (c.Right <= c.Left || c.Bottom <= c.Top) return {};
  return c;
}

QString SaveExtension(int saveFormat) {
  static const char *const extensions[] = {".bmp", ".jpg", ".gif", ".png"};
  return saveFormat >= 0 && saveFormat < 4 ? QString::fromLatin1(extensions[saveFormat]) : QString();
}

QString SaveFolderFor(const QString &source, bool sameFolder, const QString &saveFolder) {
  QString folder = sameFolder || saveFolder.isEmpty() ? QFileInfo(source).path() : saveFolder;
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

QString SaveTargetCandidate(const QString &folder, const QString &name, const QString &ext, int n) {
  if (n == 0) return folder + name + ext;
  if (n == 1) return folder + name + QStringLiteral("_copy") + ext;
  // arg fills the literal before the joining, so a % in name stays untouched.
  return folder + name + QStringLiteral("_copy(%1)").arg(n - 1) + ext;
}
