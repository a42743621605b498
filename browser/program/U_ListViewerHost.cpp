/*
 * Answers the viewer from the thumbnail list's model and passes its requests on to that list or
 * the main window. Nothing is cached here, so a row number holds only until the list changes; a
 * path can be turned into a fresh row with IndexOf. Deletion works through the list's selection,
 * which is why DeleteItem first makes sure that the selection is exactly the file in question.
 */
#include "U_ListViewerHost.h"

#include <QDir>
#include <QFileDialog>

#include "C_ZELExplorerListview.h"
#include "F_DeleteDlg.h"
#include "F_FrameDetails.h"
#include "F_Lumivue_Main.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

TZELExplorerListview *TListViewerHost::List() const { return FMain->ExplorerListview; }

int TListViewerHost::ItemCount() const { return List()->Model()->rowCount(); }

TViewerItem TListViewerHost::Item(int index) const {
  TViewerItem item;
  const TMyExplorerItem *source = List()->Model()->Item(index);
  // A row without an item gives a default TViewerItem, so the path is empty.
  if (!source) return item;
  item.Path = source->Path;
  item.DisplayName = source->Name;
  item.IsFolder = source->IsFolder;
  // Metadata is handed over only once loaded, and as a copy, so the viewer's item doesn't depend
  // on the list keeping or changing its own.
  if (source->MetaData && source->MetaDataState == msLoaded) {
    auto copy = std::make_shared<TZELMetaData>();
    copy->Assign(*source->MetaData);
    item.MetaData = std::move(copy);
  }
  return item;
}

bool TListViewerHost::IsFolder(int index) const {
  const TMyExplorerItem *source = List()->Model()->Item(index);
  return source && source->IsFolder;
}

int TListViewerHost::IndexOf(const QString &path) const { return List()->Model()->RowOfPath(path); }

int TListViewerHost::FileCount() const { return List()->FileCount(); }

void TListViewerHost::SelectItem(int index) {
  const QModelIndex row = List()->Model()->index(index, 0);
  // A row outside the list leaves the selection and the focus as they were.
  if (!row.isValid()) return;
  List()->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
  List()->scrollTo(row);
  // The list becomes the main window's focus; the viewer keeps the keys.
  List()->setFocus();
}

void TListViewerHost::AddRecentCurrentFolder() { FMain->AddRecentCurrentFolder(); }

void TListViewerHost::UpdateDetails(const QString &path, const std::shared_ptr<const TBitmap32> &thumb) {
  // The panel may have moved on to another item meanwhile.
  TFrameDetails *details = FMain->FFrameDetails;
  if (details && thumb && details->isImageDisplayed(path)) details->UpdateDetailsThumb(*thumb);
}

void TListViewerHost::ShowProperties(const QString &path) {
  if (!FMain->Lumivue->PropertiesDialog(path))
    UniMessageBox(localise_in_code(QStringLiteral("No file manager answered")), QStringLiteral("Tenvaro Lumivue"),
                  MB_OK | MB_ICONWARNING);
}

QString TListViewerHost::CurrentFolder() const { return List()->RootFolder(); }

QString TListViewerHost::ScreenshotSaveName(const QString &initialFolder, const QString &proposedName) {
  Q_UNUSED(initialFolder);
  return QFileDialog::getSaveFileName(nullptr, QString(), proposedName + QStringLiteral(".jpg"));
}

bool TListViewerHost::RotateImage(const QString &path, int angle) { return FMain->RotateFile(path, angle); }

void TListViewerHost::RateItem(const QString &path, int rate) { FMain->Lumivue->Rate(path, rate); }

void TListViewerHost::RestoreSelectedFile(const QString &path) {
  List()->selectionModel()->clearSelection();
  FMain->RestoreSelectedFile = path;
  // A listing that came first holds it already.
  FMain->RestoreSelection();
}

void TListViewerHost::RefreshFolder(const QString &folder) {
  // Cleaning drops a trailing slash, so "/pics/a/" matches a root of "/pics/a"; a folder that
  // isn't the one listed is ignored.
  if (QDir::cleanPath(folder) == List()->RootFolder()) List()->Rebuild(false);
}

bool TListViewerHost::DeleteItem(const QString &path) {
  const int row = IndexOf(path);
  // A path missing from the list ends here before the dialog is shown.
  if (row < 0 || !FMain->frmDeleteDlg()->Execute(path, true)) return false;
  // SelectedFilesDelete takes no path and acts on the selection, so other selected files would go
  // too unless the selection is narrowed to this one.
  if (List()->SelectedPaths() != QStringList{path}) SelectItem(row);
  const QStringList failed = List()->SelectedFilesDelete();
  // Success needs both an empty failure list and the path gone from the model.
  if (!failed.isEmpty() || IndexOf(path) >= 0) {
    UniMessageBox(
        SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not be moved to the trash and was kept.")),
                   {IsolatedText(path)}),
        QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}
