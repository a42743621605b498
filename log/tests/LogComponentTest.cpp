/*
 * Drives a live log object through its life: registration as the program's one log, start, adding,
 * translating, notifying, trimming, stopping and destruction. Most tests take a started log
 * without files from the fixture, add records and read them back from the list with the session
 * banners filtered out. The registration is shared by the process, so a test's log must be gone
 * before the next one is made. Work handed to the main thread runs only while that thread
 * processes events, which is why the thread tests pump the event loop before they look at the
 * outcome.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <cerrno>
#include <set>
#include <thread>

#include "CustomLog.h"
#include "LogTestSupport.h"
#include "TestHelpers.h"
#include "ZelRegistry.h"

namespace {

// The home folder object is a member, so it outlives the logs that the test bodies hold as locals.
class LogComponent : public ::testing::Test {
 protected:
  // A started log without files, so adding does no file work.
  std::unique_ptr<TCustomLog> StartedLog() {
    auto log = std::make_unique<TCustomLog>();
    // A new log comes with a main and a crash file already set up, so they are removed before
    // Start.
    log->Files().Clear();
    log->Start();
    return log;
  }

  // Start and Stop each add a banner of kind LK_DECORATION. Without these a test can count and
  // index just the records it added itself; tests about ids or banners read LogEvents directly.
  static std::vector<TLogRecordPtr> Added(const TCustomLog &log) {
    std::vector<TLogRecordPtr> records;
    for (const TLogRecordPtr &rec : log.LogEvents())
      if (rec->Kind != LK_DECORATION) records.push_back(rec);
    return records;
  }

  // Runs the main thread's event loop until the condition holds or five seconds have passed. It
  // does not tell which of the two happened, so the caller has to check the condition again
  // afterwards.
  static void PumpUntil(const std::function<bool()> &done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  TScopedXdgHome FXdg;
};

}  // namespace

TEST_F(LogComponent, OneLogPerProgram) {
  EXPECT_EQ(ApplicationLog(), nullptr);
  {
    TCustomLog first;
    EXPECT_EQ(ApplicationLog(), &first);
    try {
      // The constructor throws, so this object never exists and no destructor runs for it. The
      // check after the catch makes sure the failed attempt left the first log registered.
      TCustomLog second;
      ADD_FAILURE() << "a second log was created";
    } catch (const ELogAlreadyExists &e) {
      EXPECT_STREQ(e.what(), "Log component can be only added once per application");
    }
    EXPECT_EQ(ApplicationLog(), &first);
  }
  // The destructor of the first log has taken back the registration at the end of the block.
  EXPECT_EQ(ApplicationLog(), nullptr);
  Tlog again;  // the place is free again
  EXPECT_EQ(ApplicationLog(), &again);
}

TEST_F(LogComponent, UnitLevelAddLogReachesTheOneLogOrNothing) {
  AddLog(LK_INFO, QStringLiteral("nobody listens"));  // no log: nothing happens
  auto log = StartedLog();
  AddLog(LK_INFO, QStringLiteral("hello"));
  const auto records = Added(*log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->Unlocalised, QStringLiteral("hello"));
  // The free function has no sender to pass on, so the record's Source is null.
  EXPECT_EQ(records[0]->Source, nullptr);
}

// A settings file left alone is logged once, also when it was met before
// the log existed (the programs read settings before their window).
TEST_F(LogComponent, SettingsFilesLeftAloneAreLogged) {
  const QString early = FXdg.ConfigHome() + "/ZEL/Slidora.conf", late = FXdg.ConfigHome() + "/ZEL/ZEL.conf";
  ASSERT_TRUE(QDir().mkpath(FXdg.ConfigHome() + "/ZEL"));
  // Named pipes stand in for settings files. Opening a pipe to read normally blocks until a writer
  // comes, so a reader that opened them without looking at the file type first could hang here.
  for (const QString &file : {early, late}) ASSERT_EQ(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
  // No log exists yet. The read still answers with the default, and the notice has to be kept
  // until a log can take it: it is texts[0] below.
  EXPECT_EQ(TZelRegistry::ReadString(TRegRoot::HKEY_CURRENT_USER, "Software\\ZEL\\Slidora", "x", "d"), "d");
  auto log = StartedLog();
  // The second read of the same file must add nothing, so two reads here and the early one give
  // two records in all.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(TZelRegistry::ReadString(TRegRoot::HKEY_CURRENT_USER, "Software\\ZEL", "ThumbExt", "d"), "d");
  QStringList texts;
  for (const TLogRecordPtr &rec : Added(*log)) texts << rec->Unlocalised;
  ASSERT_EQ(texts.size(), 2) << texts.join('\n').toStdString();
  EXPECT_TRUE(texts[0].contains(early) && texts[0].contains("not a regular file")) << texts[0].toStdString();
  EXPECT_TRUE(texts[1].contains(late)) << texts[1].toStdString();
}

// Each text names the rule it meets. Adds outside Start and Stop are dropped, and so are kinds
// missing from the accepted mask. AddBoolean passes that mask by: its debug 5 line is kept
// although AddLog with the same kind was refused just before.
TEST_F(LogComponent, AcceptanceRules) {
  TCustomLog log;
  log.Files().Clear();
  log.AddLog(LK_INFO, QStringLiteral("before start"));
  log.Start();
  log.AddLog(LK_DBG_5, QStringLiteral("debug 5 with the default kinds"));
  log.AddLog(LK_DBG_4, QStringLiteral("debug 4"));
  log.AddBoolean(QStringLiteral("always"), true, LK_DBG_5);
  log.SetAccept_kinds(KindBit(LK_ERROR));
  log.AddLog(LK_INFO, QStringLiteral("info, no longer accepted"));
  log.AddLog(LK_ERROR, QStringLiteral("error"));
  // The wide mask comes back before Stop, so that the last add is refused because the log has
  // stopped and not because of its kind.
  log.SetAccept_kinds(LOG_KINDS_ALL_BUT_DBG5);
  log.Stop();
  log.AddLog(LK_INFO, QStringLiteral("after stop"));
  QStringList texts;
  for (const auto &rec : Added(log)) texts << rec->Unlocalised;
  EXPECT_EQ(texts, QStringList({"debug 4", "[x] always", "error"}));
  // The content mask collects the kinds of records that were taken in. LK_DBG_5 is there through
  // AddBoolean, LK_DECORATION through the banners, and LK_INFO is missing since both info adds
  // were refused.
  EXPECT_EQ(log.LogContent(),
            KindBit(LK_DECORATION) | KindBit(LK_DBG_4) | KindBit(LK_DBG_5) | KindBit(LK_ERROR));
}

TEST_F(LogComponent, RecordsCarryTheirSenderKindTimeAndTicks) {
  auto log = StartedLog();
  // Any address will do as a sender; the test compares only the pointer.
  const int sender = 0;
  // One second of slack keeps the comparison below true even if the record's stamp is coarser than
  // this clock reading.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  log->AddLog(&sender, LK_WARNING, QStringLiteral("one"));
  log->AddLog(LK_INFO, QStringLiteral("two %d"), 2);
  const auto records = Added(*log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->Source, &sender);
  EXPECT_EQ(records[0]->Kind, LK_WARNING);
  EXPECT_GE(records[0]->When, before);
  // Two adds in a row may fall into the same tick, so equal values are fine. Ids, in contrast,
  // must go up by exactly one.
  EXPECT_LE(records[0]->Ticks, records[1]->Ticks);
  EXPECT_EQ(records[1]->Id, records[0]->Id + 1);
  EXPECT_EQ(log->LastLogEntry(), QStringLiteral("two 2"));
}

TEST_F(LogComponent, WithoutTranslatorTheTranslatedTextIsTheEnglishOne) {
  auto log = StartedLog();
  log->AddLog(LK_INFO, QStringLiteral("Disk full"));
  const auto records = Added(*log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->localised, records[0]->Unlocalised);
}

// Filling in a format twice costs time, so the English form is made only if some file saves
// English. With all files on translated text the formatted record has an empty Unlocalised; one
// file with save_localised off is enough to get "3 files" there.
TEST_F(LogComponent, EnglishTextOfFormattedAddsOnlyWhenAFileWantsIt) {
  for (bool someFileEnglish : {false, true}) {
    TCustomLog log;
    for (const auto &file : log.Files()) file->save_localised = true;
    if (someFileEnglish) log.Files()[0].save_localised = false;
    // The files are pointed at the test's folder before Start, so that nothing goes to their
    // default place.
    for (const auto &file : log.Files()) file->location = SP_ABSOLUTE, file->path = FXdg.Path();
    log.Start();
    log.AddLog(LK_INFO, QStringLiteral("%d files"), 3);
    log.AddLog(LK_INFO, QStringLiteral("plain"));
    const auto records = Added(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->localised, QStringLiteral("3 files"));
    EXPECT_EQ(records[0]->Unlocalised, someFileEnglish ? QStringLiteral("3 files") : QString());
    EXPECT_EQ(records[1]->Unlocalised, QStringLiteral("plain"));  // plain adds always keep it
  }
}

// The translator sees the format before its values are filled in, so one translation serves any
// number. Filling in comes second, and a translated format that does not fit the values gives way
// to the English one.
TEST_F(LogComponent, FormatsAreTranslatedThenFilledAndFaultyTranslationsFallBack) {
  TCustomLog log;
  for (const auto &file : log.Files()) file->save_localised = false;
  log.Files().Clear();
  TLogFile &english = AddTestFile(log, FXdg.Path(), QStringLiteral("x.log"));
  // One file that saves English makes the log fill Unlocalised for formatted adds too, which the
  // table below compares.
  english.save_localised = false;
  // The handler answers by changing the text in place; a text it leaves alone counts as its own
  // translation.
  log.SetOnTranslationRequest([](TCustomLog *, TLog_Kind, QString &text) {
    if (text == QStringLiteral("Copied %d files")) text = QStringLiteral("%d fichiers copi\u00e9s");
    if (text == QStringLiteral("Moved %d files"))
      text = QStringLiteral("%s fichiers d\u00e9plac\u00e9s");  // wrong type
    if (text == QStringLiteral("Hello")) text = QStringLiteral("Bonjour");
  });
  log.Start();
  log.AddLog(LK_INFO, QStringLiteral("Copied %d files"), 3);
  // The translation asks for a string where the value is the integer 4, so the filled English text
  // is used for both fields.
  log.AddLog(LK_INFO, QStringLiteral("Moved %d files"), 4);
  log.AddLog(LK_INFO, QStringLiteral("Missing %d and %s"), 5);  // the format itself does not fit
  log.AddLog(LK_INFO, QStringLiteral("Hello"));
  // The leading {a,b} names the values in order, a = X and b = Y, and is not part of the output;
  // {b} then {a} therefore gives "Y then X".
  log.AddLogComposed(LK_INFO, QStringLiteral("{a,b}{b} then {a}"), {"X", "Y"});
  struct Expect {
    const char *english, *translated;
  } expected[] = {
      {"Copied 3 files", "3 fichiers copi\xC3\xA9s"},
      {"Moved 4 files", "Moved 4 files"},
      {"Missing %d and %s", "Missing %d and %s"},
      {"Hello", "Bonjour"},
      {"Y then X", "Y then X"},
  };
  const auto records = Added(log);
  // Must stop the test on a mismatch, since the loop indexes expected by the record's position.
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]->Unlocalised, QString::fromUtf8(expected[i].english)) << i;
    EXPECT_EQ(records[i]->localised, QString::fromUtf8(expected[i].translated)) << i;
  }
}

TEST_F(LogComponent, BooleanLines) {
  auto log = StartedLog();
  log->AddBoolean(QStringLiteral("Cache ready"), true);
  log->AddBoolean(QStringLiteral("Camera found"), false, LK_WARNING);
  // As a format, the percent sign would start a conversion. The text has to come through
  // unchanged.
  log->AddBoolean(QStringLiteral("100% sure"), true);
  const auto records = Added(*log);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]->Unlocalised, QStringLiteral("[x] Cache ready"));
  EXPECT_EQ(records[0]->localised, QStringLiteral("[x] Cache ready"));
  EXPECT_EQ(records[1]->Unlocalised, QStringLiteral("[ ] Camera found"));
  EXPECT_EQ(records[1]->Kind, LK_WARNING);
  EXPECT_EQ(records[2]->Unlocalised, QStringLiteral("[x] 100% sure"));  // the text is a value, not a format
}

TEST_F(LogComponent, SessionBanners) {
  {
    TCustomLog log;
    log.Files().Clear();
    log.Start();
    log.Stop();
    const auto records = log.LogEvents();
    ASSERT_EQ(records.size(), 2u);
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // The English banner carries a full date with milliseconds. The process id is put into the
    // pattern as a number, so a banner with another id fails.
    const QRegularExpression start(
        QStringLiteral("^\\*{20} Log session start \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} PID ") +
        pid + QStringLiteral("\\*{20}$"));
    // Two blanks after "stop" make up for the letter that "start" has more, which keeps both
    // banners equally long, as the size check below demands.
    const QRegularExpression stop(
        QStringLiteral("^\\*{20} Log session stop  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} PID ") +
        pid + QStringLiteral("\\*{20}$"));
    EXPECT_TRUE(start.match(records[0]->Unlocalised).hasMatch()) << records[0]->Unlocalised.toStdString();
    EXPECT_TRUE(stop.match(records[1]->Unlocalised).hasMatch()) << records[1]->Unlocalised.toStdString();
    EXPECT_EQ(records[0]->Unlocalised.size(), records[1]->Unlocalised.size());
    // The translated form: day, abbreviated month, time with milliseconds.
    const QRegularExpression translated(QStringLiteral(
        "^\\*{20} Log session start \\d\\d-\\S+ \\d\\d:\\d\\d:\\d\\d\\.\\d{3} PID \\d+\\*{20}$"));
    EXPECT_TRUE(translated.match(records[0]->localised).hasMatch()) << records[0]->localised.toStdString();
    for (const auto &rec : records) {
      EXPECT_EQ(rec->Kind, LK_DECORATION);
      // Banners name the log itself as their sender.
      EXPECT_EQ(rec->Source, &log);
    }
  }
}

// An external exception gives a headline, a parameter count, one line per parameter, and then a
// link line followed by the record it points to. The inner record has no parameters and no flags
// set, so it adds just its headline, which starts with "Continuable".
TEST_F(LogComponent, ExceptionLines) {
  auto log = StartedLog();
  TExceptionRecord inner;
  inner.ExceptionCode = 0xC0000094;
  inner.ExceptionAddress = reinterpret_cast<const void *>(uintptr_t(0x2000));
  TExceptionRecord outer;
  outer.ExceptionCode = EXC_ACCESS_VIOLATION;
  outer.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  outer.ExceptionAddress = reinterpret_cast<const void *>(uintptr_t(0x1000));
  outer.NumberParameters = 2;
  outer.ExceptionInformation[0] = 1;
  outer.ExceptionInformation[1] = 0xDEAD;
  outer.ExceptionRecord = &inner;
  log->AddException(EExternalException(outer));
  log->AddException(std::runtime_error("boom"));
  // The inner record's address differs from run to run, so the line is built here: upper-case hex,
  // padded with zeros to at least eight digits. Longer addresses are kept whole.
  const QString link =
      QStringLiteral("Linked to exception record 0x") +
      QString::number(reinterpret_cast<uintptr_t>(&inner), 16).toUpper().rightJustified(8, u'0');
  const QStringList expected = {
      "Non continuable external exception 0xC0000005 [ACCESS VIOLATION] raised at address 0x00001000",
      "Number of parameters 2",
      " 0 - 0x00000001",
      " 1 - 0x0000DEAD",
      link,
      "Continuable external exception 0xC0000094 [INTEGER DIVIDE BY ZERO] raised at address 0x00002000",
      "Exception \"std::runtime_error\" : \"boom\"",
  };
  QStringList texts;
  for (const auto &rec : Added(*log)) {
    texts << rec->localised;
    EXPECT_EQ(rec->Kind, LK_ERROR);
  }
  EXPECT_EQ(texts, expected);
  // A code without a known name gives "?" and not a null pointer or an empty string.
  EXPECT_STREQ(ExceptionCodeName(0x12345678), "?");
}

TEST_F(LogComponent, SystemErrorLineOnlyWhenErrnoIsSet) {
  auto log = StartedLog();
  // errno is set right before the call, since library calls in between could change it.
  errno = 0;
  log->AddWinError();
  EXPECT_TRUE(Added(*log).empty());
  errno = ENOENT;
  log->AddWinError();
  const auto records = Added(*log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->localised, QStringLiteral("System Error 2 - \"No such file or directory\""));
  EXPECT_EQ(records[0]->Kind, LK_ERROR);
}

// With hiding on, an option whose name contains a hidden word in any case is left out together
// with its value: --Key takes abc123 along, --api-key=zzz carries its own. --monkey goes as well
// because it contains "key". The program path at index 0 stays despite its "key" folder. The
// numbers are positions in the full list, so photo.jpg remains #08.
TEST_F(LogComponent, CommandLineHidesSecretsAndTheirValues) {
  auto log = StartedLog();
  log->AddCommandLine({"/opt/key/prog", "--Key", "abc123", "--api-key=zzz", "-password", "hunter2", "--token",
                       "t0k", "photo.jpg", "--monkey"},
                      true);
  // The same option with hiding off: everything is listed.
  log->AddCommandLine({"/opt/prog", "--Key", "abc123"}, false, LK_VERBOSE);
  QStringList texts;
  for (const auto &rec : Added(*log)) texts << rec->localised;
  EXPECT_EQ(texts, QStringList({"Paramstr #00 : \"/opt/key/prog\"", "Paramstr #08 : \"photo.jpg\"",
                                "Paramstr #00 : \"/opt/prog\"", "Paramstr #01 : \"--Key\"",
                                "Paramstr #02 : \"abc123\""}));
}

TEST_F(LogComponent, MemoryAndBasicInfoLines) {
  auto log = StartedLog();
  log->AddMemory(LK_VERBOSE);
  log->AddBasicInfo(LK_VERBOSE);
  QStringList texts;
  for (const auto &rec : Added(*log)) texts << rec->localised;
  const char *prefixes[] = {"Total Physical Memory : ",
                            "Available Physical Memory : ",
                            "Memory Load  : ",
                            "Total Virtual Memory : ",
                            "Available Virtual Memory : ",
                            "Available extended Virtual Memory : ",
                            "Total Memory : ",
                            "Available Memory : ",
                            "OS : ",
                            "ExeName : ",
                            "Version : "};
  // The values depend on the machine, so only the fixed beginnings and their order are compared.
  // The two extra lines are the language lines, searched for by text further down because their
  // place is not fixed here.
  ASSERT_GE(texts.size(), qsizetype(std::size(prefixes)) + 2);
  for (size_t i = 0; i < std::size(prefixes); ++i)
    EXPECT_TRUE(texts[qsizetype(i)].startsWith(QLatin1String(prefixes[i])))
        << texts[qsizetype(i)].toStdString();
  EXPECT_TRUE(texts[0].endsWith(QStringLiteral(" Mb."))) << texts[0].toStdString();
  EXPECT_TRUE(texts[2].endsWith(QLatin1Char('%')));
  // Ties the test to the name of its own executable, which has to contain log_tests.
  EXPECT_TRUE(texts[9].contains(QStringLiteral("log_tests")));
  EXPECT_TRUE(texts.filter(QStringLiteral("User default language   : ")).size() == 1);
  EXPECT_TRUE(texts.filter(QStringLiteral("System default language : ")).size() == 1);
}

TEST_F(LogComponent, EightThreadsGetUniqueIdsInListOrder) {
  auto log = StartedLog();
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      // The thread number is captured by value, as the loop variable changes while the threads
      // run.
      for (int i = 0; i < kEach; ++i) log->AddLog(LK_INFO, QStringLiteral("thread %d record %d"), t, i);
    });
  for (auto &thread : threads) thread.join();
  const auto records = log->LogEvents();
  // 8 threads times 400 records plus the start banner make 3201.
  ASSERT_EQ(records.size(), size_t(kThreads * kEach + 1));
  // Position i holds id i + 1. That works only if taking an id and appending to the list are one
  // step; with a gap between them, two threads could append in the opposite order of their ids.
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]->Id, uint32_t(i + 1));
  EXPECT_EQ(log->CurrentId(), uint32_t(records.size()));
}

TEST_F(LogComponent, NotificationRunsOnTheMainThreadWithoutHoldingUpWorkers) {
  auto log = StartedLog();
  // Both vectors are without a lock, which is fine as long as the handler runs on the main thread
  // alone, the very thing under test.
  std::vector<QString> seen;
  std::vector<bool> onMain;
  log->SetOnLogAdded([&](TCustomLog *, const TLogRecord &rec) {
    seen.push_back(rec.Unlocalised);
    onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
  });
  log->AddLog(LK_INFO, QStringLiteral("from main"));
  EXPECT_EQ(seen.size(), 1u);  // directly, on the main thread
  // The main thread waits for a worker that adds: a hand-off that waited for
  // the main thread would never finish.
  std::thread worker([&] { log->AddLog(LK_INFO, QStringLiteral("from worker")); });
  worker.join();
  // The worker's notification is queued for the main thread and is delivered here, after the
  // worker has already ended.
  PumpUntil([&] { return seen.size() == 2; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], QStringLiteral("from worker"));
  EXPECT_TRUE(onMain[0] && onMain[1]);
}

// A handler that throws is removed after its first failure. Otherwise the record reporting the
// failure would call it again and fail again.
TEST_F(LogComponent, FailingNotificationIsDroppedAndReported) {
  auto log = StartedLog();
  int calls = 0;
  log->SetOnLogAdded([&](TCustomLog *, const TLogRecord &) {
    ++calls;
    throw std::runtime_error("viewer gone");
  });
  log->AddLog(LK_INFO, QStringLiteral("first"));
  log->AddLog(LK_INFO, QStringLiteral("second"));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(log->HasOnLogAdded());
  const auto records = Added(*log);
  // The order is first, the report, second: the report is added within the add that failed, before
  // the next one.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]->Kind, LK_CRITICAL);
  EXPECT_EQ(records[1]->localised,
            QStringLiteral("Exception raised during log notification. Message \"viewer gone\""));
}

TEST_F(LogComponent, MainThreadTranslationNeverDeadlocksAWorker) {
  auto log = StartedLog();
  // Off means that translation requests go to the main thread, and an adding worker waits for the
  // answer.
  log->SetThread_Translation_Requests(false);
  std::vector<bool> onMain;
  log->SetOnTranslationRequest([&](TCustomLog *, TLog_Kind, QString &text) {
    onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    text = text.toUpper();
  });
  // The main thread serves the request while it runs its event loop.
  std::atomic<bool> done{false};
  std::thread served([&] {
    log->AddLog(LK_INFO, QStringLiteral("served"));
    done = true;
  });
  // Joining right away would block the main thread and with it the answer the worker is waiting
  // for.
  PumpUntil([&] { return done.load(); });
  served.join();
  // The main thread is blocked on the worker: the worker gives up waiting.
  std::thread blocked([&] { log->AddLog(LK_INFO, QStringLiteral("blocked")); });
  blocked.join();
  PumpUntil([&] { return onMain.size() == 2; });  // the late request runs, its answer is dropped
  const auto records = Added(*log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->localised, QStringLiteral("SERVED"));
  // Still in small letters: the worker gave up and kept the English text, although the handler ran
  // later and upper-cased its own copy.
  EXPECT_EQ(records[1]->localised, QStringLiteral("blocked"));
  for (bool main : onMain) EXPECT_TRUE(main);
}

TEST_F(LogComponent, DestructionWhileOtherThreadsAddIsSafe) {
  auto log = StartedLog();
  std::atomic<bool> stop{false};
  // Counts calls and not records, so it keeps rising when the log is gone.
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        // The threads go through the free function and hold no pointer to the log, so each call
        // has to cope with the log vanishing at any point.
        AddLog(LK_INFO, QStringLiteral("racing"));
        ++added;
      }
    });
  while (added < 200) std::this_thread::yield();
  log.reset();  // unpublishes, refuses and drains before freeing anything
  EXPECT_EQ(ApplicationLog(), nullptr);
  // Set only after the destruction, so the threads also add during it and for a moment with no log
  // at all.
  stop = true;
  for (auto &thread : threads) thread.join();
}

// What the log keeps is bounded in bytes: a record's text is cut (saying
// how much was left out), and past the kept bytes the oldest records go, a
// quarter at a time, while ids go on and the newest record stays.
TEST_F(LogComponent, WhatIsKeptIsBoundedInBytes) {
  auto log = StartedLog();
  // The second length sits exactly on the limit and must stay whole; the cut starts one character
  // above it.
  const struct {
    int Length;
    bool Cut;
  } lengths[] = {{10, false}, {TCustomLog::kMaxRecordLength, false}, {10000, true}, {410000, true}};
  for (const auto &l : lengths) {
    SCOPED_TRACE(l.Length);
    log->AddLog(LK_INFO, QString(l.Length, u'p'));
    const TLogRecordPtr last = log->LogEvents().back();
    // The closing note about the left-out characters counts towards the limit as well.
    EXPECT_LE(last->Unlocalised.size(), TCustomLog::kMaxRecordLength);
    EXPECT_EQ(last->localised, last->Unlocalised);
    EXPECT_EQ(last->Unlocalised.size() < l.Length, l.Cut);
    if (l.Cut) {
      EXPECT_TRUE(last->Unlocalised.endsWith(QStringLiteral(" more characters)")))
          << last->Unlocalised.right(40).toStdString();
    }
    EXPECT_LE(log->LastLogEntry().size(), TCustomLog::kMaxRecordLength);
  }
  // 1 MiB. The 1000 texts given below come to about 8 million bytes at two bytes a character, so
  // old records have to go many times over.
  constexpr qint64 kKept = 1 << 20;
  log->SetMaxKeptBytes(kKept);
  const QString text(4000, u'r');
  for (int i = 0; i < 1000; ++i) log->AddLog(LK_INFO, QStringLiteral("%d %s"), i, text);
  const std::vector<TLogRecordPtr> kept = log->LogEvents();
  // Counted as two bytes per character for both texts plus the rendered UTF-8 lines.
  qint64 bytes = 0;
  for (const TLogRecordPtr &record : kept)
    bytes += 2 * (record->Unlocalised.size() + record->localised.size()) + record->LineUtf8[0].size() +
             record->LineUtf8[1].size();
  EXPECT_LE(bytes, kKept);
  // Records go a quarter at a time, so after a trim well over half of the room should still be in
  // use.
  EXPECT_GT(bytes, kKept / 2) << "the newest stay, as many as the room holds";
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(kept.back()->localised.startsWith(QStringLiteral("999 ")));
  EXPECT_EQ(kept.back()->Id, log->CurrentId());
  // Ids without a gap show that records were dropped from the old end only, and not from the
  // middle.
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i]->Id, kept[i - 1]->Id + 1);
}

TEST_F(LogComponent, ClearKeepsCountingIds) {
  auto log = StartedLog();
  log->AddLog(LK_INFO, QStringLiteral("a"));
  log->Clear();
  // The start banner is cleared along with the record.
  EXPECT_EQ(log->RecordCount(), 0);
  log->AddLog(LK_INFO, QStringLiteral("b"));
  const auto records = log->LogEvents();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->Id, 3u);  // start banner 1, a 2, b 3
  // The content mask survives Clear: it still names the banner's kind although no such record is
  // left in the list.
  EXPECT_TRUE(KindIn(LK_DECORATION, log->LogContent()));
}

TEST_F(LogComponent, PublishedSettingsAreProperties) {
  Tlog log;
  // 4095 is bits 0 to 11, which is every kind except the last, LK_DBG_5 at 12.
  EXPECT_EQ(log.property("Accept_kinds").toInt(), 4095);
  EXPECT_TRUE(log.property("Thread_Translation_Requests").toBool());
  EXPECT_FALSE(log.property("ThreadSave").toBool());
  // setProperty answers true only for a declared, writable property, so this also checks that the
  // name is one. 255 is bits 0 to 7.
  EXPECT_TRUE(log.setProperty("Accept_kinds", 255));
  EXPECT_EQ(log.Accept_kinds(), 255);
  ASSERT_EQ(log.Files().Count(), 2);
  EXPECT_EQ(log.Files()[0].name, QStringLiteral("main"));
  EXPECT_EQ(log.Files()[0].max_line, 5000);
  EXPECT_EQ(log.Files()[1].name, QStringLiteral("crash"));
  EXPECT_EQ(log.Files()[1].trigger, LST_CRASH_LOG_FILE);
  EXPECT_EQ(log.Files()[1].storage_style, LSS_OVERWRITE);
}

TEST_F(LogComponent, AHandlerMayStopTheLogFromInsideAnAdd) {
  auto log = StartedLog();
  // Stop adds its banner while this handler is still set. The comparison with "quit" keeps that
  // banner from calling Stop again.
  log->SetOnLogAdded([](TCustomLog *sender, const TLogRecord &rec) {
    if (rec.localised == QStringLiteral("quit")) sender->Stop();
  });
  log->AddLog(LK_INFO, QStringLiteral("quit"));  // would wait for itself
  EXPECT_FALSE(log->Started());
  const auto records = log->LogEvents();
  // Start banner, "quit" and stop banner: the add that caused the stop is kept.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[2]->Unlocalised.contains(QStringLiteral("Log session stop")));
}
