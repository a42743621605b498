// Ratings and comments on a file system that keeps no user extended
// attributes (vfat and exfat cards, many network mounts): a change is kept
// when the picture itself holds it, and otherwise refused whole, with the
// reason, the file as it was and the stars on screen back at the stored
// rating; a move onto it never leaves them behind. The worker's cases run
// twice: in a folder whose extended attributes this program's calls refuse
// as such a file system does (the functions below stand in for the C
// library's), and on a real ramfs of the test's own where the kernel allows
// one.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "C_RateBox.h"
#include "C_ZELExplorerListview.h"
#include "F_FrameDetails.h"
#include "F_FrameToolbar.h"
#include "FileNameText.h"
#include "ListTestSupport.h"
#include "MainWindowSupport.h"
#include "PrivateMount.h"
#include "RecorderSupport.h"
#include "TestHelpers.h"
#include "U_Lumivue.h"
#include "U_LumivueData.h"
#include "U_ZELMetaData.h"

inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

// The folder whose files keep no user attributes, empty for none.
std::mutex GRecordlessLock;
QByteArray GRecordless;

bool Recordless(const char *path, const char *name) {
  if (!path || (name && std::strncmp(name, "user.", 5) != 0)) return false;
  std::lock_guard guard(GRecordlessLock);
  const qsizetype n = GRecordless.size();
  return n > 0 && std::strncmp(path, GRecordless.constData(), size_t(n)) == 0 &&
         (path[n] == '/' || path[n] == 0);
}

bool RecordlessFd(int fd, const char *name) {
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = 0;
  return Recordless(path, name);
}

template <class F>
F Real(const char *name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// For the life of the object, the files below folder behave as on vfat.
class TRecordlessFolder {
 public:
  explicit TRecordlessFolder(const QString &folder) {
    std::lock_guard guard(GRecordlessLock);
    GRecordless = QFile::encodeName(QDir::cleanPath(folder));
  }
  ~TRecordlessFolder() {
    std::lock_guard guard(GRecordlessLock);
    GRecordless.clear();
  }
};

}  // namespace

// The calls answer as a file system without user attributes does: reads and
// writes of a "user." attribute fail with ENOTSUP, a listing is empty.
extern "C" {
ssize_t getxattr(const char *path, const char *name, void *value, size_t size) noexcept {
  if (Recordless(path, name)) return errno = ENOTSUP, -1;
  static const auto real = Real<ssize_t (*)(const char *, const char *, void *, size_t)>("getxattr");
  return real(path, name, value, size);
}
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size) noexcept {
  if (RecordlessFd(fd, name)) return errno = ENOTSUP, -1;
  static const auto real = Real<ssize_t (*)(int, const char *, void *, size_t)>("fgetxattr");
  return real(fd, name, value, size);
}
int setxattr(const char *path, const char *name, const void *value, size_t size, int flags) noexcept {
  if (Recordless(path, name)) return errno = ENOTSUP, -1;
  static const auto real = Real<int (*)(const char *, const char *, const void *, size_t, int)>("setxattr");
  return real(path, name, value, size, flags);
}
int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) noexcept {
  if (RecordlessFd(fd, name)) return errno = ENOTSUP, -1;
  static const auto real = Real<int (*)(int, const char *, const void *, size_t, int)>("fsetxattr");
  return real(fd, name, value, size, flags);
}
int removexattr(const char *path, const char *name) noexcept {
  if (Recordless(path, name)) return errno = ENOTSUP, -1;
  static const auto real = Real<int (*)(const char *, const char *)>("removexattr");
  return real(path, name);
}
ssize_t listxattr(const char *path, char *list, size_t size) noexcept {
  if (Recordless(path, nullptr)) return 0;
  static const auto real = Real<ssize_t (*)(const char *, char *, size_t)>("listxattr");
  return real(path, list, size);
}
ssize_t flistxattr(int fd, char *list, size_t size) noexcept {
  if (RecordlessFd(fd, nullptr)) return 0;
  static const auto real = Real<ssize_t (*)(int, char *, size_t)>("flistxattr");
  return real(fd, list, size);
}
}

namespace {

QByteArray Read(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Each change either reads back from the file as asked, or is told failed
// with the reason and leaves the file's bytes as they were.
void ChangesAreKeptOrRefusedWhole(const QString &folder) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  struct TCase {
    const char *Name;
    bool RatingsInPictures;  // the option "Update rating in EXIF/XMP metadata"
    int Rate;                // -100: a comment instead
    const char *Comment;
    const char *Why;  // null: kept
  } cases[] = {
      {"in-the-picture.jpg", true, 3, nullptr, nullptr},  // its EXIF and XMP hold the rating
      {"option-off.jpg", false, 3, nullptr, "Update rating in EXIF/XMP metadata"},
      {"picture.png", true, 2, nullptr, "not written into the file itself"},
      {"comment.jpg", true, -100, "by the lake", "where comments are stored"},
      {"no-comment.jpg", true, -100, "", nullptr},  // nothing to keep
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = folder + u'/' + QLatin1String(c.Name);
    if (file.endsWith(QLatin1String(".png"))) {
      QImage picture(24, 16, QImage::Format_RGB32);
      picture.fill(Qt::darkCyan);
      ASSERT_TRUE(picture.save(file));
    } else {
      MakeJpeg(file, 32, 24, 5);
    }
    const QByteArray before = Read(file);
    SetUpdateXmpRatings(c.RatingsInPictures);
    TRecorder events;
    {
      TLumivue w;
      w.SetOnPopLog([&](TLumivue *, const QString &) { events.Add("done"); });
      w.SetOnRated([&](const QString &, int rate) { events.Add(QStringLiteral("rated %1").arg(rate)); });
      w.SetOnRateFailed([&](const QString &) { events.Add("rate failed"); });
      w.SetOncommented([&](const QString &, const QString &) { events.Add("commented"); });
      w.SetOnFailed([&](const QString &f, const QString &message) {
        events.Add(QStringLiteral("failed %1: %2").arg(QFileInfo(f).fileName(), message));
      });
      if (c.Rate == -100)
        w.Comment(file, QString::fromUtf8(c.Comment));
      else
        w.Rate(file, c.Rate);
      ASSERT_TRUE(events.WaitFor("done", 1)) << events.Take().join(" | ").toStdString();
    }
    const QStringList told = events.Take();
    TZELMetaData back;
    ZELLoadImageFromFile(nullptr, &back, file, LM_PREVIEW, kMetaDataAllKinds);
    if (!c.Why) {
      EXPECT_EQ(told.first(),
                c.Rate == -100 ? QStringLiteral("commented") : QStringLiteral("rated %1").arg(c.Rate));
      if (c.Rate != -100) {
        EXPECT_EQ(back.Rating(), c.Rate);
      }
      EXPECT_EQ(back.Comment, QString::fromUtf8(c.Comment ? c.Comment : ""));
      continue;
    }
    ASSERT_GE(told.size(), 2);
    const int failed = c.Rate == -100 ? 0 : 1;
    if (failed) {
      EXPECT_EQ(told.first(), "rate failed");
    }
    EXPECT_TRUE(told[failed].startsWith(QStringLiteral("failed %1: ").arg(QLatin1String(c.Name))) &&
                told[failed].contains(QLatin1String("was not saved")) &&
                told[failed].contains(QLatin1String(c.Why)))
        << told.join(" | ").toStdString();
    EXPECT_TRUE(Read(file) == before) << "the file was written";
    EXPECT_EQ(back.Rating(), 0);
    EXPECT_EQ(back.Comment, QString());
  }
  SetUpdateXmpRatings(true);
}

// The rating and comment of file as zeltool reads them, "<unread>" when it
// could not.
QString RecordOf(const QString &file) {
  QProcess p;
  p.start(QStringLiteral(ZEL_ZELTOOL), {QStringLiteral("meta"), file});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QStringLiteral("<unread>");
  const QJsonObject meta = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
  return QStringLiteral("%1 stars, \"%2\"")
      .arg(meta.value("rating").toInt())
      .arg(meta.value("comment").toString());
}

// A rated, commented picture in source cut and pasted into target, on
// another file system that keeps no user attributes: it is not moved, keeps
// its rating and comment where it is and the report says why, with nothing
// removed; one whose other user attributes would be lost stays too, and the
// report names them; a picture without any moves. A copy goes, and leaves
// the source as it is.
void AMoveNeverLeavesTheRatingBehind(const QString &source, const QString &target) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  const QString rated = source + "/rated.png", plain = source + "/plain.png",
                downloaded = source + "/downloaded.png";
  QImage picture(24, 16, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(rated) && picture.save(plain) && picture.save(downloaded));
  const QByteArray origin = "https://example.org/p.png";
  ASSERT_EQ(::setxattr(QFile::encodeName(downloaded).constData(), "user.xdg.origin.url", origin.constData(),
                       size_t(origin.size()), 0),
            0);
  TRecorder events;
  std::mutex lock;
  std::shared_ptr<const TTransferReport> report;
  TLumivue w;
  w.SetOnPopLog([&](TLumivue *, const QString &) { events.Add("done"); });
  w.SetOnTransferReport([&](std::shared_ptr<const TTransferReport> r) {
    {
      std::lock_guard g(lock);
      report = std::move(r);
    }
    events.Add("report");
  });
  w.Rate(rated, 4);
  w.Comment(rated, QStringLiteral("by the lake"));
  ASSERT_TRUE(events.WaitFor("done", 2));
  ASSERT_EQ(RecordOf(rated), "4 stars, \"by the lake\"");
  const QByteArray pixels = Read(rated);

  w.Cut({rated, downloaded, plain});
  ASSERT_EQ(w.Paste(target), 3);
  ASSERT_TRUE(events.WaitFor("report", 1));
  {
    std::lock_guard g(lock);
    EXPECT_EQ(report->Done, QStringList{plain});
    ASSERT_EQ(report->Failed.size(), 2);
    EXPECT_TRUE(report->Failed[0].startsWith("\"" + IsolatedText(rated) +
                                             "\" was not moved, so that its rating and comment") &&
                report->Failed[0].contains("keeps no extended attributes"))
        << report->Failed[0].toStdString();
    EXPECT_TRUE(report->Failed[1].startsWith("\"" + IsolatedText(downloaded) +
                                             "\" was not moved, so that its extended attributes "
                                             "(user.xdg.origin.url) are not lost"))
        << report->Failed[1].toStdString();
  }
  EXPECT_TRUE(QFile::exists(downloaded));
  EXPECT_EQ(RecordOf(rated), "4 stars, \"by the lake\"");
  EXPECT_TRUE(Read(rated) == pixels);
  EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"plain.png"});

  w.Copy({rated});
  ASSERT_EQ(w.Paste(target), 1);
  ASSERT_TRUE(events.WaitFor("report", 2));
  {
    std::lock_guard g(lock);
    EXPECT_EQ(report->Done, QStringList{rated});
    EXPECT_TRUE(report->Warnings.join('\n').contains("could not keep its attributes"))
        << report->Warnings.join('\n').toStdString();
  }
  EXPECT_TRUE(Read(target + "/rated.png") == pixels);
  EXPECT_EQ(RecordOf(rated), "4 stars, \"by the lake\"");
}

// What a move onto a card checks before anything moves: a picture whose
// sidecar has attributes the card cannot keep stays with it, a folder with
// one such file stays whole (and nothing is left on the card, not even an
// empty folder), and a folder whose files have none moves whole.
void AMoveChecksSidecarsAndFoldersFirst(const QString &source, const QString &target) {
  ASSERT_TRUE(RegisterLumivueLoaders());
  QImage picture(24, 16, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  auto png = [&](const QString &path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()) && picture.save(path));
  };
  auto file = [](const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
  };
  const QByteArray origin = "https://example.org/b.xmp";
  png(source + "/b.png");
  file(source + "/b.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  ASSERT_EQ(::setxattr(QFile::encodeName(source + "/b.xmp").constData(), "user.xdg.origin.url",
                       origin.constData(), size_t(origin.size()), 0),
            0);
  for (const char *name : {"a.png", "b.png", "c.png"}) png(source + "/inner/" + name);
  png(source + "/only/a.png");
  for (const char *name : {"a.png", "b.png"}) png(source + "/clean/" + name);
  TRecorder events;
  std::mutex lock;
  std::shared_ptr<const TTransferReport> report;
  TLumivue w;
  w.SetOnPopLog([&](TLumivue *, const QString &) { events.Add("done"); });
  w.SetOnTransferReport([&](std::shared_ptr<const TTransferReport> r) {
    {
      std::lock_guard g(lock);
      report = std::move(r);
    }
    events.Add("report");
  });
  w.Comment(source + "/inner/a.png", QStringLiteral("by the lake"));
  w.Comment(source + "/only/a.png", QStringLiteral("by the sea"));
  ASSERT_TRUE(events.WaitFor("done", 2));

  struct TCase {
    const char *What;
    QString Moved;
    QStringList Stays;  // below source, as they were
    QStringList Says;   // in the refusal
  } const cases[] = {
      {"a picture whose sidecar has attributes",
       source + "/b.png",
       {"b.png", "b.xmp"},
       {"\"" + IsolatedText(source + "/b.png") + "\" was not moved", source + "/b.xmp", "user.xdg.origin.url",
        "keeps no extended attributes", "Nothing was moved"}},
      {"a folder with a commented picture",
       source + "/inner",
       {"inner/a.png", "inner/b.png", "inner/c.png"},
       {"\"" + IsolatedText(source + "/inner") + "\" was not moved", source + "/inner/a.png",
        "its rating and comment", "Nothing was moved"}},
      {"a folder with only a commented picture",
       source + "/only",
       {"only/a.png"},
       {"\"" + IsolatedText(source + "/only") + "\" was not moved", source + "/only/a.png"}},
      {"a folder without attributes", source + "/clean", {}, {}},
  };
  int reports = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    QMap<QString, QByteArray> before;
    for (const QString &name : c.Stays) before.insert(name, Read(source + '/' + name));
    ASSERT_EQ(w.Move({c.Moved}, target), 1);
    ASSERT_TRUE(events.WaitFor("report", ++reports));
    std::lock_guard g(lock);
    ASSERT_TRUE(report);
    const QString name = QFileInfo(c.Moved).fileName();
    if (c.Says.isEmpty()) {
      EXPECT_EQ(report->Failed, QStringList());
      EXPECT_EQ(report->Done, QStringList{c.Moved});
      EXPECT_FALSE(QFileInfo::exists(c.Moved));
      EXPECT_TRUE(QFileInfo(target + '/' + name).isDir());
      continue;
    }
    EXPECT_EQ(report->Done, QStringList());
    ASSERT_EQ(report->Failed.size(), 1);
    for (const QString &said : c.Says)
      EXPECT_TRUE(report->Failed[0].contains(said))
          << said.toStdString() << " not in " << report->Failed[0].toStdString();
    for (const QString &kept : c.Stays)
      EXPECT_EQ(Read(source + '/' + kept), before.value(kept)) << kept.toStdString();
    // Nothing of it on the card: no file, no sidecar, no empty folder.
    const QStringList onCard = QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_FALSE(onCard.contains(name)) << onCard.join(' ').toStdString();
    EXPECT_FALSE(onCard.contains(QFileInfo(c.Moved).completeBaseName() + ".xmp"))
        << onCard.join(' ').toStdString();
  }
  EXPECT_EQ(RecordOf(source + "/inner/a.png"), "0 stars, \"by the lake\"");
}

// Runs cases from a folder of /dev/shm into a folder of another file
// system whose files keep no user attributes, as a card's: the move must
// cross file systems, as it does onto a card.
void FromShmOntoACard(void (*cases)(const QString &source, const QString &target)) {
  QTemporaryDir source(QStringLiteral("/dev/shm/lumivue-test-XXXXXX")), dir;
  ASSERT_TRUE(source.isValid());
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(QFile::encodeName(source.path()).constData(), &a), 0);
  ASSERT_EQ(::stat(QFile::encodeName(dir.path()).constData(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";
  const QString target = QDir::cleanPath(dir.path());
  TRecordlessFolder recordless(target);
  cases(QDir::cleanPath(source.path()), target);
}

}  // namespace

TEST(RecordlessFiles, AMoveChecksSidecarsAndFoldersFirst) {
  TScopedXdgHome home;
  FromShmOntoACard(AMoveChecksSidecarsAndFoldersFirst);
}

TEST(RecordlessFiles, AMoveChecksSidecarsAndFoldersFirstOnRamfs) {
  ZEL_ON_PRIVATE_MOUNT(mount, "ramfs");
  TScopedXdgHome home;
  QTemporaryDir source;
  AMoveChecksSidecarsAndFoldersFirst(QDir::cleanPath(source.path()), mount.Folder());
}

TEST(RecordlessFiles, AMoveNeverLeavesTheRatingBehind) {
  TScopedXdgHome home;
  FromShmOntoACard(AMoveNeverLeavesTheRatingBehind);
}

TEST(RecordlessFiles, AMoveNeverLeavesTheRatingBehindOnRamfs) {
  ZEL_ON_PRIVATE_MOUNT(mount, "ramfs");
  TScopedXdgHome home;
  QTemporaryDir source;
  AMoveNeverLeavesTheRatingBehind(QDir::cleanPath(source.path()), mount.Folder());
}

TEST(RecordlessFiles, ChangesAreKeptOrRefusedWhole) {
  TScopedXdgHome home;
  QTemporaryDir dir;
  TRecordlessFolder recordless(dir.path());
  ChangesAreKeptOrRefusedWhole(QDir::cleanPath(dir.path()));
}

TEST(RecordlessFiles, ChangesAreKeptOrRefusedWholeOnRamfs) {
  ZEL_ON_PRIVATE_MOUNT(mount, "ramfs");
  TScopedXdgHome home;
  ChangesAreKeptOrRefusedWhole(mount.Folder());
}

// The user rates from the details panel and from the hover bar over a
// thumbnail, with ratings kept out of the pictures: the stars take the
// click at once, go back to the stored rating when the write fails, a box
// says why, and the list's item and the file stay as they were.
TEST(RecordlessFiles, AFailedRatingGoesBackOnScreenWithTheReason) {
  TScopedXdgHome home;
  EnsureJpegLoader();
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  TRecordlessFolder recordless(folder);
  const QString a = MakeJpeg(folder + "/a.jpg", 300, 200, 1), b = MakeJpeg(folder + "/b.jpg", 300, 200, 2);
  const QByteArray aBefore = Read(a), bBefore = Read(b);
  auto w = Started({folder});
  TZELExplorerListview *list = w->ExplorerListview;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return list->RootFolder() == folder && list->Model()->rowCount() == 2 && !list->Enumerating(); },
      kExpectedWithinMs));
  w->LumivueData().UpdateExifXmpRating = false;
  SetUpdateXmpRatings(false);
  TBoxAnswerer boxes;
  auto item = [&](const QString &path) { return list->Model()->Item(list->Model()->RowOfPath(path)); };
  auto loaded = [&](const QString &path) {
    const TMyExplorerItem *i = item(path);
    return i && i->MetaDataState == msLoaded && i->MetaData;
  };
  list->LoadAllMetadata();
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(a) && loaded(b); }, kExpectedWithinMs));

  // The details panel.
  w->tbxDetails->show();
  TFrameDetails *details = w->FFrameDetails;
  list->selectionModel()->setCurrentIndex(list->Model()->index(list->Model()->RowOfPath(a), 0),
                                          QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(QTest::qWaitFor([&] { return details->isImageDisplayed(a); }, kExpectedWithinMs));
  QTest::mouseClick(details->RateBox1, Qt::LeftButton, {}, QPoint(16 * 3 + 8, 8));
  EXPECT_EQ(details->RateBox1->Rate(), 4) << "shown ahead of the write";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Texts.isEmpty(); }, kExpectedWithinMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return details->RateBox1->Rate() == 0; }, kExpectedWithinMs));
  EXPECT_TRUE(boxes.Texts[0].contains("The rating of \"" + IsolatedText(a) + "\" was not saved") &&
              boxes.Texts[0].contains("keeps no extended attributes"))
      << boxes.Texts[0].toStdString();

  // The hover bar over the other thumbnail.
  QWidget *viewport = list->viewport();
  TFrameToolbar *bar = w->FFrameToolbar;
  QTest::mouseMove(viewport, list->ThumbRect(list->Model()->RowOfPath(b)).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isImageDisplayed(b) && bar->pnlRate->isVisible(); },
                              kExpectedWithinMs));
  QTest::mouseClick(bar->RateBox1, Qt::LeftButton, {}, QPoint(16 + 8, 8));
  EXPECT_EQ(bar->RateBox1->Rate(), 2) << "shown ahead of the write";
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Texts.size() == 2; }, kExpectedWithinMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->RateBox1->Rate() == 0; }, kExpectedWithinMs));
  EXPECT_TRUE(boxes.Texts[1].contains("The rating of \"" + IsolatedText(b) + "\" was not saved"))
      << boxes.Texts[1].toStdString();

  for (const QString &path : {a, b}) {
    ASSERT_TRUE(loaded(path));
    EXPECT_EQ(item(path)->MetaData->Rating(), 0) << path.toStdString();
  }
  EXPECT_TRUE(Read(a) == aBefore) << "a.jpg was written";
  EXPECT_TRUE(Read(b) == bBefore) << "b.jpg was written";
  SetUpdateXmpRatings(true);
}
