/*
 * Runs log sessions against real files and reads the files back line by line. Settings go onto a
 * file before Start; the last save comes with Stop or the log's destructor, so many tests read
 * only after the log has gone out of scope. In the append styles a session writes a block of its
 * records and two blank lines, and the expected line counts build on that. Crash logs work the
 * other way round: they are written while the session runs and removed when it ends properly, so
 * they are read before Stop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <thread>

#include "CustomLog.h"
#include "LogTestSupport.h"
#include "NamedLock.h"
#include "TestHelpers.h"

namespace {

class LogFiles : public ::testing::Test {
 protected:
  QString Folder() const { return FXdg.Path() + QStringLiteral("/logs"); }
  QString File(const QString &name) const { return Folder() + QLatin1Char('/') + name; }

  // One session: a log with one test file, the given records, a normal close.
  void Session(const std::function<void(TLogFile &)> &setup, const QStringList &texts,
               TLog_Kind kind = LK_INFO) {
    // The log is a local and Stop is not called: its destructor ends the session and writes the
    // file, so the file is complete when this function returns.
    TCustomLog log;
    log.Files().Clear();
    TLogFile &file = AddTestFile(log, Folder(), QStringLiteral("main.log"));
    // Runs after the helper has filled in its defaults and before Start, so a test can override
    // any setting.
    setup(file);
    log.Start();
    for (const QString &text : texts) log.AddLog(kind, text);
  }

  // Line is given no time, so the expected lines do not depend on when the test runs.
  static QStringList Infos(std::initializer_list<const char *> texts) {
    QStringList lines;
    for (const char *text : texts) lines << Line(LK_INFO, QString::fromUtf8(text));
    return lines;
  }

  // Hidden files are listed too, so a leftover under a dot name would show.
  QStringList FolderEntries() const { return QDir(Folder()).entryList(QDir::Files | QDir::Hidden); }

  TScopedXdgHome FXdg;
};

// The separator lines hold one space and are not empty. A block in an append style has two of
// them, on the side of the older lines when it is put on top.
const QString kBlank = QStringLiteral(" ");

}  // namespace

TEST_F(LogFiles, AppendTopPutsEachSessionAboveTheLastNewestFirst) {
  auto mainFile = [](TLogFile &f) { f.max_line = 5000; };
  Session(mainFile, {"a", "b", "c"});
  EXPECT_EQ(ReadLog(File("main.log")), Infos({"c", "b", "a"}) + QStringList({kBlank, kBlank}));
  Session(mainFile, {"d", "e"});
  EXPECT_EQ(ReadLog(File("main.log")), Infos({"e", "d"}) + QStringList({kBlank, kBlank}) +
                                           Infos({"c", "b", "a"}) + QStringList({kBlank, kBlank}));
  EXPECT_EQ(FolderEntries(), QStringList({"main.log"}));  // no temporary file left behind
}

TEST_F(LogFiles, LaterSavesOfOneSessionReplaceItsBlock) {
  // Stands for the file of an earlier session, which the saves below have to leave in place under
  // their own block.
  WriteLogFile(File("main.log"), {"older session", " ", " "});
  TCustomLog log;
  log.Files().Clear();
  TLogFile &file =
      AddTestFile(log, Folder(), QStringLiteral("main.log"), LSS_APPEND_TOP, LST_ON_EVERY_CHANGE);
  log.Start();
  log.AddLog(LK_INFO, QStringLiteral("one"));
  log.AddLog(LK_WARNING, QStringLiteral("two"));
  // Two records and two blank lines. The next save of this session takes this many lines off the
  // top before it writes the block anew; a wrong count would eat into the older session or leave a
  // stale copy.
  EXPECT_EQ(file.SavedLineCount(), 4);
  EXPECT_EQ(ReadLog(File("main.log")), QStringList({Line(LK_WARNING, "two"), Line(LK_INFO, "one"), kBlank,
                                                    kBlank, "older session", kBlank, kBlank}));
}

// A path with a line break in a record (a second start handed it over) is
// one line of the file: it forges no entry, and the session's block, which
// a later save or session replaces by its count of lines, stays in step.
TEST_F(LogFiles, ARecordWithLineBreaksIsOneLineOfTheFile) {
  // Written as it stands, the text would break into two lines, the second looking just like a real
  // error entry.
  const QString forged = QStringLiteral(
      "A second start handed over: /p/x\n2012-03-04 05:06:07\tError       \t[fake] injected line");
  auto mainFile = [](TLogFile &f) { f.max_line = 5000; };
  Session(mainFile, {"a", forged, "c"});
  const QStringList first = Infos({"c"}) + QStringList{Line(LK_INFO, OneLineText(forged))} + Infos({"a"}) +
                            QStringList({kBlank, kBlank});
  EXPECT_EQ(ReadLog(File("main.log")), first);
  for (const QString &line : ReadLog(File("main.log")))
    EXPECT_FALSE(line.contains(QStringLiteral("\t[fake]")));
  // The second session has to put its block above the first one without splitting or shortening
  // it.
  Session(mainFile, {"d"});
  EXPECT_EQ(ReadLog(File("main.log")), Infos({"d"}) + QStringList({kBlank, kBlank}) + first);
}

TEST_F(LogFiles, LineLimitKeepsTheNewestLinesAndNeverGrows) {
  // A full file of 10 lines and a session of 3 records: the new block, its two
  // blank lines and as many old lines as fit.
  QStringList old;
  for (int i = 0; i < 10; ++i) old << QStringLiteral("old %1").arg(i);
  WriteLogFile(File("main.log"), old);
  Session([](TLogFile &f) { f.max_line = 10; }, {"a", "b", "c"});
  // The limit is 10: three records and two blank lines take five, which leaves room for old 0 to
  // old 4.
  EXPECT_EQ(ReadLog(File("main.log")),
            Infos({"c", "b", "a"}) + QStringList({kBlank, kBlank}) + old.mid(0, 5));
  // At the programs' 5000 lines, session after session.
  QStringList full;
  for (int i = 0; i < 5000; ++i) full << QStringLiteral("line %1").arg(i);
  WriteLogFile(File("main.log"), full);
  // Each session brings four lines, two records and two blanks, so four must leave at the bottom
  // each time for the count to stay at 5000.
  for (int session = 0; session < 3; ++session) {
    Session([](TLogFile &f) { f.max_line = 5000; }, {"x", "y"});
    const QStringList lines = ReadLog(File("main.log"));
    ASSERT_EQ(lines.size(), 5000);
    EXPECT_EQ(lines.mid(0, 4), Infos({"y", "x"}) + QStringList({kBlank, kBlank}));
  }
}

// A file's byte limit cuts the same end as its line limit, whole lines
// only: the newest lines stay, one long record cannot make the file larger,
// and session after session the file never grows past it.
TEST_F(LogFiles, AByteLimitKeepsTheNewestWholeLinesAndNeverGrows) {
  // Twice the length a record may have, so the log cuts it before it reaches the file; what is
  // left is still a very long line.
  const QString big(TCustomLog::kMaxRecordLength * 2, u'x');
  const struct {
    const char *What;
    TLog_Storage_Style Style;
    TLog_Sorting Sort;
    // Kept holds the records newer than the long one. They sit at the end of the file that the
    // limit spares, so they must be there whatever becomes of the long line.
    QStringList Texts, Kept;
  } cases[] = {
      {"newest first, on top", LSS_APPEND_TOP, LS_MOST_RECENT_FIRST, {"a", "b", big, "c", "d"}, {"d", "c"}},
      {"newest last, at the bottom",
       LSS_APPEND_BOTTOM,
       LS_MOST_RECENT_LAST,
       {"a", big, "b", "c"},
       {"b", "c"}},
      {"a crash log, overwritten", LSS_OVERWRITE, LS_MOST_RECENT_FIRST, {"a", "b", "c", big}, {}},
  };
  constexpr qint64 kLimit = 4096;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts without a file, then runs three sessions, so that growth from one session
    // to the next would show.
    QFile::remove(File("main.log"));
    for (int session = 0; session < 3; ++session) {
      Session(
          [&](TLogFile &f) {
            f.storage_style = c.Style;
            f.sort_style = c.Sort;
            f.max_line = 5000;
            f.max_bytes = kLimit;
          },
          c.Texts);
      EXPECT_LE(QFileInfo(File("main.log")).size(), kLimit);
    }
    QStringList expected;
    for (const QString &text : c.Kept) expected << Line(LK_INFO, text);
    // The overwritten file is judged by its size alone.
    const QStringList lines = c.Style == LSS_OVERWRITE ? QStringList() : ReadLog(File("main.log"));
    if (c.Style == LSS_APPEND_TOP) {
      EXPECT_EQ(lines.mid(0, 2), expected);
    } else if (c.Style == LSS_APPEND_BOTTOM) {
      // With the newest last, the spared records are the final two lines.
      EXPECT_EQ(lines.mid(lines.size() - 2), expected);
    }
  }
  // The programs' files: at most 2 MiB each.
  TCustomLog log;
  AddProgramLogFiles(log, QStringLiteral("Lumivue"));
  // No Start is needed, as only the settings are looked at.
  for (const auto &file : log.Files())
    EXPECT_EQ(file->max_bytes, kProgramLogFileBytes) << file->name.toStdString();
}

// Here the blank lines come before the records and the limit cuts at the top. Two sessions fill
// the nine lines exactly: 2 + 2, then 2 + 3. The third brings three more, so the two leading
// blanks and "a" go and the file begins with "b".
TEST_F(LogFiles, AppendBottomIsTheMirrorImage) {
  auto bottom = [](TLogFile &f) {
    f.storage_style = LSS_APPEND_BOTTOM;
    f.sort_style = LS_MOST_RECENT_LAST;
    f.max_line = 9;
  };
  Session(bottom, {"a", "b"});
  Session(bottom, {"c", "d", "e"});
  EXPECT_EQ(ReadLog(File("main.log")), QStringList({kBlank, kBlank}) + Infos({"a", "b"}) +
                                           QStringList({kBlank, kBlank}) + Infos({"c", "d", "e"}));
  Session(bottom, {"f"});  // the oldest lines go
  EXPECT_EQ(ReadLog(File("main.log")), Infos({"b"}) + QStringList({kBlank, kBlank}) + Infos({"c", "d", "e"}) +
                                           QStringList({kBlank, kBlank}) + Infos({"f"}));
}

TEST_F(LogFiles, OverwriteKeepsTheFirstLinesOfTheSortedOrder) {
  WriteLogFile(File("main.log"), {"previous content"});
  Session(
      [](TLogFile &f) {
        f.storage_style = LSS_OVERWRITE;
        f.max_line = 2;
      },
      {"1", "2", "3", "4", "5"});
  // Sorting comes before the limit: newest first gives 5, 4, 3, 2, 1, and the first two stay. This
  // style writes no blank lines and keeps nothing of the previous content.
  EXPECT_EQ(ReadLog(File("main.log")), Infos({"5", "4"}));
}

// The four records share texts and kinds so that ties show. The style called most verbose first
// puts the higher kind first, so the error leads, and among the two infos "a" comes before "c"
// although it was added later. The alphabetical order goes by the text and not by the whole line,
// or the error line would come before the warning.
TEST_F(LogFiles, SortStyles) {
  struct Case {
    TLog_Sorting style;
    QStringList expected;
  } cases[] = {
      {LS_NONE, {Line(LK_ERROR, "b"), Line(LK_INFO, "c"), Line(LK_WARNING, "a"), Line(LK_INFO, "a")}},
      {LS_ID, {Line(LK_ERROR, "b"), Line(LK_INFO, "c"), Line(LK_WARNING, "a"), Line(LK_INFO, "a")}},
      {LS_MOST_RECENT_FIRST,
       {Line(LK_INFO, "a"), Line(LK_WARNING, "a"), Line(LK_INFO, "c"), Line(LK_ERROR, "b")}},
      {LS_MOST_RECENT_LAST,
       {Line(LK_ERROR, "b"), Line(LK_INFO, "c"), Line(LK_WARNING, "a"), Line(LK_INFO, "a")}},
      {LS_MOST_VERBOSE_FIRST,
       {Line(LK_ERROR, "b"), Line(LK_WARNING, "a"), Line(LK_INFO, "a"), Line(LK_INFO, "c")}},
      {LS_MOST_VERBOSE_LAST,
       {Line(LK_INFO, "c"), Line(LK_INFO, "a"), Line(LK_WARNING, "a"), Line(LK_ERROR, "b")}},
      {LS_ALPHABETICAL, {Line(LK_WARNING, "a"), Line(LK_INFO, "a"), Line(LK_ERROR, "b"), Line(LK_INFO, "c")}},
  };
  for (const Case &c : cases) {
    QFile::remove(File("main.log"));
    TCustomLog log;
    log.Files().Clear();
    TLogFile &file = AddTestFile(log, Folder(), QStringLiteral("main.log"), LSS_OVERWRITE);
    file.sort_style = c.style;
    log.Start();
    log.AddLog(LK_ERROR, QStringLiteral("b"));
    log.AddLog(LK_INFO, QStringLiteral("c"));
    log.AddLog(LK_WARNING, QStringLiteral("a"));
    log.AddLog(LK_INFO, QStringLiteral("a"));
    // The log is still in scope at the comparison, so the save is brought about by Stop.
    log.Stop();
    EXPECT_EQ(ReadLog(File("main.log")), c.expected) << int(c.style);
  }
}

TEST_F(LogFiles, KindFiltersDecideWhatIsWrittenAndWhether) {
  // The banners stay out of a file without LK_DECORATION and go into one with it.
  {
    TCustomLog log;
    log.Files().Clear();
    AddTestFile(log, Folder(), QStringLiteral("plain.log"));
    // This set of kinds includes LK_DECORATION, unlike the helper's default, which is why the
    // banners reach this file.
    AddTestFile(log, Folder(), QStringLiteral("banners.log")).save_in_logfile = LOG_KINDS_STANDARD;
    TLogFile &errorsOnly = AddTestFile(log, Folder(), QStringLiteral("errors.log"));
    // A condition on the session as a whole and not a filter on lines: without an error among the
    // records the file is not written at all.
    errorsOnly.save_if_contains = KindBit(LK_ERROR);
    log.Start();
    log.AddLog(LK_INFO, QStringLiteral("only info"));
  }
  EXPECT_EQ(ReadLog(File("plain.log")), Infos({"only info"}) + QStringList({kBlank, kBlank}));
  const QStringList banners = ReadLog(File("banners.log"));
  ASSERT_EQ(banners.size(), 5);
  EXPECT_TRUE(banners[0].contains(QStringLiteral("Log session stop  ")));
  EXPECT_TRUE(banners[2].contains(QStringLiteral("Log session start ")));
  EXPECT_FALSE(QFile::exists(File("errors.log")));  // no error in the session: nothing written
}

TEST_F(LogFiles, EnglishOrTranslatedTexts) {
  {
    TCustomLog log;
    log.Files().Clear();
    // One session feeds both files from the same record; each file picks its text by its own
    // setting.
    AddTestFile(log, Folder(), QStringLiteral("english.log")).save_localised = false;
    AddTestFile(log, Folder(), QStringLiteral("translated.log"));
    log.SetOnTranslationRequest(
        [](TCustomLog *, TLog_Kind, QString &text) { text = QStringLiteral("Bonjour"); });
    log.Start();
    log.AddLog(LK_INFO, QStringLiteral("Hello"));
  }
  // value(0) gives an empty string when the file has no lines, so a missing file fails the
  // comparison instead of crashing the test.
  EXPECT_EQ(ReadLog(File("english.log")).value(0), Line(LK_INFO, "Hello"));
  EXPECT_EQ(ReadLog(File("translated.log")).value(0), Line(LK_INFO, "Bonjour"));
}

TEST_F(LogFiles, OldFilesInOtherEncodingsAreReadAndRewrittenAsUtf8) {
  QFile utf16(File("main.log"));
  QDir().mkpath(Folder());
  ASSERT_TRUE(utf16.open(QIODevice::WriteOnly));
  // One line ends in CR LF and one in LF alone; both have to be taken as line ends.
  const QString old = QStringLiteral("caf\u00e9 line\r\nsecond\n");
  // The byte order mark for little-endian UTF-16. The text after it is written in the machine's
  // own byte order, so the test expects a little-endian machine.
  utf16.write("\xFF\xFE");
  utf16.write(reinterpret_cast<const char *>(old.utf16()), old.size() * 2);
  utf16.close();
  // Nothing is set, so the helper's defaults apply.
  Session([](TLogFile &) {}, {"new"});
  EXPECT_EQ(ReadLog(File("main.log")),
            Infos({"new"}) + QStringList({kBlank, kBlank, QStringLiteral("caf\u00e9 line"), "second"}));
}

TEST_F(LogFiles, FileNamesAndFolders) {
  TCustomLog log;
  TLogFile &main = log.Files()[0];
  TLogFile &crash = log.Files()[1];
  const QString pid = QString::number(QCoreApplication::applicationPid());
  EXPECT_EQ(main.FqFileName(), FXdg.DataHome() + QStringLiteral("/log/main.log"));
  // The process id goes between name and extension, so that programs running side by side do not
  // write the same crash file.
  EXPECT_EQ(crash.FqFileName(),
            FXdg.DataHome() + QStringLiteral("/log/crash_PID") + pid + QStringLiteral(".log"));
  // The programs' own configuration.
  main.path = QStringLiteral("ZEL");
  main.SetFilename(QStringLiteral("Lumivue.log"));
  crash.path = QStringLiteral("ZEL");
  crash.SetFilename(QStringLiteral("Lumivue_crash.log"));
  EXPECT_EQ(main.FqFileName(), FXdg.DataHome() + QStringLiteral("/ZEL/Lumivue.log"));
  EXPECT_EQ(crash.FqFileName(),
            FXdg.DataHome() + QStringLiteral("/ZEL/Lumivue_crash_PID") + pid + QStringLiteral(".log"));

  TLogFile &extra = log.Files().Add();
  // The default name comes from the position: this is the third file.
  EXPECT_EQ(extra.name, QStringLiteral("logfile3"));
  extra.SetFilename(QStringLiteral("logfile3"));  // equal to the name while empty: stays empty
  EXPECT_TRUE(extra.filename().isEmpty());
  // Without a file name of its own the file takes its name plus ".log".
  EXPECT_EQ(extra.EffectiveFileName(), QStringLiteral("logfile3.log"));
  // Splits a full path into folder, with its closing slash, and file name, and switches the
  // location to absolute. Only names are worked out here; nothing is written.
  extra.SetFqFileName(QStringLiteral("/var/tmp/some/where.txt"));
  EXPECT_EQ(extra.location, SP_ABSOLUTE);
  EXPECT_EQ(extra.path, QStringLiteral("/var/tmp/some/"));
  EXPECT_EQ(extra.filename(), QStringLiteral("where.txt"));
  EXPECT_EQ(extra.FqFileName(), QStringLiteral("/var/tmp/some/where.txt"));
  // The time goes before the extension, with dashes in place of colons.
  extra.storage_style = LSS_TIMED_LOGFILENAME;
  EXPECT_TRUE(QFileInfo(extra.FqFileName())
                  .fileName()
                  .contains(QRegularExpression("^where_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.txt$")))
      << extra.FqFileName().toStdString();

  // AssignTo copies every setting but save_localised.
  crash.save_localised = false;
  crash.AssignTo(extra);
  EXPECT_EQ(extra.name, QStringLiteral("crash"));
  EXPECT_EQ(extra.trigger, LST_CRASH_LOG_FILE);
  // The target was absolute with a timed name before, so equal full names show that location,
  // path, file name and storage style all came across.
  EXPECT_EQ(extra.FqFileName(), crash.FqFileName());
  EXPECT_TRUE(extra.save_localised);
}

// A program's log writes its log and crash log in the suite's folder and
// nowhere else: the files a user finds in the data folder.
TEST_F(LogFiles, AProgramWritesItsTwoFilesInOneFolderOnly) {
  const QString data = FXdg.DataHome();
  // Lists everything below the data folder, hidden files and subfolders included, so a stray file
  // anywhere in it breaks the comparison.
  const auto written = [&] {
    QStringList files;
    for (QDirIterator it(data, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
      files << QDir(data).relativeFilePath(it.next());
    return files;
  };
  const QString pid = QString::number(QCoreApplication::applicationPid());
  for (const char *program : {"Lumivue", "Slidora"}) {
    SCOPED_TRACE(program);
    {
      TCustomLog log;
      AddProgramLogFiles(log, QString::fromLatin1(program));
      log.Start();
      log.AddLog(LK_INFO, QStringLiteral("running"));
      // While the session runs, only the crash log is there; the normal log is not written before
      // Stop.
      EXPECT_EQ(written(), QStringList{QStringLiteral("ZEL/%1_crash_PID%2.log").arg(program, pid)});
      log.Stop();
    }
    // Stop swaps the two: the crash log goes and the normal log appears.
    EXPECT_EQ(written(), QStringList{QStringLiteral("ZEL/%1.log").arg(program)});
    // Both programs use the same folder, so the first one's log would otherwise turn up in the
    // second one's list.
    ASSERT_TRUE(QDir(data).removeRecursively());
  }
}

TEST_F(LogFiles, TimedFileNameIsWritten) {
  Session([](TLogFile &f) { f.storage_style = LSS_TIMED_LOGFILENAME; }, {"timed"});
  const QStringList entries = FolderEntries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_TRUE(entries[0].startsWith(QStringLiteral("main_")));
  // A file with a time in its name belongs to one session, so it gets no blank separator lines.
  EXPECT_EQ(ReadLog(File(entries[0])), Infos({"timed"}));
}

TEST_F(LogFiles, SaveFailuresAnswerFalseAndKeepTheRecords) {
  QDir().mkpath(Folder());
  // A regular file under this name means that no folder can be made there, so saving x.log fails
  // whatever the user's rights are.
  WriteLogFile(File("blocker"), {"a file where a folder should be"});
  TCustomLog log;
  log.Files().Clear();
  // The failing file is first in the list, so the second one is saved only if a failure does not
  // end the round.
  AddTestFile(log, File("blocker"), QStringLiteral("x.log"), LSS_APPEND_TOP, LST_ON_EVERY_CHANGE);
  TLogFile &good =
      AddTestFile(log, Folder(), QStringLiteral("good.log"), LSS_APPEND_TOP, LST_ON_EVERY_CHANGE);
  log.Start();
  log.AddLog(LK_INFO, QStringLiteral("kept"));
  log.AddLog(LK_INFO, QStringLiteral("more"));
  EXPECT_EQ(log.SaveLog(), 0);  // nothing new
  log.AddLog(LK_INFO, QStringLiteral("again"));
  // The start banner and three records: failed saves cost none of them.
  EXPECT_EQ(log.RecordCount(), 4);
  EXPECT_TRUE(good.DoSave());
  // Three records and two blank lines. The extra save replaced the session's block and did not add
  // another.
  EXPECT_EQ(ReadLog(File("good.log")).size(), 5);
  // Another process rewriting the same file keeps this one out.
  TNamedLock other(QFile::encodeName(File("good.log")).toStdString());
  ASSERT_TRUE(other.try_lock());
  EXPECT_FALSE(good.DoSave());
}

TEST_F(LogFiles, TimedTriggersAndTheSaveThread) {
  TCustomLog log;
  log.Files().Clear();
  TLogFile &perMinute =
      AddTestFile(log, Folder(), QStringLiteral("minute.log"), LSS_OVERWRITE, LST_ONCE_PER_MINUTE);
  TLogFile &everyChange =
      AddTestFile(log, Folder(), QStringLiteral("every.log"), LSS_OVERWRITE, LST_ON_EVERY_CHANGE);
  log.Start();
  // The session has only just begun, so the minute is not up. With true as the argument the answer
  // is yes without waiting for it.
  EXPECT_FALSE(perMinute.SaveRequired(false));
  EXPECT_FALSE(QFile::exists(File("minute.log")));
  EXPECT_TRUE(perMinute.SaveRequired(true));
  // With the save thread, records are saved off the adding thread.
  log.SetThreadSave(true);
  log.AddLog(LK_INFO, QStringLiteral("threaded"));
  // Switching the thread off before reading matters: until then the file could still be a record
  // behind.
  log.SetThreadSave(false);  // ends with a last save
  EXPECT_FALSE(everyChange.SaveRequired(false));
  EXPECT_EQ(ReadLog(File("every.log")).value(0), Line(LK_INFO, "threaded"));
}

TEST_F(LogFiles, CrashLogLivesWhileTheSessionRuns) {
  const QString pid = QString::number(QCoreApplication::applicationPid());
  const QString crashFile = File(QStringLiteral("app_crash_PID") + pid + QStringLiteral(".log"));
  {
    TCustomLog log;
    log.Files().Clear();
    TLogFile &crash =
        AddTestFile(log, Folder(), QStringLiteral("app_crash.log"), LSS_OVERWRITE, LST_CRASH_LOG_FILE);
    // Lets the start banner through, so the file exists as soon as Start returns, before any other
    // record.
    crash.save_in_logfile = LOG_KINDS_STANDARD;
    log.Start();
    ASSERT_TRUE(QFile::exists(crashFile));  // the start banner is a record too
    log.AddLog(LK_WARNING, QStringLiteral("w"));
    const QStringList lines = ReadLog(crashFile);
    // The warning on top of the start banner; there are no blank lines in this style.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], Line(LK_WARNING, "w"));
    log.Stop();
    // A proper end removes the file, which is what makes a file found later the sign of a crash.
    EXPECT_FALSE(QFile::exists(crashFile));
  }
  EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(LogFiles, CrashLogOfAnEarlierSessionIsReportedOnce) {
  QDir().mkpath(Folder());
  WriteLogFile(File("app_crash_PID99999.log"), {"left by a crash"});
  // Ends in a process id like a crash log, but begins with another name, so it must not be
  // reported.
  WriteLogFile(File("other_crash_PID1.log"), {"not ours"});
  // Start looks for files left behind, so the handler has to be set before it. One run is a whole
  // session without any added record.
  auto run = [&](QStringList &reported) {
    TCustomLog log;
    log.Files().Clear();
    AddTestFile(log, Folder(), QStringLiteral("app_crash.log"), LSS_OVERWRITE, LST_CRASH_LOG_FILE);
    log.OnCrashFilePresent = [&](TCustomLog *, const QString &fn, TLogFile *file) {
      reported << fn;
      EXPECT_EQ(file->name, QStringLiteral("logfile1"));
    };
    log.Start();
  };
  QStringList reported;
  run(reported);
  EXPECT_EQ(reported, QStringList({File("app_crash_PID99999.log")}));
  // A second instance, while the first holds the place, reports nothing.
  QString mutexName = Folder() + QStringLiteral("/app_crash.log");
  mutexName.replace(QLatin1Char('/'), QLatin1Char('_'));
  TNamedLock running(QFile::encodeName(mutexName).toStdString());
  ASSERT_TRUE(running.try_lock());
  // The runs append to the list, so the first run's entry has to go.
  reported.clear();
  run(reported);
  EXPECT_TRUE(reported.isEmpty());
}

TEST_F(LogFiles, CrashLogHoldsEveryRecordWhenThreadsAddAtOnce) {
  TCustomLog log;
  log.Files().Clear();
  AddTestFile(log, Folder(), QStringLiteral("c.log"), LSS_OVERWRITE, LST_CRASH_LOG_FILE).sort_style = LS_ID;
  log.Start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 25; ++i) log.AddLog(LK_INFO, QStringLiteral("%d.%d"), t, i);
    });
  for (auto &thread : threads) thread.join();
  // Read while the log is still running, since Stop would delete the file.
  const QString file = log.Files()[0].FqFileName();
  // 8 threads times 25 records. The start banner is not among them, as the helper's kind filter
  // leaves it out.
  EXPECT_EQ(ReadLog(file).size(), 200);
}

TEST_F(LogFiles, LargeCrashLogCatchesUpWithEveryRecord) {
  // Long lines make each rewrite slow enough to be paced; when the records
  // stop coming, a deferred save still brings the file up to date.
  TCustomLog log;
  log.Files().Clear();
  AddTestFile(log, Folder(), QStringLiteral("big.log"), LSS_OVERWRITE, LST_CRASH_LOG_FILE);
  log.Start();
  const QString padding(400, QLatin1Char('x'));
  constexpr int kRecords = 1000;  // about 400 KiB
  for (int i = 0; i < kRecords; ++i) log.AddLog(LK_INFO, QStringLiteral("%d %s"), i, padding);
  const QString file = log.Files()[0].FqFileName();
  QStringList lines;
  // Waits at most 400 times 25 ms, ten seconds, and leaves as soon as all the lines are there. No
  // record is added meanwhile, so the file can only catch up through a save the log does by
  // itself.
  for (int wait = 0; wait < 400 && lines.size() < kRecords; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    lines = ReadLog(file);
  }
  ASSERT_EQ(lines.size(), kRecords);
  // Newest first, so the top line is record 999.
  EXPECT_EQ(lines[0], Line(LK_INFO, QStringLiteral("%1 ").arg(kRecords - 1) + padding));
  log.Stop();
  // The deferred save must not bring the file back after Stop has removed it.
  EXPECT_FALSE(QFile::exists(file));
}
