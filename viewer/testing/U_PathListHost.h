#pragma once
// A viewer host over a plain ordered list of paths, for the viewer's tests
// and benchmarks (the program's viewer always shows the thumbnail list).
// Selecting an item opens it in the viewer through OnSelected.
//
// Metadata is read on first use of an item, from the file's head.
//
// Thread contract: GUI thread only.

#include <QStringList>
#include <functional>
#include <map>

#include "U_ViewerHost.h"

class TPathListHost : public IViewerHost {
 public:
  // paths in list order; folders are recognised on the disk.
  explicit TPathListHost(QStringList paths, QString folder = QString());
  // The pictures of a file's folder (that file included), in natural order.
  static QStringList FolderPictures(const QString &file);

  int ItemCount() const override { return int(FPaths.size()); }
  TViewerItem Item(int index) const override;
  bool IsFolder(int index) const override {
    return index >= 0 && index < ItemCount() && FIsFolder[size_t(index)];
  }
  int IndexOf(const QString &path) const override;
  int FileCount() const override;
  void SelectItem(int index) override;
  void AddRecentCurrentFolder() override {}
  void UpdateDetails(const QString &, const std::shared_ptr<const TBitmap32> &) override {}
  void ShowProperties(const QString &) override {}
  QString CurrentFolder() const override { return FFolder; }
  QString ScreenshotSaveName(const QString &initialFolder, const QString &proposedName) override;
  // Asks, then moves the file to the trash and drops it from the list.
  bool DeleteItem(const QString &path) override;

  int Selected() const { return FSelected; }
  // Removes an item, as when a file disappears from the list.
  void Remove(int index);
  std::function<void(const QString &path)> OnSelected;

 private:
  QStringList FPaths;
  std::vector<bool> FIsFolder;
  QString FFolder;
  int FSelected = -1;
  mutable std::map<QString, std::shared_ptr<const TZELMetaData>> FMeta;
};
