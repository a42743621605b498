#include "C_ZELExplorerListview.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDirIterator>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>

#include "CustomLog.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "PictureSidecars.h"
#include "SafeRename.h"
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

int NameCompare(const TMyExplorerItem &a, const TMyExplorerItem &b) {
  int c = LogicalCompareText(a.Name, b.Name);
  if (c == 0) c = QString::compare(a.Name, b.Name, Qt::CaseSensitive);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

template <typename T>
int Cmp(const T &a, const T &b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Where the custom order says nothing, the folder's listing decides: names
// without regard to case, as the listing the order files were made against
// gave them; never the file system's own order, which changes with it.
int ListingCompare(const TMyExplorerItem &a, const TMyExplorerItem &b) {
  return ListingOrderLess(a.Name, b.Name) ? -1 : ListingOrderLess(b.Name, a.Name) ? 1 : 0;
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
  if (type == stCustom) {
    const int ra = customRank && !a.IsFolder ? customRank(a) : -1, rb = customRank && !b.IsFolder ? customRank(b) : -1;
    if (ra >= 0 && rb >= 0) r = Cmp(ra, rb);
    else if (ra >= 0 || rb >= 0) return ra >= 0 ? -1 : 1;
    else r = ListingCompare(a, b);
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
      // Names are text, never markup (a tool tip guesses).
      if (item->UnreadableName) return LiteralText(UnreadableNamesText({FileNameForDisplay(item->Path)}));
      return LiteralText(item->Path);
    default:
      return QVariant();
  }
}

Qt::ItemFlags TExplorerModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  // A name that is not valid UTF-8 cannot go out as itself: it is not dragged.
  if (!ItemOf(index)->UnreadableName) f |= Qt::ItemIsDragEnabled;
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
  // Once: the view asks again whenever the item changes (its thumbnail or
  // metadata arriving), which would put the old name back over what the
  // user types.
  static const char kShown[] = "zelNameShown";
  if (edit->property(kShown).toBool()) return;
  edit->setProperty(kShown, true);
  edit->setText(item->Name);
  // The name without its extension, as file managers do; a folder's whole
  // name. After the view's own select-all, which follows this call.
  const int dot = item->IsFolder ? -1 : int(item->Name.lastIndexOf(u'.'));
  const int length = dot > 0 ? dot : int(item->Name.size());
  QTimer::singleShot(0, edit, [edit, length] { edit->setSelection(0, length); });
}

void TExplorerDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                     const QModelIndex &index) const {
  const auto *edit = qobject_cast<QLineEdit *>(editor);
  const TMyExplorerItem *item = FOwner->Model()->ItemOf(index);
  if (edit && item && !item->IsFolder && edit->text() != item->Name &&
      ExtensionChange(item->Name, edit->text()) != TExtensionChange::Kept) {
    FOwner->AskAboutExtension(item->Id, edit->text());
    return;
  }
  QStyledItemDelegate::setModelData(editor, model, index);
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
    return SafeFormat(localise_in_code(QStringLiteral("\"%s\" cannot be used as a name.")),
                      {IsolatedText(name)});
  return QString();
}

QString NameExtension(const QString &name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.mid(dot + 1) : QString();
}

TExtensionChange ExtensionChange(const QString &oldName, const QString &newName) {
  const QString before = NameExtension(oldName), after = NameExtension(newName);
  if (before.isEmpty() || before.compare(after, Qt::CaseInsensitive) == 0) return TExtensionChange::Kept;
  return after.isEmpty() ? TExtensionChange::Dropped : TExtensionChange::Changed;
}

QString NameKeepingExtension(const QString &oldName, const QString &newName) {
  const QString extension = NameExtension(oldName);
  if (extension.isEmpty()) return newName;
  return newName.endsWith(QLatin1Char('.')) ? newName + extension : newName + QLatin1Char('.') + extension;
}

QString UnreadableNamesText(const QStringList &names) {
  return localise_in_code(QStringLiteral("These file names are not valid UTF-8: rename the files to work on them:")) +
         u'\n' + names.join(u'\n');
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
  const bool editing = FOwner->state() == TZELExplorerListview::EditingState && FOwner->currentIndex() == index;
  const int size = FOwner->CellSize();
  const QRect thumbArea = ThumbAreaOf(cell, size);
  if (item->UnreadableName) {
    // A name nothing can be read by (a folder's too): a warning in place of
    // the picture.
    static const QIcon warning = QIcon::fromTheme(
        QStringLiteral("dialog-warning"), QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const int s = size / 2;
    warning.paint(p, QRect(thumbArea.center() - QPoint(s / 2, s / 2), QSize(s, s)));
  } else if (item->IsFolder) {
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
    // The name as it is, or cut in the middle with the ellipsis kept there
    // whatever the name's direction marks do.
    p->drawText(text, Qt::AlignHCenter | Qt::AlignTop,
                ElidedNameText(option.fontMetrics, item->Name, text.width()));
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

TZELExplorerListview::TZELExplorerListview(QWidget *parent)
    : QListView(parent),
      FModel(new TExplorerModel(this)),
      FSort(this),
      FRequests(std::make_unique<TListRequestThread>()),
      FSweeper(std::make_unique<TFolderSweeper>(
          [this](const QString &folder) {
            QMetaObject::invokeMethod(
                this,
                [this, folder] {
                  if (folder == FRoot) Rebuild();
                },
                Qt::QueuedConnection);
          },
          [this](const QString &folder, const QStringList &hidden) {
            QMetaObject::invokeMethod(
                this, [this, folder, hidden] { emit FilesLeftHidden(folder, hidden); }, Qt::QueuedConnection);
          })),
      FDesktop(new TDesktopThumbnailer(this)) {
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
  // The static movement above took drops from the viewport, where Qt
  // delivers them; the items keep their places, our drop handlers order them.
  viewport()->setAcceptDrops(true);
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
  EndWork();
}

void TZELExplorerListview::EndWork() {
  StopEnumeration();  // no listing asks for sweeps any more
  FSweeper.reset();   // the sweep at work ends; its news comes to nothing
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

QStringList TZELExplorerListview::SelectedUnreadableNames() const {
  QStringList names;
  for (const QModelIndex &i : selectionModel()->selectedIndexes())
    if (const TMyExplorerItem *item = FModel->ItemOf(i); item && item->UnreadableName) names << item->Name;
  return names;
}

TMyExplorerItem *TZELExplorerListview::FirstSelected() const {
  const QModelIndex current = currentIndex();
  if (current.isValid() && selectionModel()->isSelected(current)) return FModel->ItemOf(current);
  const QModelIndexList rows = selectionModel()->selectedIndexes();
  return rows.isEmpty() ? nullptr : FModel->ItemOf(rows.first());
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
    // The name editor passes on the Enter that ends it: that one renames,
    // it does not open.
    if (state() == EditingState && !hasFocus()) return;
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

void TZELExplorerListview::AskAboutExtension(quint64 id, const QString &newName) {
  // A box over the open editor would take its focus and end the edit a
  // second time: the question waits for the editor to close.
  QTimer::singleShot(0, this, [this, id, newName] {
    const TMyExplorerItem *item = FModel->Item(FModel->RowOf(id));
    if (!item) return;
    const QString oldName = item->Name;
    // Names are the user's text: plain, and kept apart from the sentence.
    const auto isolated = [](const QString &text) { return QChar(0x2068) + text + QChar(0x2069); };
    const QString before = QLatin1Char('.') + NameExtension(oldName),
                  after = QLatin1Char('.') + NameExtension(newName);
    const bool dropped = ExtensionChange(oldName, newName) == TExtensionChange::Dropped;
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Tenvaro Lumivue"),
        dropped ? SafeFormat(localise_in_code(QStringLiteral("Remove the extension \"%s\" from \"%s\"?")),
                             {isolated(before), isolated(oldName)})
                : SafeFormat(localise_in_code(
                                 QStringLiteral("Change the extension of \"%s\" from \"%s\" to \"%s\"?")),
                             {isolated(oldName), isolated(before), isolated(after)}),
        QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(localise_in_code(
        dropped ? QStringLiteral(
                      "Without its extension the file is no longer taken for a picture: it leaves this "
                      "list, and programs may not open it.")
                : QStringLiteral("Programs take the extension for the kind of picture the file holds: with "
                                 "another one they may not open it.")));
    QPushButton *keep =
        box.addButton(SafeFormat(localise_in_code(QStringLiteral("Keep \"%s\"")), {isolated(before)}),
                      QMessageBox::AcceptRole);
    QPushButton *use = box.addButton(
        dropped ? SafeFormat(localise_in_code(QStringLiteral("Remove \"%s\"")), {isolated(before)})
                : SafeFormat(localise_in_code(QStringLiteral("Use \"%s\"")), {isolated(after)}),
        QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(keep);
    box.setEscapeButton(cancel);
    box.exec();
    // The list may have changed while the box was open.
    const int row = FModel->RowOf(id);
    if (!FModel->Item(row) || FModel->Item(row)->Name != oldName) return;
    if (box.clickedButton() == keep)
      RenameItem(row, NameKeepingExtension(oldName, newName));
    else if (box.clickedButton() == use)
      RenameItem(row, newName);
  });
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
            {IsolatedText(newName)});
        break;
      case ERenameError::NotFound:
        text = SafeFormat(localise_in_code(QStringLiteral("\"%s\" is no longer there.")),
                          {IsolatedText(item->Name)});
        break;
      case ERenameError::AccessDenied:
        text = SafeFormat(localise_in_code(QStringLiteral("You may not rename \"%s\" here.")),
                          {IsolatedText(item->Name)});
        break;
      case ERenameError::NameTooLong:
        text = SafeFormat(localise_in_code(QStringLiteral("The name \"%s\" is too long.")),
                          {IsolatedText(newName)});
        break;
      case ERenameError::NotSupported:
        text = localise_in_code(QStringLiteral(
            "This file system cannot rename without the risk of replacing a file. Nothing was renamed."));
        break;
      default:
        text = SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not be renamed: %s")),
                          {IsolatedText(item->Name), status.Message});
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
  if (item->UnreadableName) {
    // Readable at last: its picture and metadata are read now.
    item->UnreadableName = false;
    ReloadMetadata(*item);
    ScheduleThumbRequests();
  }
  if (!item->IsFolder) item->Type = QFileInfo(newName).suffix().toLower();
  FMetaDataManager.RenameItem(oldPath, newPath);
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

QStringList TZELExplorerListview::SelectedFilesDelete(QStringList *reasons) {
  QStringList failed;
  const QStringList paths = SelectedPaths();
  if (paths.isEmpty()) return failed;
  QHash<QString, quint64> ids;
  for (const QModelIndex &i : selectionModel()->selectedIndexes())
    if (const TMyExplorerItem *item = FModel->ItemOf(i)) ids.insert(item->Path, item->Id);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TSidecarReaders sidecars;
  const TTrashWait wait;
  for (const QString &path : paths) {
    // Only ever to the trash: a file that cannot go there stays.
    QString why;
    if (!MoveToTrashWithSidecar(path, sidecars, &why, wait.LeftMs())) {
      GlobalAddLog(LK_WARNING, QStringLiteral("Not moved to the trash: ") + why);
      failed << path;
      if (reasons) *reasons << why;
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

void TZELExplorerListview::RankRowsAsTheyStand() {
  FCustomRank.clear();
  for (int r = 0; r < FModel->rowCount(); ++r) {
    TMyExplorerItem *item = FModel->Item(r);
    item->AddIndex = r;
    if (!item->IsFolder) FCustomRank.insert(item->Path, r);
  }
  FAddCounter = FModel->rowCount();
  ++FSortVersion;
}

bool TZELExplorerListview::MoveItems(const QList<quint64> &ids, int target) {
  const int n = FModel->rowCount();
  // Items that are not (or no longer) in the list move nothing, and the
  // order stays as it is: a drop changes the rows and the sort together or
  // not at all.
  if (ids.isEmpty() || n == 0 || FModel->RowOf(ids.first()) < 0) return false;
  // The custom order starts from the rows as they stand.
  RankRowsAsTheyStand();
  if (FSort.SortType() != stCustom) FSort.SetSortType(stCustom);
  const int firstRow = FModel->RowOf(ids.first());
  const int d = target - firstRow;  // one distance for the whole selection
  for (const quint64 id : ids) {
    const int row = FModel->RowOf(id);
    if (row < 0) continue;
    // Each move stays inside the list, whatever the first item's distance.
    FModel->Move(row, std::clamp(row + d, 0, n - 1));
  }
  // The new order is the custom order from now on; files that come later
  // follow it in the listing's order.
  RankRowsAsTheyStand();
  emit ManualOrderChanged();
  ScheduleThumbRequests();
  return true;
}

QList<quint64> TZELExplorerListview::SelectionInOrder() const {
  // The order kept is the one of the clicks; the selection model is the
  // truth about what is selected now (a folder change or a removal may have
  // taken items away without telling the order).
  QList<quint64> ids;
  QSet<quint64> selected;
  QModelIndexList rows = selectionModel()->selectedIndexes();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
  for (const QModelIndex &i : rows)
    if (const TMyExplorerItem *item = FModel->ItemOf(i)) selected.insert(item->Id);
  for (const quint64 id : FSelectionOrder)
    if (selected.remove(id)) ids << id;
  for (const QModelIndex &i : rows)
    if (const TMyExplorerItem *item = FModel->ItemOf(i); item && selected.contains(item->Id)) ids << item->Id;
  return ids;
}

TZELExplorerListview::TInsertMark TZELExplorerListview::MarkAt(const QPoint &pos) const {
  const QModelIndex at = indexAt(pos);
  // An item that is itself dragged takes no place beside it.
  if (!at.isValid() || selectionModel()->isSelected(at)) return {};
  return {at.row(), pos.x() >= visualRect(at).center().x()};
}

int TZELExplorerListview::DropTarget(const QPoint &pos) const {
  const TInsertMark mark = MarkAt(pos);
  return mark.Row < 0 ? -1 : mark.Row + (mark.After ? 1 : 0);
}

QRect TZELExplorerListview::InsertMarkRect() const {
  const QModelIndex at = FModel->index(FInsertMark.Row);
  if (FInsertMark.Row < 0 || !at.isValid()) return {};
  const QRect cell = visualRect(at);
  // A bar on the cell's edge (the cells touch: after one is before the
  // next), with short caps at both ends; kept inside the view.
  const int x =
      std::clamp(FInsertMark.After ? cell.right() + 1 : cell.left(), 4, std::max(4, viewport()->width() - 5));
  return QRect(x - 4, cell.top() + 2, 9, std::max(8, cell.height() - 4));
}

void TZELExplorerListview::SetDropMarks(TInsertMark mark, int folderRow) {
  if (mark == FInsertMark && folderRow == FDropHighlight) return;
  FInsertMark = mark;
  FDropHighlight = folderRow;
  viewport()->update();
}

QStringList TZELExplorerListview::DroppedFiles(const QMimeData *data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl &url : data->urls())
    if (url.isLocalFile()) files << QDir::cleanPath(FileNameOfUrl(url));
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
  // from elsewhere go to a folder when someone takes them. The move that
  // follows at once says whether this place takes them (a drag refused
  // here would get no moves at all).
  if (event->source() == this || (DropsWanted() && !DroppedFiles(event->mimeData()).isEmpty()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TZELExplorerListview::dragMoveEvent(QDragMoveEvent *event) {
  const QPoint pos = event->position().toPoint();
  const QStringList files = DroppedFiles(event->mimeData());
  if (DropsWanted() && !files.isEmpty() && !DropFolder(pos, files).isEmpty()) {
    // The folder item under the pointer lights up (none over the background).
    const QModelIndex at = indexAt(pos);
    SetDropMarks({}, at.isValid() ? at.row() : -1);
    event->acceptProposedAction();
    return;
  }
  const TInsertMark mark = event->source() == this ? MarkAt(pos) : TInsertMark();
  SetDropMarks(mark, -1);
  if (mark.Row < 0) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void TZELExplorerListview::dragLeaveEvent(QDragLeaveEvent *event) {
  SetDropMarks({}, -1);
  QListView::dragLeaveEvent(event);
}

void TZELExplorerListview::dropEvent(QDropEvent *event) {
  SetDropMarks({}, -1);
  const QPoint pos = event->position().toPoint();
  const QStringList files = DroppedFiles(event->mimeData());
  const QString folder = DropsWanted() && !files.isEmpty() ? DropFolder(pos, files) : QString();
  if (!folder.isEmpty()) {
    // The copy or move itself belongs to the file operations.
    const Qt::DropAction action = event->proposedAction() == Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction;
    emit FilesDropped(files, folder, action);
    event->setDropAction(action);
    event->accept();
    return;
  }
  const int target = DropTarget(pos);
  if (event->source() != this || target < 0) {
    event->ignore();
    return;
  }
  const QList<quint64> ids = SelectionInOrder();
  // Dropped after the first item: the place counts without it.
  const int firstRow = ids.isEmpty() ? -1 : FModel->RowOf(ids.first());
  if (firstRow < 0 || !MoveItems(ids, target > firstRow ? target - 1 : target)) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

QPixmap TZELExplorerListview::DragPixmap(const QModelIndex &shown, int count) const {
  const QSize cell = visualRect(shown).size();
  if (cell.isEmpty()) return {};
  const qreal ratio = devicePixelRatioF();
  QPixmap full(cell * ratio);
  full.setDevicePixelRatio(ratio);
  full.fill(Qt::transparent);
  {
    QPainter p(&full);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(QPoint(0, 0), cell);
    option.state |= QStyle::State_Selected;
    itemDelegateForIndex(shown)->paint(&p, option, shown);
  }
  // Smaller than the cells and see-through, beside the pointer: the places
  // it passes over stay in sight.
  const QSize size = cell * 3 / 5;
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(0.7);
  p.drawPixmap(QRect(QPoint(0, 0), size), full);
  if (count > 1) {
    // How many go, in a badge at the top right.
    p.setOpacity(1.0);
    const QString text = QString::number(count);
    const int w = std::max(20, fontMetrics().horizontalAdvance(text) + 10);
    const QRect badge(size.width() - w - 2, 2, w, 20);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Highlight));
    p.drawRoundedRect(badge, 10, 10);
    p.setPen(palette().color(QPalette::HighlightedText));
    p.drawText(badge, Qt::AlignCenter, text);
  }
  return pixmap;
}

void TZELExplorerListview::startDrag(Qt::DropActions supportedActions) {
  QModelIndexList rows;
  for (const QModelIndex &i : selectionModel()->selectedIndexes())
    if (FModel->flags(i) & Qt::ItemIsDragEnabled) rows << i;
  if (rows.isEmpty()) return;
  QMimeData *data = FModel->mimeData(rows);
  if (!data) return;
  const QModelIndex shown = rows.contains(currentIndex()) ? currentIndex() : rows.first();
  auto *drag = new QDrag(this);  // Qt frees it once the drag is over
  drag->setMimeData(data);
  drag->setPixmap(DragPixmap(shown, int(rows.size())));
  drag->setHotSpot(QPoint(-12, -12));  // the picture below and right of the pointer
  // The drop does the work (a new order or a move into a folder here, a
  // copy or a move by another program); the list follows the folder, so
  // nothing is taken out of it on this side.
  drag->exec(supportedActions, defaultDropAction());
  SetDropMarks({}, -1);
}

void TZELExplorerListview::paintEvent(QPaintEvent *event) {
  QListView::paintEvent(event);
  if (FInsertMark.Row < 0 && FDropHighlight < 0) return;
  QPainter p(viewport());
  // The selection colour of the active window, which a drop target is.
  const QColor mark = palette().color(QPalette::Active, QPalette::Highlight);
  if (const QModelIndex folder = FModel->index(FDropHighlight); FDropHighlight >= 0 && folder.isValid()) {
    // The folder that takes the files: its cell tinted, in a frame.
    const QRect cell = visualRect(folder).adjusted(2, 2, -2, -2);
    QColor tint = mark;
    tint.setAlpha(60);
    p.fillRect(cell, tint);
    p.fillRect(QRect(cell.left(), cell.top(), cell.width(), 2), mark);
    p.fillRect(QRect(cell.left(), cell.bottom() - 1, cell.width(), 2), mark);
    p.fillRect(QRect(cell.left(), cell.top(), 2, cell.height()), mark);
    p.fillRect(QRect(cell.right() - 1, cell.top(), 2, cell.height()), mark);
  }
  if (const QRect bar = InsertMarkRect(); !bar.isEmpty()) {
    const int x = bar.center().x();
    p.fillRect(QRect(x - 1, bar.top(), 3, bar.height()), mark);
    p.fillRect(QRect(bar.left(), bar.top(), bar.width(), 2), mark);
    p.fillRect(QRect(bar.left(), bar.bottom() - 1, bar.width(), 2), mark);
  }
}
