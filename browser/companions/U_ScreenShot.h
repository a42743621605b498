#pragma once
// Desktop screenshots: the capture of every screen into one bitmap over the
// virtual desktop (screens left of or above the primary one included), and
// the whole command: a name asked for or picked automatically, the capture,
// and the JPEG (quality 90, no metadata, no resolution).
//
// On X11 each screen is read through QScreen::grabWindow(0), once the
// program's own closed windows are off the screen. Wayland lets no client
// read the screen: the capture says so instead.
//
// Thread contract: GUI thread only.

#include <QString>
#include <functional>

class TBitmap32;

// True when this session lets the program read the screen; false with the
// reason (Wayland, or a platform without screens).
bool ScreenCaptureAvailable(QString *why = nullptr);

// Sets the bitmap to the size of the virtual desktop and copies every
// screen into its place; false (bitmap empty) when nothing could be read.
bool CaptureDesktop(TBitmap32 &Bitmap, QString *why = nullptr);

// Waits until the screen no longer shows the windows of this program that
// were just closed or hidden (the name dialog, the menu), so that a capture
// taken next holds none of them: until the X server has unmapped each (and
// the frame a window manager put around it), then until this program's
// windows that they covered have drawn themselves again. Gives up after
// timeoutMs. Without X it only runs the events already queued.
void WaitForClosedWindowsGone(int timeoutMs = 3000);

// The n-th name of the series base.jpg, base(1).jpg, base(2).jpg... in folder.
QString ScreenshotName(const QString &folder, const QString &base, int n);

struct TScreenshotResult {
  QString FileName;  // the file written, empty when none
  QString Error;     // why nothing was written, empty when cancelled
};

// Takes a screenshot into folder. With prompt, askName(folder, base) gives
// the file (empty: cancelled, nothing captured or written); else the picture
// takes the first name of the series above that is free once it is whole
// (TZELGDIPLoader::SaveToFreeName). An empty base, or one holding "/",
// counts as "Screenshot".
TScreenshotResult TakeScreenshot(const QString &folder, const QString &base, bool prompt,
                                 const std::function<QString(const QString &folder, const QString &base)> &askName);
