#pragma once
// What the full-size viewer needs from the window that owns the list of
// pictures, and from the settings, as two small interfaces: the main window
// (or the command-line list, or a test's fake) implements them.
//
// Thread contract: GUI thread only.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

#include "TBitmap32.h"
#include "U_ZELMetaData.h"

// One entry of the host's list, resolved by path on the GUI thread.
struct TViewerItem {
  QString Path;         // full path
  QString DisplayName;  // the name as the list shows it
  bool IsFolder = false;
  // The item's metadata once the list has loaded it; null before.
  std::shared_ptr<const TZELMetaData> MetaData;
};

class IViewerHost {
 public:
  virtual ~IViewerHost() = default;
  // The list, in its order: files and folders.
  virtual int ItemCount() const = 0;
  virtual TViewerItem Item(int index) const = 0;
  // Whether an item is a folder, without resolving the rest of it.
  virtual bool IsFolder(int index) const = 0;
  // Index of the item with this full path; -1 when the list no longer has it.
  virtual int IndexOf(const QString &path) const = 0;
  // Files only.
  virtual int FileCount() const = 0;
  // Makes the item the list's only selection, focused and in view; the
  // list's selection handler then opens it in the viewer.
  virtual void SelectItem(int index) = 0;
  // Records the list's folder among the recent folders.
  virtual void AddRecentCurrentFolder() = 0;
  // The details panel takes the viewer's small copy of the picture of path
  // (when it shows that file).
  virtual void UpdateDetails(const QString &path, const std::shared_ptr<const TBitmap32> &thumb) = 0;
  // The system's properties of the file shown.
  virtual void ShowProperties(const QString &path) = 0;
  // The folder the list shows.
  virtual QString CurrentFolder() const = 0;
  // The screenshot save dialog: the chosen file name, empty when cancelled.
  virtual QString ScreenshotSaveName(const QString &initialFolder, const QString &proposedName) = 0;

  // The editing commands; a host without them keeps these defaults.
  // Queues a lossless turn of the file by angle degrees clockwise; false
  // when the host cannot turn files (the viewer then does nothing).
  virtual bool RotateImage(const QString &path, int angle) {
    Q_UNUSED(path);
    Q_UNUSED(angle);
    return false;
  }
  // Queues a rating of the file.
  virtual void RateItem(const QString &path, int rate) {
    Q_UNUSED(path);
    Q_UNUSED(rate);
  }
  // A new file was written beside the list's ones: the selection is cleared
  // and this file is selected once the list shows it.
  virtual void RestoreSelectedFile(const QString &path) { Q_UNUSED(path); }
  // The folder's listing is read again.
  virtual void RefreshFolder(const QString &folder) { Q_UNUSED(folder); }
  // Asks the user, moves the file to the trash and drops it from the list;
  // false when the user declined or the file could not go.
  virtual bool DeleteItem(const QString &path) {
    Q_UNUSED(path);
    return false;
  }
};

// The browser's settings by name (the names the settings store uses).
class IViewerSettings {
 public:
  virtual ~IViewerSettings() = default;
  virtual QVariant Value(const QString &name) const = 0;
  virtual void SetValue(const QString &name, const QVariant &value) = 0;
};

// Settings kept in a map of their own, for a viewer without a settings
// store (tests, benchmarks).
class TMapViewerSettings : public IViewerSettings {
 public:
  explicit TMapViewerSettings(QVariantMap initial = {}) : values(std::move(initial)) {}
  QVariantMap values;
  QVariant Value(const QString &name) const override { return values.value(name); }
  void SetValue(const QString &name, const QVariant &value) override { values[name] = value; }
};
