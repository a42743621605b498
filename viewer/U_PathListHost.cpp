/*
 * Presents a list of paths to a viewer as items addressed by index. The folder flags run parallel
 * to the paths, so both must change together, while metadata is read when an item is first asked
 * for and then kept by path.
 */
#include "U_PathListHost.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>

#include "U_LogicalSort.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"

TPathListHost::TPathListHost(QStringList paths, QString folder) : FPaths(std::move(paths)), FFolder(std::move(folder)) {
  // Asked of the disk once, here; Item and FileCount rely on the stored answer.
  for (const QString &p : FPaths) FIsFolder.push_back(QFileInfo(p).isDir());
}

QStringList TPathListHost::FolderPictures(const QString &file) {
  const QFileInfo info(file);
  const QDir dir = info.absoluteDir();
  QStringList paths;
  for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Readable)) {
    const QString path = entry.absoluteFilePath();
    if (path == info.absoluteFilePath() || IsSupportedImageFile(path)) paths << path;
  }
  // The listing leaves out hidden or unreadable files, so the given file is added if absent,
  // before sorting puts it in its place.
  if (!paths.contains(info.absoluteFilePath())) paths << info.absoluteFilePath();
  std::sort(paths.begin(), paths.end(),
            [](const QString &a, const QString &b) { return LogicalCompareText(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0; });
  return paths;
}

TViewerItem TPathListHost::Item(int index) const {
  TViewerItem item;
  if (index < 0 || index >= ItemCount()) return item;
  item.Path = FPaths[index];
  item.DisplayName = QFileInfo(item.Path).fileName();
  item.IsFolder = FIsFolder[size_t(index)];
  if (!item.IsFolder) {
    auto &meta = FMeta[item.Path];
    if (!meta) {
      auto m = std::make_shared<TZELMetaData>();
      TMetaDataType kinds = kMetaDataAllKinds;
      // The result is ignored: after a failed read the model is still cached and handed out, and
      // the file is not read again until Remove drops its entry.
      LoadFileMetaData(item.Path, *m, kinds);
      meta = std::move(m);
    }
    item.MetaData = meta;
  }
  return item;
}

// Compares exact text and gives the first match, or -1 if there is none.
int TPathListHost::IndexOf(const QString &path) const {
  return int(FPaths.indexOf(path));
}

int TPathListHost::FileCount() const {
  return int(std::count(FIsFolder.begin(), FIsFolder.end(), false));
}

void TPathListHost::SelectItem(int index) {
  if (index < 0 || index >= ItemCount()) return;
  FSelected = index;
  if (OnSelected) OnSelected(FPaths[index]);
}

void TPathListHost::Remove(int index) {
  if (index < 0 || index >= ItemCount()) return;
  // Must come before removeAt, while the index still names this path.
  FMeta.erase(FPaths[index]);
  FPaths.removeAt(index);
  FIsFolder.erase(FIsFolder.begin() + index);
  // Keeps the selection on the same item when an earlier one goes: with 3 selected, removing 1
  // gives 2.
  if (FSelected >= index) --FSelected;
}

// Returns an empty string when the dialog is cancelled.
QString TPathListHost::ScreenshotSaveName(const QString &initialFolder, const QString &proposedName) {
  Q_UNUSED(initialFolder);
  return QFileDialog::getSaveFileName(nullptr, QString(), proposedName + QStringLiteral(".png"));
}
