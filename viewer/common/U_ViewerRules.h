#pragma once
// The viewer's arithmetic and screen rules as pure functions, so each can be
// checked by a table of cases: fitting the picture, the walk through the
// list, the picture's number, the hover toolbar, the arrows, the crop
// buttons and the toolbar row.
//
// Thread contract: pure; any thread.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

// The picture fitted into the control keeping its proportions (sides
// rounded to the nearest, halves to even).
QSize FitSize(QSize picture, QSize control);
// Whether the picture is scaled to the control: fitting is on and either it
// may enlarge or the picture is larger than the control in some direction.
bool ShouldFit(bool fitImageToScreen, bool reduceOnly, QSize picture, QSize control);

// From `current`, the next (direction 1) or previous (any other) item of a
// list of `count` that is not a folder, wrapping at the ends. Answers
// `current` when no other file exists, -1 when current is outside the list
// or the list holds no file at all. Each item is looked at once at most.
int NextImageIndex(int count, int current, int direction, const std::function<bool(int)> &isFolder);
// 1-based position of the item at `index` among the list's files.
int ImageNumber(int index, const std::function<bool(int)> &isFolder);

// The hover toolbar, arrows and close button, from the cursor.
struct THoverInput {
  QPoint Cursor;           // in window client coordinates
  QSize Window;            // client size
  QRect CloseButton;       // btClose's bounds
  bool FullScreen = false; // the window has no border
  bool CloseVisible = false;
  bool MouseOverImage = false;
  bool KeyTimerActive = false;
  int NavigationTop = 0;   // btT.Top
  bool Locked = false;
  bool CropChecked = false;
  int PictureLeft = 0, PictureRight = 0;  // the picture's edges in the control
  int ControlWidth = 0;
  int ImgNum = 0, ImgCount = 0;
};
struct THoverResult {
  bool OnlyClose = false;  // this tick only sets the close button
  bool CloseVisible = false;
  bool ToolbarShown = false;
  bool ArrowLeft = false, ArrowRight = false;
};
THoverResult HoverRules(const THoverInput &in);

// Where the Apply and Cancel buttons sit over the crop rectangle C (control
// coordinates), and whether the cursor shows them.
struct TCropButtons {
  QPoint Apply, Cancel;
  bool Visible = false;
};
TCropButtons CropButtonRules(const QRect &C, QSize apply, QSize cancel, QPoint cursor, bool dragging);

// A crop in picture pixels: Right and Bottom are exclusive.
struct TCropBox {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TCropBox &) const = default;
};
// A crop taken on a picture carried to one sx by sy times larger: the edges
// move inwards by a rounded factor so no pixel of the border beyond the
// rectangle is taken (left and top rounded up, right and bottom down; the
// factor's rounding sends halves to even).
TCropBox ScaleCrop(const TCropBox &r, double sx, double sy);
// The part of r inside a w x h picture (empty when none is).
TCropBox ClampCrop(const TCropBox &r, int w, int h);

// The extension of a save format (0 ".bmp", 1 ".jpg", 2 ".gif", 3 ".png"),
// empty for any other value.
QString SaveExtension(int saveFormat);
// The folder a save goes to, with a trailing "/": the source's own folder,
// or the chosen one (the source's when none is chosen).
QString SaveFolderFor(const QString &source, bool sameFolder, const QString &saveFolder);
// The names a save tries in turn (n from 0): folder + name + ext, then
// name_copy, name_copy(1), ... .
QString SaveTargetCandidate(const QString &folder, const QString &name, const QString &ext, int n);
