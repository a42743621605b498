/*
 * Shows the preview, the rating and two groups of properties of the item selected in a list, and
 * keeps them in step with the list's model. The item is held by id and looked up on each use
 * through MyItem, because rows can move or vanish. A selection change sets the count, then the
 * item, and UpdateDetails rebuilds the rows, preview and stars from it. Layout of the tree waits
 * in FLayoutPending until the tree is visible. A click on the stars only emits RateRequested;
 * FileRated and RateFailed later set the stars to the outcome.
 */
#include "F_FrameDetails.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Bitmap32Image.h"
#include "C_RateBox.h"
#include "C_ZELExplorerListview.h"
#include "LocaliseInCode.h"
#include "MetadataEditors.h"
#include "TBitmap32.h"
#include "U_ExposureFraction.h"
#include "U_UnicodeUtils.h"
#include "U_ZelMP.h"
#include "U_ZelPictureBase.h"
#include "Various_utils_Qt.h"

namespace {

// One property's kind and text. It has no name, as its position in the vector selects the name
// from RowName.
struct TRow {
  TPropertyKind Kind;
  QString Value;
};

QString Dimensions(int width, int height) {
  // Unknown sizes give a blank value instead of "0x0".
  return width > 0 && height > 0 ? QStringLiteral("%1x%2").arg(width).arg(height) : QString();
}

// Up to ten significant digits without trailing zeros: 50.0 gives "50" and 2.8 gives "2.8".
QString Decimal(double value) { return QString::number(value, 'g', 10); }

// The item's MetaData must not be null, here and in ExifRows; UpdateDetails checks it before
// filling. The order of rows has to match the cases in RowName, or values appear beside the wrong
// names.
std::vector<TRow> FileRows(const TMyExplorerItem &item) {
  const TZELMetaData &m = *item.MetaData;
  TShellFileInfo info;
  UniSHGetFileInfo(item.Path, info, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
  // The size from the metadata wins once it is known; until then the one the list holds is shown.
  const qint64 size = m.SystemData().FSize > 0 ? m.SystemData().FSize : item.Size;
  return {{pkText, item.Path},
          {pkReadOnly, QFileInfo(item.Path).path()},
          {pkReadOnly, info.TypeName},
          {pkReadOnly, SizeToText(size)},
          {pkDateTime, UserDateTimeText(m.SystemData().FDateCreated)},
          {pkDateTime, UserDateTimeText(m.SystemData().FDateModified)},
          {pkDateTime, UserDateTimeText(m.SystemData().FDateAccessed)},
          {pkReadOnly, Dimensions(m.ImageData().FWidth, m.ImageData().FHeight)}};
}

// The order follows the names array in RowName, entry by entry. Aperture, FNumber, ShutterSpeed
// and SubjectDistance are blank at zero, while IsoSpeed, FocalLength, Orientation and ColorSpace
// print their number even then.
std::vector<TRow> ExifRows(const TMyExplorerItem &item) {
  const TExifData &e = item.MetaData->ExifData();
  return {{pkReadOnly, Dimensions(e.FImageWidth, e.FImageHeight)},
          {pkText, e.FDescription},
          {pkDateTime, UserDateTimeText(e.FDate)},
          {pkReadOnly, e.FCameraModel},
          {pkReadOnly, e.FSoftware},
          {pkText, e.FArtist},
          {pkText, e.FCopyright},
          {pkReadOnly, e.FAperture > 0 ? Decimal(e.FAperture) : QString()},
          {pkReadOnly, e.FFNumber > 0 ? QString::asprintf("%.1f", e.FFNumber) : QString()},
          {pkReadOnly, TFrameDetails::ExposureText(e.FExposureTime, e.FShutterSpeed)},
          {pkReadOnly, QString::number(e.FIsoSpeed)},
          {pkReadOnly, e.FShutterSpeed > 0 ? QString::asprintf("%.5f", e.FShutterSpeed) : QString()},
          {pkReadOnly, Decimal(e.FFocalLength)},
          {pkReadOnly, e.FSubjectDistanceRange},
          {pkReadOnly, e.FSubjectDistance > 0 ? QString::number(std::lround(e.FSubjectDistance)) : QString()},
          {pkReadOnly, e.FSceneCapture},
          {pkReadOnly, e.FSharpness},
          {pkReadOnly, e.FSaturation},
          {pkReadOnly, e.FWhiteBalance},
          {pkReadOnly, QString::number(e.FOrgOrientation)},
          {pkReadOnly, QString::number(e.FColorSpace)}};
}

QIcon RowIcon(bool editable) {
  // Both icons are built on the first call and shared by the rows after that, so the application
  // object must exist by then.
  static const QIcon edit = QIcon::fromTheme(QStringLiteral("document-edit"),
                                             QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  static const QIcon readOnly = QIcon::fromTheme(QStringLiteral("document-properties"),
                                                 QApplication::style()->standardIcon(QStyle::SP_FileIcon));
  return editable ? edit : readOnly;
}

}  // namespace

QString TFrameDetails::ExposureText(double exposureTime, double shutterSpeedApex) {
  // The two values travel in an otherwise default record, so the text comes from the same
  // ExposureSeconds rule that takes a picture's EXIF data.
  TExifData exif;
  exif.FExposureTime = exposureTime;
  exif.FShutterSpeed = shutterSpeedApex;
  return ExposureToFraction(ExposureSeconds(exif));
}

QSize TFrameDetails::PreviewSize(QSize picture) {
  // The 64-bit type keeps the products below from overflowing on huge pictures.
  const qint64 w = picture.width(), h = picture.height();
  if (w <= 0 || h <= 0) return {};
  // A picture wider than 120:1 (or taller) still gets one line.
  if (h < w) return {kPreviewBox, int(std::max<qint64>(1, h * kPreviewBox / w))};
  return {int(std::max<qint64>(1, w * kPreviewBox / h)), kPreviewBox};
}

TFrameDetails::TFrameDetails(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameDetails"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Hiding the panel hides its content: the dock keeps its width.
  FBody = new QWidget(this);
  outer->addWidget(FBody);
  auto *layout = new QVBoxLayout(FBody);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  Panel3 = new QWidget(FBody);
  Panel3->setObjectName(QStringLiteral("Panel3"));
  Panel3->setFixedHeight(137);
  auto *p3 = new QHBoxLayout(Panel3);
  p3->setContentsMargins(0, 4, 0, 4);
  imPreviewM = new QLabel(Panel3);
  imPreviewM->setObjectName(QStringLiteral("imPreviewM"));
  imPreviewM->setAlignment(Qt::AlignCenter);
  p3->addWidget(imPreviewM, 1, Qt::AlignHCenter | Qt::AlignTop);
  layout->addWidget(Panel3);

  Panel2 = new QWidget(FBody);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  auto *p2 = new QVBoxLayout(Panel2);
  p2->setContentsMargins(0, 0, 0, 0);
  RateBox1 = new TRateBox(Panel2);
  RateBox1->setObjectName(QStringLiteral("RateBox1"));
  RateBox1->setToolTip(QStringLiteral("Rating"));
  RateBox1->SetMaxRate(5);
  RateBox1->setFixedSize(RateBox1->sizeHint());
  p2->addWidget(RateBox1, 0, Qt::AlignHCenter);
  RateBox1->OnClick = [this](TRateBox *box) {
    // The item is looked up at the time of the click, so the request carries the path of what is
    // shown then, and nothing is sent if it has gone.
    if (const TMyExplorerItem *item = MyItem()) emit RateRequested(item->Path, box->Rate());
  };

  FModel = new QStandardItemModel(0, 2, this);
  VirtualStringTree_Metadata = new QTreeView(Panel2);
  VirtualStringTree_Metadata->setObjectName(QStringLiteral("VirtualStringTree_Metadata"));
  VirtualStringTree_Metadata->setModel(FModel);
  // A view does not own its delegate; the tree is given as parent so that the delegate is deleted
  // with it.
  VirtualStringTree_Metadata->setItemDelegate(new TPropertyEditLink(VirtualStringTree_Metadata));
  VirtualStringTree_Metadata->setEditTriggers(QAbstractItemView::EditKeyPressed);
  VirtualStringTree_Metadata->setUniformRowHeights(true);
  VirtualStringTree_Metadata->setIconSize(QSize(16, 16));
  // The panel is narrow: little indentation, so the names keep their room.
  VirtualStringTree_Metadata->setIndentation(10);
  VirtualStringTree_Metadata->header()->setStretchLastSection(true);
  // Shown with the laid-out tree: measuring its captions loads the bold face.
  VirtualStringTree_Metadata->header()->hide();
  VirtualStringTree_Metadata->setColumnWidth(0, 95);
  connect(VirtualStringTree_Metadata, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
    // A double click on the name edits the value beside it. The flag check leaves read-only rows
    // and the group rows closed.
    const QModelIndex value = index.siblingAtColumn(1);
    if (value.flags() & Qt::ItemIsEditable) VirtualStringTree_Metadata->edit(value);
  });
  p2->addWidget(VirtualStringTree_Metadata, 1);
  VirtualStringTree_Metadata->installEventFilter(this);
  layout->addWidget(Panel2, 1);

  // Builds the two empty groups while no item is set. The tree is not visible yet, so this also
  // leaves the layout pending for the first Show event.
  UpdateDetails();
  FBody->hide();
}

// Asks whether the body was hidden explicitly, so the answer can be true while the panel itself is
// off screen.
bool TFrameDetails::DetailsShown() const { return !FBody->isHidden(); }

void TFrameDetails::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  FitNameColumn();
}

// Runs after each rebuild, since spans and expansion are lost with the removed rows. The rows are
// expanded before FitNameColumn because the tree measures only rows that are laid out.
void TFrameDetails::LayOutTree() {
  FLayoutPending = !VirtualStringTree_Metadata->isVisible();
  if (FLayoutPending) return;
  VirtualStringTree_Metadata->header()->show();
  QFont bold = VirtualStringTree_Metadata->font();
  bold.setBold(true);
  for (int g = 0; g < FModel->rowCount(); ++g) {
    for (int c = 0; c < FModel->columnCount(); ++c)
      if (QStandardItem *cell = FModel->item(g, c)) cell->setFont(bold);
    VirtualStringTree_Metadata->setFirstColumnSpanned(g, QModelIndex(), true);
  }
  VirtualStringTree_Metadata->expandAll();
  FitNameColumn();
}

bool TFrameDetails::eventFilter(QObject *watched, QEvent *event) {
  // A widget already counts as visible when its Show event arrives, so LayOutTree gets past its
  // own check here.
  if (watched == VirtualStringTree_Metadata && event->type() == QEvent::Show && FLayoutPending) LayOutTree();
  return QWidget::eventFilter(watched, event);
}

namespace {
// What the values keep at least beside the names: a few characters.
int ValueRoom(const QWidget *tree) {
  return 8 * tree->fontMetrics().averageCharWidth();
}
}  // namespace

void TFrameDetails::FitNameColumn() {
  // The names whole, as the tree measures its laid-out rows (indentation,
  // icon, bold face), as long as the values keep some room; what is cut
  // shows whole in its tool tip.
  QTreeView *tree = VirtualStringTree_Metadata;
  if (FLayoutPending) return;
  // The call goes through the base class because QTreeView declares this method protected; being
  // virtual, it still runs the tree's version.
  const int names = static_cast<const QAbstractItemView *>(tree)->sizeHintForColumn(0);
  const int room = tree->viewport()->width() - ValueRoom(tree);
  // With a viewport of 230 and a value room of 56, names of 130 keep their 130 and names of 200
  // are cut to 174. At a viewport of 80 only 24 would be left, so the column stays at 56.
  tree->setColumnWidth(0, std::max(std::min(names, room), ValueRoom(tree)));
}

QSize TFrameDetails::sizeHint() const {
  // The longest row name beside a date, both possibly bold; longer values
  // show whole in their tool tips. Measured in the regular face, bold being
  // about a tenth wider: the bold face loads when the tree first shows.
  const QTreeView *tree = VirtualStringTree_Metadata;
  const QFontMetrics metrics = tree->fontMetrics();
  int names = 0;
  for (int g = 0; g < 2; ++g)
    for (int r = 0; r < (g == 0 ? kFileRows : kExifRows); ++r)
      names = std::max(names, metrics.horizontalAdvance(RowName(g, r)));
  const int date = metrics.horizontalAdvance(UserDateTimeText(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59))));
  const int cellMargins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
  // The 110/100 stands in for the bold face. Names of 120 pixels give 132, plus 20 for two
  // indentations, 16 for the icon, 4 and, with a focus margin of 2, cell margins of 6: 178 in all.
  const int nameColumn = names * 110 / 100 + 2 * tree->indentation() + tree->iconSize().width() + 4 + cellMargins;
  const int frame = tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * tree->frameWidth();
  return {std::max(230, nameColumn + date * 110 / 100 + cellMargins + frame), 480};
}

// The list must not be null. Nothing here disconnects a list set earlier.
void TFrameDetails::SetList(TZELExplorerListview *list) {
  FList = list;
  connect(list, &TZELExplorerListview::SelectionChangedItem, this, &TFrameDetails::ListSelectionChanged);
  connect(list->Model(), &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex &a, const QModelIndex &b) { ItemDataChanged(a.row(), b.row()); });
  // Shared by the three signals after which the item may be gone. If its id no longer leads to an
  // item, the id is dropped and the body hidden; a mere re-sort leaves the panel as it is.
  auto forget = [this] {
    if (FItemId && !MyItem()) {
      FItemId = 0;
      HideDetails();
    }
  };
  connect(list->Model(), &QAbstractItemModel::modelReset, this, forget);
  connect(list->Model(), &QAbstractItemModel::layoutChanged, this, forget);
  connect(list->Model(), &QAbstractItemModel::rowsRemoved, this, forget);
}

// An id of 0 means no item. Callers fetch the pointer anew each time instead of keeping it across
// model changes.
TMyExplorerItem *TFrameDetails::MyItem() const {
  if (!FList || !FItemId) return nullptr;
  return FList->Model()->Item(FList->Model()->RowOf(FItemId));
}

void TFrameDetails::SetMyItem(TMyExplorerItem *item) {
  if (!item || item->IsFolder) {
    // Dropping the id matters as much as hiding: choosing the same picture again then passes the
    // equality check below and refreshes the panel.
    FItemId = 0;
    HideDetails();
    return;
  }
  if (item->Id == FItemId) return;
  // Set before the metadata is requested, so that a dataChanged raised by the load is matched
  // against the new item in ItemDataChanged.
  FItemId = item->Id;
  if (item->MetaDataState == msNotLoaded && FList) FList->LoadItemMetadata(*item);
  UpdateDetails();
}

void TFrameDetails::SetSelectedCount(int count) {
  FSelectedCount = count;
  FBody->setVisible(count > 0);
}

void TFrameDetails::HideDetails() { FBody->hide(); }

void TFrameDetails::ListSelectionChanged(const QString &path, bool) {
  if (!FList) return;
  // The count goes first because it shows the body for any selection; SetMyItem then hides it
  // again for a folder. In the other order a selected folder would show the previous picture's
  // details.
  SetSelectedCount(int(FList->selectionModel()->selectedRows().size()));
  SetMyItem(path.isEmpty() ? nullptr : FList->Model()->Item(FList->Model()->RowOfPath(path)));
}

void TFrameDetails::FileRated(const QString &path, int rate) {
  if (isImageDisplayed(path)) RateBox1->SetRate(rate);
}

void TFrameDetails::RateFailed(const QString &path) {
  if (!isImageDisplayed(path)) return;
  const TMyExplorerItem *item = MyItem();
  // The box took the clicked stars as its rating already, so the stored one is put back. A
  // negative rating shows as no stars.
  RateBox1->SetRate(item && item->MetaData ? std::max(item->MetaData->Rating(), 0) : 0);
}

void TFrameDetails::ItemDataChanged(int first, int last) {
  const TMyExplorerItem *item = MyItem();
  if (!item) return;
  const int row = FList->Model()->RowOf(FItemId);
  if (row < first || row > last) return;
  // A change that touches neither the metadata state nor the thumbnail skips the rebuild, which
  // would remove the rows and close an open value editor.
  if (int(item->MetaDataState) == FShownMetaState && item->Thumb.cacheKey() == FShownThumbKey) return;
  UpdateDetails();
}

QString TFrameDetails::RowName(int group, int row) const {
  if (group == 0) {
    switch (row) {
      case 0: return localise_in_code(QStringLiteral("File"));
      case 1: return localise_in_code(QStringLiteral("Located in"));
      case 2: return localise_in_code(QStringLiteral("Type"));
      case 3: return localise_in_code(QStringLiteral("Size"));
      case 4: return localise_in_code(QStringLiteral("Created"));
      case 5: return localise_in_code(QStringLiteral("Modified"));
      case 6: return localise_in_code(QStringLiteral("Accessed"));
      default: return localise_in_code(QStringLiteral("Dimensions"));
    }
  }
  // The EXIF rows carry the tags' own names.
  static const char *const names[kExifRows] = {
      "Dimensions", "Description", "Date", "CameraModel", "Software", "Artist", "Copyright",
      "Aperture", "FNumber", "ExposureTime", "IsoSpeed", "ShutterSpeed", "FocalLength", "SubjectDistanceRange",
      "SubjectDistance", "SceneCapture", "Sharpness", "Saturation", "WhiteBalance", "Orientation", "ColorSpace"};
  if (row == 0) return localise_in_code(QStringLiteral("Dimensions"));
  // The array is not range-checked, so row must be below kExifRows. Its first entry only keeps the
  // indexes aligned, as row 0 has returned by now.
  return QString::fromLatin1(names[row]);
}

// Renames headers, groups and rows in place and leaves the values alone, so the texts can be
// refreshed without reading the item again. UpdateDetails relies on it too, as it creates the
// group rows without text.
void TFrameDetails::UpdateCodeTexts() {
  FModel->setHorizontalHeaderLabels(
      {localise_in_code(QStringLiteral("Properties")), localise_in_code(QStringLiteral("Values"))});
  const QString groups[2] = {localise_in_code(QStringLiteral("File Information")),
                             localise_in_code(QStringLiteral("EXIF Information"))};
  for (int g = 0; g < FModel->rowCount(); ++g) {
    QStandardItem *group = FModel->item(g, 0);
    group->setText(groups[g]);
    for (int r = 0; r < group->rowCount(); ++r) group->child(r, 0)->setText(RowName(g, r));
  }
}

void TFrameDetails::FillGroup(QStandardItem *group, int groupIndex, const TMyExplorerItem &item) {
  const std::vector<TRow> rows = groupIndex == 0 ? FileRows(item) : ExifRows(item);
  QFont bold = VirtualStringTree_Metadata->font();
  bold.setBold(true);
  for (int r = 0; r < int(rows.size()); ++r) {
    const bool editable = rows[size_t(r)].Kind != pkReadOnly;
    auto *name = new QStandardItem(RowName(groupIndex, r));
    auto *value = new QStandardItem(rows[size_t(r)].Value);
    name->setIcon(RowIcon(editable));
    name->setEditable(false);
    value->setEditable(editable);
    for (QStandardItem *cell : {name, value}) {
      // Both cells carry the kind and a cleared change mark, so either column can be asked about
      // the row.
      cell->setData(int(rows[size_t(r)].Kind), KindRole);
      cell->setData(0, ChangedRole);
      if (editable) cell->setFont(bold);
    }
    group->appendRow({name, value});
  }
}

void TFrameDetails::UpdateDetails() {
  const TMyExplorerItem *item = MyItem();
  FModel->removeRows(0, FModel->rowCount());
  // The groups' rows are bold, from LayOutTree.
  for (int g = 0; g < 2; ++g) {
    auto *group = new QStandardItem();
    auto *blank = new QStandardItem();
    for (QStandardItem *cell : {group, blank}) {
      cell->setEditable(false);
      cell->setData(int(pkReadOnly), KindRole);
    }
    FModel->appendRow({group, blank});
    // Without an item or its metadata the groups stay, but have no rows.
    if (item && item->MetaData) FillGroup(group, g, *item);
  }
  UpdateCodeTexts();
  LayOutTree();

  // Remembers what this rebuild was based on, for the comparison in ItemDataChanged; -1 stands for
  // no item.
  FShownMetaState = item ? int(item->MetaDataState) : -1;
  FShownThumbKey = item ? item->Thumb.cacheKey() : 0;
  if (item && !item->Thumb.isNull()) {
    TBitmap32 thumb = Bitmap32FromQImage(item->Thumb);
    for (int y = 0; y < thumb.Height(); ++y) {
      TColor32 *line = thumb.ScanLine(y);
      // Makes each pixel opaque before scaling: 0x00336699 becomes 0xFF336699.
      for (int x = 0; x < thumb.Width(); ++x) line[x] |= 0xFF000000u;
    }
    UpdateDetailsThumb(thumb);
  } else {
    imPreviewM->clear();
  }
  RateBox1->SetRate(item && item->MetaData ? std::max(item->MetaData->Rating(), 0) : 0);
  VirtualStringTree_Metadata->viewport()->update();
}

void TFrameDetails::UpdateDetailsThumb(const TBitmap32 &bitmap) {
  const QSize size = PreviewSize(QSize(bitmap.Width(), bitmap.Height()));
  if (size.isEmpty()) {
    imPreviewM->clear();
    return;
  }
  TBitmap32 preview(size.width(), size.height());
  // The scaler reads through s and writes through d into preview, so both bitmaps must stay alive
  // until scale has returned.
  TZelPictureBase s, d;
  Bitmap32ToPicture(bitmap, s);
  Bitmap32ToPicture(preview, d);
  TZelScaler scaler(s, d, FInterpolation, 1, GlobalMP());
  if (!scaler.scale()) {
    imPreviewM->clear();
    return;
  }
  // The copy gives the image its own pixels, as preview is destroyed when the method ends.
  imPreviewM->setPixmap(QPixmap::fromImage(Bitmap32AsQImage(preview).copy()));
  imPreviewM->setFixedSize(size);
}

bool TFrameDetails::isImageDisplayed(const QString &filename) const {
  const TMyExplorerItem *item = MyItem();
  // Compares the path exactly as the list holds it; another spelling of the same file does not
  // match.
  return item && item->Path == filename;
}
