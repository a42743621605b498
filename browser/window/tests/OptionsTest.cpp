// The options dialog against a scratch home: every control and its setting
// both ways, the loader list's order, the two refused folders, the theme
// switched only on a change, the loader framework's values after OK, the
// main window's Options menu opening the named page, and a language switch
// that translates the texts and leaves the data alone.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "F_About.h"
#include "F_Lumivue_Main.h"
#include "F_Options.h"
#include "LocaleTestSupport.h"
#include "MainWindowSupport.h"
#include "ModalWindows.h"
#include "TBXEosTheme_ZEL.h"
#include "TestHelpers.h"
#include "U_LumivueData.h"
#include "ZELImageLoaderFactory.h"

// Drives the options dialog through the path a user's edits take: a test fills the settings
// object, LoadControls copies it into the widgets, the widgets are changed, and bt_OkClick
// validates and writes back, returning false when it refuses. Part of the tests call the dialog
// directly over a settings object of their own; the others open it from a main window, where the
// edits run while the modal dialog is up. A control changed before LoadControls is lost, so edits
// come after it and before OK. The thumbnail cache values and the toolbar theme live outside these
// objects, so tests that disturb them put them back at the end. This printer lets a failed
// comparison show a QString as quoted text.
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

// A dialog over settings of its own, in a scratch home with an existing
// thumbnail folder.
struct TOptionsFixture {
  // The order of the members matters. The dialog reads and writes Data, so Data is declared before
  // it and destroyed after it, and the scratch home outlives both.
  TScopedXdgHome Home;
  TLumivueData Data;
  std::unique_ptr<TFrmOptions> Dialog;
  TOptionsFixture() {
    // OK refuses an empty, relative or root cache folder, so an absolute path has to be in place
    // for the tests that expect it to succeed.
    Data.ZELThumbsCachePath = Home.Path() + QStringLiteral("/thumbs/");
    Dialog = std::make_unique<TFrmOptions>(Data, nullptr);
    Dialog->LoadControls();
  }
};

// Check boxes and the setting each edits (the "no filter" box is inverted
// and checked on its own).
std::vector<std::pair<QCheckBox *, const char *>> CheckBindings(TFrmOptions &d) {
  // The names are looked up at run time through SetValue and Value, so they must match the
  // settings' spelling exactly, "ContinuiousMode" included. The box pointers belong to the dialog
  // and are good only while it lives.
  return {{d.cb_rememberlastsort, "RememberFolderParameters"},
          {d.cb_storethumbs, "StoreThumbnails"},
          {d.cb_storemetadata, "StoreMetadata"},
          {d.cb_hidefolders, "HideFolders"},
          {d.cb_loadmetadata, "LoadMetadata"},
          {d.cb_jpgfilter, "JpgFilterEnabled"},
          {d.cb_rawfilter, "RawFilterEnabled"},
          {d.cb_fitimagetoscreen, "FitImageToScreen"},
          {d.cb_fullscreen, "FullScreen"},
          {d.cb_showcomments, "FullViewShowComments"},
          {d.cb_showexif, "FullViewShowExif"},
          {d.cb_loadpreview, "LoadPreview"},
          {d.cb_folders, "TreeviewPanel"},
          {d.cb_favorites, "FavoritesPanel"},
          {d.cb_details, "DetailPanel"},
          {d.cb_operations, "OperationPanel"},
          {d.cb_blacktheme, "BlackTheme"},
          {d.cb_autonext, "ShellbarAutoNext"},
          {d.cb_autopopup, "ShellbarAutoPopup"},
          {d.cb_showicons, "ShellbarShowIcons"},
          {d.cb_autoapply, "AutoApplyFilters"},
          {d.cb_autosave, "AutoSave"},
          {d.cb_createcopy, "CreateCopy"},
          {d.cb_disableopenmp, "Disable_OpenMP"},
          {d.cb_continuiousMode, "ContinuiousMode"},
          {d.cb_focuslast, "FocusLastPicture"},
          {d.cb_infinitemode, "InfiniteShoot"},
          {d.cb_connectcamera, "ConnectCameraAtStartup"},
          {d.cb_prompttosave, "PromptToSave"},
          {d.cb_updaterating, "UpdateExifXmpRating"},
          {d.cb_debugmode, "DebugMode"}};
}

}  // namespace

TEST(Options, EveryCheckBoxShowsAndStoresItsSetting) {
  TOptionsFixture f;
  TFrmOptions &d = *f.Dialog;
  // Loading: each box shows its setting, for both values.
  for (bool value : {true, false}) {
    // The whole table is written before a single LoadControls, so the boxes are compared in one
    // consistent state.
    for (const auto &[box, name] : CheckBindings(d)) f.Data.SetValue(QString::fromLatin1(name), value);
    f.Data.FitImageToScreen = true;  // keeps "Reduce only" enabled
    d.LoadControls();
    for (const auto &[box, name] : CheckBindings(d)) {
      // In the false pass the setting was just forced back to true, so its box would show checked
      // against an expected false. The storing half below covers this box instead.
      if (qstrcmp(name, "FitImageToScreen") != 0) {
        EXPECT_EQ(box->isChecked(), value) << name;
      }
    }
  }
  // Storing: each box flipped reaches its setting.
  d.LoadControls();
  // The loop above ended with false everywhere except FitImageToScreen, so flipping turns that box
  // off and the others on, and each stored value has to change.
  for (const auto &[box, name] : CheckBindings(d)) box->setChecked(!box->isChecked());
  // The states are read only after the last flip. What OK must store is what the dialog shows at
  // that moment, even if toggling one box were to alter another.
  std::map<std::string, bool> shown;
  for (const auto &[box, name] : CheckBindings(d)) shown[name] = box->isChecked();
  // A refused OK stores nothing, which would make the comparisons below meaningless, so the test
  // stops here.
  ASSERT_TRUE(d.bt_OkClick());
  for (const auto &[name, value] : shown) EXPECT_EQ(f.Data.Value(QString::fromStdString(name)).toBool(), value) << name;
}

TEST(Options, ValuesAndChoicesRoundTrip) {
  TOptionsFixture f;
  TLumivueData &data = f.Data;
  // Values an OK must keep: the seven sort modes, the toolbar's largest
  // sizes, the hidden filter boxes.
  struct TCase {
    int SortMode, ThumbSize;
    bool FileFilter, Jpg, Raw;
  } cases[] = {{6, 450, true, false, false}, {5, 512, false, true, false}, {0, 32, true, true, true}};
  // The cases share one dialog, so LoadControls also has to overwrite what the previous case left
  // in the controls, for example 512 going down to 32.
  for (const TCase &c : cases) {
    data.SortMode = c.SortMode;
    data.ThumbSize = c.ThumbSize;
    data.FileFilterEnabled = c.FileFilter;
    data.JpgFilterEnabled = c.Jpg;
    data.RawFilterEnabled = c.Raw;
    data.SortAscending = false;
    data.RecentFolders = 7;
    data.FilterType = 2;
    data.SaveFormat = 3;
    data.NumberOfShoot = 7;
    // A fractional value shows that the delay is not rounded to whole numbers on its way through
    // the control.
    data.DelayTime = 2.5;
    data.AutoShotTime = 12;
    data.SaveInSameFolder = false;
    // With SaveInSameFolder off, OK wants a save folder that exists, and the scratch home is one.
    data.SaveFolder = f.Home.Path();
    data.Interpolation = SCALER_ZEL_LINEAR;
    f.Dialog->LoadControls();
    EXPECT_EQ(f.Dialog->cb_defaultsortmode->currentIndex(), c.SortMode);
    // arg() replaces both %1 markers with the same number, so 450 gives "450 x 450".
    EXPECT_EQ(f.Dialog->lb_thumbsize_info->text(), QStringLiteral("%1 x %1").arg(c.ThumbSize));
    EXPECT_TRUE(f.Dialog->rb_descending->isChecked());
    // Nothing is edited between loading and OK, so a control whose range or list cannot hold a
    // value would show up below as a changed setting.
    ASSERT_TRUE(f.Dialog->bt_OkClick());
    EXPECT_EQ(data.SortMode, c.SortMode);
    EXPECT_EQ(data.ThumbSize, c.ThumbSize);
    EXPECT_EQ(data.FileFilterEnabled, c.FileFilter);
    EXPECT_EQ(data.JpgFilterEnabled, c.Jpg);
    EXPECT_EQ(data.RawFilterEnabled, c.Raw);
    EXPECT_FALSE(data.SortAscending);
    EXPECT_EQ(data.RecentFolders, 7);
    EXPECT_EQ(data.FilterType, 2);
    EXPECT_EQ(data.SaveFormat, 3);
    EXPECT_EQ(data.NumberOfShoot, 7);
    EXPECT_DOUBLE_EQ(data.DelayTime, 2.5);
    EXPECT_DOUBLE_EQ(data.AutoShotTime, 12);
    EXPECT_FALSE(data.SaveInSameFolder);
    EXPECT_EQ(data.SaveFolder, f.Home.Path());
    EXPECT_EQ(data.Interpolation, SCALER_ZEL_LINEAR);
  }
  // "Reduce only" shows only while fit is on, and stores what it shows.
  data.FitImageToScreen = false;
  data.ReduceOnly = true;
  f.Dialog->LoadControls();
  // The stored ReduceOnly is true here, yet the box must show unchecked as well as disabled.
  EXPECT_FALSE(f.Dialog->cb_reduceonly->isEnabled());
  EXPECT_FALSE(f.Dialog->cb_reduceonly->isChecked());
  // No LoadControls follows: toggling the fit box must enable the other one by itself.
  f.Dialog->cb_fitimagetoscreen->setChecked(true);
  EXPECT_TRUE(f.Dialog->cb_reduceonly->isEnabled());
  // Typing a save folder chooses "Folder:".
  data.SaveInSameFolder = true;
  f.Dialog->LoadControls();
  // Key events are sent instead of calling setText, so the field reacts as it does to a user.
  // SaveInSameFolder was loaded as true, so "Folder:" is not already chosen.
  QTest::keyClicks(f.Dialog->ed_SaveFolder, QStringLiteral("x"));
  EXPECT_TRUE(f.Dialog->rb_folder->isChecked());
}

TEST(Options, TheLoaderListKeepsItsOrderAndChecks) {
  TOptionsFixture f;
  // The setting is a comma-separated list of name=flag pairs. List order is loader order, and the
  // flag becomes the check mark.
  f.Data.Loaders = QStringLiteral("A=1,B=0,C=1");
  f.Dialog->LoadControls();
  QListWidget *list = f.Dialog->clb_loader;
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
  EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
  // Row 2 moves to row 0 and the others shift down: A, B, C becomes C, A, B. Each check mark must
  // travel with its name, so B stays the one at 0.
  f.Dialog->MoveLoader(2, 0);
  ASSERT_TRUE(f.Dialog->bt_OkClick());
  EXPECT_EQ(f.Data.Loaders, QStringLiteral("C=1,A=1,B=0"));
  // Out-of-range moves change nothing.
  f.Dialog->LoadControls();
  // With three rows the valid indexes are 0 to 2, so 3 is one past the end and -1 one before the
  // start. LoadersText reads the list directly, without an OK.
  f.Dialog->MoveLoader(0, 3);
  f.Dialog->MoveLoader(-1, 0);
  EXPECT_EQ(f.Dialog->LoadersText(), QStringLiteral("C=1,A=1,B=0"));
}

TEST(Options, RefusedFoldersKeepTheDialogOpenWithNothingStored) {
  TOptionsFixture f;
  TBoxAnswerer boxes;
  // A folder cannot be created beneath a regular file, whatever rights the test runs with, so this
  // case does not depend on file permissions.
  QFile plain(f.Home.Path() + QStringLiteral("/plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  // The witness that nothing was stored: each case also moves the size slider, and this value must
  // still be in Data after the refusal.
  const int size = f.Data.ThumbSize;
  struct TCase {
    const char *What;
    std::function<void(TFrmOptions &)> Break;
    // A pointer to member lets the table name a page without a dialog at hand; it is applied to
    // the real dialog in the check below.
    QWidget *TFrmOptions::*Page;
    QString Message;
  } cases[] = {
      {"cache folder under a file",
       [&](TFrmOptions &d) { d.ed_thumbdir->setText(plain.fileName() + "/cache"); },
       &TFrmOptions::ts_thumbview,
       QStringLiteral("Thumb cache folder invalid or read-only. Please enter a valid folder.")},
      {"empty cache folder", [](TFrmOptions &d) { d.ed_thumbdir->clear(); }, &TFrmOptions::ts_thumbview,
       QStringLiteral("Thumb cache folder invalid or read-only. Please enter a valid folder.")},
      {"the root folder as cache", [](TFrmOptions &d) { d.ed_thumbdir->setText("/"); },
       &TFrmOptions::ts_thumbview,
       QStringLiteral("The cache folder is the root folder; thumbnails are not cached.")},
      {"a relative cache folder", [](TFrmOptions &d) { d.ed_thumbdir->setText("cache"); },
       &TFrmOptions::ts_thumbview,
       QStringLiteral(
           "The cache folder \"\u2068cache/\u2069\" is not an absolute path; thumbnails are not cached.")},
      {"missing save folder",
       [&](TFrmOptions &d) {
         // The radio button is set explicitly so that the case does not rely on setText choosing
         // it. A missing save folder is refused, whereas a missing cache folder is created on OK.
         d.rb_folder->setChecked(true);
         d.ed_SaveFolder->setText(f.Home.Path() + "/missing");
       },
       &TFrmOptions::ts_FileManagement, QStringLiteral("Please enter a valid save folder.")},
  };
  for (const TCase &c : cases) {
    boxes.Texts.clear();
    // Reloading from Data undoes the previous case's bad entry. Otherwise an invalid cache folder
    // would still be in its field when the save folder case runs.
    f.Dialog->LoadControls();
    f.Dialog->PageControl->setCurrentIndex(2);
    f.Dialog->tb_thumbsize->setValue(size + 40);
    c.Break(*f.Dialog);
    EXPECT_FALSE(f.Dialog->bt_OkClick()) << c.What;
    // Comparing whole lists demands exactly one message box. In the relative case "cache" is typed
    // but "cache/" is reported, between the direction isolate characters U+2068 and U+2069.
    EXPECT_EQ(boxes.Texts, QStringList{c.Message}) << c.What;
    EXPECT_EQ(f.Dialog->PageControl->currentWidget(), (*f.Dialog).*c.Page) << c.What;
    EXPECT_EQ(f.Data.ThumbSize, size) << c.What;
  }
}

TEST(Options, TheThemeSwitchesOnlyOnAChange) {
  TOptionsFixture f;
  QList<bool> switched;
  f.Dialog->OnThemeChange = [&](bool black) { switched << black; };
  // Set in the data and then loaded, so the box already agrees with the setting and the first OK
  // has no change to report.
  f.Data.BlackTheme = true;
  f.Dialog->LoadControls();
  ASSERT_TRUE(f.Dialog->bt_OkClick());
  EXPECT_TRUE(switched.isEmpty());
  f.Dialog->LoadControls();
  f.Dialog->cb_blacktheme->setChecked(false);
  ASSERT_TRUE(f.Dialog->bt_OkClick());
  // One entry over both OKs: the callback ran once, with the new value.
  EXPECT_EQ(switched, QList<bool>{false});
  EXPECT_FALSE(f.Data.BlackTheme);
}

TEST(Options, OkHandsTheCacheValuesOnAndSaves) {
  TOptionsFixture f;
  // Set to a size other than the expected 256, so the checks below can pass only if OK itself
  // hands the values on.
  SetThumbsCacheWidth(512);
  SetThumbsCacheHeight(512);
  f.Data.ZELThumbsCacheQuality = 77;
  f.Data.ZELThumbsCacheExt = QStringLiteral(".PNG");
  // The folder does not exist and has no trailing slash. OK must create it, and ThumbPath must
  // come back with the slash added.
  f.Data.ZELThumbsCachePath = f.Home.Path() + QStringLiteral("/new/cache");
  f.Data.UpdateExifXmpRating = false;
  f.Dialog->LoadControls();
  EXPECT_EQ(f.Dialog->cb_cacheext->currentText(), QStringLiteral(".PNG"));
  bool applied = false;
  f.Dialog->OnApplied = [&] { applied = true; };
  ASSERT_TRUE(f.Dialog->bt_OkClick());
  EXPECT_TRUE(applied);
  EXPECT_TRUE(QFileInfo(f.Home.Path() + QStringLiteral("/new/cache")).isDir());
  EXPECT_EQ(ThumbsCacheWidth(), 256);
  EXPECT_EQ(ThumbsCacheHeight(), 256);
  EXPECT_EQ(ThumbQuality(), 77);
  EXPECT_EQ(ThumbExt(), QStringLiteral(".PNG"));
  EXPECT_EQ(ThumbPath(), f.Home.Path() + QStringLiteral("/new/cache/"));
  // Saved at once: a fresh object reads the same.
  TLumivueData stored;
  ASSERT_TRUE(stored.Load());
  EXPECT_EQ(stored.ZELThumbsCacheQuality, 77);
  EXPECT_FALSE(stored.UpdateExifXmpRating);
  // An unknown extension shows the first entry.
  f.Data.ZELThumbsCacheExt = QStringLiteral(".TGA");
  // The fallback must be a real entry, index 0, and not the -1 that Qt uses for an empty
  // selection.
  f.Dialog->LoadControls();
  EXPECT_EQ(f.Dialog->cb_cacheext->currentIndex(), 0);
  // The cache path is still set to a folder in this test's scratch home, so it is cleared before
  // other tests run.
  SetThumbPath(QString());
  ReadThumbCacheValues();
}

TEST(Options, TheOptionsMenuOpensTheNamedPageAndAppliesOk) {
  // Created before the window, so the window starts on the scratch home and is gone before it.
  TScopedXdgHome home;
  auto w = Started();
  w->LumivueData().ZELThumbsCachePath = home.Path() + QStringLiteral("/thumbs/");
  struct TCase {
    const char *Item, *Page;
  } cases[] = {{"mnuOptThumbnails", "ts_thumbview"}, {"mnuOptCamera", "ts_camera"},
               {"mnuOptLanguage", "ts_language"}, {"mnuOptFileManagement", "ts_FileManagement"}};
  for (const TCase &c : cases) {
    QString page;
    // The trigger returns only once the dialog closes, so the second lambda works on the open
    // dialog and has to end it with a button. The page name is taken first, while the dialog still
    // exists.
    WithModal<TFrmOptions>([&] { w->Item(QString::fromLatin1(c.Item))->trigger(); },
                           [&](TFrmOptions &d) {
                             page = d.PageControl->currentWidget()->objectName();
                             d.cb_details->setChecked(false);
                             d.bt_Ok->click();
                           });
    EXPECT_EQ(page, QString::fromLatin1(c.Page));
    // The window took the settings: the details panel went.
    EXPECT_FALSE(w->LumivueData().DetailPanel);
    // isHidden is true only for a widget hidden explicitly, so the check does not depend on
    // whether the main window itself is on screen.
    EXPECT_TRUE(w->tbxDetails->isHidden());
    // Brings the panel back for the next case; with it already off, the two checks above would
    // pass without OK having done anything.
    w->LumivueData().DetailPanel = true;
    w->ApplyPanelSettings();
  }
  // Cancel stores nothing.
  const int size = w->LumivueData().ThumbSize;
  EXPECT_FALSE(WithModal<TFrmOptions>([&] { return w->ShowOptions(QStringLiteral("ts_thumbview")); },
                                      [&](TFrmOptions &d) {
                                        d.tb_thumbsize->setValue(size + 100);
                                        d.bt_Cancel->click();
                                      }));
  EXPECT_EQ(w->LumivueData().ThumbSize, size);
  // The toolbar theme outlasts the window, so the default is put back once the window is gone.
  w.reset();
  SetToolbarTheme(kDefaultThemeName);
}

// "Limit to ... Shots" counts 2 to 32768 shots: the stored default of 1
// shows as 2, and a 1 typed in, or stepped down to, is never stored.
TEST(Options, TheShotLimitTakesTwoToManyShots) {
  TScopedXdgHome home;
  auto w = Started();
  TLumivueData &data = w->LumivueData();
  data.ZELThumbsCachePath = home.Path() + QStringLiteral("/thumbs/");
  data.ContinuiousMode = true;
  data.InfiniteShoot = false;
  ASSERT_EQ(data.NumberOfShoot, 1) << "the stored default";
  // Copied out while the dialog is open, because its widgets cannot be relied on after ShowOptions
  // returns.
  int shown = 0, maximum = 0;
  ASSERT_TRUE(WithModal<TFrmOptions>([&] { return w->ShowOptions(QStringLiteral("ts_camera")); },
                                     [&](TFrmOptions &d) {
                                       shown = d.se_limit->value();
                                       maximum = d.se_limit->maximum();
                                       d.se_limit->setFocus();
                                       // Selects the shown 2 so that the typed digit replaces it;
                                       // otherwise the field could end up holding 12 or 21.
                                       QTest::keyClick(d.se_limit, Qt::Key_A, Qt::ControlModifier);
                                       // A spin box lets an entry below its minimum stand while it
                                       // is being typed, as 1 could be the start of 15, and
                                       // corrects it when the value is taken. The step down that
                                       // follows must not get under 2 either.
                                       QTest::keyClicks(d.se_limit, QStringLiteral("1"));
                                       QTest::keyClick(d.se_limit, Qt::Key_Down);
                                       QTest::mouseClick(d.bt_Ok, Qt::LeftButton);
                                     }));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(maximum, 32768);
  EXPECT_EQ(data.NumberOfShoot, 2);
  w.reset();
  SetToolbarTheme(kDefaultThemeName);
}

TEST(Options, ALanguageSwitchTranslatesTextsAndLeavesDataAlone) {
  TScopedXdgHome home;
  QTemporaryDir lang;
  TfrmMain w({});
  TFrmOptions &d = *w.FrmOptions();
  w.LumivueData().ZELThumbsCachePath = home.Path() + QStringLiteral("/before/");
  w.LumivueData().Loaders = QStringLiteral("TZELStdLoader=1,TZELWicLoader=0");
  // Fills the controls before the first switch, so the translator meets real data in them, which
  // it must not take for original texts to restore later.
  d.LoadControls();
  ASSERT_TRUE(SelectTestLanguage(*w.Localizer, lang.path()));
  EXPECT_EQ(d.windowTitle(), QStringLiteral("FR:Options"));
  EXPECT_EQ(d.PageControl->tabText(0), QStringLiteral("FR:Thumbnails"));
  EXPECT_EQ(d.cb_layers->text(), QStringLiteral("FR:Enable layers"));
  // These entries are interface texts and get translated, unlike those of cb_imagefilter further
  // down, which are data.
  EXPECT_EQ(d.cb_defaultsortmode->itemText(6), QStringLiteral("FR:By resolution"));
  // The data shown then is no original: new values survive the next switch.
  w.LumivueData().ZELThumbsCachePath = home.Path() + QStringLiteral("/after/");
  w.LumivueData().Loaders = QStringLiteral("TZELWicLoader=1");
  d.LoadControls();
  // Read while the test language is active, then compared after going to the originals and back.
  const QString scaler = d.cb_imagefilter->itemText(0);
  TLocale_file *french = w.Localizer->locale_files.selected();
  ASSERT_NE(french, nullptr);
  w.Localizer->set_selected(nullptr);  // back to the originals
  EXPECT_EQ(d.cb_layers->text(), QStringLiteral("Enable layers"));
  // If the first switch had recorded the field as an original text, "/before/" would return here.
  EXPECT_EQ(d.ed_thumbdir->text(), home.Path() + QStringLiteral("/after/"));
  w.Localizer->set_selected(french);
  EXPECT_EQ(d.ed_thumbdir->text(), home.Path() + QStringLiteral("/after/"));
  // The first list had two loaders, so a count of 1 shows that the old list was not brought back.
  ASSERT_EQ(d.clb_loader->count(), 1);
  EXPECT_EQ(d.clb_loader->item(0)->text(), QStringLiteral("TZELWicLoader"));
  EXPECT_EQ(d.cb_imagefilter->itemText(0), scaler);
  // The comparison above would also hold if both readings were translated, so the prefix is ruled
  // out separately.
  EXPECT_FALSE(d.cb_imagefilter->itemText(0).startsWith(QStringLiteral("FR:")));
  SetToolbarTheme(kDefaultThemeName);
}
