// The main window's file, rating and picture commands on the offscreen
// platform, through the real command worker.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <QUrl>
#include <QWindow>
#include <functional>
#include <mutex>

#include "C_FavoritesTree.h"
#include "C_ImageButton.h"
#include "C_NetUpdater.h"
#include "C_ZELExplorerListview.h"
#include "CustomLog.h"
#include "F_About.h"
#include "F_Comment.h"
#include "F_FrameToolbar.h"
#include "F_Overwrite.h"
#include "F_Rename.h"
#include "F_Working.h"
#include "FileNameText.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "ModalWindows.h"
#include "ReceivedSignals.h"
#include "StopAt.h"
#include "TestHelpers.h"
#include "ThumbCacheFolder.h"
#include "U_CommandNames.h"
#include "U_FolderTreeModel.h"
#include "U_MetaDataManager.h"
#include "U_OpenWith.h"
#include "U_PrintPictures.h"
#include "U_SystemUtils.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoaderFactory.h"

namespace {

QByteArray Contents(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QSize StoredSize(const QString &path) {
  QImageReader reader(path);
  reader.setAutoTransform(false);
  return reader.size();
}

// The list shows folder with count items, all listed.
bool Listed(TfrmMain &w, const QString &folder, int count) {
  TZELExplorerListview *list = w.ExplorerListview;
  return QTest::qWaitFor(
      [&] {
        return list->RootFolder() == folder && list->Model()->rowCount() == count && !list->Enumerating();
      },
      kExpectedWithinMs);
}

void SelectOnly(TZELExplorerListview *list, const QStringList &paths) {
  list->selectionModel()->clearSelection();
  for (const QString &p : paths)
    list->selectionModel()->select(list->Model()->index(list->Model()->RowOfPath(p)),
                                   QItemSelectionModel::Select);
}

TMyExplorerItem *ItemOf(TfrmMain &w, const QString &path) {
  return w.ExplorerListview->Model()->Item(w.ExplorerListview->Model()->RowOfPath(path));
}

// A window on a fresh folder that holds two small JPEGs (the first made
// with seed, the second with seed + 1): what the selection commands are
// tried on.
struct TTwoJpegWindow {
  struct TJpeg {
    const char *Name;
    int Width = 16, Height = 16;
  };
  TTwoJpegWindow(const TJpeg &first, const TJpeg &second, int seed = 1) {
    EnsureJpegLoader();
    Folder = QDir::cleanPath(Dir.path());
    First = MakeJpeg(Folder + '/' + first.Name, first.Width, first.Height, seed);
    Second = MakeJpeg(Folder + '/' + second.Name, second.Width, second.Height, seed + 1);
  }
  // Starts the window on the folder; true once it lists both files.
  bool Start() {
    W = Started({Folder});
    return Listed(*W, Folder, 2);
  }
  TScopedXdgHome Home;
  QTemporaryDir Dir;
  QString Folder, First, Second;
  std::unique_ptr<TfrmMain> W;
};

}  // namespace

// Rotation from the menu (the selection) and from the toolbar or viewer
// (one item) goes through the worker and turns the picture the same way;
// names that are not JPEG ones are left out of a selection and refused for
// one item; content that is not JPEG is refused by the worker with the
// message on this thread; the list reloads the turned item.
TEST(MainCommands, RotationThroughTheWorker) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  const QString menu = MakeJpeg(folder + "/menu.jpg", 64, 48, 3);
  const QString toolbar = folder + "/toolbar.JPG";
  ASSERT_TRUE(QFile::copy(menu, toolbar));
  const QString png = folder + "/picture.png";
  QImage(64, 48, QImage::Format_RGB32).save(png, "PNG");
  const QString disguised = folder + "/disguised.jpg";  // PNG content under a JPEG name
  QImage(64, 48, QImage::Format_RGB32).save(disguised, "PNG");
  const QByteArray pngBytes = Contents(png), disguisedBytes = Contents(disguised);

  TBoxAnswerer boxes;
  auto w = Started({folder});
  ASSERT_TRUE(Listed(*w, folder, 4));
  TZELExplorerListview *list = w->ExplorerListview;
  TReceivedSignals rotated(w.get(), &TfrmMain::FileRotated);
  TReceivedSignals failed(w.get(), &TfrmMain::CommandFailed);

  // The menu: the PNG of the selection is left out; the Working dialog counts one.
  SelectOnly(list, {menu, png});
  w->Item("mnuRotateCCW")->trigger();
  EXPECT_EQ(w->FrmWorking()->Max(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rotated.count() == 1; }, kExpectedWithinMs));
  EXPECT_EQ(rotated[0][0].toString(), menu);
  EXPECT_EQ(StoredSize(menu), QSize(48, 64));
  EXPECT_EQ(Contents(png), pngBytes);
  // The Working dialog closes with the last finished command.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w->FrmWorking()->isVisible(); }, kExpectedWithinMs));

  // The toolbar's path, one item: the same turn, byte for byte.
  w->RotateImage(ItemOf(*w, toolbar), -90);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rotated.count() == 2; }, kExpectedWithinMs));
  EXPECT_EQ(Contents(toolbar), Contents(menu));

  // One item that is not named as a JPEG: refused here, nothing queued.
  w->RotateImage(ItemOf(*w, png), 90);
  EXPECT_EQ(boxes.Texts, QStringList{"Only JPG rotation are currently allowed"});
  EXPECT_EQ(w->Lumivue->CountCommands(), 0);

  // JPEG by name, not by content: the worker refuses, the box opens here.
  w->RotateImage(ItemOf(*w, disguised), 90);
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Texts.size() == 2; }, kExpectedWithinMs));
  EXPECT_EQ(boxes.Texts[1], "Unable to rotate \"" + IsolatedText(disguised) + "\"");
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(Contents(disguised), disguisedBytes);
  EXPECT_EQ(rotated.count(), 2);

  // The list asked for the turned thumbnails again: they arrive upright.
  for (const QString &turned : {menu, toolbar})
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          list->UpdateThumbRequests();
          const TMyExplorerItem *item = ItemOf(*w, turned);
          return item && !item->Thumb.isNull() && item->Thumb.height() > item->Thumb.width();
        },
        kExpectedWithinMs))
        << turned.toStdString();
}

// Every command that works in the folder shown records it among the recent
// folders, whichever way the user reaches it.
TEST(MainCommands, CommandsInTheFolderShownMakeItRecent) {
  using TRun = std::function<void(TTwoJpegWindow &)>;
  const auto selectFirst = [](TTwoJpegWindow &f) {
    SelectOnly(f.W->ExplorerListview, {f.First});
    f.W->ExplorerListview->setCurrentIndex(
        f.W->ExplorerListview->Model()->index(f.W->ExplorerListview->Model()->RowOfPath(f.First)));
    f.W->UpdateFileCommands(false);
  };
  const struct {
    const char *Command;
    TRun Run;
  } cases[] = {
      {"the hover bar's rotate",
       [](TTwoJpegWindow &f) {
         TZELExplorerListview *list = f.W->ExplorerListview;
         TFrameToolbar *bar = f.W->FFrameToolbar;
         bar->DisplayHint = false;
         QTest::mouseMove(list->viewport(), list->ThumbRect(list->Model()->RowOfPath(f.First)).center());
         ASSERT_TRUE(QTest::qWaitFor([&] { return bar->BarShown() && bar->isImageDisplayed(f.First); },
                                     kExpectedWithinMs));
         QTest::mouseClick(bar->btRotateClockwise1, Qt::LeftButton, {}, QPoint(10, 10));
       }},
      {"Photo > Retouch > Rotate Clockwise",
       [&](TTwoJpegWindow &f) {
         selectFirst(f);
         f.W->Item("mnuRotateCW")->trigger();
       }},
      {"Add a comment",
       [&](TTwoJpegWindow &f) {
         selectFirst(f);
         ASSERT_TRUE(QTest::qWaitFor(
             [&] {
               const TMyExplorerItem *item = ItemOf(*f.W, f.First);
               return item && item->MetaData && item->MetaDataState == msLoaded;
             },
             kExpectedWithinMs));
         ASSERT_TRUE(f.W->Item("tv_Comment")->isEnabled());
         WithModal<TfrmComment>([&] { f.W->Item("tv_Comment")->trigger(); },
                                [](TfrmComment &d) { d.reject(); });
       }},
      {"the list's Rename",
       [&](TTwoJpegWindow &f) {
         selectFirst(f);
         ASSERT_TRUE(f.W->Item("tv_Rename")->isEnabled());
         f.W->Item("tv_Rename")->trigger();
         auto *editor = f.W->ExplorerListview->viewport()->findChild<QLineEdit *>();
         ASSERT_NE(editor, nullptr) << "the name is edited in place";
         QTest::keyClick(editor, Qt::Key_Escape);
       }},
      {"Power Rename...",
       [&](TTwoJpegWindow &f) {
         selectFirst(f);
         WithModal<QDialog>([&] { f.W->Item("tv_PowerRename")->trigger(); }, [](QDialog &d) { d.reject(); });
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Command);
    TTwoJpegWindow f({"a.jpg"}, {"b.jpg"});
    ASSERT_TRUE(f.Start());
    const auto recent = [&] {
      for (const TFavoriteNode &node : f.W->vstFavorites->List().Nodes())
        if (node.Type == ftRecent && QDir::cleanPath(node.Path) == f.Folder) return true;
      return false;
    };
    ASSERT_FALSE(recent());
    c.Run(f);
    EXPECT_TRUE(recent());
  }
}

// Power Rename opened from the list's popup on two pictures, cancelled, then
// on one (the folder, with its path group): every field keeps its height and
// "Case sensitive" shows whole.
TEST(MainCommands, TheBatchRenameDialogFitsItsGroupsOnEachOpening) {
  TTwoJpegWindow f({"a.jpg"}, {"b.jpg"});
  ASSERT_TRUE(f.Start());
  TfrmMain &w = *f.W;
  TZELExplorerListview *list = w.ExplorerListview;
  QWindow *window = w.windowHandle();
  // On the item's caption: the hover bar over its thumbnail has buttons of its own.
  auto at = [&](const QString &path) {
    const QRect cell = list->visualRect(list->Model()->index(list->Model()->RowOfPath(path)));
    return list->viewport()->mapTo(&w, QPoint(cell.center().x(), cell.bottom() - 8));
  };
  // Right click on the item, then "Power Rename..." in the popup.
  auto openFromPopup = [&](const QString &path) {
    QTest::mouseClick(window, Qt::RightButton, {}, at(path));
    QMenu *popup = w.pm_thumbview;
    if (!QTest::qWaitFor([&] { return popup->isVisible(); }, kExpectedWithinMs)) return;
    QAction *item = w.Item("tv_PowerRename");
    QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, popup->actionGeometry(item).center());
  };
  QTest::mouseClick(window, Qt::LeftButton, {}, at(f.First));
  QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, at(f.Second));
  ASSERT_EQ(list->SelectedPaths(), (QStringList{f.First, f.Second}));
  QString title;
  WithModal<TfrmRename>([&] { openFromPopup(f.Second); },
                        [&](TfrmRename &d) {
                          title = d.windowTitle();
                          QTest::keyClick(d.windowHandle(), Qt::Key_Escape);
                        });
  EXPECT_EQ(title, "Rename selected Files");

  // A click on the list's background lets both go, one on the first takes it.
  QTest::mouseClick(window, Qt::LeftButton, {},
                    list->viewport()->mapTo(&w, list->viewport()->rect().bottomRight() - QPoint(4, 4)));
  QTest::mouseClick(window, Qt::LeftButton, {}, at(f.First));
  ASSERT_EQ(list->SelectedPaths(), QStringList{f.First});
  struct TSeen {
    std::string Name;
    int Height = 0, Wanted = 0;
    bool Inside = false;
  };
  std::vector<TSeen> seen;
  WithModal<TfrmRename>(
      [&] { openFromPopup(f.First); },
      [&](TfrmRename &d) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        EXPECT_TRUE(d.gbPath->isVisible());
        for (QWidget *field :
             std::initializer_list<QWidget *>{d.edSearch, d.edReplacement, d.ckCaseSensitive, d.edPath})
          seen.push_back({field->objectName().toStdString(), field->height(), field->sizeHint().height(),
                          field->parentWidget()->contentsRect().contains(field->geometry())});
        QTest::keyClick(d.windowHandle(), Qt::Key_Escape);
      });
  ASSERT_EQ(seen.size(), 4u);
  for (const TSeen &s : seen) {
    EXPECT_GE(s.Height, s.Wanted) << s.Name;
    EXPECT_TRUE(s.Inside) << s.Name;
  }
}

// Files dropped on a folder of the list or of the tree are copied or moved
// there by the worker, never replacing a file unasked.
TEST(MainCommands, DropsBecomeTransfers) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir, outside;
  const QString folder = QDir::cleanPath(dir.path());
  QDir(folder).mkpath("inner");
  const QString inner = folder + "/inner";
  const QString a = MakeJpeg(outside.filePath("a.jpg"), 16, 16, 1);
  const QString b = MakeJpeg(outside.filePath("b.jpg"), 16, 16, 2);
  const QString c = MakeJpeg(outside.filePath("c.jpg"), 16, 16, 3);

  TBoxAnswerer boxes;
  auto w = Started({folder});
  ASSERT_TRUE(Listed(*w, folder, 1));
  TReceivedSignals refreshed(w.get(), &TfrmMain::FolderRefresh);

  // The list's drop: a copy, then a move.
  emit w->ExplorerListview->FilesDropped({a}, inner, Qt::CopyAction);
  ASSERT_TRUE(refreshed.wait(kExpectedWithinMs));
  EXPECT_TRUE(QFile::exists(a));
  EXPECT_EQ(Contents(inner + "/a.jpg"), Contents(a));
  emit w->ExplorerListview->FilesDropped({b}, inner, Qt::MoveAction);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(inner + "/b.jpg"); }, kExpectedWithinMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(b); }, kExpectedWithinMs));

  // The tree's drop on the node of "inner" (a move).
  QTreeView *tree = w->Treeview1;
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->visualRect(w->FolderModel->index(inner)).height() > 0; },
                              kExpectedWithinMs));
  const QModelIndex node = w->FolderModel->index(inner);
  // As a drag goes: enter, move, drop (the drop goes where the enter was taken).
  auto dropOnTree = [&](const QString &path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = tree->visualRect(node).center();
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &move);
    QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &drop);
    return enter.isAccepted() && drop.isAccepted();
  };
  EXPECT_TRUE(dropOnTree(c));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(inner + "/c.jpg") && !QFile::exists(c); },
                              kExpectedWithinMs));
  // A folder is never dropped into itself.
  EXPECT_FALSE(dropOnTree(inner));

  // A copy onto a taken name asks; "No" keeps the file there.
  QSignalSpy asked(w.get(), &TfrmMain::OverwriteAsked);
  const QByteArray before = Contents(inner + "/a.jpg");
  MakeJpeg(a, 20, 20, 9);
  emit w->ExplorerListview->FilesDropped({a}, inner, Qt::CopyAction);
  ASSERT_TRUE(asked.wait(kExpectedWithinMs));
  w->FrmOverwrite()->reject();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return w->Lumivue->CountCommands() == 0 && !w->FrmWorking()->isVisible(); }, kExpectedWithinMs));
  QTest::qWait(100);
  EXPECT_EQ(Contents(inner + "/a.jpg"), before);
}

// The rating goes into the item only when the worker wrote it: a file that
// cannot be written sends the rate boxes back to the stored value, is told
// in a box and leaves the folder's cache alone; a written one is reloaded,
// so the cache holds the new rating for the file's new time and size, also
// when only its per-image record changed (its change time alone moved).
TEST(MainCommands, RatingReachesTheItemOnlyAfterTheWrite) {
  TTwoJpegWindow f({"locked.jpg", 32, 24}, {"open.jpg", 32, 24});
  const QString &folder = f.Folder, &locked = f.First, &open = f.Second;
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  if (QFileInfo(locked).isWritable()) {
    // Whoever may write any file (root) gets a file whose metadata cannot
    // be read instead: nothing is written over it either.
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(
        QByteArray("\xFF\xD8\xFF\xE1\x00\x10"
                   "Exif\0\0garbage!",
                   20));
  }

  ASSERT_TRUE(f.Start());
  auto &w = f.W;
  TZELExplorerListview *list = w->ExplorerListview;
  list->MetaDataManager().AutoSave = true;
  list->LoadAllMetadata();
  auto loaded = [&](const QString &path) {
    const TMyExplorerItem *item = ItemOf(*w, path);
    return item && item->MetaDataState == msLoaded && item->MetaData;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(open) && ItemOf(*w, locked)->MetaDataState != msLoading; },
                              kExpectedWithinMs));
  // What the next visit finds: the folder's cache file, valid for the
  // file as it is now.
  auto cached = [&](const QString &path) {
    const TLoadedMetaCache disk =
        LoadMetaCacheOfFolder(list->MetaDataManager().StorageRepositoryFolder, folder);
    const auto entry = disk.Table.constFind(path);
    if (entry == disk.Table.constEnd()) return -100;
    const QFileInfo info(path);
    if (!EntryIsValid(*entry, info.lastModified().toMSecsSinceEpoch(),
                      info.metadataChangeTime().toMSecsSinceEpoch(), info.size(), SidecarStamp(path)))
      return -200;
    TZELMetaData meta;
    return EntryToMetaData(*entry, meta) ? meta.Rating() : -300;
  };

  TBoxAnswerer boxes;  // the failure is told
  TReceivedSignals failed(w.get(), &TfrmMain::FileRateFailed);
  TReceivedSignals rated(w.get(), &TfrmMain::FileRated);
  const QByteArray lockedBytes = Contents(locked);
  const TMyExplorerItem *lockedItem = ItemOf(*w, locked);
  const int before =
      lockedItem->MetaData && lockedItem->MetaDataState == msLoaded ? lockedItem->MetaData->Rating() : 0;
  w->RateItem(ItemOf(*w, locked), 4);
  ASSERT_TRUE(failed.wait(kExpectedWithinMs));
  EXPECT_EQ(failed[0][0].toString(), locked);
  EXPECT_EQ(failed[0][1].toInt(), std::max(before, 0));
  if (ItemOf(*w, locked)->MetaData) {
    EXPECT_EQ(ItemOf(*w, locked)->MetaData->Rating(), before);
  }
  EXPECT_NE(cached(locked), 4);
  EXPECT_EQ(Contents(locked), lockedBytes);
  EXPECT_EQ(rated.count(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Texts.isEmpty(); }, kExpectedWithinMs));
  EXPECT_TRUE(boxes.Texts[0].startsWith("The rating of \"" + IsolatedText(locked) + "\" was not saved"))
      << boxes.Texts[0].toStdString();

  w->RateItem(ItemOf(*w, open), 3);
  // Received on this thread, as the window receives it: counted, since it
  // may come before a wait starts.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rated.count() == 1; }, kExpectedWithinMs));
  // The item reloads from the file, and the cache follows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(open) && ItemOf(*w, open)->MetaData->Rating() == 3; },
                              kExpectedWithinMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return cached(open) == 3; }, kExpectedWithinMs));

  // The folder opened again with its cache in use (Options > Store
  // Metadata), and ratings kept out of the pictures: the record alone takes
  // a higher rating, which the item and the cache show.
  list->MetaDataManager().AutoLoad = true;
  list->BrowseTo(folder);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return loaded(open) && ItemOf(*w, open)->MetaData->Rating() == 3 && list->Requests().Idle(); },
      kExpectedWithinMs));
  w->LumivueData().UpdateExifXmpRating = false;
  SetUpdateXmpRatings(false);
  const QByteArray openBytes = Contents(open);
  w->RateItem(ItemOf(*w, open), 5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rated.count() == 2; }, kExpectedWithinMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return loaded(open) && ItemOf(*w, open)->MetaData->Rating() == 5; },
                              kExpectedWithinMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return cached(open) == 5; }, kExpectedWithinMs)) << cached(open);
  EXPECT_EQ(Contents(open), openBytes);
  EXPECT_EQ(failed.count(), 1);
}

// Pictures of one name read one sidecar ("name.xmp"): a rating written
// into it for one of them reaches the other's item too, although that
// picture's own times did not change.
TEST(MainCommands, ARatingInASharedSidecarReachesEveryPictureThatReadsIt) {
  TTwoJpegWindow f({"a.jpg"}, {"b.jpg"});
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  const QString png = f.Folder + "/a.png", sidecar = f.Folder + "/a.xmp";
  ASSERT_TRUE(image.save(png, "PNG"));
  QFile xmp(sidecar);
  ASSERT_TRUE(xmp.open(QIODevice::WriteOnly));
  xmp.write(
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>4</xmp:Rating>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>");
  xmp.close();
  f.W = Started({f.Folder});
  ASSERT_TRUE(Listed(*f.W, f.Folder, 3));
  TfrmMain &w = *f.W;
  w.ExplorerListview->LoadAllMetadata();
  auto rating = [&](const QString &path) {
    const TMyExplorerItem *item = ItemOf(w, path);
    return item && item->MetaDataState == msLoaded && item->MetaData ? item->MetaData->Rating() : -1;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return rating(f.First) == 4 && rating(png) == 4; }, kExpectedWithinMs));
  TReceivedSignals rated(&w, &TfrmMain::FileRated);
  w.RateItem(ItemOf(w, png), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rated.count() == 1; }, kExpectedWithinMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return rating(png) == 2 && rating(f.First) == 2; }, kExpectedWithinMs))
      << rating(png) << " " << rating(f.First);
  EXPECT_EQ(rating(f.Second), 0);
}

// Options > Clear cache, as Tallyscan's Clear Cache: a photo folder chosen
// as the cache folder by mistake loses nothing (its photos look like cached
// thumbnails and folder records), and the box says why; home is refused; a
// folder marked as a cache is cleared of the suite's files only, after "Yes".
TEST(ClearCache, OnlyAMarkedCacheFolderIsClearedFromTheMenu) {
  TScopedXdgHome xdg;
  QTemporaryDir root;
  const QByteArray oldHome = qgetenv("HOME");
  const QString home = QDir::cleanPath(root.filePath("home"));
  const QString photos = root.filePath("photos"), cache = home + "/cache";
  qputenv("HOME", QFile::encodeName(home));
  const QString oldThumbPath = ThumbPath();
  auto touch = [](const QString &path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
  };
  for (const char *photo : {"/IMG_1.JPG", "/IMG_1.edit.JPG", "/raw/IMG_2.CR2.JPG", "/Holiday.meta",
                            "/Trip.album", "/AlbumList.txt"})
    ASSERT_TRUE(touch(photos + photo));
  ASSERT_TRUE(touch(home + "/a.jpg.JPG"));
  for (const char *file : {"/a.jpg.JPG", "/x.meta", "/IMG_3.JPG"}) ASSERT_TRUE(touch(cache + file));
  auto w = Started();
  TBoxAnswerer boxes;
  boxes.Answer = QMessageBox::Yes;
  auto clear = [&] { w->Item("mnuClearCache")->trigger(); };
  const auto listing = [&] {
    QStringList all;
    QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next();
    all.sort();
    return all.join(u'\n').toStdString();
  };

  const std::string before = listing();
  SetThumbPath(photos + "/");
  clear();
  SetThumbPath(home + "/");
  clear();
  SetThumbPath(cache + "/");  // not marked yet
  clear();
  EXPECT_EQ(listing(), before);
  ASSERT_EQ(boxes.Texts.size(), 3);
  EXPECT_TRUE(boxes.Texts[0].contains(photos) && boxes.Texts[0].contains("not marked as a cache folder") &&
              boxes.Texts[0].contains("nothing was deleted"))
      << boxes.Texts[0].toStdString();
  EXPECT_TRUE(boxes.Texts[1].contains("your home folder")) << boxes.Texts[1].toStdString();
  EXPECT_TRUE(boxes.Texts[2].contains("not marked as a cache folder")) << boxes.Texts[2].toStdString();

  ASSERT_TRUE(WriteCacheDirTag(cache));
  boxes.Texts.clear();
  boxes.Answer = QMessageBox::No;
  clear();
  EXPECT_TRUE(QFileInfo::exists(cache + "/a.jpg.JPG"));
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_TRUE(boxes.Texts[0].contains(QDir(cache).canonicalPath())) << boxes.Texts[0].toStdString();
  boxes.Answer = QMessageBox::Yes;
  clear();
  EXPECT_FALSE(QFileInfo::exists(cache + "/a.jpg.JPG"));
  EXPECT_FALSE(QFileInfo::exists(cache + "/x.meta"));
  EXPECT_TRUE(QFileInfo::exists(cache + "/IMG_3.JPG")) << "a user's own photo in the cache stays";
  EXPECT_EQ(boxes.Texts.last(), "Cache files deleted.");
  clear();
  EXPECT_EQ(boxes.Texts.last(), "No cache files found in folder.");

  SetThumbPath(oldThumbPath);
  qputenv("HOME", oldHome);
}

// A picture pasted twice: "Clipboard.jpg", then "Clipboard (1).jpg", JPEG
// without EXIF and without a resolution; the names of the black-and-white
// copies and the shop copies.
TEST(MainCommands, PastedPicturesAndCopyNames) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  auto w = Started({folder});
  ASSERT_TRUE(Listed(*w, folder, 0));
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QGuiApplication::clipboard()->setImage(picture);
  w->UpdateFileCommands();
  EXPECT_TRUE(w->Item("mnuPaste")->isEnabled());
  w->Item("mnuPaste")->trigger();
  w->Item("mnuPaste")->trigger();
  for (const QString &name : {folder + "/Clipboard.jpg", folder + "/Clipboard (1).jpg"}) {
    QImageReader reader(name);
    EXPECT_EQ(reader.format(), "jpeg") << name.toStdString();
    EXPECT_EQ(reader.size(), QSize(40, 30));
    if (HaveExifTool()) {
      QProcess p;
      p.start("exiftool", {"-a", "-G1", "-s", "-EXIF:all", "-JFIF:ResolutionUnit", "-XResolution", name});
      ASSERT_TRUE(p.waitForFinished(20000));
      const QString out = QString::fromUtf8(p.readAllStandardOutput());
      EXPECT_FALSE(out.contains("[IFD0]") || out.contains("[ExifIFD]")) << out.toStdString();
      EXPECT_FALSE(out.contains("inches") || out.contains("cm")) << out.toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(folder + "/Clipboard (2).jpg"));

  // Black-and-white copies: "_copy", then "_copy(1)"... (an existing file is
  // never the target: TonwiseWritesAFreeCopy).
  EXPECT_EQ(TonwiseCopyName(folder + "/photo.jpg", 0), folder + "/photo_copy.jpg");
  EXPECT_EQ(TonwiseCopyName(folder + "/photo.jpg", 1), folder + "/photo_copy(1).jpg");
  EXPECT_EQ(TonwiseCopyName(folder + "/photo.jpg", 2), folder + "/photo_copy(2).jpg");
  EXPECT_EQ(TonwiseCopyName(folder + "/a.b.png", 0), folder + "/a.b_copy.jpg");

  // Shop copies: amount n gives n names, the first the file's own.
  const QList<QPair<QString, QString>> pairs =
      ShopCopyPairs({{"/p/x.jpg", 3}, {"/p/none.jpg", 0}, {"/p/raw", 2}}, "/out");
  const QList<QPair<QString, QString>> expected = {{"/p/x.jpg", "/out/x.jpg"},
                                                   {"/p/x.jpg", "/out/x (2).jpg"},
                                                   {"/p/x.jpg", "/out/x (3).jpg"},
                                                   {"/p/raw", "/out/raw"},
                                                   {"/p/raw", "/out/raw (2)"}};
  EXPECT_EQ(pairs, expected);
}

// A paste killed before its picture is whole leaves no file under any name,
// so the next paste takes "Clipboard.jpg".
TEST(MainCommands, APasteKilledBeforeItsPictureIsWholeLeavesNoFile) {
  auto paste = [](const QString &folder) {
    TScopedXdgHome home;
    EnsureJpegLoader();
    auto w = Started({folder});
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    return w->PastePicture(picture, folder);
  };
  if (TStoppedChild::Inside()) {
    paste(qEnvironmentVariable("ZEL_TEST_FOLDER"));
    return;
  }
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  TStoppedChild killed;
  ASSERT_TRUE(killed.Start({{"ZEL_STOP_BEFORE", "fsync:" + folder}, {"ZEL_TEST_FOLDER", folder}}))
      << killed.Output().constData();
  killed.Kill();
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
  EXPECT_EQ(paste(folder), folder + "/Clipboard.jpg");
}

// The black-and-white command: the picture, turned by its orientation,
// goes through the chooser and lands beside it under a free "_copy" name,
// with the metadata kept and nothing overwritten.
TEST(MainCommands, TonwiseWritesAFreeCopy) {
  TTwoJpegWindow f({"photo.jpg", 40, 20}, {"photo_copy.jpg", 8, 8}, 4);
  const QString &folder = f.Folder, &photo = f.First;
  const QByteArray existing = Contents(folder + "/photo_copy.jpg");
  ASSERT_TRUE(f.Start());
  auto &w = f.W;
  w->UpdateFileCommands();
  SelectOnly(w->ExplorerListview, {photo});
  w->UpdateFileCommands();
  EXPECT_FALSE(w->Item("tv_Tonwise")->isEnabled());  // no chooser yet
  QString caption;
  w->TonwiseChooser = [&](const TBitmap32 *src, TBitmap32 *dst, const QString &text, int color) {
    caption = text;
    EXPECT_EQ(color, 0x808080);
    *dst = *src;
    return true;
  };
  w->UpdateFileCommands();
  EXPECT_TRUE(w->Item("tv_Tonwise")->isEnabled());
  EXPECT_EQ(w->TonwiseSelected(), folder + "/photo_copy(1).jpg");
  EXPECT_EQ(caption, "Tonwise - Click to select - Double click to edit - Close window to keep selected");
  EXPECT_EQ(QImageReader(folder + "/photo_copy(1).jpg").size(), QSize(40, 20));
  EXPECT_EQ(Contents(folder + "/photo_copy.jpg"), existing);
  // A chooser closed without a choice writes nothing.
  w->TonwiseChooser = [](const TBitmap32 *, TBitmap32 *, const QString &, int) { return false; };
  EXPECT_EQ(w->TonwiseSelected(), QString());
  EXPECT_FALSE(QFileInfo::exists(folder + "/photo_copy(2).jpg"));
}

// Shop printing: amounts on the selection, one copy batch through the
// worker, the two answers.
TEST(MainCommands, ShopPrintingCopiesByAmount) {
  TTwoJpegWindow f({"x.jpg"}, {"y.jpg"});
  const QString &x = f.First, &y = f.Second;
  QTemporaryDir target;
  const QString out = QDir::cleanPath(target.path());
  TBoxAnswerer boxes;
  ASSERT_TRUE(f.Start());
  auto &w = f.W;
  EXPECT_EQ(w->CopyShopImages(out), 0);
  EXPECT_EQ(boxes.Texts.last(), "No images to copy.");

  w->Item("mnuShopPrinting")->trigger();
  EXPECT_TRUE(w->ShopPrinting());
  SelectOnly(w->ExplorerListview, {x});
  // The amount box of the popup's "Set amount" menu, made as it first
  // opens, above "Apply".
  auto *amount = w->findChild<QMenu *>("dup_SetAmount");
  ASSERT_NE(amount, nullptr);
  EXPECT_EQ(w->findChild<QSpinBox *>("dup_Amount"), nullptr);
  for (int opened = 0; opened < 2; ++opened) emit amount->aboutToShow();
  const QList<QSpinBox *> spins = w->findChildren<QSpinBox *>("dup_Amount");
  ASSERT_EQ(spins.size(), 1);
  ASSERT_EQ(amount->actions().size(), 2);
  EXPECT_EQ(amount->actions().last(), w->Item("dup_Apply"));
  EXPECT_EQ(spins[0]->minimum(), 1);
  EXPECT_EQ(spins[0]->maximum(), 100);
  spins[0]->setValue(2);
  w->Item("dup_Apply")->trigger();
  EXPECT_EQ(ItemOf(*w, x)->Duplicates, 2);
  w->SetSelectionAmount(3);
  EXPECT_EQ(ItemOf(*w, x)->Duplicates, 3);
  EXPECT_EQ(ItemOf(*w, y)->Duplicates, 0);
  EXPECT_EQ(w->CopyShopImages(out), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Texts.size() == 2; }, kExpectedWithinMs));
  EXPECT_EQ(boxes.Texts[1], "Images have been copied to " + IsolatedText(out) + ".");
  for (const char *name : {"/x.jpg", "/x (2).jpg", "/x (3).jpg"})
    EXPECT_EQ(Contents(out + name), Contents(x)) << name;
  EXPECT_FALSE(QFileInfo::exists(out + "/y.jpg"));
  w->ResetAmounts();
  EXPECT_EQ(ItemOf(*w, x)->Duplicates, 0);
  w->Item("dup_Exit")->trigger();
  EXPECT_FALSE(w->ShopPrinting());
}

// What the list's popup and the menus offer for no, one and two selected
// items, and Paste by what the clipboard holds.
TEST(MainCommands, EnablingFollowsTheSelectionAndTheClipboard) {
  TTwoJpegWindow f({"a.jpg"}, {"b.jpg"});
  const QString &a = f.First, &b = f.Second;
  ASSERT_TRUE(f.Start());
  auto &w = f.W;
  const char *withSelection[] = {
      "tv_Open",         "tv_OpenWith",     "tv_Print",      "mnuPrint", "tv_Cut",  "tv_Copy",  "tv_Delete",
      "tv_CopyToFolder", "tv_MoveToFolder", "tv_Properties", "mnuCut",   "mnuCopy", "mnuDelete"};
  struct TCase {
    QStringList Selected;
    bool Any, One;
  } cases[] = {{{}, false, false}, {{a}, true, true}, {{a, b}, true, false}};
  for (const TCase &c : cases) {
    SelectOnly(w->ExplorerListview, c.Selected);
    w->UpdateFileCommands();
    for (const char *name : withSelection)
      EXPECT_EQ(w->Item(name)->isEnabled(), c.Any) << name << c.Selected.size();
    EXPECT_EQ(w->Item("tv_Rename")->isEnabled(), c.One) << c.Selected.size();
    EXPECT_FALSE(w->Item("tv_GeoTag")->isEnabled());
    EXPECT_EQ(w->Item("tv_Comment")->isEnabled(), c.Any) << c.Selected.size();
  }
  QGuiApplication::clipboard()->clear();
  w->UpdateFileCommands();
  EXPECT_FALSE(w->Item("mnuPaste")->isEnabled());
  auto *files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(a)});
  QGuiApplication::clipboard()->setMimeData(files);
  w->UpdateFileCommands();
  for (const char *name : {"mnuPaste", "tv_Paste", "ft_Paste"})
    EXPECT_TRUE(w->Item(name)->isEnabled()) << name;
  auto *text = new QMimeData;
  text->setText("just words");
  QGuiApplication::clipboard()->setMimeData(text);
  w->UpdateFileCommands();
  EXPECT_FALSE(w->Item("mnuPaste")->isEnabled());
}

// Properties from the list's popup with no file manager on the bus: the
// status bar says so, whole.
TEST(MainCommands, PropertiesWithoutAFileManagerSaysSoWhole) {
  if (!QDBusConnection::sessionBus().isConnected())
    GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  TTwoJpegWindow f({"a.jpg"}, {"b.jpg"});
  ASSERT_TRUE(f.Start());
  auto &w = f.W;
  TZELExplorerListview *list = w->ExplorerListview;
  const QPoint item = list->visualRect(list->Model()->index(list->Model()->RowOfPath(f.First))).center();
  // A right click through the window, as the mouse gives it: the popup
  // comes from the system's context-menu event.
  const QPoint at = list->viewport()->mapTo(w.get(), item);
  QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, at);
  QTest::mouseClick(w->windowHandle(), Qt::RightButton, {}, at);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->pm_thumbview->isVisible(); }, kExpectedWithinMs))
      << "the popup opens";
  QAction *properties = w->Item("tv_Properties");
  ASSERT_TRUE(properties->isEnabled());
  QTest::mouseClick(w->pm_thumbview, Qt::LeftButton, {},
                    w->pm_thumbview->actionGeometry(properties).center());
  QLabel *status = w->StatusPanels[0];
  ASSERT_TRUE(QTest::qWaitFor([&] { return !status->text().isEmpty(); }, kExpectedWithinMs));
  EXPECT_EQ(status->text(), QStringLiteral("No file manager answered"));
  // Laid out: the panel is as wide as its words.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return status->contentsRect().width() >= status->fontMetrics().horizontalAdvance(status->text());
      },
      kExpectedWithinMs))
      << status->contentsRect().width() << " for " << status->fontMetrics().horizontalAdvance(status->text());
  EXPECT_TRUE(w->rect().contains(QRect(status->mapTo(w.get(), QPoint()), status->size())));
}

// Print: one page per picture that loads.
TEST(MainCommands, PrintingGivesOnePagePerPicture) {
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString wide = MakeJpeg(dir.filePath("wide.jpg"), 120, 40, 1),
                tall = MakeJpeg(dir.filePath("tall.jpg"), 30, 90, 2);
  QFile(dir.filePath("broken.jpg")).open(QIODevice::WriteOnly);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath("out.pdf"));
  QStringList failed;
  EXPECT_EQ(PrintPictures(printer, {wide, dir.filePath("broken.jpg"), tall}, &failed), 2);
  EXPECT_EQ(failed, QStringList{dir.filePath("broken.jpg")});
  const QByteArray pdf = Contents(dir.filePath("out.pdf"));
  EXPECT_EQ(QRegularExpression("/Type\\s*/Page[^s]").globalMatch(QString::fromLatin1(pdf)).hasNext(), true);
  int pages = 0;
  for (auto it = QRegularExpression("/Type\\s*/Page[^s]").globalMatch(QString::fromLatin1(pdf)); it.hasNext();
       it.next())
    ++pages;
  EXPECT_EQ(pages, 2);
}

// Open With without a portal: the desktop entries of the file's type, and
// the chosen program started with the file as one whole argument, whatever
// its name holds.
TEST(OpenWith, EntriesOfTheTypeAndWholeArguments) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  // The system's own entries stay out of it.
  const QByteArray oldDataDirs = qgetenv("XDG_DATA_DIRS");
  qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.filePath("nothing")));
  const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
  QDir().mkpath(apps);
  const QString script = dir.filePath("record.sh"), record = dir.filePath("argv.bin");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record + ".tmp' && mv '" + record + ".tmp' '" + record +
             "'\n")
                .toUtf8());
  }
  QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  auto entry = [&](const char *id, const QString &name, const QString &exec) {
    QFile f(apps + '/' + id);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=rec\nExec=" + exec + "\n").toUtf8());
  };
  entry("first.desktop", "First viewer", "\"" + script + "\" --title %c %f");
  entry("second.desktop", "Second viewer", script + " %U %i --x=100%%");
  entry("hidden.desktop", "Hidden", script + " %f");
  {
    QFile f(apps + "/hidden.desktop");
    f.open(QIODevice::Append);
    f.write("Hidden=true\n");
    QFile cache(apps + "/mimeinfo.cache");
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.write("[MIME Cache]\nimage/jpeg=second.desktop;hidden.desktop;first.desktop;missing.desktop;\n");
  }
  const QList<TDesktopApp> found = AppsForMimeType("image/jpeg");
  QStringList names;
  for (const TDesktopApp &a : found) names << a.Name;
  EXPECT_EQ(names, (QStringList{"Second viewer", "First viewer"}));
  EXPECT_TRUE(AppsForMimeType("image/png").isEmpty());

  // The Exec lines' quoting and field codes.
  TDesktopApp app{"t.desktop", "/apps/t.desktop", "Tee", "", "ic"};
  struct TCase {
    const char *Exec;
    QStringList Args;
  } cases[] = {
      {"prog %f", {"prog", "/a b/c.jpg"}},
      {"prog %F", {"prog", "/a b/c.jpg"}},
      {"prog %u", {"prog", "file:///a%20b/c.jpg"}},
      {"prog --file=%f %k %c", {"prog", "--file=/a b/c.jpg", "/apps/t.desktop", "Tee"}},
      {"\"/opt/my prog\" \"say \\\"hi\\\" \\$HOME\" %i",
       {"/opt/my prog", "say \"hi\" $HOME", "--icon", "ic"}},
      {"prog %d %D %n %N %v %m 100%%", {"prog", "100%"}},
      {"prog \"unterminated", {}},
  };
  for (const TCase &c : cases) {
    app.Exec = c.Exec;
    EXPECT_EQ(ExpandDesktopExec(app, {"/a b/c.jpg"}), c.Args) << c.Exec;
  }
  EXPECT_EQ(UnescapeDesktopValue("a\\sb\\\\c\\\"d"), "a b\\c\\\"d");

  // Names with blanks, quotes, "$" and a leading "-" arrive whole.
  const QString awkward = dir.filePath("-it's \"my\" $HOME; rm x.jpg");
  QFile(awkward).open(QIODevice::WriteOnly);
  ASSERT_EQ(found.size(), 2);
  auto run = [&](const TDesktopApp &a) {
    QFile::remove(record);
    EXPECT_TRUE(StartDesktopApp(a, awkward));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, kExpectedWithinMs));
    QList<QByteArray> argv = Contents(record).split('\0');
    argv.removeLast();
    QStringList out;
    for (const QByteArray &a : argv) out << QString::fromUtf8(a);
    return out;
  };
  EXPECT_EQ(run(found[1]), (QStringList{"--title", "First viewer", awkward}));
  EXPECT_EQ(run(found[0]), (QStringList{QUrl::fromLocalFile(awkward).toString(QUrl::FullyEncoded), "--icon",
                                        "rec", "--x=100%"}));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("-it's \"my\" $HOME; rm x.jpg")));
  qputenv("XDG_DATA_DIRS", oldDataDirs);
}

namespace {
// The desktop portal's OpenURI interface as far as "Open With" uses it;
// it keeps what it was asked.
class TFakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
 public:
  std::mutex Lock;
  int Calls = 0;
  bool Ask = false;
  bool SameFile = false;
  QString Expected;

 public slots:
  QDBusObjectPath OpenFile(const QString &, const QDBusUnixFileDescriptor &fd, const QVariantMap &options) {
    struct stat got {
    }, want{};
    std::lock_guard guard(Lock);
    ++Calls;
    Ask = options.value("ask").toBool();
    SameFile = fd.isValid() && ::fstat(fd.fileDescriptor(), &got) == 0 &&
               ::stat(QFile::encodeName(Expected).constData(), &want) == 0 && got.st_ino == want.st_ino &&
               got.st_dev == want.st_dev;
    return QDBusObjectPath("/org/freedesktop/portal/desktop/request/1_1/zel");
  }
};
}  // namespace

// With a portal on the session bus, the file goes to it (by descriptor)
// with "ask", so the desktop's own chooser opens.
TEST(OpenWith, ThePortalIsAskedFirst) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
  QTemporaryDir dir;
  const QString file = dir.filePath("it's a \"picture\".jpg");
  QFile(file).open(QIODevice::WriteOnly);
  QThread thread;
  auto *portal = new TFakePortal;
  portal->Expected = file;
  portal->moveToThread(&thread);
  thread.start();
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "zel-fake-portal");
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"))
        << bus.lastError().message().toStdString();
    ASSERT_TRUE(
        bus.registerObject("/org/freedesktop/portal/desktop", portal, QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(OpenWithPortal(file));
    bus.unregisterObject("/org/freedesktop/portal/desktop");
    bus.unregisterService("org.freedesktop.portal.Desktop");
  }
  QDBusConnection::disconnectFromBus("zel-fake-portal");
  thread.quit();
  thread.wait();
  std::lock_guard guard(portal->Lock);
  EXPECT_EQ(portal->Calls, 1);
  EXPECT_TRUE(portal->Ask);
  EXPECT_TRUE(portal->SameFile);
  delete portal;
}

#include "MainCommandsTest.moc"

// The list's popup as a right click opens it, on the background, on one
// picture and on two: its rows in order, each enabled as the selection
// asks; "Geo Tag" listed but disabled, so a click on it opens no geotag
// window. The folder tree's popup offers all its rows.
TEST(MainCommands, ThePopupsOfferTheirRowsByTheSelection) {
  TTwoJpegWindow f({"a.jpg"}, {"b.jpg"});
  const QString &a = f.First, &b = f.Second;
  ASSERT_TRUE(f.Start());
  TfrmMain &w = *f.W;
  w.setGeometry(20, 20, 1000, 700);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  std::vector<QStringList> geotagged;
  w.GeotagWindow = [&](const QStringList &files) { geotagged.push_back(files); };
  w.TonwiseChooser = [](const TBitmap32 *, TBitmap32 *, const QString &, int) { return false; };
  auto *files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(a)});
  QGuiApplication::clipboard()->setMimeData(files);
  TZELExplorerListview *list = w.ExplorerListview;
  QWindow *window = w.windowHandle();
  // On the item's caption: the hover bar over its thumbnail has buttons of its own.
  const auto on = [&](const QString &path) {
    const QRect cell = list->visualRect(list->Model()->index(list->Model()->RowOfPath(path)));
    return list->viewport()->mapTo(&w, QPoint(cell.center().x(), cell.bottom() - 8));
  };
  const QPoint background =
      list->viewport()->mapTo(&w, list->viewport()->rect().bottomRight() - QPoint(8, 8));
  // What the popup shows: each row's text and whether it is enabled.
  const auto rows = [](QMenu *menu) {
    QStringList out;
    for (QAction *action : menu->actions())
      if (!action->isSeparator()) out << action->text() + (action->isEnabled() ? "" : " (disabled)");
    return out;
  };
  const auto popup = [&](QPoint at, const std::function<void()> &select) {
    select();
    QTest::mouseClick(window, Qt::RightButton, {}, at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.pm_thumbview->isVisible(); }, kExpectedWithinMs))
        << "the popup opens";
  };
  const auto close = [&](QMenu *menu) {
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, kExpectedWithinMs));
  };
  // Rows whose state follows the selection: any, exactly one.
  const QStringList withAny{"Open",
                            "Open With...",
                            "Print",
                            "Cut",
                            "Copy",
                            "Delete",
                            "Copy to folder...",
                            "Move to folder...",
                            "Add a comment ",
                            "Properties"};
  const QStringList withOne{"Rename", "Tonwise..."};
  const QStringList order{"Open",
                          "Open With...",
                          "Print",
                          "Cut",
                          "Copy",
                          "Paste",
                          "Delete",
                          "Rename",
                          "Power Rename...",
                          "Copy to folder...",
                          "Move to folder...",
                          "Refresh",
                          "Burn to CD or DVD",
                          "Create DVD Slideshow",
                          "Create a web album",
                          "Resize or Convert",
                          "Retarget with seam carving",
                          "Tonwise...",
                          "Add a comment ",
                          "Geo Tag",
                          "Properties"};
  const struct {
    const char *Name;
    QPoint At;
    std::function<void()> Select;
    int Selected;
  } cases[] = {
      {"the background", background, [&] { QTest::mouseClick(window, Qt::LeftButton, {}, background); }, 0},
      {"one picture", on(a), [&] { QTest::mouseClick(window, Qt::LeftButton, {}, on(a)); }, 1},
      {"two pictures", on(b),
       [&] {
         QTest::mouseClick(window, Qt::LeftButton, {}, on(a));
         QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, on(b));
       },
       2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    popup(c.At, c.Select);
    ASSERT_EQ(list->SelectedPaths().size(), c.Selected);
    QStringList expected;
    for (const QString &text : order) {
      const bool enabled = withAny.contains(text)   ? c.Selected > 0
                           : withOne.contains(text) ? c.Selected == 1
                                                    : text != "Geo Tag";
      expected << text + (enabled ? "" : " (disabled)");
    }
    EXPECT_EQ(rows(w.pm_thumbview).join(u'|').toStdString(), expected.join(u'|').toStdString());
    if (c.Selected == 2) {
      QMenu *menu = w.pm_thumbview;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(w.Item("tv_GeoTag")).center());
      QCoreApplication::processEvents();
      EXPECT_TRUE(geotagged.empty()) << "a disabled row does nothing";
    }
    if (w.pm_thumbview->isVisible()) close(w.pm_thumbview);
  }

  QTreeView *tree = w.Treeview1;
  const QModelIndex folder = w.FolderModel->index(f.Folder);
  ASSERT_TRUE(folder.isValid());
  const QRect row = tree->visualRect(folder).intersected(tree->viewport()->rect());
  ASSERT_FALSE(row.isEmpty());
  QTest::mouseClick(window, Qt::RightButton, {}, tree->viewport()->mapTo(&w, row.center()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.pm_FileTree->isVisible(); }, kExpectedWithinMs))
      << "the tree's popup opens";
  EXPECT_EQ(rows(w.pm_FileTree).join(u'|').toStdString(),
            "Expand|Add to Favorites|Cut|Copy|Paste|Delete|Rename|Power Rename...|New Folder|Burn to CD or "
            "DVD|Create DVD Slideshow|Create a web album|Resize or Convert");
  close(w.pm_FileTree);
}

// "Geo Tag" hands the selection to the geotag window; with nothing selected
// it warns and opens nothing.
TEST(MainCommands, GeoTagHandsTheSelectionOver) {
  TTwoJpegWindow f({"a.jpg"}, {"b.jpg"});
  const QString &a = f.First, &b = f.Second;
  ASSERT_TRUE(f.Start());
  auto &w = f.W;
  std::vector<QStringList> opened;
  w->GeotagWindow = [&](const QStringList &files) { opened.push_back(files); };
  SelectOnly(w->ExplorerListview, {a, b});
  w->GeoTagSelected();
  ASSERT_EQ(opened.size(), 1u);
  QStringList handed = opened[0];
  handed.sort();
  EXPECT_EQ(handed, (QStringList{a, b}));

  SelectOnly(w->ExplorerListview, {});
  TBoxAnswerer boxes;
  w->GeoTagSelected();
  EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("No photo selected")});
  EXPECT_EQ(opened.size(), 1u);
}

// The statistics dialog and printing come from modules beside the program,
// loaded on first use. Without them (none lies beside a test program) each
// command says why in a box and in the log, every time it is asked, and the
// window goes on working.
TEST(MainCommands, AMissingModuleIsReportedAndTheWindowGoesOn) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  const QString picture = MakeJpeg(folder + "/picture.jpg", 32, 24, 1);

  TBoxAnswerer boxes;
  auto w = Started({folder});
  ASSERT_TRUE(Listed(*w, folder, 1));
  const QString stats = "The statistics window could not be loaded: liblumivue_stats.so not found";
  const QString print = "Printing could not be loaded: liblumivue_print.so not found";
  w->Item("mnuExifStats")->trigger();
  EXPECT_EQ(w->frmExifStats, nullptr);
  SelectOnly(w->ExplorerListview, {picture});
  w->Item("mnuPrint")->trigger();
  w->Item("mnuExifStats")->trigger();
  EXPECT_EQ(boxes.Texts, QStringList({stats, print, stats}));
  int logged = 0;
  for (const TLogRecordPtr &r : w->Log->LogEvents())
    logged += r->Kind == LK_ERROR && (r->Unlocalised == stats || r->Unlocalised == print);
  EXPECT_EQ(logged, 3);

  // Still usable: the list follows a new file.
  MakeJpeg(folder + "/second.jpg", 32, 24, 2);
  w->ExplorerListview->Rebuild(false);
  EXPECT_TRUE(Listed(*w, folder, 2));
}

// The update checker downloads through a module beside the program, which
// none lies beside a test program. A check then fails as an unreachable
// site does: the log says why, the window's own check tells the user
// nothing (as for any failure), a checker's default box says it, and both
// can check again.
TEST(MainCommands, AnUpdateCheckWithoutItsNetworkModuleFailsAsAnUnreachableSite) {
  TScopedXdgHome home;
  const QString userKey = QStringLiteral("Software\\Tenvaro\\Lumivue");
  RegistryWriteInteger(TRegRoot::HKEY_CURRENT_USER, userKey, QStringLiteral("ShowAllowCheckUpdate"), 0);
  RegistryWriteInteger(TRegRoot::HKEY_CURRENT_USER, userKey + QStringLiteral("\\Update"),
                       QStringLiteral("AllowCheck"), 1);
  const QString reason = "The network module could not be loaded: liblumivue_net.so not found";
  auto logged = [](TfrmMain &w, const QString &text) {
    int n = 0;
    for (const TLogRecordPtr &r : w.Log->LogEvents()) n += r->Kind == LK_ERROR && r->Unlocalised == text;
    return n;
  };
  auto finished = [](TNetUpdater &u) {
    return QTest::qWaitFor([&] { return !u.Running(); }, kExpectedWithinMs);
  };

  TBoxAnswerer boxes;
  auto w = Started();
  TNetUpdater &own = *w->NetUpdater;
  own.SetWebBaseForUpdateFiles(QStringLiteral("https://127.0.0.1:9/update"));
  own.SetStartDelay(0);
  for (int run = 1; run <= 2; ++run) {
    own.CheckUpdate(true);
    ASSERT_TRUE(finished(own));
    EXPECT_EQ(logged(*w, reason), run);
  }
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(' ').toStdString();

  // Without handlers: the forced check's box.
  TNetUpdater plain;
  plain.SetWebBaseForUpdateFiles(QStringLiteral("https://127.0.0.1:9/update"));
  plain.SetStartDelay(0);
  plain.OnUpdateCheckRequest = [](TNetUpdater *, bool &can) { can = true; };
  plain.CheckUpdate(true);
  ASSERT_TRUE(finished(plain));
  EXPECT_EQ(boxes.Texts, QStringList{plain.SiteUnreachable + "\r\n0 : " + IsolatedText(reason)});
  EXPECT_EQ(logged(*w, reason), 3);
  EXPECT_TRUE(RegistryReadString(TRegRoot::HKEY_CURRENT_USER, userKey + QStringLiteral("\\Update"),
                                 QStringLiteral("NetUpdate_LastCheck"), QString())
                  .isEmpty());
}
