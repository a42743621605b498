/*
 * Checks two layers that keep a picture's metadata: the record that TZELMetaStream stores in a
 * user attribute of the file, and ReplaceFileContents, which swaps the file's content. The record
 * tests write a TZELMetaData, load it into a fresh one and compare, or feed raw bodies straight to
 * ReadFromStream. The replacement tests build small folders and compare names, contents, mode and
 * attributes afterwards. Those about locking first take BeginFileWrite, then interfere, then
 * replace, since the replacement is judged against the state the file had under that lock. Locking
 * hangs on the global FileAccessMutexEnabled, so these tests hold a TFileAccessOn for their whole
 * body.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "FileStreams.h"
#include "ProcessProbes.h"
#include "SafeFileWrite.h"
#include "U_FileAccessMutex.h"
#include "U_ZELMetaData.h"
#include "ZELMetaStream.h"

namespace {

// Creates the file or truncates an existing one. The QFile closes when the function returns, which
// flushes its buffer, so the caller finds the content on disk.
QString MakeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content = "image") {
  const QString file = dir.filePath(name);
  QFile f(file);
  f.open(QIODevice::WriteOnly);
  f.write(content);
  return file;
}

TEST(MetaStream, RecordRoundTrip) {
  QTemporaryDir dir;
  const QString file = MakeFile(dir, QStringLiteral("p.jpg"));
  // Another stream before ours changes nothing.
  ASSERT_TRUE(WriteFileStream(file, QStringLiteral("aaa"), "other"));

  // A literal newline or tab in an XML attribute is normalised to a space when parsed, so the
  // second comment survives only if those characters are written as character references. The
  // empty one must come back empty too.
  const QString comments[] = {QString(), QStringLiteral("a & b < c \"quoted\" 'x' > \n\ttab"),
                              QStringLiteral("Zürich 東京 😀")};
  // Each pass updates the same file, so from the second on the new record has to take the place of
  // the previous one.
  for (const QString &comment : comments) {
    TZELMetaData m;
    m.SetInterest(4);
    m.Comment = comment;
    TStreamStatus status;
    ASSERT_TRUE(TZELMetaStream(file).update(m, &status)) << status.Message.toStdString();
    TZELMetaData back;
    ASSERT_TRUE(TZELMetaStream(file).load(back));
    EXPECT_EQ(back.Interest(), 4);
    EXPECT_EQ(back.Comment, comment);
  }
  // The body left by the last pass, so it holds the third comment, stored as plain UTF-8 rather
  // than as character references.
  const QByteArray body = *ReadFileStream(file, TZELMetaData::DefaultStreamName());
  EXPECT_TRUE(body.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  EXPECT_TRUE(body.contains("Comment=\"Zürich 東京 😀\""));
  EXPECT_EQ(*ReadFileStream(file, QStringLiteral("aaa")), QByteArray("other"));
}

TEST(MetaStream, BodiesThatChangeNothing) {
  struct TCase {
    const char *Name;
    QByteArray Body;
    int Interest;
    const char *Comment;
  } cases[] = {
      {"older ISO-8859-1 record",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><ZELMetaData Interest=\"2\" "
       "Comment=\"caf\xE9\"/>",
       2, "café"},
      {"no attributes", "<ZELMetaData/>", 0, ""},
      // Ratings run from -1 (rejected) to 5 stars, as the folder cache keeps
      // them: a value beyond is brought in, never passed on to EXIF.
      {"interest above five", "<ZELMetaData Interest=\"999\" Comment=\"x\"/>", 5, "x"},
      {"interest below rejected", "<ZELMetaData Interest=\"-2147483648\" Comment=\"x\"/>", -1, "x"},
      {"other root", "<Other Interest=\"5\" Comment=\"x\"/>", 1, "keep"},
      {"interest not a number", "<ZELMetaData Interest=\"many\" Comment=\"x\"/>", 1, "keep"},
      {"broken XML", "<ZELMetaData Interest=\"5\"", 1, "keep"},
      {"a DTD", "<!DOCTYPE ZELMetaData [<!ENTITY e 'x'>]><ZELMetaData Interest=\"5\" Comment=\"&e;\"/>", 1,
       "keep"},
  };
  // Interest 1 and "keep" are set beforehand to tell three outcomes apart. A refused body leaves
  // both, even where one attribute alone would be usable: "many" as interest also keeps "x" out of
  // the comment. An accepted body without attributes resets them to 0 and empty. An accepted
  // interest is clamped, so 999 gives 5 and -2147483648 gives -1.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TZELMetaData m;
    m.SetInterest(1);
    m.Comment = QStringLiteral("keep");
    m.ReadFromStream(c.Body);
    EXPECT_EQ(m.Interest(), c.Interest);
    EXPECT_EQ(m.Comment, QString::fromUtf8(c.Comment));
  }
}

// Failed loads and updates must report through the status and leave the caller's values alone,
// which the last two checks confirm after all three failures.
TEST(MetaStream, QuietWithoutARecordOrAttributes) {
  QTemporaryDir dir;
  const QString file = MakeFile(dir, QStringLiteral("p.jpg"));
  TZELMetaData m;
  m.SetInterest(3);
  m.Comment = QStringLiteral("c");
  TStreamStatus status;
  EXPECT_FALSE(TZELMetaStream(file).load(m, &status));
  EXPECT_EQ(status.Error, EStreamError::NotFound);
  EXPECT_FALSE(TZELMetaStream(dir.filePath(QStringLiteral("missing"))).load(m));
  // procfs keeps no user attributes: nothing stored, nothing raised.
  EXPECT_FALSE(TZELMetaStream(QStringLiteral("/proc/self/comm")).update(m, &status));
  EXPECT_EQ(status.Error, EStreamError::NotSupported);
  EXPECT_EQ(m.Interest(), 3);
  EXPECT_EQ(m.Comment, QStringLiteral("c"));
}

TEST(SafeFileWrite, ReplacementKeepsModeAttributesAndLinks) {
  QTemporaryDir dir;
  const QString file = MakeFile(dir, QStringLiteral("photo.jpg"), "old content");
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
  ASSERT_TRUE(WriteFileStream(file, QStringLiteral("ZelSummaryInformation"), "<record/>"));
  const QString link = dir.filePath(QStringLiteral("link.jpg"));
  ASSERT_TRUE(QFile::link(file, link));

  QString error;
  // Goes through the link on purpose: the target must get the new content while the link stays a
  // link, instead of being replaced by a regular file.
  ASSERT_TRUE(ReplaceFileContents(link, "new content", &error)) << error.toStdString();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  QByteArray data;
  ASSERT_TRUE(ReadWholeFile(file, data));
  EXPECT_EQ(data, QByteArray("new content"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(*ReadFileStream(file, QStringLiteral("ZelSummaryInformation")), QByteArray("<record/>"));
  // The two entries are the photo and the link to it; a temporary left behind would make three.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);  // no leftovers

  // A folder that cannot take the temporary file: the original stays.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    EXPECT_FALSE(ReplaceFileContents(file, "newer", &error));
    EXPECT_FALSE(error.isEmpty());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    ASSERT_TRUE(ReadWholeFile(file, data));
    EXPECT_EQ(data, QByteArray("new content"));
  }
  EXPECT_FALSE(ReadWholeFile(dir.filePath(QStringLiteral("missing")), data, &error));
  // The content is 11 bytes, so a limit of 3 makes the read fail instead of returning a shortened
  // result.
  EXPECT_FALSE(ReadWholeFile(file, data, &error, 3));
}

// The folder's regular files and their contents, hidden ones included.
QMap<QString, QByteArray> Contents(const QTemporaryDir &dir) {
  // Hidden names are listed so that a leftover temporary shows up as an extra key and fails the
  // comparison.
  QMap<QString, QByteArray> out;
  for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    QByteArray data;
    ReadWholeFile(dir.filePath(name), data);
    out.insert(name, data);
  }
  return out;
}

// Waits until a change of file gets a later time than its last one had
// (file systems stamp with a coarse clock); true once it does.
bool ClockPastChangeOf(const QString &file) {
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0) return true;  // a name to be made
  return WaitUntil(
      [&] {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Strictly later, nanoseconds counting only within the same second: a change at 10 s 900
        // ns is passed at 10 s 901 ns or at 11 s 0 ns, but not at 10 s 900 ns.
        return now.tv_sec > st.st_ctim.tv_sec ||
               (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec);
      },
      5000);
}

// The write lock switched on for one test.
struct TFileAccessOn {
  // Declare it before any lock handle: locals are destroyed in reverse order, so the handles end
  // while locking is still on. The destructor also runs when a failed ASSERT leaves the test
  // early.
  TFileAccessOn() { FileAccessMutexEnabled = true; }
  ~TFileAccessOn() { FileAccessMutexEnabled = false; }
};

TEST(SafeFileWrite, OnlyTheFileThatWasReadIsReplaced) {
  // The writer locks the photo, reads it, and meanwhile another program
  // changes what the name leads to. The write fails, saying so, and every
  // file stays as that program left it.
  const TFileAccessOn on;
  struct Case {
    const char *what, *target;
    std::function<void(const QTemporaryDir &)> meddle;
    QMap<QString, QByteArray> after;
  } const cases[] = {
      {"swapped with its neighbour", "x1.jpg",
       [](const QTemporaryDir &d) {
         QFile::rename(d.filePath("x1.jpg"), d.filePath("t"));
         QFile::rename(d.filePath("x2.jpg"), d.filePath("x1.jpg"));
         QFile::rename(d.filePath("t"), d.filePath("x2.jpg"));
       },
       {{"x1.jpg", "photo B"}, {"x2.jpg", "photo A"}}},
      {"moved away", "x1.jpg",
       [](const QTemporaryDir &d) { QFile::rename(d.filePath("x1.jpg"), d.filePath("kept.jpg")); },
       {{"kept.jpg", "photo A"}, {"x2.jpg", "photo B"}}},
      {"replaced by a whole new file", "x1.jpg",
       [](const QTemporaryDir &d) {
         // The new file is made under another name and renamed over the photo, so x1.jpg leads to
         // a different inode. ::rename is used because QFile::rename refuses an existing target.
         MakeFile(d, "c.tmp", "photo C");
         ::rename(QFile::encodeName(d.filePath("c.tmp")).constData(), QFile::encodeName(d.filePath("x1.jpg")).constData());
       },
       {{"x1.jpg", "photo C"}, {"x2.jpg", "photo B"}}},
      {"a new name taken meanwhile", "x3.jpg", [](const QTemporaryDir &d) { MakeFile(d, "x3.jpg", "photo C"); },
       {{"x1.jpg", "photo A"}, {"x2.jpg", "photo B"}, {"x3.jpg", "photo C"}}},
      {"rewritten in place at its size", "x1.jpg",
       [](const QTemporaryDir &d) {
         QFile f(d.filePath("x1.jpg"));
         // ReadWrite does not truncate, so the same inode keeps its size of 7 bytes, and the
         // change has to be noticed by something other than identity or size.
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         f.write("photo Z");
       },
       {{"x1.jpg", "photo Z"}, {"x2.jpg", "photo B"}}},
      {"an attribute of its own set", "x1.jpg",
       [](const QTemporaryDir &d) {
         // Content, size and inode stay the same here; setting an attribute moves the change time.
         EXPECT_TRUE(WriteFileStream(d.filePath("x1.jpg"), QStringLiteral("theirs"), "value"));
       },
       {{"x1.jpg", "photo A"}, {"x2.jpg", "photo B"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    MakeFile(dir, "x1.jpg", "photo A");
    MakeFile(dir, "x2.jpg", "photo B");
    const QString target = dir.filePath(c.target);
    TFileAccessHandle lock = BeginFileWrite(target);
    // Without this wait, the meddling could get the same coarse timestamp as the file's creation,
    // and the in-place cases could not be told from an untouched file.
    ASSERT_TRUE(ClockPastChangeOf(target));
    c.meddle(dir);
    QString error;
    EXPECT_FALSE(ReplaceFileContents(target, "written", &error));
    EXPECT_TRUE(error.contains("another program")) << error.toStdString();
    EXPECT_EQ(Contents(dir), c.after);
  }
}

// Counterpart of the attribute case above: there a direct WriteFileStream under the held lock
// makes the replacement fail, while here the record goes through TZELMetaStream and the
// replacement must succeed.
TEST(SafeFileWrite, ARecordStoredUnderTheSameWriteIsNotTakenForAnotherProgramsChange) {
  // A command that stores the per-image record and then replaces the
  // content, both under its one write lock: its own attribute write moves
  // the file's change time, which must not read as another program's work.
  const TFileAccessOn on;
  QTemporaryDir dir;
  const QString file = MakeFile(dir, "r.jpg", "photo A");
  TFileAccessHandle write = BeginFileWrite(file);
  // Makes sure the record's attribute write gets a later change time, so the test cannot pass
  // merely because both fell into one clock tick.
  ASSERT_TRUE(ClockPastChangeOf(file));
  TZELMetaData m;
  m.SetInterest(3);
  TStreamStatus status;
  if (!TZELMetaStream(file).update(m, &status))
    GTEST_SKIP() << "no record can be stored here: " << status.Message.toStdString();
  QString error;
  EXPECT_TRUE(ReplaceFileContents(file, "photo B", &error)) << error.toStdString();
  EXPECT_EQ(Contents(dir), (QMap<QString, QByteArray>{{"r.jpg", "photo B"}}));
}

TEST(SafeFileWrite, TheWriteLockStaysOnTheNameThroughTheReplacement) {
  const TFileAccessOn on;
  QTemporaryDir dir;
  const QString file = MakeFile(dir, "photo.jpg", "old");
  TFileAccessHandle write = BeginFileWrite(file);
  QString error;
  ASSERT_TRUE(ReplaceFileContents(file, "new", &error)) << error.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
  TFileIdentity held;
  EXPECT_EQ(FileAccessWrittenFile(file, &held), TWrittenFile::Locked);
  // The replacement gives the name a new inode, and the lock has to be on that one, not on the old
  // file.
  EXPECT_EQ(held.Inode, st.st_ino);
  EXPECT_EQ(Contents(dir).keys(), QStringList{"photo.jpg"});  // no temporary left

  // A reader that sees another runtime folder (so only the file's own lock
  // stands in its way) comes in only once the write has ended.
  QTemporaryDir runtime;
  ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  std::atomic<bool> writing{true};
  // Runs on its own thread, since BeginFileRead is expected to block. It samples the flag only
  // after getting the lock, so true would mean it got in during the write.
  auto reader = std::async(std::launch::async, [&] {
    TFileAccessHandle read = BeginFileRead(file);
    return writing.load();
  });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Must be cleared before End: in the other order the reader could get the lock and still see
  // true, failing the test without cause.
  writing = false;
  write.End();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(reader.get()) << "the reader came in while the write was held";
  qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
