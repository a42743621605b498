// Dragging into the thumbnail list on the X server the test runner starts
// (the ctest entry "browser_drag_xcb"; elsewhere these cases skip). The
// pointer and its button are the real ones, driven by xdotool, so the X
// server and Qt choose the window and the widget that get the drag, as for
// a user. Pictures dragged within the list land where the insert mark shows
// while dragging, for the moment only: the folder's order file comes back
// with "Custom sort" and with the folder shown again; dragged onto a folder
// item, or dropped there from another program, they go into that folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <functional>

#include "C_ZELExplorerListview.h"
#include "DesktopInput.h"
#include "F_FrameToolbar.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "TestHelpers.h"
#include "U_FolderTreeModel.h"
#include "ZELImageLoaderFactory.h"

namespace {

class ListDrag : public ::testing::Test {
 protected:
  // The pictures of the folder shown, in the order of their names.
  virtual QStringList Pictures() const { return {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}; }
  // What lies beside them before the window starts.
  virtual void BeforeStart() {}

  void SetUp() override {
    QString why;
    if (!DesktopInputAvailable(&why)) GTEST_SKIP() << why.toStdString();
    // The cases run one after another in one process: each one's thumbnails
    // and order files go to its own home, not to the first case's.
    SetThumbPath(DefaultThumbPath());
    EnsureJpegLoader();
    Folder = QDir::cleanPath(Dir.path());
    ASSERT_TRUE(QDir(Folder).mkpath(QStringLiteral("inner")));
    const QStringList pictures = Pictures();
    for (int i = 0; i < pictures.size(); ++i) MakeJpeg(Path(pictures[i]), 64, 48, i);
    BeforeStart();
    W = Started({Folder});
    // Where the test knows it (no window manager places it).
    W->setGeometry(20, 20, 1100, 760);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(W.get()));
    List = W->ExplorerListview;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return List->RootFolder() == Folder && List->Model()->rowCount() == pictures.size() + 1 &&
                 !List->Enumerating();
        },
        kExpectedWithinMs));
    ASSERT_EQ(Names(), QStringList{"inner"} + pictures);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return List->visualRect(Index(pictures.last())).bottom() < List->viewport()->height(); },
        kExpectedWithinMs));
  }
  void TearDown() override {
    // No button stays down for the next test.
    if (W) Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  }

  QString Path(const QString &name) const { return Folder + u'/' + name; }
  QStringList Names() const {
    QStringList names;
    for (int r = 0; r < List->Model()->rowCount(); ++r) names << List->Model()->Item(r)->Name;
    return names;
  }
  QModelIndex Index(const QString &name) const {
    return List->Model()->index(List->Model()->RowOfPath(Path(name)));
  }
  // A point of an item's cell on the screen: dx from its centre, in
  // quarters of its width.
  QPoint OnScreen(const QString &name, int quarters = 0) const {
    const QRect cell = List->visualRect(Index(name));
    return List->viewport()->mapToGlobal(cell.center() + QPoint(quarters * cell.width() / 4, 0));
  }
  bool Dragging() const { return List->findChild<QDrag *>() != nullptr; }
  // Presses on an item and moves far enough for the list to start a drag.
  void StartDragOf(TInputScript &script, const QString &name) {
    script.Do(QStringLiteral("press on ") + name, [=, this] {
      XMoveTo(OnScreen(name));
      Xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    });
    script.Then(name + QStringLiteral(" selected"),
                [=, this] { return List->SelectedPaths() == QStringList{Path(name)}; });
    // A few moves, each handled before the next (Qt folds moves that queue
    // up into one): the first arms the drag, one past the distance starts it.
    for (const QPoint by : {QPoint(3, 3), QPoint(14, 6), QPoint(30, 12)})
      script.Do(QStringLiteral("move on"), [=, this] { XMoveTo(OnScreen(name) + by); });
    script.Then(QStringLiteral("the list's drag under way"), [this] { return Dragging(); });
  }
  // The colour the list paints at a point of its viewport.
  QColor Painted(QPoint at) const { return List->viewport()->grab().toImage().pixelColor(at); }

  TScopedXdgHome Home;
  QTemporaryDir Dir;
  QString Folder;
  std::unique_ptr<TfrmMain> W;
  TZELExplorerListview *List = nullptr;
};

TEST_F(ListDrag, AnItemDraggedWithinTheListLandsWhereTheInsertMarkShows) {
  const QColor mark = List->palette().color(QPalette::Active, QPalette::Highlight);
  QColor painted;
  TInputScript script;
  StartDragOf(script, QStringLiteral("d.jpg"));
  // Over the left part of b: the mark stands before it.
  script.Do(QStringLiteral("over b"), [this] { XMoveTo(OnScreen(QStringLiteral("b.jpg"), -1)); });
  script.Then(
      QStringLiteral("the mark before b"),
      [this] {
        return List->InsertMark() == TZELExplorerListview::TInsertMark{2, false};
      },
      [&, this] {
        painted = Painted(List->InsertMarkRect().center());
        Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
      });
  script.Then(QStringLiteral("the drag over"), [this] { return !Dragging(); });
  ASSERT_TRUE(script.Run()) << script.Failure().toStdString();
  EXPECT_EQ(painted, mark);
  EXPECT_EQ(Names(), (QStringList{"inner", "a.jpg", "d.jpg", "b.jpg", "c.jpg", "e.jpg"}));
  // The mark is gone, and the list keeps the order by hand.
  EXPECT_EQ(List->InsertMark().Row, -1);
  EXPECT_EQ(W->LumivueData().SortMode, 0);

  // Two items, the second chosen with Ctrl, after the right part of e: both
  // move by the distance of the first.
  TInputScript two;
  const auto selectAAndB = [this] {
    XMoveTo(OnScreen(QStringLiteral("a.jpg")));
    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
    XMoveTo(OnScreen(QStringLiteral("b.jpg")));
    Xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"), QStringLiteral("1"),
             QStringLiteral("keyup"), QStringLiteral("ctrl")});
  };
  QElapsedTimer sinceClicks;
  two.Do(QStringLiteral("a and b selected"), [&] {
    selectAAndB();
    sinceClicks.start();
  });
  // On a busy machine the list may still be settling after the first drop
  // when the clicks come, and one of them may not take: the two are clicked
  // again, where they are now, until both are chosen.
  two.Then(
      QStringLiteral("both selected"),
      [&, this] {
        if (List->SelectedPaths() == QStringList{Path("a.jpg"), Path("b.jpg")}) return true;
        if (sinceClicks.elapsed() > 3000) {
          selectAAndB();
          sinceClicks.start();
        }
        return false;
      },
      [] {
        Xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
      });
  for (const QPoint by : {QPoint(3, 3), QPoint(14, 6), QPoint(30, 12)})
    two.Do(QStringLiteral("move on"), [=, this] { XMoveTo(OnScreen(QStringLiteral("b.jpg")) + by); });
  two.Then(
      QStringLiteral("the drag under way"), [this] { return Dragging(); },
      [this] { XMoveTo(OnScreen(QStringLiteral("e.jpg"), 1)); });
  two.Then(
      QStringLiteral("the mark after e"),
      [this] {
        return List->InsertMark() == TZELExplorerListview::TInsertMark{5, true};
      },
      [] {
        Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
      });
  two.Then(QStringLiteral("the drag over"), [this] { return !Dragging(); });
  ASSERT_TRUE(two.Run()) << two.Failure().toStdString();
  EXPECT_EQ(Names(), (QStringList{"inner", "d.jpg", "c.jpg", "e.jpg", "a.jpg", "b.jpg"}));
}

// The order of the clicks that made a selection belongs to the folder it
// was made in: after a folder change (itself made with a selection, the
// folder item clicked twice), a drag in the new folder moves its items,
// and the View menu shows the order by hand.
TEST_F(ListDrag, ADragAfterAFolderChangeMovesTheItemsOfTheNewFolder) {
  for (const char *name : {"p.jpg", "q.jpg", "r.jpg"}) MakeJpeg(Path(QStringLiteral("inner/") + name), 64, 48, name[0]);
  ASSERT_EQ(W->LumivueData().SortMode, 1);  // by name
  TInputScript script;
  script.Do(QStringLiteral("b selected"), [this] {
    XMoveTo(OnScreen(QStringLiteral("b.jpg")));
    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  });
  script.Then(
      QStringLiteral("b selected"), [this] { return List->SelectedPaths() == QStringList{Path("b.jpg")}; },
      [this] {
        XMoveTo(OnScreen(QStringLiteral("inner")));
        Xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
      });
  script.Then(QStringLiteral("the inner folder listed"), [this] {
    return List->RootFolder() == Path("inner") && List->Model()->rowCount() == 3 && !List->Enumerating() &&
           List->visualRect(Index(QStringLiteral("inner/r.jpg"))).bottom() < List->viewport()->height();
  });
  StartDragOf(script, QStringLiteral("inner/r.jpg"));
  script.Do(QStringLiteral("over p"), [this] { XMoveTo(OnScreen(QStringLiteral("inner/p.jpg"), -1)); });
  script.Then(
      QStringLiteral("the mark before p"),
      [this] {
        return List->InsertMark() == TZELExplorerListview::TInsertMark{0, false};
      },
      [] {
        Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
      });
  script.Then(QStringLiteral("the drag over"), [this] { return !Dragging(); });
  ASSERT_TRUE(script.Run()) << script.Failure().toStdString();
  EXPECT_EQ(Names(), (QStringList{"r.jpg", "p.jpg", "q.jpg"}));
  EXPECT_EQ(W->LumivueData().SortMode, 0);
  EXPECT_TRUE(W->Item(QStringLiteral("mnuSortCustom"))->isChecked());
  EXPECT_FALSE(W->Item(QStringLiteral("mnuSortName"))->isChecked());
  EXPECT_EQ(List->Sort().SortType(), stCustom);
}

// A folder whose order file names b and then a. A drag reorders the list
// for the moment only: "Custom sort" chosen again, straight away or after
// another order, and a return to the folder all show the file's order, and
// the file stays as it was.
class CustomSortAfterADrag : public ListDrag {
 protected:
  QStringList Pictures() const override { return {"a.jpg", "b.jpg", "c.jpg"}; }
  void BeforeStart() override {
    OrderFile = TfrmMain::CustomOrderFileName(Folder);
    ASSERT_FALSE(OrderFile.isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(OrderFile).path()));
    QFile file(OrderFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    Order = (Path("b.jpg") + "\n" + Path("a.jpg") + "\n").toUtf8();
    file.write(Order);
  }
  QByteArray OrderFileContent() const {
    QFile file(OrderFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Clicks at a point of a widget on the screen.
  static void ClickAt(QWidget *widget, QPoint at) {
    XMoveTo(widget->mapToGlobal(at));
    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  }
  // View > "Sort by" > the item named, with the pointer.
  void ChooseSort(TInputScript &script, const char *item) {
    QMenuBar *bar = W->menuBar();
    QMenu *view = W->findChild<QMenu *>(QStringLiteral("mnuView"));
    QMenu *sortBy = W->findChild<QMenu *>(QStringLiteral("mnuSortBy"));
    QAction *action = W->Item(QString::fromLatin1(item));
    script.Do(QStringLiteral("View"),
              [=] { ClickAt(bar, bar->actionGeometry(view->menuAction()).center()); });
    script.Then(
        QStringLiteral("the View menu"), [=] { return view->isVisible(); },
        [=] { ClickAt(view, view->actionGeometry(sortBy->menuAction()).center()); });
    script.Then(
        QStringLiteral("the Sort by menu"), [=] { return sortBy->isVisible(); },
        [=] { ClickAt(sortBy, sortBy->actionGeometry(action).center()); });
    script.Then(QString::fromLatin1(item) + QStringLiteral(" chosen"),
                [=] { return !view->isVisible() && action->isChecked(); });
  }
  // c dragged onto the left part of b: before it.
  void DragCBeforeB(TInputScript &script) {
    StartDragOf(script, QStringLiteral("c.jpg"));
    script.Do(QStringLiteral("over b"), [this] { XMoveTo(OnScreen(QStringLiteral("b.jpg"), -1)); });
    script.Then(
        QStringLiteral("the mark before b"),
        [this] {
          return List->InsertMark() ==
                 TZELExplorerListview::TInsertMark{List->Model()->RowOfPath(Path("b.jpg")), false};
        },
        [] {
          Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        });
    script.Then(QStringLiteral("the drag over"), [this] { return !Dragging(); });
  }
  // Into the inner folder (its item clicked twice), then back with a click
  // on the folder in the tree.
  void LeaveAndComeBack(TInputScript &script) {
    QTreeView *tree = W->Treeview1;
    script.Do(QStringLiteral("into inner"), [this] {
      XMoveTo(OnScreen(QStringLiteral("inner")));
      Xdotool(
          {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
    });
    // Where a user clicks the folder's row: on its part in view.
    const auto row = [=, this] {
      return tree->visualRect(W->FolderModel->index(Folder)).intersected(tree->viewport()->rect());
    };
    script.Then(
        QStringLiteral("inner listed, the folder in the tree's view"),
        [=, this] {
          return List->RootFolder() == Path("inner") && !List->Enumerating() && row().height() > 4;
        },
        [=] { ClickAt(tree->viewport(), row().center()); });
    script.Then(QStringLiteral("the folder listed again"), [this] {
      return List->RootFolder() == Folder && List->Model()->rowCount() == 4 && !List->Enumerating();
    });
  }

  QString OrderFile;
  QByteArray Order;
};

TEST_F(CustomSortAfterADrag, TheOrderFileComesBackWhateverTheDragMade) {
  const QStringList byFile{"inner", "b.jpg", "a.jpg", "c.jpg"};
  TInputScript first;
  ChooseSort(first, "mnuSortCustom");
  ASSERT_TRUE(first.Run()) << first.Failure().toStdString();
  ASSERT_EQ(Names(), byFile);
  const struct {
    const char *Name;
    std::function<void(TInputScript &)> After;
  } cases[] = {
      {"Name, then Custom sort",
       [this](TInputScript &s) {
         ChooseSort(s, "mnuSortName");
         s.Then(QStringLiteral("by name"), [this] {
           return Names() == QStringList{"inner", "a.jpg", "b.jpg", "c.jpg"};
         });
         ChooseSort(s, "mnuSortCustom");
       }},
      {"Custom sort", [this](TInputScript &s) { ChooseSort(s, "mnuSortCustom"); }},
      {"away and back", [this](TInputScript &s) { LeaveAndComeBack(s); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TInputScript script;
    DragCBeforeB(script);
    script.Then(QStringLiteral("c first"), [this] {
      return Names() == QStringList{"inner", "c.jpg", "b.jpg", "a.jpg"};
    });
    c.After(script);
    ASSERT_TRUE(script.Run()) << script.Failure().toStdString() << " with "
                              << Names().join(u' ').toStdString();
    EXPECT_EQ(Names().join(u' ').toStdString(), byFile.join(u' ').toStdString());
    EXPECT_TRUE(W->Item(QStringLiteral("mnuSortCustom"))->isChecked());
    EXPECT_EQ(OrderFileContent(), Order) << "the dragged order is not stored";
  }
}

TEST_F(ListDrag, PicturesDraggedOntoAFolderItemMoveIntoIt) {
  QColor painted;
  TInputScript script;
  StartDragOf(script, QStringLiteral("c.jpg"));
  script.Do(QStringLiteral("over the folder"), [this] { XMoveTo(OnScreen(QStringLiteral("inner"))); });
  script.Then(
      QStringLiteral("the folder lit"), [this] { return List->DropHighlightRow() == 0; },
      [&, this] {
        // No insert mark: the pictures go into the folder, not beside it.
        EXPECT_EQ(List->InsertMark().Row, -1);
        const QRect cell = List->visualRect(Index(QStringLiteral("inner")));
        painted = Painted(QPoint(cell.center().x(), cell.top() + 2));
        Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
      });
  script.Then(QStringLiteral("the drag over"), [this] { return !Dragging(); });
  ASSERT_TRUE(script.Run()) << script.Failure().toStdString();
  // Its frame in the selection colour.
  EXPECT_EQ(painted, List->palette().color(QPalette::Active, QPalette::Highlight))
      << painted.name().toStdString();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QFile::exists(Path("inner/c.jpg")) && !QFile::exists(Path("c.jpg")); },
                      kExpectedWithinMs));
  EXPECT_EQ(List->DropHighlightRow(), -1);
  // The list follows the folder.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return List->Model()->RowOfPath(Path("c.jpg")) < 0; }, kExpectedWithinMs));
}

// The hover bar over a thumbnail goes once the pointer has left the list
// for another program's window, from wherever over the cell it left: the
// picture, the bar's buttons or its stars.
TEST_F(ListDrag, TheHoverBarGoesWhenThePointerLeavesForAnotherWindow) {
  QTemporaryDir elsewhere;
  const QString offered = MakeJpeg(elsewhere.filePath(QStringLiteral("offered.jpg")), 40, 30, 7);
  QProcess other;
  other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  other.start(QStringLiteral(ZEL_DRAG_SOURCE), {offered, QStringLiteral("1300"), QStringLiteral("200")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.canReadLine() || other.state() == QProcess::NotRunning; },
                              kExpectedWithinMs));
  ASSERT_EQ(other.readLine().trimmed(), QByteArray("ready"));
  TFrameToolbar *frame = W->FFrameToolbar;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const TMyExplorerItem *item = List->Model()->Item(List->Model()->RowOfPath(Path("b.jpg")));
        return item && item->MetaDataState == msLoaded && !item->Thumb.isNull();
      },
      kExpectedWithinMs));
  const struct {
    const char *from;
    QWidget *under;  // the widget the pointer is over there
    std::function<QPoint()> at;
  } cases[] = {
      {"the picture", List->viewport(), [this] { return OnScreen(QStringLiteral("b.jpg")); }},
      {"the bar's buttons", frame->pnlToolbar,
       [frame] { return frame->pnlToolbar->mapToGlobal(frame->pnlToolbar->rect().center()); }},
      {"the stars", frame->pnlRate, [frame] { return frame->pnlRate->mapToGlobal(frame->pnlRate->rect().center()); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.from);
    TInputScript script;
    script.Do(QStringLiteral("over b"), [this] { XMoveTo(OnScreen(QStringLiteral("b.jpg"))); });
    script.Then(QStringLiteral("the bar up"), [frame] {
      return frame->pnlToolbar->isVisible() && frame->pnlRate->isVisible();
    });
    script.Do(QStringLiteral("onto the place"), [&] { XMoveTo(c.at()); });
    script.Then(
        QStringLiteral("over it"), [&] { return c.under->underMouse() && frame->pnlToolbar->isVisible(); },
        [] { XMoveTo(QPoint(1410, 280)); });
    script.Then(QStringLiteral("the bar gone"), [frame] {
      return !frame->pnlToolbar->isVisible() && !frame->pnlRate->isVisible() && !frame->HintWnd->isVisible();
    });
    EXPECT_TRUE(script.Run()) << script.Failure().toStdString();
  }
  other.kill();
  other.waitForFinished(10000);
}

TEST_F(ListDrag, AFileFromAnotherProgramIsCopiedIntoTheFolderItem) {
  QTemporaryDir elsewhere;
  const QString offered = MakeJpeg(elsewhere.filePath(QStringLiteral("offered.jpg")), 40, 30, 7);
  QProcess source;
  source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  source.start(QStringLiteral(ZEL_DRAG_SOURCE), {offered, QStringLiteral("1300"), QStringLiteral("200")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return source.canReadLine() || source.state() == QProcess::NotRunning; },
                              kExpectedWithinMs));
  ASSERT_EQ(source.readLine().trimmed(), QByteArray("ready"));

  TInputScript script;
  script.Do(QStringLiteral("press on the other program"), [] {
    XMoveTo(QPoint(1410, 280));
    Xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  });
  for (const QPoint to : {QPoint(1405, 276), QPoint(1395, 268), QPoint(1370, 250)})
    script.Do(QStringLiteral("move on"), [=] { XMoveTo(to); });
  // Moves made before its drag holds the pointer would reach the list as
  // nothing: a slow machine's other program may take its time.
  script.Then(
      QStringLiteral("the other program's drag under way"), [&] { return source.canReadLine(); },
      [&] { EXPECT_EQ(source.readLine().trimmed(), QByteArray("dragging")); });
  script.Do(QStringLiteral("into the list"),
            [this] { XMoveTo(OnScreen(QStringLiteral("inner")) + QPoint(40, 0)); });
  script.Do(QStringLiteral("onto the folder"), [this] { XMoveTo(OnScreen(QStringLiteral("inner"))); });
  // The other program tells the list where the pointer is only once the
  // list has answered its last report; a move made meanwhile may never be
  // told (a loaded machine). Small moves over the folder, now and then, give
  // it the next report, as a user's hand does.
  QElapsedTimer sinceMove;
  sinceMove.start();
  int nudge = 0;
  script.Then(
      QStringLiteral("the folder lit"),
      [&, this] {
        if (List->DropHighlightRow() == 0) return true;
        if (sinceMove.elapsed() > 300) {
          XMoveTo(OnScreen(QStringLiteral("inner")) + QPoint(++nudge % 2, 0));
          sinceMove.restart();
        }
        return false;
      },
      [] {
        Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
      });
  script.Then(QStringLiteral("the other program's drag over"), [&] { return source.canReadLine(); });
  const bool ran = script.Run();
  source.kill();
  source.waitForFinished(10000);
  ASSERT_TRUE(ran) << script.Failure().toStdString();
  EXPECT_TRUE(source.readLine().startsWith("dropped"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(Path("inner/offered.jpg")); }, kExpectedWithinMs));
  EXPECT_TRUE(QFile::exists(offered));  // a copy: the other program's file stays
  EXPECT_EQ(List->DropHighlightRow(), -1);
}

}  // namespace
