// Names and strings from outside, wherever Lumivue shows them: files and
// folders named like markup ("<b>x.jpg"), like a picture that Qt would load
// ("<img src=...>.jpg", here a probe file whose opening is watched), like an
// escaped character ("a&lt;b.jpg") or like Qt's own marks ("a[*]b.jpg",
// "a&b.jpg"), and a camera and a scanner that call themselves so. Each place
// shows the name as written, and none reads the probe. Last, the pointer
// resting on such a file in the list, through the window.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <functional>

#include "C_FavoritesTree.h"
#include "C_ShellPathEditBar.h"
#include "C_ZELExplorerListview.h"
#include "EDSDKApi.h"
#include "EdsScriptedCamera.h"
#include "F_DeleteDlg.h"
#include "F_Image.h"
#include "F_Overwrite.h"
#include "F_Rename.h"
#include "F_ScanSource.h"
#include "FileNameText.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "ModalWindows.h"
#include "ShownText.h"
#include "TestHelpers.h"
#include "U_FolderTreeModel.h"
#include "U_LazyViewer.h"
#include "U_OpenWith.h"
#include "U_UnicodeUtils.h"
#include "U_ViewerHost.h"

namespace {

// No tool tip left on screen (one hides after a short delay).
void HideToolTip() {
  QToolTip::hideText();
  if (!QTest::qWaitFor([] { return ShownToolTip().isEmpty(); }, kExpectedWithinMs))
    ADD_FAILURE() << "a tool tip stays";
}

// The tool tip that comes, hidden again; a word of its own when none does.
QString WaitToolTip() {
  QString shown;
  if (!QTest::qWaitFor([&] { return !(shown = ShownToolTip()).isEmpty(); }, kExpectedWithinMs))
    return QStringLiteral("<no tool tip>");
  HideToolTip();
  return shown;
}

// The tool tip a view shows for an item, asked as Qt asks it when the
// pointer rests there.
QString ItemToolTip(QAbstractItemView &view, const QModelIndex &index) {
  HideToolTip();
  view.scrollTo(index);
  const QPoint at = view.visualRect(index).center();
  QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view.viewport(), &help);
  return WaitToolTip();
}

QString WidgetToolTip(QWidget &widget) {
  HideToolTip();
  const QPoint at = widget.rect().center();
  QHelpEvent help(QEvent::ToolTip, at, widget.mapToGlobal(at));
  QApplication::sendEvent(&widget, &help);
  return WaitToolTip();
}

// A main window on a folder of pictures named by outside names, a folder
// named by each beside it, the viewer wired as the program does, and a
// probe file that a name spelling it as a picture would make Qt open.
struct TNamesWindow {
  explicit TNamesWindow(const std::function<QStringList(const QString &probe)> &names = OutsideNames) {
    EnsureJpegLoader();
    Probe = WriteProbe(Dir.path());
    EXPECT_FALSE(Probe.isEmpty());
    Names = names(Probe);
    Files = QDir(Dir.path()).filePath(QStringLiteral("files"));
    Folders = QDir(Dir.path()).filePath(QStringLiteral("folders"));
    EXPECT_TRUE(QDir().mkpath(Files) && QDir().mkpath(Folders));
    int seed = 0;
    for (const QString &name : std::as_const(Names)) {
      EXPECT_FALSE(MakeJpeg(Files + u'/' + name, 48, 32, ++seed).isEmpty());
      EXPECT_TRUE(QDir(Folders).mkdir(name));
    }
    Main = Started({Files});
    Viewer = std::make_unique<TLazyViewer>(Main.get(), Settings, std::function<TFormTonwise *()>());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Main->ExplorerListview->Model()->rowCount() == Names.size(); },
                                kExpectedWithinMs));
  }
  ~TNamesWindow() {
    Viewer->Free();
    Viewer.reset();
    Main.reset();
  }
  QModelIndex ListIndex(const QString &name) const {
    const TExplorerModel *model = Main->ExplorerListview->Model();
    return model->index(model->RowOfPath(Files + u'/' + name), 0);
  }

  TScopedXdgHome Home;
  QTemporaryDir Dir;
  QString Probe, Files, Folders;
  QStringList Names;
  TMapViewerSettings Settings{{{"FitImageToScreen", true}}};
  std::unique_ptr<TfrmMain> Main;
  std::unique_ptr<TLazyViewer> Viewer;
};

// Desktop entries of the test's own for JPEG pictures: Open With lists them
// when no portal answers.
void JpegProgram() {
  const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
  QDir().mkpath(apps);
  QFile entry(apps + QStringLiteral("/viewer.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  entry.write("[Desktop Entry]\nType=Application\nName=Some viewer\nExec=/bin/true %f\n");
  QFile cache(apps + QStringLiteral("/mimeinfo.cache"));
  ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
  cache.write("[MIME Cache]\nimage/jpeg=viewer.desktop;\n");
}

// A scripted camera whose model is the name.
bool UseCameraNamed(const QString &model) {
  const QJsonObject camera{
      {"model", model},
      {"properties", QJsonObject{{"2", QJsonObject{{"text", model}}}, {"11", QJsonObject{{"value", 2}}}}},
      {"volumes", QJsonArray{QJsonObject{{"name", "CF"}, {"children", QJsonArray{}}}}}};
  const QByteArray json = QJsonDocument(QJsonObject{{"cameras", QJsonArray{camera}}}).toJson();
  QString error;
  auto backend = TEdsScriptedBackend::FromJson(json, &error);
  EXPECT_TRUE(backend) << error.toStdString();
  return backend && SetEdsBackend(std::move(backend));
}

struct TPlace {
  const char *What;
  // Shows the name there; answers what the user reads.
  std::function<QString(TNamesWindow &, const QString &name)> Show;
};

const std::vector<TPlace> &Places() {
  static const std::vector<TPlace> places = {
      {"the list's tool tip",
       [](TNamesWindow &w, const QString &name) {
         return ItemToolTip(*w.Main->ExplorerListview, w.ListIndex(name));
       }},
      {"the folder tree's tool tip on a volume",
       [](TNamesWindow &w, const QString &name) {
         const QString mount = w.Folders + u'/' + name;
         w.Main->FolderModel->setPlaceSource([mount, name] {
           return std::vector<TDesktopPlace>{{TDesktopPlace::Volume, name, mount, "drive"}};
         });
         const QModelIndex top = w.Main->FolderModel->index(0, 0);
         return w.Main->FolderModel->data(top).toString() == name ? ItemToolTip(*w.Main->Treeview1, top)
                                                                  : QStringLiteral("<no volume row>");
       }},
      {"the favourites' tool tip",
       [](TNamesWindow &w, const QString &name) {
         TFavoritesTree *tree = w.Main->vstFavorites;
         const int row = tree->AddFavorite(w.Folders + u'/' + name, -1, name, amInsertAfter);
         return ItemToolTip(*tree, tree->model()->index(row, 0));
       }},
      {"the favourites' hint on a taken name",
       [](TNamesWindow &w, const QString &name) {
         TFavoritesTree *tree = w.Main->vstFavorites;
         // The name taken (it may be from the place before), and another
         // favourite to be given it.
         tree->AddFavorite(w.Folders + u'/' + name, -1, name, amInsertAfter);
         const QString otherPath = QDir(w.Dir.path()).filePath(QStringLiteral("other%1").arg(qHash(name)));
         QDir().mkpath(otherPath);
         const int other = tree->AddFavorite(otherPath, -1, QStringLiteral("other"), amInsertAfter);
         if (other < 0) return QStringLiteral("<no favourite>");
         HideToolTip();
         tree->model()->setData(tree->model()->index(other, 0), name);
         return WaitToolTip();
       }},
      {"the delete question",
       [](TNamesWindow &w, const QString &name) {
         TfrmDeleteDlg box(w.Main.get());
         box.Prepare(w.Files + u'/' + name, true);
         box.show();
         box.grab();
         // A long name is cut in the middle; the tool tip holds it whole.
         return ShownText(*box.lbText) + u'|' + WidgetToolTip(*box.lbText);
       }},
      {"the Open With chooser",
       [](TNamesWindow &w, const QString &name) {
         JpegProgram();
         QString shown;
         WithModal<QInputDialog>([&] { return OpenWith(w.Main.get(), w.Files + u'/' + name); },
                                 [&shown](QInputDialog &chooser) {
                                   chooser.grab();
                                   for (const QLabel *label : chooser.findChildren<QLabel *>())
                                     shown += ShownText(*label);
                                   chooser.reject();
                                 });
         return shown;
       }},
      {"the overwrite question's tool tip",
       [](TNamesWindow &w, const QString &name) {
         TFrmOverwrite box(w.Main.get());
         box.SetTargets({w.Files + u'/' + name});
         box.show();
         return ShownText(*box.Targets) + u'|' + WidgetToolTip(*box.Targets);
       }},
      {"the camera's status panel",
       [](TNamesWindow &w, const QString &name) {
         if (!UseCameraNamed(name)) return QStringLiteral("<no camera>");
         TBoxAnswerer boxes;
         QSignalSpy state(w.Main.get(), &TfrmMain::CameraStateChanged);
         w.Main->Item("mnuConnect")->trigger();
         if (!state.wait(kExpectedWithinMs)) return QStringLiteral("<not connected>");
         if (!boxes.Texts.isEmpty()) return boxes.Texts.join(u'|');
         w.Main->StatusPanels[2]->grab();
         const QString shown = ShownText(*w.Main->StatusPanels[2]);
         w.Main->Item("mnuDisconnect")->trigger();
         return shown;
       }},
      {"the scanner's tool tip",
       [](TNamesWindow &w, const QString &name) {
         TfrmScanSource chooser(w.Main.get());
         chooser.SetDevices({TSaneDevice{QStringLiteral("net:host:x"), QStringLiteral("Vendor"), name, name}},
                            {});
         chooser.show();
         auto *view = chooser.findChild<QListView *>();
         return view ? ItemToolTip(*view, view->model()->index(0, 0)) : QStringLiteral("<no list>");
       }},
      {"the viewer's title",
       [](TNamesWindow &w, const QString &name) {
         const QString path = w.Files + u'/' + name;
         w.Viewer->Open(path);
         TfrmImage *viewer = w.Viewer->Existing();
         if (!QTest::qWaitFor([&] { return viewer->isVisible() && viewer->windowTitle().contains(u'/'); },
                              kExpectedWithinMs))
           return QStringLiteral("<not shown>");
         const QString shown = ShownTitle(*viewer);
         viewer->hide();
         return shown;
       }},
      {"the rename dialog's title",
       [](TNamesWindow &w, const QString &name) {
         TfrmRename dialog(w.Main.get());
         dialog.Prepare(w.Folders + u'/' + name);
         return ShownTitle(dialog);
       }},
      {"the path bar's button and drop-down",
       [](TNamesWindow &w, const QString &name) {
         TShellPathEditBar *bar = w.Main->ShellPathEditBar1;
         bar->SetPath(w.Folders + u'/' + name);
         const QString button = bar->Crumbs().last()->text();
         if (!QKeySequence::mnemonic(button).isEmpty()) return QStringLiteral("<a shortcut letter>");
         QString shown = ShownMenuText(button) + u'|';
         for (const QAction *a : bar->CrumbMenu(int(bar->Crumbs().size()) - 2)->actions())
           if (ShownMenuText(a->text()) == name) shown += ShownMenuText(a->text());
         return shown;
       }},
      {"a message box's title",
       [](TNamesWindow &, const QString &name) {
         QString shown;
         WithModal<QMessageBox>([&] { return UniMessageBox(QStringLiteral("text"), name, MB_OK); },
                                [&shown](QMessageBox &box) {
                                  shown = ShownTitle(box);
                                  box.accept();
                                });
         return shown;
       }},
  };
  return places;
}

}  // namespace

TEST(ShownNames, EveryPlaceShowsTheNameAsWrittenAndReadsNoFile) {
  TNamesWindow w;
  TOpenWatch probe(w.Probe);
  ASSERT_TRUE(probe.Valid());
  for (const TPlace &place : Places()) {
    for (const QString &name : std::as_const(w.Names)) {
      SCOPED_TRACE(std::string(place.What) + ": " + name.toStdString());
      const QString shown = place.Show(w, name);
      EXPECT_TRUE(shown.contains(name)) << "shows: " << shown.toStdString();
      EXPECT_FALSE(probe.Opened()) << "the probe was read";
    }
  }
}

// The pointer comes to rest on a file named like a picture of markup, as a
// user's does, through the window: the tool tip shows the name, and the
// probe is not read.
TEST(ShownNames, ThePointerRestingOnAMarkupNameShowsItAsWritten) {
  TNamesWindow w;
  TOpenWatch probe(w.Probe);
  ASSERT_TRUE(probe.Valid());
  w.Main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.Main.get()));
  QWindow *window = w.Main->windowHandle();
  ASSERT_NE(window, nullptr);
  for (const QString &name : {ImageMarkupName(w.Probe), QStringLiteral("<b>x.jpg")}) {
    SCOPED_TRACE(name.toStdString());
    HideToolTip();
    const QModelIndex index = w.ListIndex(name);
    ASSERT_TRUE(index.isValid());
    QListView *list = w.Main->ExplorerListview;
    list->scrollTo(index);
    const QPoint inView = list->visualRect(index).center();
    const QPoint inWindow = list->viewport()->mapTo(w.Main.get(), inView);
    // Moved onto the item, then rested there.
    QTest::mouseMove(window, inWindow - QPoint(3, 3));
    QTest::mouseMove(window, inWindow);
    QString shown;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(shown = ShownToolTip()).isEmpty(); }, kExpectedWithinMs))
        << "no tool tip came";
    EXPECT_EQ(shown, w.Files + u'/' + name);
    EXPECT_FALSE(probe.Opened()) << "the probe was read";
    // Moved away: the next one comes anew.
    QTest::mouseMove(window, QPoint(1, 1));
  }
}

// Names that reverse or break what follows them: a right-to-left override
// (the program's words after it read backwards), a left-to-right one, an
// isolate closed early before an override, a line break with an escape
// sequence, and one of 240 characters.
QStringList DirectionNames(const QString &) {
  return {QStringLiteral("dir \u202ETXT.exe .jpg"), QStringLiteral("\u202Dabc \u05D0\u05D1.jpg"),
          QStringLiteral("\u2069\u202Eevil.jpg"), QStringLiteral("two\nlines\x1B]0;X\x07.jpg"),
          QString(236, u'n') + QStringLiteral(".jpg")};
}

// Wherever a name is set into a sentence or a title, the program's own
// words around it keep their order, as Qt lays them out: the delete
// question (which also fits its text: one line for the name, cut in the
// middle where it is long, the whole name in its tool tip), the viewer's
// title and the rename dialog's.
TEST(ShownNames, ADirectionMarkInANameLeavesTheProgramsWordsInOrder) {
  const QString kProgramName = QStringLiteral(" \u2014 Tenvaro Lumivue");
  TNamesWindow w(DirectionNames);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QString &name : std::as_const(w.Names)) {
    SCOPED_TRACE(OneLineText(name).toStdString());
    {
      TfrmDeleteDlg box(w.Main.get());
      box.Prepare(w.Files + u'/' + name, true);
      box.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
      box.grab();
      const QString shown = ShownText(*box.lbText);
      const QFont font = box.lbText->font();
      EXPECT_TRUE(ReadsLeftToRight(shown, QStringLiteral("Are you sure you want to send \""), font))
          << shown.toStdString();
      EXPECT_TRUE(ReadsLeftToRight(shown, QStringLiteral("\" to the Trash?"), font)) << shown.toStdString();
      EXPECT_FALSE(shown.contains(u'\n')) << "the name stays on its line";
      EXPECT_EQ(WidgetToolTip(*box.lbText), name);
      // The box fits its text, and the screen.
      EXPECT_GE(box.lbText->height(), box.lbText->heightForWidth(box.lbText->width()));
      EXPECT_LE(box.width(), screen.width());
      const QFontMetrics metrics(font);
      const QStringList words = shown.split(u' ');
      for (const QString &word : words) EXPECT_LE(metrics.horizontalAdvance(word), box.lbText->width());
      if (name.size() > 200) {
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      }
    }
    {
      w.Viewer->Open(w.Files + u'/' + name);
      TfrmImage *viewer = w.Viewer->Existing();
      ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->isVisible() && viewer->windowTitle().contains(u'/'); },
                                  kExpectedWithinMs));
      // The desktop shows the program's name after the title.
      const QString title = ShownTitle(*viewer) + kProgramName;
      EXPECT_TRUE(
          ReadsLeftToRight(title, title.mid(title.lastIndexOf(QStringLiteral(" | "))), viewer->font()))
          << title.toStdString();
      EXPECT_FALSE(title.contains(u'\n'));
      viewer->hide();
    }
    {
      TfrmRename dialog(w.Main.get());
      dialog.Prepare(w.Folders + u'/' + name);
      const QString title = ShownTitle(dialog) + kProgramName;
      EXPECT_TRUE(title.startsWith(QStringLiteral("Rename from "))) << title.toStdString();
      EXPECT_TRUE(ReadsLeftToRight(title, kProgramName, dialog.font())) << title.toStdString();
    }
  }
}
