// The localiser on a real window (offscreen): start, language files,
// switching at run time and back, the registry value, lookups from other
// threads during switches, and the translators' files.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <thread>

#include "ConfigparserCheck.h"
#include "LocaliseInCode.h"
#include "LocaliserFixture.h"
#include "TestHelpers.h"
#include "U_Localiser.h"
#include "U_String_Parser.h"
#include "UnicodeIniFile.h"
#include "ZelRegistry.h"

// Drives a localiser through its working life over a temporary folder and a window of real
// widgets. Start collects the window's texts next to the in-code ones, a generated file supplies
// translations, HotLanguageSwitch reads the folder, and a selection is then applied to the
// widgets, to localise_in_code and to the recorded registry value. Later tests write the original
// strings with -co and read them back in a translator's tool. The first localiser alive is a
// process-wide global, so the tests keep theirs local and leave none behind for the next.
TEST(LocaliseInCode, WithoutLocaliserAnswersTheText) {
  ASSERT_EQ(TLocaliser::GlobalLocaliser(), nullptr);
  EXPECT_EQ(localise_in_code("Open %s"), "Open %s");
  EXPECT_EQ(localise_in_code(""), "");
}

// Both localisers hold a translation of Close, but localise_in_code asks only the global one,
// while localise() asks the object it is called on.
TEST(Localiser, FirstLocaliserIsGlobalUntilDestroyed) {
  TLocaliserFixture f;
  EXPECT_EQ(TLocaliser::GlobalLocaliser(), &f.localiser);
  auto second = std::make_unique<TLocaliser>();
  second->revision = 1;
  second->add_in_code_texts({"Close"});
  second->in_code.Item(0)->set_locale("Fermer");
  second->in_code.Item(0)->set_locale_rev(second->in_code.Item(0)->revision());
  second->in_code.update_locale(false);
  EXPECT_EQ(second->localise("Close"), "Fermer");
  EXPECT_EQ(localise_in_code("Close"), "Close");  // the second is never consulted
  f.localiser.in_code.Find("Close")->set_locale("Schliessen");
  // 5 is the revision the fixture gave its localiser before adding the texts, so this matches the
  // text's own revision.
  f.localiser.in_code.Find("Close")->set_locale_rev(5);
  f.localiser.in_code.update_locale(false);
  EXPECT_EQ(localise_in_code("Close"), "Schliessen");
  EXPECT_EQ(localise_in_code("close"), "close");    // case matters
  EXPECT_EQ(localise_in_code("Close "), "Close ");  // so do blanks
}

TEST(Localiser, GlobalGoesWithItsLocaliser) {
  {
    TLocaliser first;
    first.add_in_code_texts({"Close"});
    first.in_code.Item(0)->set_locale("Fermer");
    // No revision was set for this translation, and true still brings it into use; the calls with
    // false set a matching revision first.
    first.in_code.update_locale(true);
    EXPECT_EQ(localise_in_code("Close"), "Fermer");
    TLocaliser later;
    EXPECT_EQ(TLocaliser::GlobalLocaliser(), &first);
  }
  EXPECT_EQ(TLocaliser::GlobalLocaliser(), nullptr);
  EXPECT_EQ(localise_in_code("Close"), "Close");
  // The global place is free again, so the next localiser made takes it.
  TLocaliser again;
  EXPECT_EQ(TLocaliser::GlobalLocaliser(), &again);
}

TEST(Localiser, SwitchesLanguageAtRunTimeAndBack) {
  TLocaliserFixture f;
  QStringList failed;
  f.localiser.OnAutoLoadFailed = [&](TLocaliser *, const QString &name) { failed << name; };
  f.localiser.Start();
  EXPECT_EQ(f.localiser.locale_files.Count(), 0);
  EXPECT_EQ(failed, QStringList({""}));  // no file, no registry value
  EXPECT_EQ(f.w.Texts(), kEnglish);
  // Keys are the window's object name, the control's and the property; combo items use @ and their
  // index, and cbMode is named without its parent gbMode.
  EXPECT_EQ(f.localiser.in_comps.Find("frmMain.btSave.text")->source(), f.w.btSave);
  // The window's ### label and its empty one get no entry, so a switch has nothing to translate or
  // restore for them.
  EXPECT_EQ(f.localiser.in_comps.Find("frmMain.lbTitle.text"), nullptr);
  EXPECT_EQ(f.localiser.in_comps.Find("frmMain.lbEmpty.text"), nullptr);
  EXPECT_NE(f.localiser.in_comps.Find("frmMain.cbMode.@.1"), nullptr);

  const QString path = f.WriteLocaleFile(1036);
  EXPECT_EQ(QFileInfo(path).fileName(), "TST_France.ini");
  EXPECT_EQ(f.w.Texts(), kEnglish);  // writing applies nothing
  int changed = 0;
  f.localiser.OnLocaleFileChanged = [&](TLocaliser *, TLocale_file *) { ++changed; };
  f.localiser.HotLanguageSwitch();
  ASSERT_EQ(f.localiser.locale_files.Count(), 1);
  // Names match without regard to case, and the registry gets the file's own spelling, not the one
  // asked for.
  ASSERT_TRUE(f.localiser.locale_files.Select("tst_france.INI"));
  EXPECT_EQ(f.w.Texts(), kFrench);
  EXPECT_EQ(localise_in_code("Open %s"), French("Open %s"));
  EXPECT_EQ(TZelRegistry::ReadString(TRegRoot::HKEY_CURRENT_USER, kRegKey, "locale_file", ""),
            "TST_France.ini");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(f.localiser.selected_LCID(), 1036u);
  EXPECT_EQ(f.localiser.selected_code_page(), 1252);

  f.localiser.locale_files.Select("TST_France.ini");  // already selected: nothing
  EXPECT_EQ(changed, 1);

  f.localiser.set_selected(nullptr);
  EXPECT_EQ(f.w.Texts(), kEnglish);
  EXPECT_EQ(localise_in_code("Open %s"), "Open %s");
  EXPECT_EQ(changed, 2);

  // A refused change leaves the texts, the selection and the registry alone.
  TZelRegistry::DeleteValue(TRegRoot::HKEY_CURRENT_USER, kRegKey, "locale_file");
  f.localiser.OnLocaleFileChanging = [](TLocaliser *, TLocale_file *, TLocale_file *, bool &allowed) {
    allowed = false;
  };
  EXPECT_FALSE(f.localiser.locale_files.Select("TST_France.ini"));
  EXPECT_EQ(f.localiser.selected(), nullptr);
  EXPECT_EQ(f.w.Texts(), kEnglish);
  // The value was deleted before the attempt, so a refused change that still wrote it would show
  // here.
  EXPECT_FALSE(TZelRegistry::ValueExists(TRegRoot::HKEY_CURRENT_USER, kRegKey, "locale_file"));
}

TEST(Localiser, StartPicksTheUsersRecordedLanguageBeforeTheMachines) {
  TLocaliserFixture f;
  f.localiser.Start();
  f.WriteLocaleFile(1036);
  f.WriteLocaleFile(1031, [](const QString &t) { return "DE " + t; });
  const auto machine = TZelRegistry::Locate(TRegRoot::HKEY_LOCAL_MACHINE, kRegKey);
  ASSERT_TRUE(machine);
  {
    // Written straight to the settings file behind the key; the end of the block destroys the
    // QSettings, which flushes the value before it is read below.
    QSettings settings(machine->FileName, QSettings::IniFormat);
    // A key at the top of the file has an empty group and must not get a leading slash.
    settings.setValue(machine->Group.isEmpty() ? "locale_file" : machine->Group + "/locale_file",
                      "TST_Germany.ini");
  }
  ASSERT_EQ(TZelRegistry::ReadString(TRegRoot::HKEY_LOCAL_MACHINE, kRegKey, "locale_file", ""),
            "TST_Germany.ini");
  f.localiser.HotLanguageSwitch();  // no user value: the machine's default
  EXPECT_EQ(f.w.btSave->text(), "DE Save");
  ASSERT_TRUE(f.localiser.locale_files.Select("TST_France.ini"));
  // Selecting nothing leaves the recorded name alone: were TST_France.ini erased here, the next
  // switch would fall back to the machine's German.
  f.localiser.set_selected(nullptr);
  f.localiser.HotLanguageSwitch();  // the user's own choice wins
  EXPECT_EQ(f.w.btSave->text(), French("Save"));
  EXPECT_EQ(TZelRegistry::ReadString(TRegRoot::HKEY_LOCAL_MACHINE, kRegKey, "locale_file", ""),
            "TST_Germany.ini");

  // A recorded name that is missing selects nothing and is reported.
  TZelRegistry::WriteString(TRegRoot::HKEY_CURRENT_USER, kRegKey, "locale_file", "TST_Gone.ini");
  QString reported;
  f.localiser.OnAutoLoadFailed = [&](TLocaliser *, const QString &name) { reported = name; };
  f.localiser.set_selected(nullptr);
  EXPECT_FALSE(f.localiser.do_load());
  EXPECT_EQ(reported, "TST_Gone.ini");

  // Without a settings key nothing is read or written.
  f.localiser.reg_key.clear();
  // The fixture switched auto load on, but without a key it reads as off.
  EXPECT_FALSE(f.localiser.auto_load());
}

TEST(Localiser, SelectsByTheUsersLanguage) {
  TLocaliserFixture f;
  f.ListFrenchFile();
  const QLocale saved;
  QLocale::setDefault(QLocale("fr_CA"));
  // fr_CA is LCID 3084 and the only file is 1036, so sharing the language is not enough; fr_FR
  // matches exactly.
  EXPECT_FALSE(f.localiser.locale_files.Select(QString()));
  QLocale::setDefault(QLocale("fr_FR"));
  EXPECT_TRUE(f.localiser.locale_files.Select(QString()));
  // The default locale is process-wide, so it is put back for the tests that follow.
  QLocale::setDefault(saved);
  EXPECT_EQ(f.localiser.selected()->LCID(), 1036u);
}

TEST(LocaleFile, HeaderRoundTripAndValidity) {
  TLocaliserFixture f;
  f.localiser.Start();
  const QString path = f.WriteLocaleFile(1036);
  TLocale_file file(&f.localiser);
  ASSERT_TRUE(file.Load(path));
  EXPECT_EQ(file.file_name(), "TST_France.ini");
  EXPECT_EQ(file.LCID(), 1036u);
  EXPECT_EQ(file.code_page(), 1252);
  EXPECT_EQ(file.english_language_name(), "French (France)");
  EXPECT_EQ(file.localised_language_name(), "français (France)");
  EXPECT_EQ(file.flag_file(), "flag_France.png");
  EXPECT_TRUE(file.comment().startsWith("EMPTY localisation file generated on "));
  // The generator stamps the current time, so a few seconds of difference are allowed.
  EXPECT_LE(qAbs(file.translation_date().secsTo(QDateTime::currentDateTime())), 5);
  EXPECT_EQ(file.Display_string(),
            "français (France) - Tenvaro translation team (translations@tenvaro.example)");
  EXPECT_FALSE(f.localiser.Modified());

  // The ident must match in full and in case, and the version must be present and not 0.
  const struct {
    const char *ident, *version;
    bool valid;
  } headers[] = {{"ZEL Unicode localisation file", "1", true},
                 {"zel unicode localisation file", "1", false},
                 {"ZEL Unicode localisation", "1", false},
                 {"ZEL Unicode localisation file", "0", false},
                 {"ZEL Unicode localisation file", "", false}};
  for (const auto &h : headers) {
    TUnicodeIniFile ini;
    ini.WriteString("Locale", "Ident", h.ident);
    // An empty version stands for a header without the key at all.
    if (*h.version) ini.WriteString("Locale", "version", h.version);
    ini.WriteString("Locale", "translation_date", "not a date");
    const QString p = f.dir.filePath("Lang/TST_Test.ini");
    ASSERT_TRUE(ini.SaveToFile(p));
    TLocale_file t(&f.localiser);
    EXPECT_EQ(t.Load(p), h.valid) << h.ident << " " << h.version;
    EXPECT_EQ(t.Valid(), h.valid);
    if (h.valid) {
      // An unreadable date gives way to the file's modification time.
      EXPECT_EQ(t.translation_date(), QFileInfo(p).lastModified());
    }
  }
  // Each case wrote the same TST_Test.ini, and the last left it without a version, so only
  // TST_France.ini counts.
  f.localiser.HotLanguageSwitch();
  EXPECT_EQ(f.localiser.locale_files.Count(), 1);  // the invalid one is not listed
}

TEST(LocaleFile, ReadsBackInPythonConfigparser) {
  TLocaliserFixture f;
  f.localiser.Start();
  // Line breaks, quotes and non-ASCII letters are the hard cases for a one-line ini value;
  // UnquoteText must give them back exactly.
  const QString path = f.WriteLocaleFile(1036, [](const QString &t) { return "«" + t + "»\r\n'ok'"; });
  QString error;
  const auto values =
      ReadWithConfigparser(path,
                           {"Locale/Ident", "Locale/lang_code", "Global/Tin_code_string_count",
                            "Global/Tin_comp_string_count", "0000_INCODE/locale"},
                           error);
  if (!values) GTEST_SKIP() << "python3 not installed";
  ASSERT_EQ(values->size(), 5) << error.toStdString();
  EXPECT_EQ(values->at(0), "ZEL Unicode localisation file");
  EXPECT_EQ(values->at(1), "1036");
  EXPECT_EQ(values->at(2).toInt(), f.localiser.in_code.Count());
  EXPECT_EQ(values->at(3).toInt(), f.localiser.in_comps.Count());
  EXPECT_EQ(UnquoteText(values->at(4)), "«Open %s»\r\n'ok'");
}

TEST(LocaleFile, FlagPictureByExtension) {
  TLocaliserFixture f;
  QDir().mkpath(f.dir.filePath("Lang"));
  QImage flag(24, 16, QImage::Format_RGB32);
  flag.fill(Qt::blue);
  ASSERT_TRUE(flag.save(f.dir.filePath("Lang/flag_France.PNG"), "PNG"));
  // PNG data under a .tif name: the picture is refused for its extension although the content is
  // readable.
  ASSERT_TRUE(flag.save(f.dir.filePath("Lang/flag_Spain.tif"), "PNG"));
  TLocale_file file(&f.localiser);
  file.set_file_name("TST_France.ini");
  file.set_flag_file("flag_France.PNG");
  ASSERT_NE(file.Image(), nullptr);
  EXPECT_EQ(file.Image()->size(), QSize(24, 16));
  // Naming another flag must also drop the picture loaded for the one before.
  file.set_flag_file("flag_Spain.tif");
  EXPECT_EQ(file.Image(), nullptr);
  file.set_flag_file("flag_Nowhere.png");
  EXPECT_EQ(file.Image(), nullptr);
}

// Eight threads look texts up without pause while the main thread switches French on and off over
// 40 rounds. A lookup may see either language, but never anything else. Widgets are touched only
// on the main thread.
TEST(Localiser, LookupsFromEightThreadsDuringSwitches) {
  TLocaliserFixture f;
  f.ListFrenchFile();
  TLocale_file *french = f.localiser.locale_files.Item(0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, lookups{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        const QString &text = kCodeTexts[(t + lookups.load()) % kCodeTexts.size()];
        const QString answer = localise_in_code(text);
        if (answer != text && answer != French(text)) ++wrong;
        ++lookups;
      }
    });
  for (int round = 0; round < 40; ++round) {
    // Even rounds select French, odd ones nothing, so round 39 leaves the original texts.
    f.localiser.set_selected(round % 2 ? nullptr : french);
    EXPECT_EQ(f.w.btSave->text(), round % 2 ? "Save" : French("Save"));
  }
  stop = true;
  // The threads use locals by reference and must be joined before those go; destroying a
  // std::thread that is still joinable would end the program.
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Without this the test would pass even if no thread had looked anything up.
  EXPECT_GT(lookups.load(), 0);
}

TEST(OriginalFile, CoSwitchWritesItOnceAndSaysWhere) {
  TLocaliserFixture f;
  f.localiser.set_command_line({"prog", "-co", "-co"});
  QStringList saved;
  f.localiser.OnFileSaved = [&](TLocaliser *, const QString &p) { saved << p; };
  f.localiser.Start();
  const QString expected = f.dir.filePath("Lang/TST_original.ini");
  ASSERT_EQ(saved, QStringList({expected}));
  TUnicodeIniFile ini;
  ASSERT_TRUE(ini.LoadFromFile(expected));
  EXPECT_EQ(ini.ReadInteger("Original", "revision", -1), 5);
  EXPECT_EQ(ini.ReadString("Original", "folder_origin"), "SP_ABSOLUTE");
  EXPECT_EQ(ini.ReadString("Original", "file_prefix"), "TST_");
  EXPECT_EQ(ini.ReadInteger("Global", "Tin_code_string_count", 0), kCodeTexts.size());
  EXPECT_EQ(ini.ReadInteger("Global", "Tin_comp_string_count", 0), f.localiser.in_comps.Count());
  EXPECT_EQ(ini.ReadString("0000_INCOMP", "control"), f.localiser.in_comps.Item(0)->StringForSorting());
  EXPECT_TRUE(ParseLocaleFileDate(ini.ReadString("Original", "save_date")).isValid());
}

TEST(OriginalFile, RoundTripAndOnlyInTranslatorsMode) {
  TLocaliserFixture f;
  f.localiser.Start();
  f.localiser.in_code.Item(0)->set_comment("menu entry");
  // Saved in the program folder, not in Lang, since that is where the localisers below look for
  // it.
  const QString path = f.localiser.save_original(f.dir.filePath("TST_original.ini"));
  ASSERT_EQ(path, f.dir.filePath("TST_original.ini"));

  // A normal run never reads it, even with the program's own prefix.
  TLocaliser other;
  other.file_prefix = "TST_";
  other.program_folder = f.dir.path();
  other.folder_name = "elsewhere";
  other.set_command_line({"prog"});
  // EditMode is left off, so the file in the program folder is passed over.
  other.Start();
  EXPECT_EQ(other.in_code.Count(), 0);

  // A translator's tool reads it, but keeps its own folder and settings key.
  TLocaliser editor;
  editor.EditMode = true;
  editor.file_prefix = "TST_";
  editor.program_folder = f.dir.path();
  editor.folder_name = "mine";
  editor.reg_key = "Software\\ZelTest\\Editor";
  editor.Start();
  ASSERT_EQ(editor.in_code.Count(), f.localiser.in_code.Count());
  // The revision comes from the file, as the editor was given none; folder and key were set
  // beforehand and survive.
  EXPECT_EQ(editor.revision, 5);
  EXPECT_EQ(editor.folder_name, "mine");
  EXPECT_EQ(editor.reg_key, "Software\\ZelTest\\Editor");
  EXPECT_EQ(editor.in_code.Item(0)->comment(), "menu entry");
  EXPECT_EQ(editor.in_comps.Count(), f.localiser.in_comps.Count());
  for (int i = 0; i < editor.in_code.Count(); ++i)
    EXPECT_EQ(editor.in_code.Item(i)->original(), f.localiser.in_code.Item(i)->original());
  EXPECT_EQ(editor.GetAllOriginalFiles(), QStringList({"TST_original.ini"}));

  // Another program's originals, and a file marked as none, are not read.
  ASSERT_TRUE(QFile::copy(path, f.dir.filePath("OTHER_original.ini")));
  TUnicodeIniFile negative;
  negative.WriteInteger("Original", "revision", -1);
  // A revision of -1 marks a file that holds no originals.
  EXPECT_FALSE(editor.load_original(negative));
  ASSERT_TRUE(negative.SaveToFile(f.dir.filePath("TST_original.ini")));
  TLocaliser editor2;
  editor2.EditMode = true;
  editor2.file_prefix = "TST_";
  editor2.program_folder = f.dir.path();
  // The folder now holds a good file with another prefix and a marked one with the right prefix;
  // neither may be taken.
  EXPECT_FALSE(editor2.parse_original());
}

TEST(OriginalFile, ProgramWithCoEnds) {
  // The child is this same program, so the variable stops it from starting children of its own.
  if (qEnvironmentVariableIsSet("ZEL_LOCALISER_CHILD")) GTEST_SKIP();
  QTemporaryDir dir;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZEL_LOCALISER_CHILD", dir.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(env);
  // The -co reaches the child's localiser through the real command line, as ChildProgram sets none
  // itself.
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=OriginalFile.ChildProgram", "-co"});
  // Longer than the child's own limit of 20 seconds, so a window that stays open ends by itself
  // and leaves its message in the output.
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  const QString written = dir.filePath("Lang/TST_original.ini");
  EXPECT_TRUE(out.contains("Original strings written to " + written)) << out.toStdString();
  EXPECT_FALSE(out.contains("the window stayed open")) << out.toStdString();
  TUnicodeIniFile ini;
  ASSERT_TRUE(ini.LoadFromFile(written));
  EXPECT_EQ(ini.ReadInteger("Global", "Tin_code_string_count", 0), kCodeTexts.size());
  EXPECT_GT(ini.ReadInteger("Global", "Tin_comp_string_count", 0), 0);
}

// Run only as the child of ProgramWithCoEnds: a program whose main window
// ends it once the original strings are written.
TEST(OriginalFile, ChildProgram) {
  const QString folder = qEnvironmentVariable("ZEL_LOCALISER_CHILD");
  if (folder.isEmpty()) GTEST_SKIP();
  TTestWindow w;
  TLocaliser localiser(&w.window);
  localiser.folder_origin = SP_ABSOLUTE;
  localiser.folder_name = folder + "/Lang";
  localiser.file_prefix = "TST_";
  localiser.add_in_code_texts(kCodeTexts);
  localiser.OnFileSaved = [](TLocaliser *, const QString &) { QCoreApplication::exit(0); };
  // Start has to run inside the event loop: OnFileSaved calls exit(), which has no effect before
  // exec() is running.
  QTimer::singleShot(0, [&] { localiser.Start(); });
  // Ends the child with code 1, and with a message the parent looks for, if no file is saved in
  // time.
  QTimer::singleShot(20000, [] {
    fputs("the window stayed open\n", stdout);
    QCoreApplication::exit(1);
  });
  w.window.show();
  ASSERT_EQ(QCoreApplication::exec(), 0);
}
