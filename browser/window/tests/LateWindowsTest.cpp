// The main window's dialogs are made when first asked for: none exists after
// a start, each keeps its name and parent once made, a dialog made after the
// localiser started speaks the language chosen (and follows later switches),
// the menu commands open them, and the theme in use reaches them as they
// are made.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "C_ZELExplorerListview.h"
#include "F_About.h"
#include "F_AddCollection.h"
#include "F_Comment.h"
#include "F_DeleteDlg.h"
#include "F_EditFavorite.h"
#include "F_FileFormats.h"
#include "F_FrameToolbar.h"
#include "F_Lumivue_Main.h"
#include "F_Options.h"
#include "F_Overwrite.h"
#include "F_Rename.h"
#include "F_ScanSource.h"
#include "F_Screenshot.h"
#include "F_Sorting.h"
#include "F_Working.h"
#include "F_allowcheckupdate.h"
#include "LocaleTestSupport.h"
#include "MainWindowSupport.h"
#include "ModalWindows.h"
#include "TestHelpers.h"
#include "U_Localiser.h"
#include "U_locale_choice.h"

inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

// A dialog of the main window, asked for through its accessor, and one of
// its texts: the window's title (no child named) or a child's "text".
struct TLateCase {
  const char *Name;
  std::function<QWidget *(TfrmMain &)> Make;
  const char *Child;
  const char *English;
};

const std::vector<TLateCase> &LateCases() {
  static const std::vector<TLateCase> cases = {
      {"frmAbout", [](TfrmMain &w) { return w.frmAbout(); }, "lbNote", "Browse, sort and rate your photographs."},
      {"FrmOverwrite", [](TfrmMain &w) { return w.FrmOverwrite(); }, "Label1", "Do you want to overwrite?"},
      {"FrmWorking", [](TfrmMain &w) { return w.FrmWorking(); }, nullptr, "Working"},
      {"frmDeleteDlg", [](TfrmMain &w) { return w.frmDeleteDlg(); }, "btYes", "&Yes"},
      {"frmRename", [](TfrmMain &w) { return w.frmRename(); }, "rbWildcards", "Wildcards"},
      {"frmEditFavorite", [](TfrmMain &w) { return w.frmEditFavorite(); }, "btnOK", "OK"},
      {"frmAddCollection", [](TfrmMain &w) { return w.frmAddCollection(); }, nullptr, "Add to Collection"},
      {"FrmOptions", [](TfrmMain &w) { return w.FrmOptions(); }, nullptr, "Options"},
      {"frmScreenshot", [](TfrmMain &w) { return w.frmScreenshot(); }, nullptr, "Screenshot Options"},
      {"frmFileFormats", [](TfrmMain &w) { return w.frmFileFormats(); }, nullptr, "File Formats"},
      {"frmComment", [](TfrmMain &w) { return w.frmComment(); }, nullptr, "Add a comment"},
      {"Frm_AllowCheckUpdate", [](TfrmMain &w) { return w.Frm_AllowCheckUpdate(); }, nullptr, "Check update"},
      {"FrmSorting", [](TfrmMain &w) { return w.FrmSorting(); }, nullptr, "Sorting"},
      {"frmScanSource", [](TfrmMain &w) { return w.frmScanSource(); }, nullptr, "Select Source"},
  };
  return cases;
}

// The windows of that objectName.
QWidgetList WindowsNamed(const QString &name) {
  QWidgetList found;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->objectName() == name) found << w;
  return found;
}

QString TextOf(QWidget *dialog, const char *child) {
  if (!child) return dialog->windowTitle();
  QWidget *widget = dialog->findChild<QWidget *>(QString::fromLatin1(child));
  return widget ? widget->property("text").toString() : QStringLiteral("<no %1>").arg(QLatin1String(child));
}

// The texts the localiser has bound to object.
int BoundTo(TLocaliser &loc, const QObject *object) {
  int bound = 0;
  for (int i = 0; i < loc.in_comps.Count(); ++i) bound += loc.in_comps.Item(i)->source() == object;
  return bound;
}

// Triggers a menu item whose command shows a modal dialog; answers the
// dialog's objectName and title as shown, after closing it, and calls look
// with it while it is open.
QString OpenedBy(QAction *item, const std::function<void(QWidget *)> &look = {}) {
  QString seen;
  WithModal<QDialog>([&] { item->trigger(); },
                     [&](QDialog &dialog) {
                       seen = dialog.objectName() + " | " + dialog.windowTitle();
                       if (look) look(&dialog);
                       dialog.reject();
                     });
  return seen;
}

}  // namespace

TEST(LateWindows, NoneIsMadeAtStartAndEachIsMadeOnceWithItsNameAndParent) {
  TScopedXdgHome home;
  auto w = Started();
  for (const TLateCase &c : LateCases()) EXPECT_TRUE(WindowsNamed(c.Name).isEmpty()) << c.Name;
  for (const TLateCase &c : LateCases()) {
    QWidget *made = c.Make(*w);
    ASSERT_NE(made, nullptr) << c.Name;
    EXPECT_EQ(made->objectName(), c.Name);
    EXPECT_EQ(made->parentWidget(), w.get()) << c.Name;
    EXPECT_TRUE(made->isWindow()) << c.Name;
    EXPECT_FALSE(made->isVisible()) << c.Name;
    EXPECT_EQ(c.Make(*w), made) << c.Name << ": asked again, the same window";
  }
  // The original-strings run makes them all; those made already stay.
  EXPECT_EQ(w->FFrameToolbar->seDuplicates, nullptr);
  w->MakeLateWindows();
  for (const TLateCase &c : LateCases()) EXPECT_EQ(WindowsNamed(c.Name).size(), 1) << c.Name;
  EXPECT_NE(w->FFrameToolbar->seDuplicates, nullptr);
}

namespace {
// Writes the test language into folder from a window whose dialogs were
// all made, as a translator's file is made from the original strings.
void WriteTestLanguage(const QString &folder) {
  TfrmMain all({});
  all.MakeLateWindows();
  ASSERT_TRUE(SelectTestLanguage(*all.Localizer, folder));
}
}  // namespace

TEST(LateWindows, MadeAfterTheStartTheySpeakTheLanguageAndFollowItsSwitches) {
  TScopedXdgHome home;
  QTemporaryDir lang;
  WriteTestLanguage(lang.path());
  TfrmMain w({});
  TLocaliser &loc = *w.Localizer;
  ASSERT_TRUE(SelectWrittenTestLanguage(loc, lang.path()));
  for (const TLateCase &c : LateCases()) EXPECT_TRUE(WindowsNamed(c.Name).isEmpty()) << c.Name;
  for (const TLateCase &c : LateCases())
    EXPECT_EQ(TextOf(c.Make(w), c.Child), "FR:" + QString::fromUtf8(c.English)) << c.Name;
  // Bound, not merely translated once: back to English and again.
  loc.set_selected(nullptr);
  for (const TLateCase &c : LateCases())
    EXPECT_EQ(TextOf(c.Make(w), c.Child), QString::fromUtf8(c.English)) << c.Name;
  ASSERT_TRUE(loc.locale_files.Select(loc.locale_files.Item(0)->FQfile_name().section('/', -1)));
  for (const TLateCase &c : LateCases())
    EXPECT_EQ(TextOf(c.Make(w), c.Child), "FR:" + QString::fromUtf8(c.English)) << c.Name;
}

TEST(LateWindows, TheMenuCommandsOpenThemInTheLanguageChosen) {
  TScopedXdgHome home;
  QTemporaryDir lang;
  WriteTestLanguage(lang.path());
  auto w = Started({home.Path()});
  ASSERT_TRUE(SelectWrittenTestLanguage(*w->Localizer, lang.path()));
  EXPECT_EQ(OpenedBy(w->Item("mnuFileFormats")), "frmFileFormats | FR:File Formats");
  EXPECT_EQ(OpenedBy(w->Item("mnuAbout")), "frmAbout | FR:About");
  EXPECT_EQ(OpenedBy(w->Item("mnuScreenshotOptions")), "frmScreenshot | FR:Screenshot Options");
  // The options dialog, made after the language files were found, lists
  // them with the one in use selected.
  int languages = -1, selectedRow = -2;
  EXPECT_EQ(OpenedBy(w->Item("mnuOptLanguage"),
                     [&](QWidget *d) {
                       auto *options = qobject_cast<TFrmOptions *>(d);
                       ASSERT_NE(options, nullptr);
                       EXPECT_EQ(options->PageControl->currentWidget(), options->ts_language);
                       languages = options->LocaleListBox1->count();
                       selectedRow = options->LocaleListBox1->currentRow();
                     }),
            "FrmOptions | FR:Options");
  EXPECT_EQ(languages, 1);
  EXPECT_EQ(selectedRow, 0);
  // The batch rename on the folder shown (its title names the folder).
  QString renameText;
  EXPECT_TRUE(OpenedBy(w->Item("tv_PowerRename"), [&](QWidget *d) {
                renameText = TextOf(d, "rbWildcards");
              }).startsWith("frmRename | "));
  EXPECT_EQ(renameText, "FR:Wildcards");
}

TEST(LateWindows, TheThemeInUseReachesADialogMadeLater) {
  TScopedXdgHome home;
  auto w = Started();
  ASSERT_TRUE(w->LumivueData().BlackTheme);
  w->SetTheme(true, 2);
  const QColor dark(76, 76, 76);
  for (QWidget *d : std::initializer_list<QWidget *>{w->frmAbout(), w->FrmOverwrite(), w->FrmWorking(), w->frmDeleteDlg(),
                                                     w->frmRename(), w->frmFileFormats(), w->FrmSorting(),
                                                     w->Frm_AllowCheckUpdate()})
    EXPECT_EQ(d->palette().color(QPalette::Window), dark) << d->objectName().toStdString();
  // And a later switch reaches them as it reaches the window.
  w->SetTheme(false, 2);
  EXPECT_EQ(w->frmRename()->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
}

// Shop printing's copies box (bold) is made when it is first shown, where the
// bar lives, with the theme's colours and bound to the localiser.
TEST(LateWindows, TheCopiesBoxIsMadeWhenFirstShown) {
  TScopedXdgHome home;
  QTemporaryDir lang;
  WriteTestLanguage(lang.path());
  auto w = Started();
  TFrameToolbar *bar = w->FFrameToolbar;
  EXPECT_EQ(bar->seDuplicates, nullptr);
  TLocaliser &loc = *w->Localizer;
  ASSERT_TRUE(SelectWrittenTestLanguage(loc, lang.path()));
  w->SetTheme(true, 2);
  QSpinBox *box = bar->DuplicatesBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(bar->seDuplicates, box);
  EXPECT_EQ(bar->DuplicatesBox(), box);
  EXPECT_EQ(box->objectName(), "seDuplicates");
  EXPECT_EQ(box->parentWidget(), w->ExplorerListview->viewport());
  EXPECT_FALSE(box->isVisible());
  EXPECT_TRUE(box->font().bold());
  EXPECT_EQ(box->palette().color(QPalette::Base), w->ThemeColors().FormColor);
  EXPECT_EQ(box->palette().color(QPalette::Text), w->ThemeColors().FontColor);
  EXPECT_GT(BoundTo(loc, box), 0);
  // A later switch of the theme reaches it too.
  w->SetTheme(false, 2);
  EXPECT_EQ(box->palette().color(QPalette::Base), w->ThemeColors().FormColor);
}
