/*
 * Serves an ordered list of paths to the viewer as its items. FPaths and FIsFolder run in parallel
 * under one index, and FMeta holds the metadata by path, filled when Item is first asked for a
 * file. DeleteItem asks the user, moves the file to the trash and lets Remove drop it from all
 * three. Remove also keeps FSelected in step with the shifted indexes.
 */
#include "U_PathListHost.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>

#include "CustomLog.h"
#include "FileNameText.h"
#include "FolderEntries.h"
#include "LocaliseInCode.h"
#include "PictureSidecars.h"
#include "U_LogicalSort.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"

TPathListHost::TPathListHost(QStringList paths, QString folder)
    : FPaths(std::move(paths)), FFolder(std::move(folder)) {
  // Asked of the disk once; a path that turns into a folder later keeps its old flag.
  for (const QString &p : FPaths) FIsFolder.push_back(QFileInfo(p).isDir());
}

// Hidden, unreadable and unsupported entries are left out, and pictures whose names are not valid
// text are counted for one warning. The file asked for is listed even if it is not a supported
// picture.
QStringList TPathListHost::FolderPictures(const QString &file) {
  const QFileInfo info(file);
  const QString folder = info.absolutePath();
  QStringList paths;
  int leftOut = 0;
  // By the names' own bytes: Qt's listing gives a name that is not valid
  // UTF-8 as the text of another file, which would be shown in its place.
  ForEachFolderEntry(folder, [&](const TFolderEntry &e) {
    if (e.Name.startsWith(QLatin1Char('.'))) return true;  // hidden
    const QString path = folder + QLatin1Char('/') + e.Name;
    if (!e.IsFile || ::access(FileNameToBytes(path).constData(), R_OK) != 0) return true;
    if (!IsTextFileName(e.Name))
      leftOut += IsSupportedImageFile(path) ? 1 : 0;
    else if (path == info.absoluteFilePath() || IsSupportedImageFile(path))
      paths << path;
    return true;
  });
  if (leftOut > 0) GlobalAddLog(LK_WARNING, NamesLeftOutText(leftOut, folder));
  // The scan may have passed over the file itself, for instance because it is hidden or gone, yet
  // the viewer needs it in the list.
  if (!paths.contains(info.absoluteFilePath())) paths << info.absoluteFilePath();
  std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
    return LogicalCompareText(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
  });
  return paths;
}

// An index outside the list gives an empty item. The metadata is shared, so an item handed out
// stays valid after Remove erases the cache entry.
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
      LoadFileMetaData(item.Path, *m, kinds);
      meta = std::move(m);
    }
    item.MetaData = meta;
  }
  return item;
}

int TPathListHost::IndexOf(const QString &path) const {
  return int(FPaths.indexOf(path));
}

int TPathListHost::FileCount() const {
  return int(std::count(FIsFolder.begin(), FIsFolder.end(), false));
}

void TPathListHost::SelectItem(int index) {
  if (index < 0 || index >= ItemCount()) return;
  // Set before the callback, so that Selected already answers the new index there.
  FSelected = index;
  if (OnSelected) OnSelected(FPaths[index]);
}

void TPathListHost::Remove(int index) {
  if (index < 0 || index >= ItemCount()) return;
  // The metadata goes first, while the index still leads to its path.
  FMeta.erase(FPaths[index]);
  FPaths.removeAt(index);
  FIsFolder.erase(FIsFolder.begin() + index);
  // With 3 selected, removing 1 gives 2, the same item as before. Removing the selected item
  // selects the one before it, or -1 when it was the first.
  if (FSelected >= index) --FSelected;
}

QString TPathListHost::ScreenshotSaveName(const QString &initialFolder, const QString &proposedName) {
  Q_UNUSED(initialFolder);
  return QFileDialog::getSaveFileName(nullptr, QString(), proposedName + QStringLiteral(".png"));
}

// Answers true only when the file has been moved. An unknown path, a folder, a refusal and a
// failed move leave the list as it is.
bool TPathListHost::DeleteItem(const QString &path) {
  const int index = IndexOf(path);
  if (index < 0 || FIsFolder[size_t(index)]) return false;
  if (UniMessageBox(SafeFormat(localise_in_code(QStringLiteral("Move \"%s\" to the Trash?")),
                               {IsolatedText(PathFileName(path))}),
                    QStringLiteral("Tenvaro Lumivue"), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  QString why;
  TSidecarReaders sidecars;
  if (!MoveToTrashWithSidecar(path, sidecars, &why)) {
    GlobalAddLog(LK_WARNING, QStringLiteral("Not moved to the trash: ") + why);
    UniMessageBox(
        SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not be moved to the trash and was kept.")),
                   {IsolatedText(path)}),
        QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONWARNING);
    return false;
  }
  Remove(index);
  return true;
}
