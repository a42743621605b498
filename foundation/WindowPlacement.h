#pragma once
// A program window's first place on the screen: centred in the available
// area of its screen (the desktop's panels and docks left out), its window
// manager's frame included, and shrunk where it would not fit. Left to
// itself, a window goes where Qt or the window manager guess, which can put
// its bottom edge and its controls below the screen. A window that belongs
// to another goes over the middle of that one, inside the same area.
//
// Thread contract: GUI thread.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The client rectangle of a window of client size `client` whose frame adds
// `frame` around it, centred inside `area` with its frame and shrunk to fit.
QRect PlacedInWorkArea(QSize client, const QMargins &frame, const QRect &area);
// The same, centred over `owner` (a frame rectangle), then moved inside
// `area` where it would stick out.
QRect PlacedOver(QSize client, const QMargins &frame, const QRect &owner, const QRect &area);

// Places a top-level window by PlacedInWorkArea on its screen (the primary
// screen before it has one), at the size its layout will give it. Called
// before the first show the frame is not known yet: once the window manager
// has framed the window, it is placed once more with the real frame. Later
// moves are the user's.
void PlaceInWorkArea(QWidget &window);
// Places a top-level window by PlacedOver the owner's window as it stands
// now, in the available area of the owner's screen; framed later, it is
// placed once more as above.
void PlaceOver(QWidget &window, const QWidget &owner);
