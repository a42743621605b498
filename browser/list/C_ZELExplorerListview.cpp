#include "C_ZELExplorerListview.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDirIterator>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>

#include "CustomLog.h"
#include "LocaliseInCode.h"
#include "SafeRename.h"
#include "Trash.h"
#include "U_LogicalSort.h"
#include "Various_utils_Qt.h"
#include "ZELImageLoaderFactory.h"
#include "ZELthumbDBMenCache.h"

namespace {

constexpr int kCellMargin = 8;    // around the thumbnail, inside the cell
constexpr int kCaptionHeight = 20;

// The thumbnail's square within its cell.
QRect ThumbAreaOf(const QRect &cell, int size) {
  return {cell.left() + (cell.width() - size) / 2, cell.top() + kCellMargin / 2, size, size};
}

constexpr int kBatchSize = 2000;  // items per hand-over while a folder is listed

int NameCompare(const TMyExplorerItem &a, const TMyExplorerItem &b) {
  int c = LogicalCompareText(a.Name, b.Name);
  if (c == 0) c = QString::compare(a.Name, b.Name, Qt::CaseSensitive);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

template <typename T>
int Cmp(const T &a, const T &b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

QSize PictureSize(const TZELMetaData &m) {
  const TExifData &x = m.ExifData();
  if (x.FImageWidth != 0) return QSize(x.FImageWidth, x.FImageHeight);
  return QSize(m.ImageData().FWidth, m.ImageData().FHeight);
}

}  // namespace

int CompareItems(const TMyExplorerItem &a, const TMyExplorerItem &b, TMySortType type,
                 TEasySortDirection direction, const std::function<int(const TMyExplorerItem &)> &customRank) {
  if (&a == &b) return 0;
  const auto tieBreak = [&] { return Cmp(a.AddIndex, b.AddIndex) ? Cmp(a.AddIndex, b.AddIndex) : Cmp(a.Path, b.Path); };
  if (a.IsFolder != b.IsFolder) return a.IsFolder ? -1 : 1;
  int r = 0;
  if (type == stCustom && !a.IsFolder) {
    const int ra = customRank ? customRank(a) : -1, rb = customRank ? customRank(b) : -1;
    if (ra >= 0 && rb >= 0) r = Cmp(ra, rb);
    else if (ra >= 0 || rb >= 0) return ra >= 0 ? -1 : 1;
    return r ? r : tieBreak();
  }
  if ((type == stRating || type == stResolution) && !a.IsFolder) {
    const bool ma = a.MetaData != nullptr, mb = b.MetaData != nullptr;
    // Items without metadata have no place in these orders: last, by name.
    if (ma != mb) return ma ? -1 : 1;
    if (!ma) {
      r = NameCompare(a, b);
      return r ? r : tieBreak();
    }
    if (type == stRating) {
      r = Cmp(a.MetaData->Rating(), b.MetaData->Rating());
    } else {
      const QSize sa = PictureSize(*a.MetaData), sb = PictureSize(*b.MetaData);
      r = Cmp(sa.width(), sb.width());
      if (!r) r = Cmp(sa.height(), sb.height());
    }
  } else if (!a.IsFolder) {
    switch (type) {
      case stType:
        r = Cmp(a.Type, b.Type);
        break;
      case stDate:
        r = Cmp(a.MTimeMs, b.MTimeMs);
        break;
      case stSize:
        r = Cmp(a.Size, b.Size);
        break;
      default:
        break;
    }
  }
  if (r == 0) r = NameCompare(a, b);
  if (direction == esdDescending) r = -r;
  return r ? r : tieBreak();
}

void TMySortManager::SetSortType(TMySortType value) {
  FSortType = value;
  ++FOwner->FSortVersion;
  FOwner->ResortAll();
}

void TMySortManager::SetSortDirection(TEasySortDirection value) {
  FSortDirection = value;
  ++FOwner->FSortVersion;
  FOwner->ResortAll();
}

// --- model ------------------------------------------------------------------

QVariant TExplorerModel::data(const QModelIndex &index, int role) const {
  const TMyExplorerItem *item = ItemOf(index);
  if (!item) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return item->Name;
    case Qt::ToolTipRole:
      return item->Path;
    default:
      return QVariant();
  }
}

Qt::ItemFlags TExplorerModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f =
      Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren | Qt::ItemIsDragEnabled;
  if (FRenameHook) f |= Qt::ItemIsEditable;
  return f;
}

bool TExplorerModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  if (role != Qt::EditRole || !ItemOf(index) || !FRenameHook) return false;
  return FRenameHook(index.row(), value.toString());
}

QStringList TExplorerModel::mimeTypes() const {
  return {QStringLiteral("text/uri-list")};
}

QMimeData *TExplorerModel::mimeData(const QModelIndexList &indexes) const {
  QList<QUrl> urls;
  for (const QModelIndex &i : indexes)
    if (const TMyExplorerItem *item = ItemOf(i)) urls << QUrl::fromLocalFile(item->Path);
  auto *data = new QMimeData;
  data->setUrls(urls);
  return data;
}

int TExplorerModel::RowOfPath(const QString &path) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Path == path) return int(i);
  return -1;
}

void TExplorerModel::Clear() {
  beginResetModel();
  FItems.clear();
  FRowOf.clear();
  endResetModel();
}

void TExplorerModel::Append(std::vector<std::unique_ptr<TMyExplorerItem>> items) {
  if (items.empty()) return;
  const int first = int(FItems.size());
  beginInsertRows(QModelIndex(), first, first + int(items.size()) - 1);
  for (auto &i : items) {
    FRowOf.insert(i->Id, int(FItems.size()));
    FItems.push_back(std::move(i));
  }
  endInsertRows();
}

void TExplorerModel::Remove(int row) {
  if (row < 0 || row >= int(FItems.size())) return;
  beginRemoveRows(QModelIndex(), row, row);
  FItems.erase(FItems.begin() + row);
  Reindex();
  endRemoveRows();
}

void TExplorerModel::Sort(const TLess &less) {
  if (FItems.size() < 2) return;
  Relayout([&] {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [&](const auto &x, const auto &y) { return less(*x, *y); });
  });
}

void TExplorerModel::MergeTail(int first, const TLess &less) {
  if (first <= 0 || first >= int(FItems.size())) return;
  Relayout([&] {
    std::inplace_merge(FItems.begin(), FItems.begin() + first, FItems.end(),
                       [&](const auto &x, const auto &y) { return less(*x, *y); });
  });
}

void TExplorerModel::Relayout(const std::function<void()> &fn) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<quint64> ids;
  ids.reserve(size_t(before.size()));
  for (const QModelIndex &i : before) ids.push_back(i.isValid() ? FItems[size_t(i.row())]->Id : 0);
  fn();
  Reindex();
  QModelIndexList after;
  after.reserve(before.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    const int row = ids[k] ? RowOf(ids[k]) : -1;
    after.push_back(row >= 0 ? index(row, before[qsizetype(k)].column()) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TExplorerModel::ItemChanged(int row) {
  if (row < 0 || row >= int(FItems.size())) return;
  const QModelIndex i = index(row);
  emit dataChanged(i, i);
}

void TExplorerModel::Move(int from, int to) {
  const int n = int(FItems.size());
  if (from < 0 || from >= n) return;
  to = std::clamp(to, 0, n - 1);
  if (from == to) return;
  // Qt's destination is the row before which the item lands, counted before the move.
  if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to)) return;
  auto item = std::move(FItems[size_t(from)]);
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, std::move(item));
  Reindex();
  endMoveRows();
}

void TExplorerModel::Reindex() {
  FRowOf.clear();
  FRowOf.reserve(qsizetype(FItems.size()));
  for (size_t i = 0; i < FItems.size(); ++i) FRowOf.insert(FItems[i]->Id, int(i));
}

// --- delegate ---------------------------------------------------------------

QRect ThumbnailDrawRect(QSize thumb, const QRect &cell, bool stretch) {
  int w = thumb.width(), h = thumb.height();
  if (w <= 0 || h <= 0 || cell.isEmpty()) return QRect();
  if (stretch || w > cell.width() || h > cell.height()) {
    const int nw = int(qint64(w) * cell.height() / h);
    if (nw <= cell.width()) {
      w = nw;
      h = cell.height();
    } else {
      h = int(qint64(h) * cell.width() / w);
      w = cell.width();
    }
  }
  w = std::max(w, 2);
  h = std::max(h, 2);
  return QRect(cell.left() + (cell.width() - w) / 2, cell.top() + (cell.height() - h) / 2, w, h);
}

TExplorerDelegate::TExplorerDelegate(TZELExplorerListview *owner) : QStyledItemDelegate(owner), FOwner(owner) {}

QWidget *TExplorerDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                         const QModelIndex &) const {
  auto *edit = new QLineEdit(parent);
  edit->setAlignment(Qt::AlignHCenter);
  return edit;
}

void TExplorerDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
  auto *edit = qobject_cast<QLineEdit *>(editor);
  const TMyExplorerItem *item = FOwner->Model()->ItemOf(index);
  if (!edit || !item) return;
  edit->setText(item->Name);
  // The name without its extension, as file managers do; a folder's whole
  // name. After the view's own select-all, which follows this call.
  const int dot = item->IsFolder ? -1 : int(item->Name.lastIndexOf(u'.'));
  const int length = dot > 0 ? dot : int(item->Name.size());
  QTimer::singleShot(0, edit, [edit, length] { edit->setSelection(0, length); });
}

void TExplorerDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                             const QModelIndex &) const {
  const QRect cell = option.rect.adjusted(2, 2, -2, -2);
  const int h = editor->sizeHint().height();
  editor->setGeometry(cell.left(), cell.bottom() - h + 1, cell.width(), h);
}

QString RenameNameProblem(const QString &name) {
  if (name.isEmpty()) return localise_in_code(QStringLiteral("A name cannot be empty."));
  if (name.contains(u'/') || name.contains(QChar(0)))
    return localise_in_code(QStringLiteral("A name cannot contain \"/\"."));
  if (name == QLatin1String(".") || name == QLatin1String(".."))
    return SafeFormat(localise_in_code(QStringLiteral("\"%s\" cannot be used as a name.")), {name});
  return QString();
}

QSize TExplorerDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
  return FOwner->gridSize();
}

void TExplorerDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const TMyExplorerItem *item = FOwner->Model()->ItemOf(index);
  if (!item) return;
  p->save();
  const QRect cell = option.rect.adjusted(2, 2, -2, -2);
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    QColor c = option.palette.color(QPalette::Highlight);
    c.setAlpha(option.state & QStyle::State_Active ? 110 : 60);
    p->setPen(option.palette.color(QPalette::Highlight));
    p->setBrush(c);
    p->drawRoundedRect(cell, 4, 4);
  } else if (option.state & QStyle::State_MouseOver) {
    QColor c = option.palette.color(QPalette::Highlight);
    c.setAlpha(30);
    p->fillRect(cell, c);
  }
  if (item->Hidden) p->setOpacity(0.45);  // hidden files are ghosted
  const bool editing = FOwner->state() == QAbstractItemView::EditingState && FOwner->currentIndex() == index;
  const int size = FOwner->CellSize();
  const QRect thumbArea = ThumbAreaOf(cell, size);
  if (item->IsFolder) {
    static const QIcon folder = QIcon::fromTheme(QStringLiteral("folder"),
                                                 QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    const int s = size * 3 / 4;
    folder.paint(p, QRect(thumbArea.center() - QPoint(s / 2, s / 2), QSize(s, s)));
  } else if (!item->Thumb.isNull()) {
    const QRect r = ThumbnailDrawRect(item->Thumb.size(), thumbArea, false);
    p->setRenderHint(QPainter::SmoothPixmapTransform, r.size() != item->Thumb.size());
    p->drawImage(r, item->Thumb);
    p->setPen(QColor(204, 204, 204));
    p->setBrush(Qt::NoBrush);
    p->drawRect(r.adjusted(-1, -1, 0, 0));
  } else if (item->ThumbFailedMTime == item->MTimeMs) {
    // A picture that cannot be read: the placeholder, never a partial picture.
    static const QIcon broken = QIcon::fromTheme(
        QStringLiteral("image-missing"), QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const int s = size / 2;
    p->setPen(QColor(204, 204, 204));
    p->setBrush(Qt::NoBrush);
    p->drawRect(thumbArea.adjusted(size / 8, size / 8, -size / 8 - 1, -size / 8 - 1));
    broken.paint(p, QRect(thumbArea.center() - QPoint(s / 2, s / 2), QSize(s, s)));
  } else {
    p->fillRect(thumbArea.adjusted(size / 8, size / 8, -size / 8, -size / 8),
                option.palette.color(QPalette::AlternateBase));
  }
  if (item->MetaData && !item->IsFolder) {
    const int rating = item->MetaData->Rating();
    if (rating > 0) {
      p->setPen(QColor(230, 170, 0));
      QFont f = option.font;
      f.setPointSizeF(std::max(6.0, f.pointSizeF() * 0.8));
      p->setFont(f);
      p->drawText(QRect(thumbArea.left(), thumbArea.bottom() - 14, thumbArea.width(), 14),
                  Qt::AlignRight | Qt::AlignBottom, QString(rating, QChar(0x2605)));
      p->setFont(option.font);
    }
  }
  if (FOwner->ShowCaptions() && !editing) {
    const QRect text(cell.left() + 2, thumbArea.bottom() + 3, cell.width() - 4, kCaptionHeight - 2);
    p->setPen(option.palette.color(QPalette::Text));
    p->drawText(text, Qt::AlignHCenter | Qt::AlignTop,
                option.fontMetrics.elidedText(item->Name, Qt::ElideMiddle, text.width()));
  }
  if (FOwner->ShowInactive()) {
    // The inactive look: the list's own colour over the cell at 198 of 255.
    QColor veil = option.palette.color(QPalette::Base);
    veil.setAlpha(198);
    p->setOpacity(1.0);
    p->fillRect(option.rect, veil);
  }
  p->restore();
}

// --- view -------------------------------------------------------------------

struct TZELExplorerListview::TEnumResult {
  std::vector<std::unique_ptr<TMyExplorerItem>> Items;
  TThumbStore Store;
  bool HasStore = false;
  QString StoreProblem;
  quint64 SortVersion = 0;  // the order the items were sorted under
};

TZELExplorerListview::TZELExplorerListview(QWidget *parent)
    : QListView(parent), FModel(new TExplorerModel(this)), FSort(this),
      FRequests(std::make_unique<TListRequestThread>()), FDesktop(new TDesktopThumbnailer(this)) {
  setModel(FModel);
  setItemDelegate(new TExplorerDelegate(this));
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setWrapping(true);
  setFlow(QListView::LeftToRight);
  setUniformItemSizes(true);
  setSpacing(0);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionRectVisible(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setMouseTracking(true);
  // F2 or a slow second click on the current item renames it in place.
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  FModel->SetRenameHook([this](int row, const QString &name) { return RenameItem(row, name); });
  setDragEnabled(true);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  SetCellSize(96);
  FFileFilter = [](const QString &path) { return IsSupportedImageFile(path); };

  FThumbTimer.setSingleShot(true);
  FThumbTimer.setInterval(0);
  connect(&FThumbTimer, &QTimer::timeout, this, &TZELExplorerListview::UpdateThumbRequests);
  // Folder changes come in bursts (a copy of many files): list once after a pause.
  FChangeTimer.setSingleShot(true);
  FChangeTimer.setInterval(300);
  connect(&FChangeTimer, &QTimer::timeout, this, [this] { Rebuild(); });
  connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { FChangeTimer.start(); });

  connect(FRequests.get(), &TListRequestThread::ThumbnailDone, this, &TZELExplorerListview::OnThumbnail,
          Qt::QueuedConnection);
  connect(FRequests.get(), &TListRequestThread::MetaDataDone, this, &TZELExplorerListview::OnMetaData,
          Qt::QueuedConnection);
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
    if (const TMyExplorerItem *item = FModel->ItemOf(index)) emit ItemOpened(item->Path, item->IsFolder);
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TZELExplorerListview::ScheduleThumbRequests);
  connect(FDesktop, &TDesktopThumbnailer::Ready, this, [this](const QByteArray &uri) { OnDesktopAnswer(uri, true); });
  connect(FDesktop, &TDesktopThumbnailer::Failed, this,
          [this](const QByteArray &uri) { OnDesktopAnswer(uri, false); });
  FDesktopTimer.setInterval(1000);
  connect(&FDesktopTimer, &QTimer::timeout, this, &TZELExplorerListview::DesktopTimeouts);
  FRequests->SetFullThumbnail(
      [desktop = FDesktop](const QString &path, int side) { return desktop->Queue(path, side); });
  FRequests->Start();
}

TZELExplorerListview::~TZELExplorerListview() {
  StopEnumeration();
  SaveThumbStore();
  FRequests->Stop();  // runs the writes still queued
}

void TZELExplorerListview::SaveThumbStore() {
  if (!FStoreDirty || FRoot.isEmpty() || FMetaDataManager.StorageRepositoryFolder.isEmpty()) return;
  FStoreDirty = false;
  const QString repository = FMetaDataManager.StorageRepositoryFolder, folder = FRoot;
  const TThumbStore store = FStore;
  FRequests->AddJob([repository, folder, store] {
    QString error;
    if (!SaveThumbStoreOfFolder(repository, folder, store, &error))
      GlobalAddLog(LK_WARNING, QStringLiteral("The thumbnails of %1 were not stored: %2").arg(folder, error));
  });
}

void TZELExplorerListview::SetCellSize(int size) {
  FCellSize = std::clamp(size, 16, 1024);
  setGridSize(QSize(FCellSize + 2 * kCellMargin, FCellSize + kCellMargin + (FShowCaptions ? kCaptionHeight : 4)));
  ScheduleThumbRequests();
}

QRect TZELExplorerListview::ThumbRect(int row) const {
  const QModelIndex index = FModel->index(row);
  // The delegate's cell is the item's rectangle less 2 pixels each side.
  return index.isValid() ? ThumbAreaOf(visualRect(index).adjusted(2, 2, -2, -2), FCellSize) : QRect();
}

void TZELExplorerListview::SetShowCaptions(bool value) {
  FShowCaptions = value;
  SetCellSize(FCellSize);
}

void TZELExplorerListview::SetCustomOrder(const QStringList &paths) {
  ++FSortVersion;
  FCustomRank.clear();
  for (int i = 0; i < paths.size(); ++i)
    if (!FCustomRank.contains(paths[i])) FCustomRank.insert(paths[i], i);
}

bool TZELExplorerListview::Less(const TMyExplorerItem &a, const TMyExplorerItem &b) const {
  return CompareItems(a, b, FSort.SortType(), FSort.SortDirection(),
                      [this](const TMyExplorerItem &i) { return FCustomRank.value(i.Path, -1); }) < 0;
}

void TZELExplorerListview::ResortAll() {
  FModel->Sort([this](const TMyExplorerItem &a, const TMyExplorerItem &b) { return Less(a, b); });
  FRowsSorted = true;
  ScheduleThumbRequests();
}

void TZELExplorerListview::InsertSorted(std::vector<std::unique_ptr<TMyExplorerItem>> items, bool sorted) {
  if (items.empty()) return;
  const int first = FModel->rowCount();
  FModel->Append(std::move(items));
  if (!sorted || !FRowsSorted) {
    ResortAll();
    return;
  }
  FModel->MergeTail(first, [this](const TMyExplorerItem &a, const TMyExplorerItem &b) { return Less(a, b); });
  ScheduleThumbRequests();
}

int TZELExplorerListview::FolderCount() const {
  int n = 0;
  for (int r = 0; r < FModel->rowCount(); ++r) n += FModel->Item(r)->IsFolder;
  return n;
}

int TZELExplorerListview::FileCount() const {
  return FModel->rowCount() - FolderCount();
}

QString TZELExplorerListview::PathAt(int row) const {
  const TMyExplorerItem *i = FModel->Item(row);
  return i ? i->Path : QString();
}

QStringList TZELExplorerListview::SelectedPaths() const {
  QModelIndexList rows = selectionModel()->selectedIndexes();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
  QStringList out;
  for (const QModelIndex &i : rows)
    if (const TMyExplorerItem *item = FModel->ItemOf(i)) out << item->Path;
  return out;
}

TMyExplorerItem *TZELExplorerListview::FirstSelected() const {
  const QModelIndex current = currentIndex();
  if (current.isValid() && selectionModel()->isSelected(current)) return FModel->ItemOf(current);
  const QModelIndexList rows = selectionModel()->selectedIndexes();
  return rows.isEmpty() ? nullptr : FModel->ItemOf(rows.first());
}

// --- listing ----------------------------------------------------------------

void TZELExplorerListview::StopEnumeration() {
  if (FEnumCancel) FEnumCancel->store(true);
  if (FEnumThread.joinable()) FEnumThread.join();
  if (FCacheThread.joinable()) FCacheThread.join();
  FCacheArrived = true;  // a cache cut short never comes: the files are read instead
  FStorePending = false;
  FEnumCancel.reset();
  FEnumerating = false;
}

void TZELExplorerListview::BrowseTo(const QString &folder) {
  StopEnumeration();
  SaveThumbStore();
  FStore.clear();
  ++FGeneration;
  FRequests->DropBefore(FGeneration);
  FRequests->SetThumbRequests({});
  FDesktopWaiting.clear();
  FDesktopTimer.stop();
  if (!FWatcher.directories().isEmpty()) FWatcher.removePaths(FWatcher.directories());
  FRoot = folder;
  FModel->Clear();
  FThumbOrder.clear();
  FMetaLoaded = 0;
  FFileCount = 0;
  FAddCounter = 0;
  FMetaDataManager.Close();
  emit MetaProgress(0, 0);
  if (folder.isEmpty()) return;
  WatchRoot();
  StartEnumeration({folder}, TEnumMode::Browse);
}

void TZELExplorerListview::Rebuild(bool) {
  if (FRoot.isEmpty()) return;
  // A listing (or the store and cache read beside it) under way is left to finish; the new one follows it.
  if (FEnumerating || !FCacheArrived || FStorePending) {
    FChangeTimer.start();
    return;
  }
  StartEnumeration({FRoot}, TEnumMode::Merge);
}

void TZELExplorerListview::SetShowFolders(bool value) {
  if (FShowFolders == value) return;
  FShowFolders = value;
  Rebuild(false);
}

void TZELExplorerListview::WatchRoot() {
  if (!FRoot.isEmpty() && QFileInfo(FRoot).isDir()) FWatcher.addPath(FRoot);
}

void TZELExplorerListview::StartEnumeration(const QStringList &roots, TEnumMode mode, bool recursive) {
  StopEnumeration();
  FEnumerating = true;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FEnumCancel = cancel;
  const quint64 generation = FGeneration;
  const bool hidden = FShowHidden;
  const bool folders = FShowFolders;
  const auto filter = FFileFilter;
  const bool browse = mode == TEnumMode::Browse, merge = mode == TEnumMode::Merge,
             custom = mode == TEnumMode::Custom;
  const QString folder = roots.value(0);
  const QString repository = browse && FMetaDataManager.Enabled && FMetaDataManager.AutoLoad
                                 ? FMetaDataManager.StorageRepositoryFolder
                                 : QString();
  const QString storeRepository =
      browse && FStoreThumbnails ? FMetaDataManager.StorageRepositoryFolder : QString();

  // The folder's thumbnail store, then its metadata cache, are read on a
  // thread of their own while the folder is listed: the names never wait for
  // them. Until the store is in, the rows in view wait for it rather than
  // decode pictures it may hold.
  if (browse) {
    FCacheArrived = repository.isEmpty();
    FStorePending = !storeRepository.isEmpty();
  }
  if (!FCacheArrived || FStorePending)
    FCacheThread = std::thread([this, repository, storeRepository, folder, cancel, generation] {
      if (!storeRepository.isEmpty()) {
        auto stored = std::make_shared<TEnumResult>();
        stored->Store = LoadThumbStoreOfFolder(storeRepository, folder, &stored->StoreProblem);
        stored->HasStore = true;
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            this, [this, generation, stored] { EnumBatch(generation, stored); }, Qt::QueuedConnection);
      }
      if (repository.isEmpty()) return;
      auto cache = std::make_shared<TLoadedMetaCache>(LoadMetaCacheOfFolder(repository, folder));
      if (cancel->load()) return;
      QMetaObject::invokeMethod(
          this, [this, generation, cache] { CacheLoaded(generation, cache); }, Qt::QueuedConnection);
    });

  // Each batch comes sorted under the order in force now, so the GUI thread
  // only merges it in; the items' places of addition count from here.
  const TMySortType sortType = FSort.SortType();
  const TEasySortDirection sortDirection = FSort.SortDirection();
  const QHash<QString, int> customRank = FCustomRank;
  const quint64 sortVersion = FSortVersion;
  const int firstAdd = FAddCounter;
  FEnumThread = std::thread([this, roots, merge, custom, recursive, cancel, generation, hidden, folders, filter,
                             sortType, sortDirection, customRank, sortVersion, firstAdd] {
    int addIndex = firstAdd;
    const auto rank = [&customRank](const TMyExplorerItem &i) { return customRank.value(i.Path, -1); };
    auto sortBatch = [&](TEnumResult &b) {
      std::stable_sort(b.Items.begin(), b.Items.end(), [&](const auto &x, const auto &y) {
        return CompareItems(*x, *y, sortType, sortDirection, rank) < 0;
      });
      b.SortVersion = sortVersion;
    };
    auto batch = std::make_shared<TEnumResult>();
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    if (hidden) filters |= QDir::Hidden;
    QElapsedTimer clock;
    clock.start();
    auto add = [&](const QFileInfo &fi) {
      auto item = std::make_unique<TMyExplorerItem>();
      item->IsFolder = fi.isDir();
      item->Path = fi.filePath();
      // A custom list holds files only; its folders are entered, not shown.
      if (item->IsFolder ? custom || !folders : (!fi.isFile() || (filter && !filter(item->Path)))) return;
      item->Name = fi.fileName();
      item->Type = item->IsFolder ? QString() : fi.suffix().toLower();
      item->Hidden = fi.isHidden();
      item->Size = item->IsFolder ? 0 : fi.size();
      item->MTimeMs = fi.lastModified().toMSecsSinceEpoch();
      item->AddIndex = addIndex++;
      batch->Items.push_back(std::move(item));
      // Names first: a large folder shows its first batch at once.
      if (!merge && (batch->Items.size() >= kBatchSize || clock.elapsed() > 100)) {
        sortBatch(*batch);
        QMetaObject::invokeMethod(this, [this, generation, batch] { EnumBatch(generation, batch); },
                                  Qt::QueuedConnection);
        batch = std::make_shared<TEnumResult>();
        clock.restart();
      }
    };
    for (const QString &root : roots) {
      const QFileInfo rootInfo(root);
      if (custom && !rootInfo.isDir()) {
        if (rootInfo.exists()) add(rootInfo);
        continue;
      }
      QDirIterator it(root, filters,
                      custom && recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
      while (it.hasNext()) {
        if (cancel->load()) return;
        it.next();
        add(it.fileInfo());
      }
    }
    if (cancel->load()) return;
    sortBatch(*batch);
    if (merge)
      QMetaObject::invokeMethod(this, [this, generation, batch] {
        if (generation == FGeneration) Merge(batch);
      }, Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(
          this, [this, generation, batch] { EnumDone(generation, batch); }, Qt::QueuedConnection);
  });
}

void TZELExplorerListview::AddCustomPIDL(const QString &path, bool Recursive) {
  AddCustomShellIDList({path}, Recursive);
}

void TZELExplorerListview::AddCustomShellIDList(const QStringList &paths, bool Recursive) {
  if (paths.isEmpty()) return;
  QStringList roots;
  for (const QString &p : paths) roots << QDir::cleanPath(p);
  StartEnumeration(roots, TEnumMode::Custom, Recursive);
}

void TZELExplorerListview::EnumBatch(quint64 generation, std::shared_ptr<TEnumResult> batch) {
  if (generation != FGeneration) return;
  if (batch->HasStore) {
    if (!batch->StoreProblem.isEmpty()) GlobalAddLog(LK_WARNING, batch->StoreProblem);
    FStore = std::move(batch->Store);
    batch->HasStore = false;
    FStorePending = false;
    ScheduleThumbRequests();
  }
  if (batch->Items.empty()) return;
  for (auto &i : batch->Items) {
    i->Id = FNextId++;
    FAddCounter = std::max(FAddCounter, i->AddIndex + 1);
  }
  InsertSorted(std::move(batch->Items), batch->SortVersion == FSortVersion);
}

void TZELExplorerListview::EnumDone(quint64 generation, std::shared_ptr<TEnumResult> rest) {
  if (generation != FGeneration) return;
  if (FEnumThread.joinable()) FEnumThread.join();
  FEnumerating = false;
  EnumBatch(generation, rest);
  FFileCount = FileCount();
  emit MetaProgress(FMetaLoaded, FFileCount);
  if (FCacheArrived) LoadAllMetadata();  // else when the cache comes
  emit EnumFinished();
  ScheduleThumbRequests();
}

void TZELExplorerListview::CacheLoaded(quint64 generation, std::shared_ptr<TLoadedMetaCache> cache) {
  if (generation != FGeneration) return;
  if (FCacheThread.joinable()) FCacheThread.join();
  if (!cache->Problem.isEmpty()) GlobalAddLog(LK_WARNING, cache->Problem);
  FMetaDataManager.Open(std::move(*cache));
  FCacheArrived = true;
  if (!FEnumerating) LoadAllMetadata();
}

void TZELExplorerListview::Merge(std::shared_ptr<TEnumResult> listing) {
  if (FEnumThread.joinable()) FEnumThread.join();
  FEnumerating = false;
  QHash<QString, TMyExplorerItem *> byPath;
  for (auto &i : listing->Items) byPath.insert(i->Path, i.get());
  std::vector<std::unique_ptr<TMyExplorerItem>> added;
  bool changedSome = false;
  // Gone or changed items first, last row to first.
  for (int row = FModel->rowCount() - 1; row >= 0; --row) {
    TMyExplorerItem *old = FModel->Item(row);
    TMyExplorerItem *now = byPath.value(old->Path);
    if (!now || now->IsFolder != old->IsFolder) {
      if (old->MetaDataState == msLoaded && !old->IsFolder) --FMetaLoaded;
      FMetaDataManager.RemoveItem(old->Path);
      FModel->Remove(row);
      continue;
    }
    byPath.remove(old->Path);
    if (now->MTimeMs == old->MTimeMs && now->Size == old->Size && now->Hidden == old->Hidden) continue;
    changedSome = true;
    old->MTimeMs = now->MTimeMs;
    old->Size = now->Size;
    old->Hidden = now->Hidden;
    old->Thumb = QImage();
    old->BetterRequested = false;
    old->ThumbSource = tsNone;
    old->DesktopPending = old->DesktopReady = old->FullWanted = false;
    if (!old->IsFolder && old->MetaDataState == msLoaded) {
      --FMetaLoaded;
      old->MetaData.reset();
      old->MetaDataState = msNotLoaded;
    }
    FModel->ItemChanged(row);
  }
  // The listing came sorted; what is new keeps that order and merges in.
  for (auto &i : listing->Items)
    if (byPath.contains(i->Path)) {
      i->Id = FNextId++;
      i->AddIndex = FAddCounter++;
      added.push_back(std::move(i));
    }
  // Changed items may have lost their metadata, and with it their place.
  if (changedSome) FRowsSorted = false;
  InsertSorted(std::move(added), listing->SortVersion == FSortVersion);
  if (!FRowsSorted) ResortAll();
  FFileCount = FileCount();
  emit MetaProgress(FMetaLoaded, FFileCount);
  LoadAllMetadata();
  ScheduleThumbRequests();
}

// --- metadata ---------------------------------------------------------------

void TZELExplorerListview::LoadItemMetadata(TMyExplorerItem &item) {
  if (item.IsFolder || item.MetaDataState != msNotLoaded || !FMetaDataManager.Enabled) return;
  auto meta = std::make_unique<TZELMetaData>();
  if (FMetaDataManager.Lookup(item.Path, item.MTimeMs, item.Size, *meta)) {
    item.MetaData = std::move(meta);
    MetaFinished(item);
    return;
  }
  item.MetaDataState = msLoading;
  FRequests->AddMetaRequests({TMetaRequest{item.Id, FGeneration, item.Path}});
}

void TZELExplorerListview::LoadAllMetadata() {
  if (!FMetaDataManager.Enabled || !FMetaDataManager.LoadAllAtOnce) return;
  std::vector<TMetaRequest> queued;
  // Cache hits complete here; a re-sort they cause must not move rows under the loop.
  std::vector<TMyExplorerItem *> items;
  for (int r = 0; r < FModel->rowCount(); ++r) items.push_back(FModel->Item(r));
  for (TMyExplorerItem *item : items) {
    if (FMetaDataManager.Updating()) break;
    if (item->IsFolder || item->MetaDataState != msNotLoaded) continue;
    auto meta = std::make_unique<TZELMetaData>();
    if (FMetaDataManager.Lookup(item->Path, item->MTimeMs, item->Size, *meta)) {
      item->MetaData = std::move(meta);
      MetaFinished(*item);
    } else {
      item->MetaDataState = msLoading;
      queued.push_back(TMetaRequest{item->Id, FGeneration, item->Path});
    }
  }
  FRequests->AddMetaRequests(std::move(queued));
}

void TZELExplorerListview::ReloadMetadata(TMyExplorerItem &item) {
  if (item.MetaDataState == msLoading) return;
  if (item.MetaDataState == msLoaded && !item.IsFolder) --FMetaLoaded;
  item.MetaData.reset();
  item.MetaDataState = msNotLoaded;
  LoadItemMetadata(item);
}

bool TZELExplorerListview::ReloadItem(const QString &path, bool thumbnail) {
  TMyExplorerItem *item = FModel->Item(FModel->RowOfPath(path));
  if (!item || item->IsFolder) return false;
  const QFileInfo info(path);
  item->MTimeMs = info.lastModified().toMSecsSinceEpoch();
  item->Size = info.size();
  if (thumbnail) {
    if (!item->Thumb.isNull()) FThumbOrder.erase(std::remove(FThumbOrder.begin(), FThumbOrder.end(), item->Id), FThumbOrder.end());
    item->Thumb = QImage();
    item->ThumbSource = tsNone;
    item->LoadedThumbSource = tsNone;
    item->ThumbFailedMTime = -1;
    item->DesktopPending = item->DesktopReady = item->FullWanted = false;
    item->BetterRequested = false;
    if (FStore.remove(path) > 0) FStoreDirty = true;
    ScheduleThumbRequests();
  }
  ReloadMetadata(*item);
  FModel->ItemChanged(FModel->RowOf(item->Id));
  return true;
}

void TZELExplorerListview::OnMetaData(const TMetaResult &r) {
  if (r.Generation != FGeneration) return;
  const int row = FModel->RowOf(r.Id);
  TMyExplorerItem *item = FModel->Item(row);
  if (!item || item->MetaDataState != msLoading) return;
  if (r.MetaData) {
    item->MetaData = std::make_unique<TZELMetaData>();
    item->MetaData->Assign(*r.MetaData);
    if (FMetaDataManager.AutoSave) FMetaDataManager.SaveItem(item->Path, *item->MetaData);
  }
  // A failed read counts as done too, with no metadata and nothing cached.
  MetaFinished(*item);
}

void TZELExplorerListview::MetaFinished(TMyExplorerItem &item) {
  if (FSort.SortType() == stRating || FSort.SortType() == stResolution) FRowsSorted = false;
  item.MetaDataState = msLoaded;
  ++FMetaLoaded;
  FModel->ItemChanged(FModel->RowOf(item.Id));
  emit MetaProgress(FMetaLoaded, FFileCount);
  if (FMetaLoaded == FFileCount && !FEnumerating) {
    if (FSort.SortType() == stRating || FSort.SortType() == stResolution) ResortAll();
    if (FMetaDataManager.AutoSave) SaveAlbum();
  }
}

void TZELExplorerListview::SaveAlbum() {
  SaveThumbStore();
  if (!FMetaDataManager.HasEntries() || FRoot.isEmpty()) return;
  const QString repository = FMetaDataManager.StorageRepositoryFolder;
  if (repository.isEmpty()) return;
  const QString folder = FRoot;
  const TMetaCacheTable table = FMetaDataManager.Snapshot();
  FRequests->AddJob([repository, folder, table] {
    QString error;
    if (!SaveMetaCacheOfFolder(repository, folder, table, &error))
      GlobalAddLog(LK_WARNING, QStringLiteral("The metadata cache of %1 was not saved: %2").arg(folder, error));
  });
}

// --- thumbnails -------------------------------------------------------------

std::pair<int, int> TZELExplorerListview::VisibleRows() const {
  const int n = FModel->rowCount();
  const QSize grid = gridSize();
  if (n == 0 || grid.isEmpty() || viewport()->width() <= 0) return {-1, -1};
  const int cols = std::max(1, viewport()->width() / grid.width());
  const int top = verticalOffset();
  const int firstLine = std::max(0, top / grid.height());
  const int lastLine = std::max(firstLine, (top + viewport()->height() - 1) / grid.height());
  const int first = std::min(n - 1, firstLine * cols);
  const int last = std::min(n - 1, lastLine * cols + cols - 1);
  return {first, last};
}

QItemSelection TZELExplorerListview::RowsInRect(const QRect &content) const {
  // The cells lie on a fixed grid, line after line: the rectangle's lines
  // and columns give the rows without asking every item.
  QItemSelection selection;
  const int n = FModel->rowCount();
  const QSize grid = gridSize();
  if (n == 0 || grid.isEmpty() || content.isEmpty()) return selection;
  const int cols = std::max(1, viewport()->width() / grid.width());
  const int firstCol = std::max(0, content.left() / grid.width());
  const int lastCol = std::min(cols - 1, content.right() / grid.width());
  if (content.right() < 0 || firstCol > lastCol) return selection;
  const int firstLine = std::max(0, content.top() / grid.height());
  const int lastLine = std::min((n - 1) / cols, content.bottom() / grid.height());
  for (int line = firstLine; line <= lastLine; ++line) {
    const int from = line * cols + firstCol, to = std::min(n - 1, line * cols + lastCol);
    if (from <= to) selection.select(FModel->index(from), FModel->index(to));
  }
  return selection;
}

void TZELExplorerListview::ScheduleThumbRequests() {
  if (!FThumbTimer.isActive()) FThumbTimer.start();
}

void TZELExplorerListview::UpdateThumbRequests() {
  if (FStorePending) return;  // the store's arrival asks again
  // Requests not yet started are replaced; a started one's result is
  // awaited, so no item is ever asked for twice at once.
  for (const quint64 id : FRequests->TakeThumbRequests())
    if (TMyExplorerItem *item = FModel->Item(FModel->RowOf(id))) {
      item->ThumbExtracting = false;
      // A dropped better request may be asked again (a full one always is).
      if (!item->Thumb.isNull()) item->BetterRequested = item->FullWanted;
    }
  const auto [first, last] = VisibleRows();
  std::vector<TThumbRequest> wanted;
  if (first >= 0) {
    const int n = FModel->rowCount();
    const int page = last - first + 1;
    const int ahead = std::min(n - 1, last + page);
    const int behind = std::max(0, first - page / 2);
    const int want = FCellSize;
    auto Request = [&](const TMyExplorerItem &item, bool better) {
      TThumbRequest q;
      q.Id = item.Id;
      q.Generation = FGeneration;
      q.Path = item.Path;
      q.MTimeMs = item.MTimeMs;
      q.Width = q.Height = want;
      q.Better = better;
      q.Source = item.ThumbSource;
      q.DesktopReady = item.DesktopReady;
      return q;
    };
    auto consider = [&](int row) {
      TMyExplorerItem *item = FModel->Item(row);
      if (!item || item->IsFolder || item->DesktopPending || item->ThumbExtracting) return;
      if (item->Thumb.isNull()) {
        if (item->ThumbFailedMTime == item->MTimeMs) return;
        TThumbRequest q = Request(*item, false);
        if (FStoreThumbnails) {
          const auto stored = FStore.constFind(item->Path);
          if (stored != FStore.constEnd() && StoredThumbIsValid(*stored, item->MTimeMs, item->Size) &&
              std::max(stored->Recorded.width(), stored->Recorded.height()) > 0) {
            q.Stored = stored->Jpeg;
            q.StoredRecorded = stored->Recorded;
          }
          q.Encode = true;
        }
        wanted.push_back(std::move(q));
      } else if (item->FullWanted) {
        wanted.push_back(Request(*item, true));
      } else if (!item->BetterRequested && item->Thumb.width() < want && item->Thumb.height() < want &&
                 item->Recorded.width() > item->Thumb.width() && item->Recorded.height() > item->Thumb.height()) {
        item->BetterRequested = true;
        wanted.push_back(Request(*item, true));
      }
    };
    for (int r = first; r <= last; ++r) consider(r);
    for (int r = last + 1; r <= ahead; ++r) consider(r);
    for (int r = first - 1; r >= behind; --r) consider(r);
  }
  for (const TThumbRequest &q : wanted)
    if (TMyExplorerItem *item = FModel->Item(FModel->RowOf(q.Id))) item->ThumbExtracting = true;
  FRequests->SetThumbRequests(std::move(wanted));
}

void TZELExplorerListview::OnThumbnail(const TThumbResult &r) {
  if (r.Generation != FGeneration) return;
  const int row = FModel->RowOf(r.Id);
  TMyExplorerItem *item = FModel->Item(row);
  if (!item) return;  // the item has left the list
  item->ThumbExtracting = false;
  if (r.MTimeMs != item->MTimeMs) {
    ScheduleThumbRequests();  // the file changed meanwhile: ask again
    return;
  }
  item->ThumbSource = r.Source;
  if (r.Queued) {
    // The desktop's thumbnailer has the file: its answer asks again.
    const QByteArray uri = ThumbnailUriOfFile(item->Path);
    item->DesktopPending = true;
    item->DesktopReady = false;
    FDesktopWaiting.insert(uri, TDesktopWait{item->Id, QDateTime::currentMSecsSinceEpoch() + FDesktopTimeoutMs});
    if (!FDesktopTimer.isActive()) FDesktopTimer.start();
    const auto answered = FDesktopAnswers.constFind(uri);
    if (answered != FDesktopAnswers.constEnd()) OnDesktopAnswer(uri, *answered);
    return;
  }
  item->DesktopReady = false;
  if (r.AskAgain) {
    // The cache had nothing: the next request asks the thumbnailer.
    ScheduleThumbRequests();
    return;
  }
  item->FullWanted = false;
  if (r.Image.isNull()) {
    // Not asked again until the file changes; a failed better request keeps
    // the thumbnail shown.
    if (item->Thumb.isNull()) item->ThumbFailedMTime = r.MTimeMs;
  } else {
    if (item->Thumb.isNull()) FThumbOrder.push_back(item->Id);
    if (FStoreThumbnails && !r.Encoded.isEmpty() && !r.Better) {
      FStore.insert(item->Path, TStoredThumb{item->MTimeMs, item->Size, r.Recorded, r.Encoded});
      FStoreDirty = true;
    }
    item->Thumb = r.Image;
    item->Recorded = r.Recorded;
    item->LoadedThumbSource = r.Source;
    if (r.Source == tsFastExtract) {
      // In view, the full source is asked next; out of view the cache's
      // thumbnail stays until a better one is wanted there.
      const auto [first, last] = VisibleRows();
      if (row >= first && row <= last) {
        item->FullWanted = item->BetterRequested = true;
        ScheduleThumbRequests();
      }
    }
  }
  FModel->ItemChanged(row);
  emit ThumbnailArrived(row);
  if (int(FThumbOrder.size()) > FThumbBudget) {
    const auto [first, last] = VisibleRows();
    EvictThumbs(first, last);
  }
}

void TZELExplorerListview::OnDesktopAnswer(const QByteArray &uri, bool ready) {
  const auto waiting = FDesktopWaiting.find(uri);
  if (waiting == FDesktopWaiting.end()) {
    // Perhaps an answer that overtook its item's queued result.
    if (FDesktopAnswers.size() >= 1024) FDesktopAnswers.clear();
    FDesktopAnswers.insert(uri, ready);
    return;
  }
  const quint64 id = waiting->Id;
  FDesktopWaiting.erase(waiting);
  FDesktopAnswers.remove(uri);
  if (FDesktopWaiting.isEmpty()) FDesktopTimer.stop();
  TMyExplorerItem *item = FModel->Item(FModel->RowOf(id));
  if (!item || !item->DesktopPending) return;
  item->DesktopPending = false;
  // Ready: the next request reads the cache the thumbnailer wrote. Failed
  // (or given up on): the loaders serve it from now on.
  if (ready)
    item->DesktopReady = true;
  else
    item->ThumbSource = tsCannotExtract;
  ScheduleThumbRequests();
}

void TZELExplorerListview::DesktopTimeouts() {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  QList<QByteArray> late;
  for (auto it = FDesktopWaiting.cbegin(); it != FDesktopWaiting.cend(); ++it)
    if (it->Deadline <= now) late << it.key();
  for (const QByteArray &uri : late) OnDesktopAnswer(uri, false);
}

void TZELExplorerListview::EvictThumbs(int first, int last) {
  const int page = std::max(1, last - first + 1);
  const int keepFrom = first - page, keepTo = last + 2 * page;
  size_t guard = FThumbOrder.size();
  while (int(FThumbOrder.size()) > FThumbBudget && guard-- > 0) {
    const quint64 id = FThumbOrder.front();
    FThumbOrder.pop_front();
    const int row = FModel->RowOf(id);
    TMyExplorerItem *item = FModel->Item(row);
    if (!item || item->Thumb.isNull()) continue;
    if (row >= keepFrom && row <= keepTo) {
      FThumbOrder.push_back(id);  // near the view: keep, look at the next
      continue;
    }
    item->Thumb = QImage();
    item->BetterRequested = item->FullWanted = false;
  }
}

// --- events -----------------------------------------------------------------

void TZELExplorerListview::resizeEvent(QResizeEvent *event) {
  QListView::resizeEvent(event);
  ScheduleThumbRequests();
}

void TZELExplorerListview::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  ScheduleThumbRequests();
}

void TZELExplorerListview::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (const TMyExplorerItem *item = FirstSelected()) emit ItemOpened(item->Path, item->IsFolder);
    return;
  }
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    emit DeleteRequested();
    return;
  }
  QListView::keyPressEvent(event);
}

void TZELExplorerListview::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::RightButton && !indexAt(event->position().toPoint()).isValid()) {
    // On the background the right button draws a selection rectangle too;
    // the popup waits for the release, when the mouse has not moved.
    FRightPressed = true;
    FRightBandMoved = false;
    FRightPressPos = event->position().toPoint();
    FRightBandOrigin = FRightPressPos + QPoint(horizontalOffset(), verticalOffset());
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) clearSelection();
    FRightBandBase = selectionModel()->selection();
    event->accept();
    return;
  }
  // A right press on an item selects it (the popup acts on it), as a left press does.
  QListView::mousePressEvent(event);
}

void TZELExplorerListview::mouseMoveEvent(QMouseEvent *event) {
  if (!FRightPressed) {
    QListView::mouseMoveEvent(event);
    return;
  }
  const QPoint pos = event->position().toPoint();
  if (!FRightBandMoved && (pos - FRightPressPos).manhattanLength() < QApplication::startDragDistance())
    return;
  FRightBandMoved = true;
  if (!FRightBand) FRightBand = new QRubberBand(QRubberBand::Rectangle, viewport());
  const QPoint offset(horizontalOffset(), verticalOffset());
  const QRect band = QRect(FRightBandOrigin - offset, pos).normalized();
  FRightBand->setGeometry(band.intersected(viewport()->rect()));
  FRightBand->show();
  // With Ctrl or Shift the band adds to what was selected at the press.
  QItemSelection selection = FRightBandBase;
  selection.merge(RowsInRect(band.translated(offset)), QItemSelectionModel::Select);
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  event->accept();
}

void TZELExplorerListview::mouseReleaseEvent(QMouseEvent *event) {
  if (!FRightPressed || event->button() != Qt::RightButton) {
    QListView::mouseReleaseEvent(event);
    return;
  }
  FRightPressed = false;
  if (FRightBand) FRightBand->hide();
  // A click without a drag is a click: the popup comes now.
  if (!FRightBandMoved && contextMenuPolicy() == Qt::CustomContextMenu)
    emit customContextMenuRequested(event->position().toPoint());
  FMenuDeferred = false;
  event->accept();
}

bool TZELExplorerListview::viewportEvent(QEvent *event) {
  // The system asks for the popup at the press; on the background it waits for the release.
  if (event->type() == QEvent::ContextMenu && FRightPressed &&
      static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Mouse) {
    FMenuDeferred = true;
    event->accept();
    return true;
  }
  return QListView::viewportEvent(event);
}

void TZELExplorerListview::SetShowInactive(bool value) {
  FShowInactive = value;
  viewport()->update();
}

void TZELExplorerListview::changeEvent(QEvent *event) {
  QListView::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) viewport()->update();
}

void TZELExplorerListview::EditCurrentName() {
  const QModelIndex current = currentIndex();
  if (current.isValid()) edit(current);
}

bool TZELExplorerListview::RenameItem(int row, const QString &newName) {
  TMyExplorerItem *item = FModel->Item(row);
  if (!item || newName == item->Name) return false;
  const QString problem = RenameNameProblem(newName);
  if (!problem.isEmpty()) {
    emit RenameFailed(problem);
    return false;
  }
  const QString oldPath = item->Path;
  const QString folder = QFileInfo(oldPath).path();
  const QString newPath = folder == QLatin1String("/") ? folder + newName : folder + u'/' + newName;
  TRenameStatus status;
  if (!RenameNoReplace(oldPath, newPath, &status)) {
    QString text;
    switch (status.Error) {
      case ERenameError::Exists:
        text = SafeFormat(
            localise_in_code(QStringLiteral("\"%s\" already exists. Nothing was renamed or replaced.")),
            {newName});
        break;
      case ERenameError::NotFound:
        text = SafeFormat(localise_in_code(QStringLiteral("\"%s\" is no longer there.")), {item->Name});
        break;
      case ERenameError::AccessDenied:
        text = SafeFormat(localise_in_code(QStringLiteral("You may not rename \"%s\" here.")), {item->Name});
        break;
      case ERenameError::NameTooLong:
        text = SafeFormat(localise_in_code(QStringLiteral("The name \"%s\" is too long.")), {newName});
        break;
      case ERenameError::NotSupported:
        text = localise_in_code(QStringLiteral(
            "This file system cannot rename without the risk of replacing a file. Nothing was renamed."));
        break;
      default:
        text = SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not be renamed: %s")),
                          {item->Name, status.Message});
        break;
    }
    GlobalAddLog(LK_WARNING,
                 QStringLiteral("Rename of %1 to %2 failed: %3").arg(oldPath, newName, status.Message));
    emit RenameFailed(text);
    return false;
  }
  // The item keeps what it knows; the caches follow the new name.
  item->Path = newPath;
  item->Name = newName;
  if (!item->IsFolder) item->Type = QFileInfo(newName).suffix().toLower();
  FMetaDataManager.RemoveItem(oldPath);
  if (item->MetaData && item->MetaDataState == msLoaded && FMetaDataManager.AutoSave)
    FMetaDataManager.SaveItem(newPath, *item->MetaData);
  const auto stored = FStore.constFind(oldPath);
  if (stored != FStore.constEnd()) {
    FStore.insert(newPath, *stored);
    FStore.remove(oldPath);
    FStoreDirty = true;
  }
  if (FCustomRank.contains(oldPath)) FCustomRank.insert(newPath, FCustomRank.take(oldPath));
  FModel->ItemChanged(row);
  emit ItemRenamed(oldPath, newPath);
  // The new name may belong elsewhere in the order; the editor closes first.
  FRowsSorted = false;
  QTimer::singleShot(0, this, [this] { ResortAll(); });
  return true;
}

void TZELExplorerListview::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
  QListView::selectionChanged(selected, deselected);
  for (const QModelIndex &i : deselected.indexes())
    if (const TMyExplorerItem *item = FModel->ItemOf(i)) FSelectionOrder.removeAll(item->Id);
  for (const QModelIndex &i : selected.indexes())
    if (const TMyExplorerItem *item = FModel->ItemOf(i)) FSelectionOrder.append(item->Id);
  const TMyExplorerItem *item = FirstSelected();
  emit SelectionChangedItem(item ? item->Path : QString(), item && item->IsFolder);
}

QStringList TZELExplorerListview::SelectedFilesDelete() {
  QStringList failed;
  const QStringList paths = SelectedPaths();
  if (paths.isEmpty()) return failed;
  QHash<QString, quint64> ids;
  for (const QModelIndex &i : selectionModel()->selectedIndexes())
    if (const TMyExplorerItem *item = FModel->ItemOf(i)) ids.insert(item->Path, item->Id);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (const QString &path : paths) {
    // Only ever to the trash: a file that cannot go there stays.
    QString why;
    if (!MoveToTrash(path, &why)) {
      GlobalAddLog(LK_WARNING, QStringLiteral("Not moved to the trash: ") + why);
      failed << path;
      continue;
    }
    const int row = FModel->RowOf(ids.value(path));
    if (TMyExplorerItem *item = FModel->Item(row)) {
      if (!item->IsFolder && item->MetaDataState == msLoaded) --FMetaLoaded;
      FMetaDataManager.RemoveItem(path);
      FModel->Remove(row);
    }
  }
  FFileCount = FileCount();
  QApplication::restoreOverrideCursor();
  emit MetaProgress(FMetaLoaded, FFileCount);
  ScheduleThumbRequests();
  return failed;
}

// --- manual order -----------------------------------------------------------

void TZELExplorerListview::MoveItems(const QList<quint64> &ids, int target) {
  const int n = FModel->rowCount();
  if (ids.isEmpty() || n == 0) return;
  // The custom order starts from the rows as they stand.
  for (int r = 0; r < n; ++r) FModel->Item(r)->AddIndex = r;
  FCustomRank.clear();
  ++FSortVersion;
  if (FSort.SortType() != stCustom) FSort.SetSortType(stCustom);
  const int firstRow = FModel->RowOf(ids.first());
  if (firstRow < 0) return;
  const int d = target - firstRow;  // one distance for the whole selection
  for (const quint64 id : ids) {
    const int row = FModel->RowOf(id);
    if (row < 0) continue;
    // Each move stays inside the list, whatever the first item's distance.
    FModel->Move(row, std::clamp(row + d, 0, n - 1));
  }
  for (int r = 0; r < n; ++r) FModel->Item(r)->AddIndex = r;
  FAddCounter = n;
  emit ManualOrderChanged();
  ScheduleThumbRequests();
}

int TZELExplorerListview::DropTarget(const QPoint &pos) const {
  const QModelIndex at = indexAt(pos);
  if (!at.isValid()) return -1;
  const QRect r = visualRect(at);
  return pos.x() < r.center().x() ? at.row() : at.row() + 1;
}

QStringList TZELExplorerListview::DroppedFiles(const QMimeData *data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl &url : data->urls())
    if (url.isLocalFile()) files << QDir::cleanPath(url.toLocalFile());
  return files;
}

bool TZELExplorerListview::DropsWanted() const {
  static const QMetaMethod dropped = QMetaMethod::fromSignal(&TZELExplorerListview::FilesDropped);
  return isSignalConnected(dropped);
}

QString TZELExplorerListview::DropFolder(const QPoint &pos, const QStringList &dragged) const {
  const QModelIndex at = indexAt(pos);
  QString folder;
  if (const TMyExplorerItem *item = FModel->ItemOf(at)) {
    if (!item->IsFolder) return QString();
    // The middle of a folder's cell takes the files; its edges are places in the order.
    const QRect r = visualRect(at);
    if (std::abs(pos.x() - r.center().x()) > r.width() / 4) return QString();
    folder = item->Path;
  } else if (FBackgroundDrop) {
    folder = FRoot;
  }
  // Nothing goes into itself, nor into the folder it is in already.
  for (const QString &d : dragged)
    if (d == folder || folder.startsWith(d + u'/') || QFileInfo(d).path() == folder) return QString();
  return folder;
}

void TZELExplorerListview::dragEnterEvent(QDragEnterEvent *event) {
  // The list's own items are reordered or moved into a folder item; files
  // from elsewhere go to a folder when someone takes them.
  if (event->source() == this || (DropsWanted() && !DroppedFiles(event->mimeData()).isEmpty()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TZELExplorerListview::dragMoveEvent(QDragMoveEvent *event) {
  const QPoint pos = event->position().toPoint();
  const QStringList files = DroppedFiles(event->mimeData());
  if (DropsWanted() && !files.isEmpty() && !DropFolder(pos, files).isEmpty()) {
    event->acceptProposedAction();
    return;
  }
  if (event->source() != this || DropTarget(pos) < 0) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void TZELExplorerListview::dropEvent(QDropEvent *event) {
  const QPoint pos = event->position().toPoint();
  const QStringList files = DroppedFiles(event->mimeData());
  const QString folder = DropsWanted() && !files.isEmpty() ? DropFolder(pos, files) : QString();
  if (!folder.isEmpty()) {
    // The copy or move itself belongs to the file operations.
    const Qt::DropAction action = event->proposedAction() == Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction;
    emit FilesDropped(files, folder, action);
    event->setDropAction(Qt::CopyAction);  // nothing for a source of ours to remove
    event->accept();
    return;
  }
  const int target = DropTarget(pos);
  if (event->source() != this || target < 0) {
    event->ignore();
    return;
  }
  QList<quint64> ids = FSelectionOrder;
  if (ids.isEmpty()) return;
  // Dropped after the first item: the place counts without it.
  const int firstRow = FModel->RowOf(ids.first());
  MoveItems(ids, target > firstRow ? target - 1 : target);
  event->setDropAction(Qt::CopyAction);  // nothing for the source to remove
  event->accept();
}
