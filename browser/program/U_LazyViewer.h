#pragma once
// The full-size viewer as the program wires it to the main window, made on
// first use (an item opened) rather than at start: it brings two threads,
// its overlays and the picture buffers, and its first picture starts Qt's
// scaling pool, none of which an empty start needs. Its list is always the
// main window's thumbnail list: a file named at start or by a second start
// reaches it only once its folder has been listed (the main window asks for
// the opening then). Once made, the viewer follows the list's selection,
// loading in the background also while hidden, and the command worker's
// results for the file it shows.
//
// Thread contract: GUI thread only.

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>

#include "U_ListViewerHost.h"

class IViewerSettings;
class TFormTonwise;
class TfrmImage;
class TfrmMain;

class TLazyViewer {
 public:
  // settings and the main window outlive this object; tonwise answers the
  // black-and-white chooser, made on its first use.
  TLazyViewer(TfrmMain *main, IViewerSettings &settings, std::function<TFormTonwise *()> tonwise);
  ~TLazyViewer();
  TLazyViewer(const TLazyViewer &) = delete;
  TLazyViewer &operator=(const TLazyViewer &) = delete;

  // The window, made when first asked for.
  TfrmImage *Get();
  // The window when it has been made, else null.
  TfrmImage *Existing() const { return FViewer; }
  // Opens a file of the list. A hidden viewer comes at its stored size,
  // held to a sane one (ViewerSize), over the middle of the main window as
  // it stands now; a shown one stays where it is.
  void Open(const QString &file);
  // The size a hidden viewer comes at: the stored one inside the available
  // area `area`, or 0.8 of the area when none is stored (zero or negative).
  static QSize ViewerSize(QSize stored, const QRect &area);
  // Where a hidden viewer of the stored size comes, for a frame, a main
  // window's frame rectangle `owner` and a minimum size: ViewerSize, grown to
  // the minimum, centred over the main window and moved inside the area.
  static QRect ViewerBounds(QSize stored, const QMargins &frame, QSize minimum, const QRect &owner,
                            const QRect &area);
  // Stores the bounds and frees the window (its threads stop first).
  void Free();

 private:
  void Selected(const QString &path, bool isFolder);

  QPointer<TfrmMain> FMain;
  IViewerSettings &FSettings;
  std::function<TFormTonwise *()> FTonwise;
  TListViewerHost FListHost;
  TfrmImage *FViewer = nullptr;
};
