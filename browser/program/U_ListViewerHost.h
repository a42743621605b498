#pragma once
// The viewer's list when it is the main window's thumbnail list: items
// resolved by path, the selection moved in the list (whose selection handler
// then sets the viewer's item), and the main window's part of each opening:
// the recent folders, the details panel's preview and the file's
// properties.
//
// Thread contract: GUI thread only.

#include <QString>

#include "U_ViewerHost.h"

class TfrmMain;
class TZELExplorerListview;

class TListViewerHost : public IViewerHost {
 public:
  explicit TListViewerHost(TfrmMain *main) : FMain(main) {}
  int ItemCount() const override;
  TViewerItem Item(int index) const override;
  bool IsFolder(int index) const override;
  int IndexOf(const QString &path) const override;
  int FileCount() const override;
  void SelectItem(int index) override;
  void AddRecentCurrentFolder() override;
  void UpdateDetails(const QString &path, const std::shared_ptr<const TBitmap32> &thumb) override;
  // Asks the file manager; says so when none answered (the viewer may
  // cover the main window's status bar).
  void ShowProperties(const QString &path) override;
  QString CurrentFolder() const override;
  QString ScreenshotSaveName(const QString &initialFolder, const QString &proposedName) override;
  // Queued like the list's own turns; the viewer reloads the picture when
  // the worker reports it turned.
  bool RotateImage(const QString &path, int angle) override;
  void RateItem(const QString &path, int rate) override;
  // The main window selects the file once its list holds it.
  void RestoreSelectedFile(const QString &path) override;
  void RefreshFolder(const QString &folder) override;
  bool DeleteItem(const QString &path) override;

 private:
  TZELExplorerListview *List() const;
  TfrmMain *FMain;
};
