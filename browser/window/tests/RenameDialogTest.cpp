// The batch rename dialog on the offscreen platform: OK renames what the
// inputs say at that moment, the preview's sorting and amber cells, the
// profiles (localised names, overwrite, delete and the merge bringing
// defaults back, awkward values, damaged files), the help balloons following
// the mode, and the inline rename box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <future>

#include "F_Rename.h"
#include "F_SimpleRename.h"
#include "FileNameText.h"
#include "ListTestSupport.h"
#include "TBXEosTheme_ZEL.h"
#include "TestHelpers.h"
#include "U_Lumivue.h"
#include "U_MainTheme.h"
#include "UnicodeIniFile.h"

inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

// Answers every message box that opens with button, keeping their texts.
class TBoxAnswerer {
 public:
  explicit TBoxAnswerer(QMessageBox::StandardButton button) : FButton(button) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        Texts << box->text();
        if (QAbstractButton *b = box->button(FButton))
          b->click();
        else
          box->reject();
      }
    });
    FTimer.start(5);
  }
  QStringList Texts;

 private:
  QTimer FTimer;
  QMessageBox::StandardButton FButton;
};

void WriteFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

QByteArray ReadFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct TDialogFixture : ::testing::Test {
  TScopedXdgHome home;
  QTemporaryDir dir;
  QString profiles = home.Path() + "/profiles/rename_profiles.ini";
  QString defaults = home.Path() + "/default_profiles.ini";
  TfrmRename dlg;

  void SetUp() override {
    WriteFile(defaults,
              "[Swap]\nMode=1\nSearch=*_*.JPG\nReplacement=\\2_\\1.JPG\nCaseSensitive=0\n040C=Échanger\n\n"
              "[Dates]\nMode=2\nSearch=(.*)\nReplacement=%YYYY \\1\n");
    dlg.SetupProfiles(profiles, defaults, 0x040C);
  }
};

TEST_F(TDialogFixture, OkRenamesTheListingOfTheMomentItIsPressed) {
  for (const char *n : {"a.jpg", "b.jpg"}) WriteFile(dir.path() + "/" + n, n);
  dlg.Prepare(dir.path());
  dlg.show();
  dlg.edSearch->setText("a.");
  dlg.edReplacement->setText("x.");
  dlg.Refresh();
  ASSERT_EQ(dlg.Model()->Rows().size(), 1);
  // The filter changes and OK comes before the timer could list again.
  dlg.edSearch->setText("b.");
  TBoxAnswerer ok(QMessageBox::Ok);
  dlg.btOK->click();
  EXPECT_EQ(ok.Texts, QStringList({"All 1 files have been renamed."}));
  EXPECT_EQ(ReadFile(dir.path() + "/a.jpg"), "a.jpg");
  EXPECT_EQ(ReadFile(dir.path() + "/x.jpg"), "b.jpg");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// A command of the worker that waits until the test lets it go.
class TGateCommand : public TFunction {
 public:
  explicit TGateCommand(std::shared_future<void> gate) : TFunction(QStringLiteral("/elsewhere")), FGate(std::move(gate)) {}
  void Exec() override { FGate.wait(); }

 private:
  std::shared_future<void> FGate;
};

TEST_F(TDialogFixture, ARunWaitsForTheCommandsQueuedOnItsFiles) {
  // x1.jpg (photo B) waits in the command worker's queue to be turned,
  // behind a command still running; the run renames x0 -> x1 and x1 -> x2.
  const QString x0 = dir.path() + "/x0.jpg", x1 = dir.path() + "/x1.jpg", x2 = dir.path() + "/x2.jpg";
  ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(x0, "JPEG"));
  ASSERT_TRUE(QImage(96, 48, QImage::Format_RGB32).save(x1, "JPEG"));
  TLumivue worker;
  std::promise<void> gate;
  worker.Queue(std::make_unique<TGateCommand>(gate.get_future().share()));
  worker.Rotate(x1, 90);
  dlg.PendingCommands = [&](const QStringList &paths) { return worker.CommandsOn(paths); };
  dlg.Prepare(dir.path());
  dlg.show();
  dlg.rbRegEx->setChecked(true);
  dlg.edSearch->setText("^x(\\d)\\.jpg$");
  dlg.edReplacement->setText("x%#.jpg");
  // While the run waits, a window says why; then the running command ends.
  QString waiting;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
    if (!box || !waiting.isEmpty()) return;
    waiting = box->labelText();
    EXPECT_EQ(QImageReader(x1).size(), QSize(96, 48)) << "renamed before the queue was done";
    gate.set_value();
  });
  watch.start(5);
  TBoxAnswerer ok(QMessageBox::Ok);
  dlg.btOK->click();
  if (waiting.isEmpty()) gate.set_value();
  EXPECT_TRUE(waiting.contains("Waiting for the queued commands on these files to finish before renaming (1 left)"))
      << waiting.toStdString();
  EXPECT_EQ(ok.Texts, QStringList({"All 2 files have been renamed."}));
  // Photo B was turned under its old name before it took the next one.
  EXPECT_EQ(QImageReader(x1).size(), QSize(64, 48));
  EXPECT_EQ(QImageReader(x2).size(), QSize(48, 96));
  EXPECT_EQ(worker.CommandsOn({x0, x1, x2}), 0);
}

TEST_F(TDialogFixture, AWaitForQueuedCommandsCanBeCancelled) {
  WriteFile(dir.path() + "/a.jpg", "a");
  TLumivue worker;
  std::promise<void> gate;
  worker.Queue(std::make_unique<TGateCommand>(gate.get_future().share()));
  worker.Rate(dir.path() + "/a.jpg", 3);
  dlg.PendingCommands = [&](const QStringList &paths) { return worker.CommandsOn(paths); };
  dlg.Prepare(dir.path());
  dlg.show();
  dlg.edSearch->setText("a.");
  dlg.edReplacement->setText("b.");
  bool cancelled = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto *box = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget()); box && !cancelled) {
      cancelled = true;
      box->cancel();
    }
  });
  watch.start(5);
  dlg.btOK->click();
  gate.set_value();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(QFile::exists(dir.path() + "/a.jpg"));
  EXPECT_FALSE(QFile::exists(dir.path() + "/b.jpg"));
  EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open for another try";
}

namespace {

// An XMP sidecar as photo programs write it: stars and a colour label.
QByteArray SidecarXmp(int rating, const char *label) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
         QByteArray::number(rating) + "\" xmp:Label=\"" + label +
         "\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>\n";
}

// The rating zeltool reads for file, -1 when it cannot.
int RatingOf(const QString &file) {
  QProcess p;
  p.start(QStringLiteral(ZEL_ZELTOOL), {QStringLiteral("meta"), file});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("rating").toInt(-1);
}

// The label exiftool reads in a sidecar; null without exiftool.
QString LabelOf(const QString &sidecar) {
  if (!HaveExifTool()) return QString();
  QProcess p;
  p.start(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-XMP-xmp:Label"), sidecar});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList SidecarsIn(const QString &folder) {
  return QDir(folder).entryList({QStringLiteral("*.xmp")}, QDir::Files, QDir::Name);
}

}  // namespace

// Two pictures trade names; the sidecar with 5 stars and a label goes with
// its picture, whether the expression lists it or not, and the report
// counts the pictures.
TEST_F(TDialogFixture, ASwapTakesTheSidecarWithItsPicture) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  const char *cases[][2] = {{"*_*.png", "\\2_\\1.png"}, {"*_*.*", "\\2_\\1.\\3"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c[0]);
    QTemporaryDir d;
    QImage red(8, 8, QImage::Format_RGB32), blue(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    ASSERT_TRUE(red.save(d.filePath("1_2.png")) && blue.save(d.filePath("2_1.png")));
    WriteFile(d.filePath("1_2.xmp"), SidecarXmp(5, "Red"));
    ASSERT_EQ(RatingOf(d.filePath("1_2.png")), 5);
    dlg.Prepare(d.path());
    dlg.show();
    dlg.rbWildcards->setChecked(true);
    dlg.edSearch->setText(c[0]);
    dlg.edReplacement->setText(c[1]);
    TBoxAnswerer ok(QMessageBox::Ok);
    dlg.btOK->click();
    EXPECT_EQ(ok.Texts, QStringList({"All 2 files have been renamed."}));
    EXPECT_EQ(QImage(d.filePath("2_1.png")).pixel(0, 0), QColor(Qt::red).rgb())
        << "the pictures were not swapped";
    EXPECT_EQ(RatingOf(d.filePath("2_1.png")), 5);
    EXPECT_EQ(RatingOf(d.filePath("1_2.png")), 0);
    EXPECT_EQ(SidecarsIn(d.path()), QStringList{"2_1.xmp"});
    const QString label = LabelOf(d.filePath("2_1.xmp"));
    if (!label.isNull()) {
      EXPECT_EQ(label, "Red");
    }
  }
}

// A raw file and its JPEG read one sidecar: the JPEG renamed alone takes a
// copy and leaves the raw file its own; renamed together, they move it.
TEST_F(TDialogFixture, ARawFileAndItsJpegShareTheirSidecar) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  struct TCase {
    const char *What, *Search, *Replacement, *Report;
    QStringList Rated, Sidecars;
  } const cases[] = {
      {"the JPEG alone",
       "^a(\\.jpg)$",
       "b\\1",
       "All 1 files have been renamed.",
       {"a.tif", "b.jpg"},
       {"a.xmp", "b.xmp"}},
      {"both", "^a(\\..*)$", "c\\1", "All 2 files have been renamed.", {"c.tif", "c.jpg"}, {"c.xmp"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    QTemporaryDir d;
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(d.filePath("a.tif"), "TIFF"));
    MakeJpeg(d.filePath("a.jpg"), 8, 8);
    WriteFile(d.filePath("a.xmp"), SidecarXmp(5, "Red"));
    dlg.Prepare(d.path());
    dlg.show();
    dlg.rbRegEx->setChecked(true);
    dlg.edSearch->setText(c.Search);
    dlg.edReplacement->setText(c.Replacement);
    TBoxAnswerer ok(QMessageBox::Ok);
    dlg.btOK->click();
    EXPECT_EQ(ok.Texts, QStringList{c.Report});
    for (const QString &picture : c.Rated)
      EXPECT_EQ(RatingOf(d.filePath(picture)), 5) << picture.toStdString();
    EXPECT_EQ(SidecarsIn(d.path()), c.Sidecars);
  }
}

TEST_F(TDialogFixture, RunsAreRefusedWithTheReason) {
  WriteFile(dir.path() + "/a.jpg", "a");
  WriteFile(dir.path() + "/b.jpg", "b");
  dlg.Prepare(dir.path());
  dlg.show();
  struct Case {
    bool regex;
    const char *search, *replacement, *message;
  };
  const Case cases[] = {
      {false, "", "", "Please enter the search expression."},
      {true, "(.*)\\.jpg", "same.jpg", "Replacement expression cannot be static."},
      {true, "(", "\\1", "The search expression is not valid"},
      {true, "(.*)\\.jpg", "x%P", "Some of the files will have the same name."},
      {true, "(.*)", "\\1/x", "Some of the new filenames are empty or contain illegal characters."},
      {true, "nothing(.*)", "\\1", "There are no files to rename."},
  };
  for (const Case &c : cases) {
    (c.regex ? dlg.rbRegEx : dlg.rbSearchAndReplace)->setChecked(true);
    dlg.edSearch->setText(QString::fromUtf8(c.search));
    dlg.edReplacement->setText(QString::fromUtf8(c.replacement));
    TBoxAnswerer ok(QMessageBox::Ok);
    dlg.Run();
    ASSERT_EQ(ok.Texts.size(), 1) << c.search;
    EXPECT_TRUE(ok.Texts[0].startsWith(QString::fromUtf8(c.message))) << ok.Texts[0].toStdString();
    EXPECT_TRUE(dlg.isVisible());
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"a.jpg", "b.jpg"}));
}

TEST_F(TDialogFixture, PreviewSortsAndMarksNamesThatCannotBeUsed) {
  for (const char *n : {"img10.jpg", "img2.jpg", "IMG1.JPG"}) WriteFile(dir.path() + "/" + n, n);
  dlg.Prepare(dir.path());
  dlg.show();
  dlg.rbRegEx->setChecked(true);
  dlg.edSearch->setText("img(\\d+)\\.jpg");
  dlg.edReplacement->setText("%#.jpg");
  dlg.btPreview->click();
  QApplication::processEvents();
  EXPECT_TRUE(dlg.dkpPreview->isVisible());
  const TRenamePreviewModel *m = dlg.Model();
  ASSERT_EQ(m->rowCount(), 3);
  auto column = [&](int c) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, c).data().toString();
    return out;
  };
  EXPECT_EQ(column(0), QStringList({"IMG1.JPG", "img2.jpg", "img10.jpg"}));
  EXPECT_EQ(column(1), QStringList({"1.jpg", "2.jpg", "3.jpg"}));
  // A header click sorts the other way; the counter follows the new order.
  dlg.vstPreview->header()->setSortIndicator(0, Qt::DescendingOrder);
  EXPECT_EQ(column(0), QStringList({"img10.jpg", "img2.jpg", "IMG1.JPG"}));
  EXPECT_EQ(column(1), QStringList({"1.jpg", "2.jpg", "3.jpg"}));
  EXPECT_FALSE(m->index(0, 1).data(Qt::BackgroundRole).isValid());
  // Names alike but for case: the later row is marked.
  dlg.edReplacement->setText("Same%E");
  dlg.Refresh();
  EXPECT_FALSE(m->index(0, 1).data(Qt::BackgroundRole).isValid());
  EXPECT_EQ(m->index(1, 1).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 204, 0));
  EXPECT_EQ(m->index(2, 1).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 204, 0));
  dlg.btPreview->click();
  EXPECT_FALSE(dlg.dkpPreview->isVisible());
}

TEST_F(TDialogFixture, ProfilesWithLocalisedNames) {
  EXPECT_EQ(dlg.Profiles().DisplayNames(), QStringList({"Échanger", "Dates"}));
  dlg.cbProfile->setCurrentIndex(0);
  EXPECT_TRUE(dlg.rbWildcards->isChecked());
  EXPECT_EQ(dlg.edSearch->text(), "*_*.JPG");
  EXPECT_EQ(dlg.edReplacement->text(), "\\2_\\1.JPG");
  // Saved under the shown name: the question, then the profile's own section.
  dlg.edReplacement->setText("\\2-\\1.JPG");
  EXPECT_TRUE(dlg.btSave->isEnabled());
  {
    TBoxAnswerer yes(QMessageBox::Yes);
    dlg.btSave->click();
    EXPECT_EQ(yes.Texts, QStringList({"This profile does already exist. Do you want to overwrite it?"}));
  }
  TUnicodeIniFile ini;
  ASSERT_TRUE(ini.LoadFromFile(profiles));
  EXPECT_EQ(ini.Sections(), QStringList({"Swap", "Dates"}));
  EXPECT_EQ(ini.ReadString("Swap", "Replacement"), "\\2-\\1.JPG");

  // Awkward values round-trip; names the file cannot hold are refused.
  dlg.cbProfile->setEditText("Blank");
  dlg.rbSearchAndReplace->setChecked(true);
  const QString awkward[][2] = {{" ", "_"}, {"\"quoted\"", " = ;x "}, {"日本 ", "\"a"}};
  for (const auto &v : awkward) {
    dlg.cbProfile->setEditText("Blank");
    dlg.edSearch->setText(v[0]);
    dlg.edReplacement->setText(v[1]);
    TBoxAnswerer yes(QMessageBox::Yes);
    dlg.btSave->click();
    TRenameProfiles again;
    ASSERT_TRUE(again.Load(profiles, 0x0409));
    const auto p = again.Read("Blank");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Search, v[0]);
    EXPECT_EQ(p->Replacement, v[1]);
    EXPECT_EQ(p->Mode, 0);
  }
  for (const char *bad : {"a[b]", " edge"}) {
    dlg.cbProfile->setEditText(QString::fromUtf8(bad));
    TBoxAnswerer ok(QMessageBox::Ok);
    dlg.btSave->click();
    ASSERT_EQ(ok.Texts.size(), 1);
    EXPECT_TRUE(ok.Texts[0].contains("cannot hold")) << ok.Texts[0].toStdString();
  }
  EXPECT_FALSE(ReadFile(profiles).contains("a[b]"));

  // A default profile deleted comes back with the next merge.
  dlg.cbProfile->setCurrentIndex(dlg.cbProfile->findText("Dates"));
  {
    TBoxAnswerer yes(QMessageBox::Yes);
    dlg.btDelete->click();
    EXPECT_EQ(yes.Texts, QStringList({"Are you sure to delete the profile \"\u2068Dates\u2069\"?"}));
  }
  EXPECT_EQ(dlg.cbProfile->findText("Dates"), -1);
  EXPECT_FALSE(ReadFile(profiles).contains("[Dates]"));
  TfrmRename next;
  next.SetupProfiles(profiles, defaults, 0x0407);
  EXPECT_EQ(next.Profiles().DisplayNames(), QStringList({"Swap", "Blank", "Dates"}));
  EXPECT_EQ(next.Profiles().Read("Swap")->Replacement, "\\2-\\1.JPG");  // the user's own kept
}

TEST_F(TDialogFixture, DamagedProfileFilesAreLeftAlone) {
  // The last: UTF-16 with a lone surrogate, which a save would have turned
  // into another text.
  const QByteArray damaged[] = {QByteArray("[A]\nMode=1\n\xff\xfe\x80garbage\n", 21), QByteArray("[A]\nMode=1\0\n", 12),
                                QByteArray("just some text\n"),
                                ReadFile(BROWSER_TEST_DATA "/rename_profiles_lone_surrogate.ini")};
  for (const QByteArray &bytes : damaged) {
    ASSERT_FALSE(bytes.isEmpty());
    WriteFile(profiles, bytes);
    TfrmRename d;
    d.SetupProfiles(profiles, defaults, 0x0409);
    EXPECT_TRUE(d.Profiles().ReadOnly());
    EXPECT_TRUE(d.lbProfileError->isVisibleTo(&d));
    EXPECT_TRUE(d.lbProfileError->text().contains(profiles));
    d.cbProfile->setEditText("New");
    TBoxAnswerer ok(QMessageBox::Ok);
    d.btSave->click();
    ASSERT_EQ(ok.Texts.size(), 1);
    EXPECT_TRUE(ok.Texts[0].contains("cannot be read")) << ok.Texts[0].toStdString();
    EXPECT_EQ(ReadFile(profiles), bytes);
  }
}

TEST_F(TDialogFixture, HelpBalloonsFollowTheMode) {
  dlg.Prepare(dir.path());
  dlg.show();
  dlg.btHelp2->click();
  EXPECT_EQ(dlg.HelpBalloon(), HB_Help2);
  EXPECT_TRUE(dlg.HelpBalloonText().contains("Summer Vacation"));
  dlg.rbRegEx->setChecked(true);
  EXPECT_EQ(dlg.HelpBalloon(), HB_Help2);
  EXPECT_TRUE(dlg.HelpBalloonText().contains("Stored backreference 1 in upper case"));
  dlg.btHelp1->click();
  EXPECT_EQ(dlg.HelpBalloon(), HB_Help1);
  EXPECT_TRUE(dlg.HelpBalloonText().contains("IMG_(\\d{4})\\.JPG"));
  dlg.rbWildcards->setChecked(true);
  EXPECT_TRUE(dlg.HelpBalloonText().contains("IMG_????.JPG"));
  dlg.btHelp1->click();
  EXPECT_EQ(dlg.HelpBalloon(), HB_None);
}

// A click anywhere on a balloon closes it; its close mark stays dark on the
// pale balloon under the dark theme's light texts.
TEST_F(TDialogFixture, AClickOnTheBalloonClosesItAndItsMarkShowsInTheDarkTheme) {
  dlg.Prepare(dir.path());
  // The dark theme, as the main window gives it: its style's light texts, then the dialog's colours.
  SetToolbarTheme(kEosThemeName);
  const auto restore = qScopeGuard([] { SetToolbarTheme(kDefaultThemeName); });
  ApplyFormThemeColors(&dlg, MainThemeColors(true, QApplication::palette()));
  dlg.show();
  dlg.btHelp1->click();
  auto *balloon = dlg.findChild<QFrame *>("HelpBalloon");
  ASSERT_NE(balloon, nullptr);
  ASSERT_TRUE(balloon->isVisible());
  auto *close = balloon->findChild<QToolButton *>();
  ASSERT_NE(close, nullptr);
  // As it shows on the balloon (the button itself draws no background).
  const QImage mark = balloon->grab(close->geometry()).toImage();
  int ink = 0;
  for (int y = 0; y < mark.height(); ++y)
    for (int x = 0; x < mark.width(); ++x) ink += qGray(mark.pixel(x, y)) < 110;
  EXPECT_GT(ink, 5) << "the close mark has dark pixels";

  for (const char *part : {"HelpBalloonHeader", "text", "frame"}) {
    SCOPED_TRACE(part);
    if (dlg.HelpBalloon() == HB_None) dlg.btHelp2->click();
    ASSERT_TRUE(balloon->isVisible());
    QWidget *target = balloon;
    if (QByteArray(part) == "HelpBalloonHeader") target = balloon->findChild<QLabel *>(part);
    if (QByteArray(part) == "text") {
      for (QLabel *label : balloon->findChildren<QLabel *>())
        if (label->objectName().isEmpty()) target = label;
    }
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target == balloon ? QPoint(3, 3) : QPoint(5, 5));
    EXPECT_FALSE(balloon->isVisible());
    EXPECT_EQ(dlg.HelpBalloon(), HB_None);
    EXPECT_FALSE(dlg.btHelp1->isChecked() || dlg.btHelp2->isChecked());
  }
}

TEST(SimpleRename, EditsTheNameAndAnswers) {
  TfrmSimpleRename f;
  EXPECT_EQ(f.size(), QSize(97, 18));
  f.SetFileName("/photos/2024/Beach.jpg");
  EXPECT_EQ(f.Edit1->text(), "Beach.jpg");
  EXPECT_EQ(f.PowerRenamer().BaseName(), "Beach.jpg");
  f.Edit1->setText("Sea.jpg");
  EXPECT_EQ(f.PowerRenamer().GetNumberedName(2), "Sea (2).jpg");
  for (const auto &[key, result] : {std::pair{Qt::Key_Return, QDialog::Accepted}, {Qt::Key_Escape, QDialog::Rejected}}) {
    QTimer::singleShot(0, [&f, key = key] { QTest::keyClick(f.Edit1, key); });
    EXPECT_EQ(f.exec(), result);
  }
  EXPECT_EQ(f.PowerRenamer().BaseName(), "Sea.jpg");
  // A name that is not valid UTF-8 is edited as it is shown, never as
  // escaped bytes that no name can hold.
  f.SetFileName(FileNameFromBytes("/photos/x\xFF.jpg"));
  EXPECT_EQ(f.Edit1->text(), QString::fromUtf8("x\uFFFD.jpg"));
  EXPECT_EQ(f.PowerRenamer().BaseName(), QString::fromUtf8("x\uFFFD.jpg"));
}

}  // namespace

namespace {
TEST(RenameDialog, ProfileBoxOffersTheLocaliserNothing) {
  TProfileComboBox box;
  box.addItems({"My profile", "Other"});
  const std::unique_ptr<ILocalisableStrings> strings = LocalisableStringsOf(&box);
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->Count(), 0);
  EXPECT_FALSE(strings->LocalisePublishedProperties());
}
}  // namespace
