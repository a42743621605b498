// The star control, the overwrite, working and delete dialogs, and the main
// window's side of the command worker: the question answered from its
// dialog, the Working dialog advanced by finished commands, the window's end
// with a question open, and the dialogs' texts in a test language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "C_RateBox.h"
#include "F_About.h"
#include "F_DeleteDlg.h"
#include "F_Lumivue_Main.h"
#include "F_Overwrite.h"
#include "F_Working.h"
#include "ListTestSupport.h"
#include "LocaleTestSupport.h"
#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_Localiser.h"

inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

void Move(QWidget &w, int x) {
  QTest::mouseMove(&w, QPoint(x, 5));
}

void Leave(QWidget &w) {
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&w, &leave);
}

// Lit stars counted in the painted control: a lit star's centre is gold.
int LitStars(TRateBox &box) {
  const QImage img = box.grab().toImage();
  int lit = 0;
  for (int i = 0; i < box.MaxRate(); ++i) {
    const QColor c = img.pixelColor(i * 16 + 8, 8);
    if (c.red() > 200 && c.blue() < 100) ++lit;
  }
  return lit;
}

// A command whose target is taken: it asks unless the answer is remembered.
class TAsking : public TFunction {
 public:
  TAsking(const QString &name, std::mutex &lock, QStringList &log) : TFunction(name), FLock(lock), FLog(log) {}
  void Exec() override {
    const E_AUTO_FUNCTION answer = AskOverwrite({FFilename});
    std::lock_guard g(FLock);
    FLog << QStringLiteral("%1=%2").arg(FFilename).arg(int(answer));
  }

 private:
  std::mutex &FLock;
  QStringList &FLog;
};

}  // namespace

TEST(RateBox, ThePointerAndTheClick) {
  TRateBox box;
  box.resize(80, 16);
  box.show();
  int clicks = 0;
  box.OnClick = [&clicks](TRateBox *) { ++clicks; };
  struct TCase {
    int X, Rate;
  } cases[] = {{3, 0}, {4, 1}, {15, 1}, {16, 2}, {79, 5}};
  for (const TCase &c : cases) {
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(c.X, 8));
    EXPECT_EQ(box.Rate(), c.Rate) << c.X;
  }
  EXPECT_EQ(clicks, 5);

  box.SetRate(3);
  EXPECT_EQ(LitStars(box), 3);
  Move(box, 70);
  EXPECT_EQ(box.DrawRate(), 5);
  EXPECT_EQ(LitStars(box), 5);
  Leave(box);
  EXPECT_EQ(box.DrawRate(), 3) << "leaving shows the stored rating again";
  EXPECT_EQ(LitStars(box), 3);

  // Wider than its stars: the pointer never lights more than MaxRate.
  box.resize(200, 16);
  Move(box, 150);
  EXPECT_EQ(box.DrawRate(), 5);
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(190, 8));
  EXPECT_EQ(box.Rate(), 5);
  // A stored rating above MaxRate lights every star and no more.
  box.SetRate(9);
  EXPECT_EQ(LitStars(box), 5);

  // A lit picture without width: the pointer is not followed.
  box.SetRate(2);
  box.SetPictureOn(QPixmap());
  Move(box, 70);
  EXPECT_EQ(box.DrawRate(), 2);
}

TEST(RateBox, PropertiesArePublished) {
  TRateBox box;
  EXPECT_TRUE(box.setProperty("MaxRate", 7));
  EXPECT_EQ(box.MaxRate(), 7);
  EXPECT_TRUE(box.setProperty("Rate", 4));
  EXPECT_EQ(box.property("Rate").toInt(), 4);
  EXPECT_EQ(box.DrawRate(), 4);
  EXPECT_EQ(box.sizeHint(), QSize(7 * 16, 16));
  EXPECT_TRUE(box.hasMouseTracking());
}

TEST(WorkingDialog, ClosesWithOkAtItsMaximum) {
  TFrmWorking dlg;
  EXPECT_EQ(dlg.windowTitle(), "Working");
  // Not shown: a position still reaches the bar, through the event queue.
  dlg.SetMax(3);
  dlg.SetPosition(2);
  EXPECT_EQ(dlg.Position(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg.Position(), 2);

  dlg.SetPosition(0);
  QCoreApplication::processEvents();
  dlg.open();
  int result = -1;
  QObject::connect(&dlg, &QDialog::finished, [&result](int r) { result = r; });
  for (int p = 1; p <= 3; ++p) {
    dlg.SetPosition(p);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.isVisible(), p < 3) << p;
  }
  EXPECT_EQ(result, int(QDialog::Accepted));
  EXPECT_EQ(dlg.Position(), 3);

  // Cancel closes it with Cancel.
  dlg.SetPosition(0);
  QCoreApplication::processEvents();
  dlg.open();
  dlg.btCancel->click();
  EXPECT_EQ(result, int(QDialog::Rejected));
}

TEST(DeleteDialog, TextsNameTheFileOrTheCount) {
  TfrmDeleteDlg dlg;
  struct TCase {
    const char *File;
    bool Recycle;
    const char *Text;
  } cases[] = {
      {"/photos/a.jpg", true, "Are you sure you want to send \"\u2068a.jpg\u2069\" to the Trash?"},
      {"/photos/a.jpg", false, "Are you sure you want to delete \"\u2068a.jpg\u2069\"?"},
      // Only "/" separates: the other characters belong to the name.
      {"/p/x\\y:z %s.jpg", true, "Are you sure you want to send \"\u2068x\\y:z %s.jpg\u2069\" to the Trash?"},
  };
  for (const TCase &c : cases) {
    dlg.Prepare(QString::fromUtf8(c.File), c.Recycle);
    EXPECT_EQ(dlg.lbText->text(), QString::fromUtf8(c.Text));
    EXPECT_EQ(dlg.windowTitle(), "Confirm File Delete");
    EXPECT_EQ(dlg.imIcon->pixmap().cacheKey(), (c.Recycle ? dlg.imRecycle : dlg.imDelete)->pixmap().cacheKey());
  }
  struct TCountCase {
    int Count;
    bool Recycle;
    const char *Caption, *Text;
  } counts[] = {
      {1, true, "Confirm File Delete", "Are you sure you want to send these 1 files to the Trash?"},
      {3, true, "Confirm Multiple File Delete", "Are you sure you want to send these 3 files to the Trash?"},
      {3, false, "Confirm Multiple File Delete", "Are you sure you want to delete these 3 files?"},
  };
  for (const TCountCase &c : counts) {
    dlg.Prepare(c.Count, c.Recycle);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.Caption));
    EXPECT_EQ(dlg.lbText->text(), QString::fromUtf8(c.Text));
  }
  for (const bool yes : {true, false}) {
    EXPECT_EQ(WithModal(
                  dlg, [&] { return dlg.Execute(QStringLiteral("/x/b.jpg"), true); },
                  [&dlg, yes] { (yes ? dlg.btYes : dlg.btNo)->click(); }),
              yes);
  }
}

TEST(OverwriteDialog, YesAndCancel) {
  TFrmOverwrite dlg;
  EXPECT_EQ(dlg.windowTitle(), "FrmOverwrite");
  EXPECT_EQ(dlg.Label1->text(), "Do you want to overwrite?");
  EXPECT_EQ(WithModal(
                dlg, [&] { return dlg.exec(); }, [&dlg] { dlg.Button2->click(); }),
            int(TFrmOverwrite::mrYes));
  EXPECT_EQ(WithModal(
                dlg, [&] { return dlg.exec(); }, [&dlg] { dlg.Button1->click(); }),
            int(TFrmOverwrite::mrCancel));
}

// The worker asks through the window: the dialog answers, the answer is
// remembered by the worker until an end block, and the GUI thread never
// waits.
TEST(MainWindowHub, TheOverwriteQuestionIsAnsweredFromItsDialog) {
  TScopedXdgHome home;
  TfrmMain w({});
  std::mutex lock;
  QStringList log;
  int asked = 0;
  QObject::connect(&w, &TfrmMain::OverwriteAsked, &w, [&] {
    ++asked;
    // First question Yes, the second Cancel.
    QTimer::singleShot(0, &w, [&w, asked] { (asked == 1 ? w.FrmOverwrite()->Button2 : w.FrmOverwrite()->Button1)->click(); });
  });
  int done = 0;
  QObject::connect(&w, &TfrmMain::CommandDone, &w, [&done] { ++done; });
  w.Lumivue->Queue(std::make_unique<TAsking>("a", lock, log));
  w.Lumivue->Queue(std::make_unique<TAsking>("b", lock, log));
  w.Lumivue->EndOp();
  w.Lumivue->Queue(std::make_unique<TAsking>("c", lock, log));
  ASSERT_TRUE(QTest::qWaitFor([&] { return done == 4; }, kExpectedWithinMs));
  EXPECT_EQ(asked, 2);
  std::lock_guard g(lock);
  EXPECT_EQ(log, (QStringList{"a=1", "b=1", "c=2"}));
}

TEST(MainWindowHub, TheWindowsEndAnswersAnOpenQuestion) {
  TScopedXdgHome home;
  std::mutex lock;
  QStringList log;
  {
    TfrmMain w({});
    bool asked = false;
    QObject::connect(&w, &TfrmMain::OverwriteAsked, &w, [&asked] { asked = true; });
    w.Lumivue->Queue(std::make_unique<TAsking>("open", lock, log));
    for (int i = 0; i < 3; ++i) w.Lumivue->Queue(std::make_unique<TAsking>(QStringLiteral("pending%1").arg(i), lock, log));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, kExpectedWithinMs));
    EXPECT_TRUE(w.FrmOverwrite()->isVisible());
  }
  std::lock_guard g(lock);
  EXPECT_EQ(log, QStringList{"open=2"});
}

TEST(MainWindowHub, FinishedCommandsAdvanceTheWorkingDialogAndTheRatingIsTold) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  TfrmMain w({});
  w.CheckImageLoaders();
  QStringList files;
  for (int i = 0; i < 3; ++i) files << MakeJpeg(dir.filePath(QStringLiteral("p%1.jpg").arg(i)), 32, 24, i);
  QStringList rated;
  QObject::connect(&w, &TfrmMain::FileRated, &w, [&rated](const QString &f, int r) {
    rated << QStringLiteral("%1 %2").arg(QFileInfo(f).fileName()).arg(r);
  });
  int result = -1;
  QObject::connect(w.FrmWorking(), &QDialog::finished, [&result](int r) { result = r; });
  w.ShowWorking(3);
  EXPECT_TRUE(w.FrmWorking()->isVisible());
  w.Lumivue->Rate(files, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result >= 0; }, kExpectedWithinMs));
  EXPECT_EQ(result, int(QDialog::Accepted));
  EXPECT_EQ(w.FrmWorking()->Position(), 3);
  EXPECT_EQ(rated, (QStringList{"p0.jpg 2", "p1.jpg 2", "p2.jpg 2"}));
}

TEST(MainWindowHub, TheDialogsSpeakTheLanguageChosen) {
  TScopedXdgHome home;
  QTemporaryDir lang;
  TfrmMain w({});
  TLocaliser &loc = *w.Localizer;
  // The test language holds the texts of the windows that exist: the
  // dialogs are made first, as for the original strings.
  w.MakeLateWindows();
  ASSERT_TRUE(SelectTestLanguage(loc, lang.path()));

  EXPECT_EQ(w.FrmOverwrite()->Label1->text(), "FR:Do you want to overwrite?");
  EXPECT_EQ(w.FrmOverwrite()->Button2->text(), "FR:Yes");
  EXPECT_EQ(w.FrmWorking()->windowTitle(), "FR:Working");
  EXPECT_EQ(w.FrmWorking()->btCancel->text(), "FR:Cancel");
  EXPECT_EQ(w.frmDeleteDlg()->btYes->text(), "FR:&Yes");
  w.frmDeleteDlg()->Prepare(QStringLiteral("/x/a.jpg"), true);
  EXPECT_EQ(w.frmDeleteDlg()->windowTitle(), "FR:Confirm File Delete");
  EXPECT_EQ(w.frmDeleteDlg()->lbText->text(),
            QStringLiteral("FR:Are you sure you want to send \"\u2068a.jpg\u2069\" to the Trash?"));
  // The question's data stays out of the language switch.
  loc.set_selected(nullptr);
  EXPECT_EQ(w.frmDeleteDlg()->lbText->text(),
            QStringLiteral("FR:Are you sure you want to send \"\u2068a.jpg\u2069\" to the Trash?"));
  EXPECT_EQ(w.FrmOverwrite()->Label1->text(), "Do you want to overwrite?");
}

// With ZEL_SHOT_DIR set, each dialog as drawn is saved there to be looked at.
TEST(Dialogs, Pictures) {
  const QString dir = qEnvironmentVariable("ZEL_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "ZEL_SHOT_DIR not set";
  TFrmOverwrite o;
  TFrmWorking k;
  TfrmDeleteDlg d, reversing, long240;
  d.Prepare(QStringLiteral("/photos/IMG_0042.jpg"), true);
  reversing.Prepare(QStringLiteral("/photos/dir \u202ETXT.exe .jpg"), true);
  long240.Prepare(QStringLiteral("/photos/") + QString(236, u'n') + QStringLiteral(".jpg"), true);
  reversing.setObjectName(QStringLiteral("reversing"));
  long240.setObjectName(QStringLiteral("long240"));
  k.SetMax(4);
  k.SetPosition(1);
  TRateBox r;
  r.SetRate(3);
  r.resize(r.sizeHint());
  for (QWidget *w : std::initializer_list<QWidget *>{&o, &k, &d, &reversing, &long240, &r}) {
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    const QString suffix =
        w->objectName() == "reversing" || w->objectName() == "long240" ? "_" + w->objectName() : "";
    w->grab().save(dir + "/" + w->metaObject()->className() + suffix + ".png");
  }
}
