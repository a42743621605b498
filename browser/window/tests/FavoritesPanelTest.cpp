// The favourites panel on the offscreen platform: renaming, drops from each
// source, its dialogs, and the panel inside the main window (storage,
// Ctrl+1..9, collections listed).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include "C_FavoritesTree.h"
#include "C_ZELExplorerListview.h"
#include "F_About.h"
#include "F_AddCollection.h"
#include "F_EditFavorite.h"
#include "MainWindowSupport.h"
#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_FolderTreeModel.h"
#include "Various_utils_Qt.h"

namespace {

// The change goes through the model's Change, so it is the model that makes it and not the test
// behind the view's back. The lambda moves nodes away, which makes it good for one call.
void SetList(TFavoritesTree &tree, std::vector<TFavoriteNode> nodes) {
  tree.Model()->Change([&](TFavoritesList &l) { l.SetNodes(std::move(nodes)); });
}

// One string per node carries kind, caption and order, so a single list comparison checks all
// three. The type indexes the letters "FRC": a favourite captioned Home gives "FHome", a recent
// folder r gives "Rr", a collection Album gives "CAlbum". Types must lie in 0 to 2 here.
QStringList Captions(const TFavoritesTree &tree) {
  QStringList out;
  for (const TFavoriteNode &n : tree.List().Nodes()) out << QLatin1Char("FRC"[n.Type]) + n.Caption;
  return out;
}

// The caller owns the result. Paths go through QUrl::fromLocalFile, so a name with a space such as
// "b c.jpg" is a proper URL, as in a real drag.
QMimeData *Urls(const QStringList &paths) {
  auto *data = new QMimeData;
  QList<QUrl> urls;
  for (const QString &p : paths) urls << QUrl::fromLocalFile(p);
  data->setUrls(urls);
  return data;
}

// Wraps a serialised node stream in the panel's own MIME type, the form used for drags inside the
// tree. The caller owns the result.
QMimeData *Nodes(const QByteArray &stream) {
  auto *data = new QMimeData;
  data->setData(kFavoritesMimeType, stream);
  return data;
}

// Leaves an empty file, closed by QFile's destructor; an existing file would be cut to nothing. A
// failed ASSERT returns from this helper alone, and the calling test runs on.
void Touch(const QString &path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// A panel with stand-ins for the folder tree and the thumbnail list.
struct TPanel {
  // Must stay the first member: the widgets below take &Window as parent while they are
  // initialised, and its destructor deletes them.
  QWidget Window;
  QTreeView *Folders = new QTreeView(&Window);
  QListView *Thumbs = new QListView(&Window);
  TFavoritesTree *Tree = new TFavoritesTree(&Window);
  TPanel() {
    Tree->FolderTree = Folders;
    Tree->ThumbList = Thumbs;
    Tree->MaxRecentFolders = [] { return 5; };
  }
};

}  // namespace

TEST(FavoritesPanel, RenameRefusesATakenCaptionWithAHint) {
  TPanel p;
  p.Window.resize(300, 300);
  p.Window.show();
  // One favourite and two collections, so a caption can clash within its own kind or match one of
  // the other kind.
  SetList(*p.Tree, {{"Home", "/home", ftFavorite}, {"Trips", "/c/1", ftCollection}, {"Best", "/c/2", ftCollection}});
  struct Case {
    int Row;
    const char *Typed;
    const char *Hint;  // empty: taken
    const char *Caption;
  };
  // The rows run in order on one list that is not reset, so each Caption is the state left behind.
  // Row 0 has to be refused as "Home" before the last case renames it to "Start". Typing a node's
  // own unchanged caption counts as taken too. The escapes in the hints are the Unicode isolates
  // placed around the caption.
  const Case cases[] = {
      {2, "Trips", "A collection named \"\u2068Trips\u2069\" already exists. Choose a different name.",
       "Best"},
      {2, "Best", "A collection named \"\u2068Best\u2069\" already exists. Choose a different name.", "Best"},
      {0, "Home", "A favorite named \"\u2068Home\u2069\" already exists. Choose a different name.", "Home"},
      {2, "Home", "", "Home"},  // a favourite's caption is free for a collection
      {0, "Start", "", "Start"},
  };
  for (const Case &c : cases) {
    const QModelIndex index = p.Tree->Model()->index(c.Row);
    p.Tree->setCurrentIndex(index);
    p.Tree->edit(index);
    // Finds the editor that edit() has just opened. It relies on the editor of the previous case
    // being gone already.
    auto *editor = p.Tree->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->setText(c.Typed);
    QTest::keyClick(editor, Qt::Key_Return);
    // Qt's item delegates commit on Enter through the event loop, and closed editors are deleted
    // there as well. Without this turn the caption could still be the old one and the next
    // findChild could return a dying editor.
    QTest::qWait(0);
    EXPECT_EQ(p.Tree->List().At(c.Row).Caption, c.Caption) << c.Typed;
    if (*c.Hint) {
      EXPECT_EQ(p.Tree->LastHint(), QString::fromUtf8(c.Hint));
    }
  }
  // Recent folders are neither renamed nor dragged.
  SetList(*p.Tree, {{"Recent", "/r", ftRecent}});
  EXPECT_FALSE(p.Tree->Model()->flags(p.Tree->Model()->index(0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(p.Tree->Model()->flags(p.Tree->Model()->index(0)) & Qt::ItemIsDragEnabled);
}

TEST(FavoritesPanel, DropsComeOnlyFromTheThreeSources) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  const QString pics = dir.filePath("Pictures"), trips = dir.filePath("Trips");
  ASSERT_TRUE(QDir().mkpath(pics) && QDir().mkpath(trips));
  const QString a = dir.filePath("a.jpg"), b = dir.filePath("b c.jpg");
  Touch(a);
  Touch(b);
  // A real file on disk, since the case that drops pictures onto the collection writes to it.
  const QString collection = CreateCollectionFile(dir.filePath("c"));
  ASSERT_FALSE(collection.isEmpty());

  TPanel p;
  // Rows 0 and 1 are favourites, row 2 the collection and row 3 a recent folder. The cases below
  // name their targets by these rows.
  const std::vector<TFavoriteNode> start{{"Home", QDir::homePath(), ftFavorite},
                                         {"Work", dir.path(), ftFavorite},
                                         {"Album", collection, ftCollection},
                                         {"r", "/r", ftRecent}};
  // A widget of this same process that is none of the panel's sources. It shows that being in the
  // same program is not enough; a null source stands for a drag from outside.
  QWidget stranger;
  using P = TFavoritesTree::TDropPlace;
  struct Case {
    const char *Name;
    std::function<QMimeData *()> Data;
    const QObject *Source;
    int Row;
    P Place;
    bool Taken;
    QStringList Expected;  // captions after the drop
  };
  const QStringList unchanged{"FHome", "FWork", "CAlbum", "Rr"};
  // Row 1 as the tree itself would drag it. The cases use it whole, cut by two bytes and with one
  // byte changed.
  const QByteArray work = WriteNodeStream({start[1]});
  // Row and Place together give the insertion point: below row 0 and above row 1 both put the new
  // folder at index 1. A drop on the empty area goes behind the last favourite, at index 2, and
  // not behind the collection or the recent folder, so the kinds stay grouped. Pictures on a
  // collection are taken, yet leave the captions as they were.
  const Case cases[] = {
      {"folder tree, one folder, below Home", [&] { return Urls({pics}); }, p.Folders, 0, P::dpBelow, true,
       {"FHome", "FPictures", "FWork", "CAlbum", "Rr"}},
      {"folder tree, empty area", [&] { return Urls({pics}); }, p.Folders, -1, P::dpEmptyArea, true,
       {"FHome", "FWork", "FPictures", "CAlbum", "Rr"}},
      {"folder tree, two folders", [&] { return Urls({pics, trips}); }, p.Folders, 0, P::dpBelow, false, unchanged},
      {"folder tree, a file", [&] { return Urls({a}); }, p.Folders, 0, P::dpBelow, false, unchanged},
      {"list, one folder", [&] { return Urls({trips}); }, p.Thumbs, 1, P::dpAbove, true,
       {"FHome", "FTrips", "FWork", "CAlbum", "Rr"}},
      {"list, pictures onto the collection", [&] { return Urls({a, b}); }, p.Thumbs, 2, P::dpOnItem, true, unchanged},
      {"list, pictures onto a favourite", [&] { return Urls({a}); }, p.Thumbs, 0, P::dpOnItem, false, unchanged},
      {"another widget", [&] { return Urls({pics}); }, &stranger, 0, P::dpBelow, false, unchanged},
      {"another program", [&] { return Urls({pics}); }, nullptr, 0, P::dpBelow, false, unchanged},
      {"itself, Work above Home", [&] { return Nodes(work); }, p.Tree, 0, P::dpAbove, true,
       {"FWork", "FHome", "CAlbum", "Rr"}},
      {"itself, onto another kind", [&] { return Nodes(work); }, p.Tree, 2, P::dpAbove, false, unchanged},
      {"itself, hostile stream", [&] { return Nodes(work.left(work.size() - 2)); }, p.Tree, 0, P::dpAbove, false,
       unchanged},
      {"itself, a type out of range", [&] {
         // The write detaches bad from work, so the stream shared with the other cases stays
         // whole.
         QByteArray bad = work;
         bad[bad.size() - 4] = 9;
         return Nodes(bad);
       },
       p.Tree, 0, P::dpAbove, false, unchanged},
  };
  for (const Case &c : cases) {
    // An accepted drop changes the nodes, so each case starts from a fresh list.
    SetList(*p.Tree, start);
    std::unique_ptr<QMimeData> data(c.Data());
    // CanDrop and DropData get the same arguments and have to agree, or the cursor would promise
    // what the drop refuses. The captions are read after both calls, so a CanDrop that inserted
    // something would show as an extra node.
    EXPECT_EQ(p.Tree->CanDrop(data.get(), c.Source, c.Row, c.Place), c.Taken) << c.Name;
    EXPECT_EQ(p.Tree->DropData(data.get(), c.Source, c.Row, c.Place), c.Taken) << c.Name;
    EXPECT_EQ(Captions(*p.Tree), c.Expected) << c.Name;
  }
  // The collection file is not reset between cases. Holding exactly a and b, in the order dropped,
  // shows that one case wrote to it and that no other did.
  EXPECT_EQ(ReadCollectionFile(collection), (QStringList{a, b}));

  // Pictures dropped beside the nodes: the question, and No changes nothing.
  SetList(*p.Tree, start);
  // Has to exist before the drop: it answers the message box, which would otherwise wait for a
  // user, and keeps the text of each box in Texts.
  TBoxAnswerer boxes;
  boxes.Answer = QMessageBox::No;
  std::unique_ptr<QMimeData> files(Urls({a}));
  EXPECT_FALSE(p.Tree->DropData(files.get(), p.Thumbs, 3, P::dpBelow));
  EXPECT_EQ(boxes.Texts, (QStringList{"The dropped items cannot be added as favorite. Do you want to add them to a "
                                      "collection?"}));
  EXPECT_EQ(Captions(*p.Tree), unchanged);
}

TEST(FavoritesPanel, CollectionsMadeAndFilled) {
  TScopedXdgHome home;
  TPanel p;
  TfrmAddCollection dialog;
  // Hands the panel a dialog owned by the test, so the test can reach its buttons and list while
  // it is open.
  p.Tree->AddCollection = [&dialog] { return &dialog; };
  SetList(*p.Tree, {{"Home", "/home", ftFavorite}, {"r", "/r", ftRecent}});
  // The result is the new node's row: behind the favourite and ahead of the recent folder. The
  // second call finds the default caption taken, appends " (1)" and lands at row 2.
  EXPECT_EQ(p.Tree->NewCollection(QString()), 1);
  QTest::qWait(0);
  EXPECT_EQ(p.Tree->NewCollection(QString()), 2);
  EXPECT_EQ(Captions(*p.Tree), (QStringList{"FHome", "CNew Collection", "CNew Collection (1)", "Rr"}));
  // Copied now, because the node is removed further down while its path is still needed.
  const QString file = p.Tree->List().At(1).Path;
  EXPECT_EQ(QFileInfo(file).path(), AppDataFolder() + "/Tenvaro/Lumivue");
  EXPECT_EQ(QFileInfo(file).size(), 0);

  // No row given: the dialog lists the collections, OK only with a choice.
  EXPECT_TRUE(WithModal(
      dialog,
      [&] {
        // Row -1 names no collection, so this call opens the dialog and waits there while the
        // second lambda works it.
        return p.Tree->AddToCollection({"/x.jpg", "/y.jpg"}, -1);
      },
      [&] {
        EXPECT_EQ(dialog.Collections(), (QStringList{"New Collection", "New Collection (1)"}));
        EXPECT_FALSE(dialog.btnOK->isEnabled());
        // The dialog lists collections alone, so its row 1 is "New Collection (1)", which is row 2
        // in the tree. That is why the pictures are looked for at row 2 afterwards.
        dialog.lbCollection->setCurrentIndex(dialog.lbCollection->model()->index(1, 0));
        EXPECT_TRUE(dialog.btnOK->isEnabled());
        dialog.btnOK->click();
      }));
  EXPECT_EQ(ReadCollectionFile(p.Tree->List().At(2).Path), (QStringList{"/x.jpg", "/y.jpg"}));
  EXPECT_EQ(ReadCollectionFile(file), QStringList());

  // Removing a collection asks, then takes its file along.
  TBoxAnswerer boxes;
  boxes.Answer = QMessageBox::Yes;
  p.Tree->RemoveNode(1);
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_EQ(boxes.Texts,
            (QStringList{"Are you sure you want to delete collection \"\u2068New Collection\u2069\"?"}));
  // The recent folder moved up from row 3 to row 2 when the collection was removed.
  p.Tree->RemoveNode(2);  // the recent folder: no question
  EXPECT_EQ(boxes.Texts.size(), 1);
  EXPECT_EQ(Captions(*p.Tree), (QStringList{"FHome", "CNew Collection (1)"}));

  // A collections folder that cannot be made: a warning, and no node.
  qputenv("XDG_DATA_HOME", QFile::encodeName(file + "-is-no-folder/x"));
  // A regular file now stands where a parent folder is needed, so creating the folder below it
  // fails whatever the user's permissions are.
  Touch(file + "-is-no-folder");
  boxes.Texts.clear();
  EXPECT_EQ(p.Tree->NewCollection("Lost"), -1);
  EXPECT_EQ(Captions(*p.Tree), (QStringList{"FHome", "CNew Collection (1)"}));
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_TRUE(boxes.Texts[0].startsWith("The collection could not be created:"));
}

TEST(FavoritesPanel, EditFavoriteChecksNameAndPath) {
  QTemporaryDir dir;
  TfrmEditFavorite dialog;
  dialog.Prepare("Old", "/old", true, "New Favorite");
  EXPECT_EQ(dialog.windowTitle(), "New Favorite");
  // With the third argument true the passed name is dropped and the field starts empty; with
  // false, as below, the dialog edits the existing entry.
  EXPECT_EQ(dialog.edName->text(), "");
  dialog.Prepare("Old", "/old", false);
  EXPECT_EQ(dialog.windowTitle(), "Edit Favorite");
  EXPECT_EQ(dialog.edPath->text(), "/old");
  struct Case {
    const char *Name;
    QString Path;
    const char *Warning;  // empty: closes
  };
  // Each failing case breaks one thing: the first has a good path and no name, the next two a name
  // and a bad path. An empty path gets the same warning as a missing folder.
  const Case cases[] = {
      {"", dir.path(), "Please specify a name."},
      {"Pics", dir.filePath("missing"), "The specified path does not exist."},
      {"Pics", "", "The specified path does not exist."},
      {"Pics", dir.path(), ""},
  };
  TBoxAnswerer boxes;
  for (const Case &c : cases) {
    boxes.Texts.clear();
    dialog.edName->setText(c.Name);
    dialog.edPath->setText(c.Path);
    // An empty Warning makes *c.Warning the terminating zero, so the expectation becomes true: the
    // dialog may close and no box appears.
    EXPECT_EQ(dialog.CanClose(), !*c.Warning) << c.Name;
    EXPECT_EQ(boxes.Texts, *c.Warning ? QStringList{c.Warning} : QStringList()) << c.Name;
  }
}

TEST(FavoritesPanel, MainWindowKeepsAndOpensFavourites) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  const QString first = dir.filePath("first"), second = dir.filePath("second");
  ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
  {
    // Written to the test's own data folder before the window exists, so that the window finds it
    // as the list of an earlier run.
    TFavoritesList stored;
    stored.SetNodes({{"First", first, ftFavorite}, {"Second", second, ftFavorite}, {"Old", "/old", ftRecent}});
    ASSERT_TRUE(stored.Save());
  }
  auto w = Started({dir.path()});
  ASSERT_EQ(w->vstFavorites->List().Count(), 3) << "read at the first activation";
  int beeps = 0;
  w->Beep = [&] { ++beeps; };
  w->activateWindow();
  // Shortcuts reach a window when it is active, so the key clicks below would do nothing before
  // this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // Ctrl+3 means the third row, here the recent folder "Old". Ctrl+9 has no row at all; both end
  // in a beep, while Ctrl+2 opens "Second" without one.
  QTest::keyClick(w.get(), Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(beeps, 1) << "a recent folder is no favourite";
  QTest::keyClick(w.get(), Qt::Key_9, Qt::ControlModifier);
  EXPECT_EQ(beeps, 2);
  QTest::keyClick(w.get(), Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(beeps, 2);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return w->ExplorerListview->RootFolder() == second; }, kExpectedWithinMs));

  // Working in a folder makes it recent, newest first.
  w->AddRecentFolder(first + "/sub", QString());
  w->AddRecentFolder("/elsewhere", QString());
  // Recent folders stay below the favourites and take the last part of their path as caption. The
  // folder sub was not created on disk, so a folder need not exist to be listed.
  EXPECT_EQ(Captions(*w->vstFavorites), (QStringList{"FFirst", "FSecond", "Relsewhere", "Rsub", "ROld"}));
  w->close();
  // A fresh list read from disk: two favourites and three recent folders make the five.
  TFavoritesList saved;
  ASSERT_TRUE(saved.Load());
  EXPECT_EQ(saved.Count(), 5) << "saved when the window closes";
}

TEST(FavoritesPanel, CollectionOpensItsPicturesInTheList) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  const QString a = dir.filePath("a.jpg"), b = dir.filePath("b.jpg");
  QImage(8, 8, QImage::Format_RGB32).save(a);
  QImage(8, 8, QImage::Format_RGB32).save(b);
  auto w = Started({dir.path()});
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return w->ExplorerListview->Model()->rowCount() == 2; }, kExpectedWithinMs));
  // The folder tree settles on the folder, so its choice cannot come after
  // the collection's.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return w->FolderModel->filePath(w->Treeview1->currentIndex()) == dir.path() &&
               !w->FolderModel->Reading();
      },
      kExpectedWithinMs));
  const int row = w->NewCollection("Best");
  ASSERT_GE(row, 0);
  // The second path has no file. Adding it still succeeds, but opening the collection shows one
  // row, so missing pictures are left out of the list.
  ASSERT_TRUE(w->AddToCollection({b, dir.filePath("gone.jpg")}, row));
  w->vstFavorites->OpenNode(row);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return w->ExplorerListview->Model()->rowCount() == 1; }, kExpectedWithinMs));
  ASSERT_NE(w->ExplorerListview->Model()->Item(0), nullptr);
  EXPECT_EQ(w->ExplorerListview->Model()->Item(0)->Path, b);

  // A collection whose file went: the warning, and the entry stays.
  QFile::remove(w->vstFavorites->List().At(row).Path);
  TBoxAnswerer boxes;
  w->vstFavorites->OpenNode(row);
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_TRUE(boxes.Texts[0].startsWith("Filelist \""));
  EXPECT_EQ(w->vstFavorites->List().Count(), 1);
}
