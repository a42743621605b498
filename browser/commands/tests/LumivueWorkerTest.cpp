// The command worker: order of commands and events, the texts it tells,
// queueing while it runs, its end with commands pending or a question open,
// the remembered overwrite answer, and rating and commenting real files
// (read back with exiftool).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "FileStreams.h"
#include "ListTestSupport.h"
#include "RecorderSupport.h"
#include "TestHelpers.h"
#include "U_Lumivue.h"
#include "U_LumivueData.h"
#include "U_XmpData.h"
#include "U_ZELMetaData.h"
#include "ZELLoaderOrders.h"

inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

void Hook(TLumivue &w, TRecorder &r) {
  w.SetOnPushLog([&r](TLumivue *, const QString &t) { r.Add("push " + t); });
  w.SetOnPopLog([&r](TLumivue *, const QString &t) { r.Add(t); });
  w.SetOnRated([&r](const QString &f, int rate) { r.Add(QStringLiteral("rated %1 %2").arg(QFileInfo(f).fileName()).arg(rate)); });
  w.SetOncommented([&r](const QString &f, const QString &c) { r.Add("commented " + QFileInfo(f).fileName() + " " + c); });
  w.SetOnRefresh([&r](const QString &f) { r.Add("refresh " + f); });
}

// A command that waits until it is let go, and records its run.
class TGateCommand : public TFunction {
 public:
  TGateCommand(const QString &name, TRecorder &r, std::shared_future<void> gate = {})
      : TFunction(name), FRecorder(r), FGate(std::move(gate)) {}
  void Exec() override {
    FRecorder.Add("start " + FFilename);
    if (FGate.valid()) FGate.wait();
    FRecorder.Add("end " + FFilename);
  }

 private:
  TRecorder &FRecorder;
  std::shared_future<void> FGate;
};

// A command whose target is taken: it asks, unless the answer is remembered.
class TAskingCommand : public TFunction {
 public:
  TAskingCommand(const QString &name, TRecorder &r) : TFunction(name), FRecorder(r) {}
  void Exec() override {
    const E_AUTO_FUNCTION before = FAutoFunction;
    const E_AUTO_FUNCTION answer = AskOverwrite({FFilename});
    FRecorder.Add(QStringLiteral("%1 had %2 answer %3").arg(FFilename).arg(int(before)).arg(int(answer)));
  }

 private:
  TRecorder &FRecorder;
};

class TThrowingCommand : public TFunction {
 public:
  using TFunction::TFunction;
  void Exec() override { throw std::runtime_error("broken command"); }
};

struct LumivueWorker : ::testing::Test {
  TScopedXdgHome Home;
  QTemporaryDir Dir;
  void SetUp() override {
    // The program's own loader list, as the main window registers it.
    static const bool registered =
        !RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(TLumivueData::kDefaultLoaders)))
             .isEmpty();
    ASSERT_TRUE(registered);
    SetUpdateXmpRatings(true);
  }
  QString Jpeg(const QString &name, int seed = 0) { return MakeJpeg(Dir.filePath(name), 64, 48, seed); }
};

QByteArray Read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// exiftool's view of the four stored ratings: "IFD0:Rating", ...
QJsonObject Ratings(const QString &file) {
  QProcess p;
  p.start(QStringLiteral("exiftool"), {"-j", "-G1", "-n", "-Rating", "-RatingPercent", file});
  if (!p.waitForFinished(60000)) return {};
  return QJsonDocument::fromJson(p.readAllStandardOutput()).array().at(0).toObject();
}

}  // namespace

TEST_F(LumivueWorker, ARateListRunsInOrderWithItsTexts) {
  ASSERT_TRUE(HaveExifTool());
  const QStringList files = {Jpeg("a.jpg", 1), Jpeg("b.jpg", 2), Jpeg("c.jpg", 3)};
  TRecorder r;
  {
    TLumivue w;
    Hook(w, r);
    w.Rate(files, 4);
    ASSERT_TRUE(r.WaitFor("Done", 3));
  }
  QStringList expected;
  for (const QString &f : files) expected << "push Set rate (4) ' " + f + "' file";
  for (const char *n : {"a.jpg", "b.jpg", "c.jpg"}) expected << QStringLiteral("rated %1 4").arg(QLatin1String(n)) << "Done";
  EXPECT_EQ(r.Take(), expected);
  for (const QString &f : files) {
    const QJsonObject o = Ratings(f);
    EXPECT_EQ(o["XMP-xmp:Rating"].toInt(-1), 4) << f.toStdString();
    EXPECT_EQ(o["XMP-microsoft:RatingPercent"].toInt(-1), 75);
    EXPECT_EQ(o["IFD0:Rating"].toInt(-1), 4);
    EXPECT_EQ(o["IFD0:RatingPercent"].toInt(-1), 75);
  }
}

TEST_F(LumivueWorker, CommentIsWrittenAndTold) {
  const QString f = Jpeg("c.jpg");
  TRecorder r;
  {
    TLumivue w;
    Hook(w, r);
    w.Comment(f, QStringLiteral("by the lake"));
    ASSERT_TRUE(r.WaitFor("Done", 1));
  }
  EXPECT_EQ(r.Take(), (QStringList{"push Set Comment (by the lake) ' " + f + "' file", "commented c.jpg by the lake",
                                   "Done"}));
  TZELMetaData meta;
  ZELLoadImageFromFile(nullptr, &meta, f, LM_PREVIEW, kMetaDataAllKinds);
  EXPECT_EQ(meta.Comment, "by the lake");
}

// A comment touches only where comments live: the picture keeps its bytes,
// also a JPEG without EXIF (no rating segments are added) and one whose
// EXIF rating is in a form a rating could not be written into.
TEST_F(LumivueWorker, ACommentLeavesThePictureAsItIs) {
  // An APP1 EXIF segment whose Rating entry is a LONG.
  const QByteArray longRating = QByteArray::fromHex(
      "ffe10022"
      "457869660000"
      "4d4d002a00000008"
      "0001"
      "474600040000000100000003"
      "00000000");
  const QByteArray plain = Read(Jpeg("plain.jpg"));
  QByteArray withLong = plain;
  withLong.insert(JpegLayout(plain).Segments.first().End(), longRating);
  for (const auto &[name, content] : {std::pair{"plain.jpg", plain}, std::pair{"long.jpg", withLong}}) {
    SCOPED_TRACE(name);
    const QString path = Dir.filePath(QLatin1String(name));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
    out.close();
    TRecorder r;
    {
      TLumivue w;
      Hook(w, r);
      w.Comment(path, QStringLiteral("only this"));
      ASSERT_TRUE(r.WaitFor("Done", 1));
    }
    EXPECT_EQ(r.Count("commented " + QLatin1String(name) + " only this"), 1);
    EXPECT_EQ(Read(path), content);
    TZELMetaData meta;
    ZELLoadImageFromFile(nullptr, &meta, path, LM_PREVIEW, kMetaDataAllKinds);
    EXPECT_EQ(meta.Comment, "only this");
  }
}

// zeltool's answer to a command: exit code, standard output and error.
struct TZeltoolRun {
  int ExitCode = -1;
  QByteArray Out, Err;
};

TZeltoolRun Zeltool(const QStringList &args) {
  QProcess p;
  p.start(QStringLiteral(ZEL_ZELTOOL), args);
  TZeltoolRun run;
  if (!p.waitForFinished(60000)) return run;
  run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.Out = p.readAllStandardOutput();
  run.Err = p.readAllStandardError();
  return run;
}

int ZeltoolRating(const QString &file) {
  return QJsonDocument::fromJson(Zeltool({QStringLiteral("meta"), file}).Out).object()["rating"].toInt(-1);
}

// Lumivue's rate command and zeltool rate write a file alike: where the
// rating is read from (the picture's EXIF, its sidecar) it is written, as
// "Update rating in EXIF/XMP metadata" says (zeltool takes the setting
// Lumivue stored), or neither writes anything and both say which source
// would keep the old rating.
TEST_F(LumivueWorker, RatingsGoWhereTheyAreReadOrAreRefusedAsZeltoolDoes) {
  ASSERT_TRUE(HaveExifTool());
  // Pictures of three kinds whose own metadata says four stars.
  auto make = [this](const QString &name) {
    const QString path = Dir.filePath(name);
    const QString kind = QFileInfo(name).suffix();
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(qRgb(40, 90, 160));
    EXPECT_TRUE(
        image.save(path, kind == QLatin1String("tif") ? "TIFF" : kind.toLatin1().toUpper().constData()));
    if (kind == QLatin1String("png")) {
      EXPECT_TRUE(ExifTool(
          {QStringLiteral("-XMP-xmp:Rating=4"), QStringLiteral("-o"), TXmpData::SidecarName(path), path}));
    } else {
      EXPECT_TRUE(
          ExifTool({QStringLiteral("-IFD0:Rating=4"), QStringLiteral("-IFD0:RatingPercent=75"), path}));
    }
    return path;
  };
  for (const bool inPictures : {true, false}) {
    for (const char *kind : {"tif", "png", "jpg"}) {
      SCOPED_TRACE(std::string(kind) + (inPictures ? ", ratings into pictures" : ", ratings kept out"));
      const QString mine = make(QStringLiteral("lumivue%1.%2").arg(int(inPictures)).arg(QLatin1String(kind)));
      const QString its = make(QStringLiteral("zeltool%1.%2").arg(int(inPictures)).arg(QLatin1String(kind)));
      const QByteArray before = Read(mine), sidecarBefore = Read(TXmpData::SidecarName(mine));
      TRecorder r;
      QString failure;
      {
        TLumivue w;
        Hook(w, r);
        w.SetOnFailed([&failure](const QString &, const QString &message) { failure = message; });
        // As the options dialog does: the setting, kept with the others.
        w.LumivueData().UpdateExifXmpRating = inPictures;
        SetUpdateXmpRatings(inPictures);
        w.Rate(mine, 2);
        ASSERT_TRUE(r.WaitFor("Done", 1));
      }
      const TZeltoolRun z = Zeltool({QStringLiteral("rate"), its, QStringLiteral("2")});
      // A PNG's rating lives in its sidecar, the others' in their EXIF.
      const bool sidecar = QLatin1String(kind) == QLatin1String("png");
      const QString source = sidecar ? QStringLiteral("its XMP sidecar") : QStringLiteral("its EXIF rating");
      if (inPictures) {
        EXPECT_EQ(r.Count("rated " + QFileInfo(mine).fileName() + " 2"), 1) << failure.toStdString();
        EXPECT_EQ(z.ExitCode, 0) << z.Err.constData();
        for (const QString &file : {mine, its}) {
          EXPECT_EQ(ZeltoolRating(file), 2) << file.toStdString();
          const QJsonObject stored = Ratings(sidecar ? TXmpData::SidecarName(file) : file);
          EXPECT_EQ(stored[sidecar ? "XMP-xmp:Rating" : "IFD0:Rating"].toInt(-1), 2) << file.toStdString();
        }
      } else {
        EXPECT_EQ(r.Count("rated " + QFileInfo(mine).fileName() + " 2"), 0);
        EXPECT_EQ(z.ExitCode, 1);
        EXPECT_TRUE(failure.contains(mine) && failure.contains(source)) << failure.toStdString();
        EXPECT_TRUE(z.Err.contains(its.toUtf8()) && z.Err.contains(source.toUtf8())) << z.Err.constData();
        EXPECT_EQ(Read(mine), before);
        EXPECT_EQ(Read(TXmpData::SidecarName(mine)), sidecarBefore);
        EXPECT_EQ(ZeltoolRating(mine), 4);
        EXPECT_EQ(ZeltoolRating(its), 4);
      }
    }
  }
}

// A read that fails must not write empty values over the stored ones: a
// picture that cannot be read takes no rating and keeps its bytes, and a
// per-image record that cannot be read is left as it is. A comment, which
// lives in the record alone, goes to a broken picture's readable record.
TEST_F(LumivueWorker, AFailedReadWritesNothing) {
  struct TCase {
    const char *Name;
    QByteArray Content;
    QByteArray Record;  // the per-image record stored beside it
    bool Commented;
  };
  QByteArray jpeg;
  {
    QFile f(Jpeg("source.jpg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    jpeg = f.readAll();
  }
  const QByteArray record = "<ZelSummaryInformation broken";
  const TCase cases[] = {
      {"truncated.jpg", jpeg.left(40), QByteArray(), true},
      {"garbage.jpg", QByteArray(500, 'x'), QByteArray(), true},
      {"unreadable-record.jpg", jpeg, record, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = Dir.filePath(QLatin1String(c.Name));
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.Content);
    }
    if (!c.Record.isEmpty()) {
      ASSERT_TRUE(WriteFileStream(path, TZELMetaData::DefaultStreamName(), c.Record));
    }
    TRecorder r;
    {
      TLumivue w;
      Hook(w, r);
      w.Rate(path, 5);
      w.Comment(path, QStringLiteral("new"));
      ASSERT_TRUE(r.WaitFor("Done", 2));
    }
    EXPECT_EQ(r.Count("rated " + QLatin1String(c.Name) + " 5"), 0);
    EXPECT_EQ(r.Count("commented " + QLatin1String(c.Name) + " new"), int(c.Commented));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), c.Content);
    if (!c.Record.isEmpty()) {
      EXPECT_EQ(ReadFileStream(path, TZELMetaData::DefaultStreamName()).value_or(""), c.Record);
    }
  }
}

// A rating whose write into the picture fails (here its XMP packet leaves no
// room for the rating in its segment) writes nothing at all: neither the
// picture nor the per-image record, which would make the file read back as
// rated after the failure was told.
TEST_F(LumivueWorker, AFailedRatingWriteLeavesTheRecordToo) {
  QByteArray jpeg = Read(Jpeg("full.jpg"));
  const QByteArray packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>" +
      QByteArray(65100, 'f') + "</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>";
  const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
  ASSERT_LT(payload.size() + 2, 65536);
  jpeg.insert(2, QByteArray("\xFF\xE1", 2) + char((payload.size() + 2) >> 8) +
                     char((payload.size() + 2) & 255) + payload);
  const QString f = Dir.filePath("full.jpg");
  {
    QFile out(f);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(jpeg);
  }
  TRecorder r;
  QString why;
  {
    TLumivue w;
    Hook(w, r);
    w.SetOnRateFailed([&r](const QString &) { r.Add("rate failed"); });
    w.SetOnFailed([&why](const QString &, const QString &message) { why = message; });
    w.Rate(f, 4);
    ASSERT_TRUE(r.WaitFor("Done", 1));
  }
  EXPECT_EQ(r.Count("rate failed"), 1);
  EXPECT_EQ(r.Count("rated full.jpg 4"), 0);
  EXPECT_TRUE(why.contains("larger than one JPEG segment")) << why.toStdString();
  EXPECT_TRUE(Read(f) == jpeg) << "the picture was written";
  EXPECT_FALSE(ReadFileStream(f, TZELMetaData::DefaultStreamName()).has_value());
  TZELMetaData back;
  ZELLoadImageFromFile(nullptr, &back, f, LM_PREVIEW, kMetaDataAllKinds);
  EXPECT_EQ(back.Rating(), 0);
}

TEST_F(LumivueWorker, CommandsQueuedWhileOneRunsFollowWithoutAnotherWake) {
  TRecorder r;
  std::promise<void> gate;
  TLumivue w;
  Hook(w, r);
  w.Queue(std::make_unique<TGateCommand>("first", r, gate.get_future().share()));
  ASSERT_TRUE(r.WaitFor("start first", 1));
  w.Queue(std::make_unique<TGateCommand>("second", r));
  w.Queue(std::make_unique<TGateCommand>("third", r));
  EXPECT_EQ(w.CountCommands(), 2);
  gate.set_value();
  ASSERT_TRUE(r.WaitFor("Done", 3));
  EXPECT_EQ(r.Take(), (QStringList{"start first", "end first", "Done", "start second", "end second", "Done",
                                   "start third", "end third", "Done"}));
  EXPECT_EQ(w.CountCommands(), 0);
}

TEST_F(LumivueWorker, TheEndFinishesTheRunningCommandAndDropsTheRest) {
  TRecorder r;
  std::promise<void> gate;
  auto w = std::make_unique<TLumivue>();
  Hook(*w, r);
  w->Queue(std::make_unique<TGateCommand>("running", r, gate.get_future().share()));
  ASSERT_TRUE(r.WaitFor("start running", 1));
  for (int i = 0; i < 5; ++i) w->Queue(std::make_unique<TGateCommand>(QStringLiteral("pending%1").arg(i), r));
  std::thread release([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.set_value();
  });
  w.reset();
  release.join();
  EXPECT_EQ(r.Take(), (QStringList{"start running", "end running", "Done"}));
}

TEST_F(LumivueWorker, TheOverwriteAnswerIsRememberedUntilAnEndBlock) {
  TRecorder r;
  std::atomic<int> asked{0};
  TLumivue w;
  Hook(w, r);
  w.SetOnOverwrite([&asked](const QStringList &) {
    ++asked;
    return EAF_OVERRITE;
  });
  w.Queue(std::make_unique<TAskingCommand>("a", r));
  w.Queue(std::make_unique<TAskingCommand>("b", r));
  w.EndOp(Dir.path());
  w.Queue(std::make_unique<TAskingCommand>("c", r));
  ASSERT_TRUE(r.WaitFor("Done", 4));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(r.Take(), (QStringList{"a had 0 answer 1", "Done", "b had 1 answer 1", "Done", "refresh " + Dir.path(),
                                   "Done", "c had 0 answer 1", "Done"}));
}

TEST_F(LumivueWorker, AnExceptionIsLoggedAndTheNextCommandRuns) {
  TRecorder r;
  TLumivue w;
  Hook(w, r);
  w.Queue(std::make_unique<TThrowingCommand>(QStringLiteral("x")));
  w.Queue(std::make_unique<TGateCommand>("after", r));
  ASSERT_TRUE(r.WaitFor("Done", 2));
  EXPECT_EQ(r.Take(), (QStringList{"Done", "start after", "end after", "Done"}));
}

TEST_F(LumivueWorker, ACommandCopiesTheEventOfItsQueueing) {
  const QString f = Jpeg("e.jpg");
  TRecorder r, later;
  TLumivue w;
  Hook(w, r);
  std::promise<void> gate;
  w.Queue(std::make_unique<TGateCommand>("hold", r, gate.get_future().share()));
  w.Rate(f, 2);
  w.SetOnRated([&later](const QString &, int) { later.Add("late"); });
  gate.set_value();
  ASSERT_TRUE(r.WaitFor("Done", 2));
  EXPECT_EQ(r.Count("rated e.jpg 2"), 1);
  EXPECT_EQ(later.Count("late"), 0);
}

// A question still open when the worker ends: whoever answers it (here the
// test, as the main window does) answers Cancel first; the join then ends.
TEST_F(LumivueWorker, TheEndWithAQuestionOpen) {
  TRecorder r;
  auto answer = std::make_shared<std::promise<E_AUTO_FUNCTION>>();
  std::atomic<bool> asking{false};
  {
    TLumivue w;
    Hook(w, r);
    w.SetOnOverwrite([answer, &asking](const QStringList &) {
      asking = true;
      return answer->get_future().get();
    });
    w.Queue(std::make_unique<TAskingCommand>("asks", r));
    for (int i = 0; i < 3; ++i) w.Queue(std::make_unique<TGateCommand>(QStringLiteral("p%1").arg(i), r));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.load(); }, kExpectedWithinMs));
    answer->set_value(EAF_CANCEL);
  }
  EXPECT_TRUE(r.Take().contains("asks had 0 answer 2"));
}

TEST_F(LumivueWorker, TheSettingsLiveWithTheWorker) {
  {
    TLumivue w;
    w.LumivueData().ThumbSize = 123;
  }
  TLumivueData d;
  d.Load();
  EXPECT_EQ(d.ThumbSize, 123);
}
