// Opening outside files for reading: regular files read whole up to a cap
// (whatever size they claim), and pipes, devices and folders refused at once.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "FileNameText.h"
#include "RegularFile.h"
#include "TestHelpers.h"

namespace {

bool Write(const QString &path, const QByteArray &data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

TEST(RegularFile, SpecialFilesAreRefusedAtOnceByEveryWay) {
  QTemporaryDir dir;
  std::vector<TSpecialFile> files = MakeSpecialFiles(dir.path(), QStringLiteral("photo.jpg"));
  // A socket, and a name that leads nowhere.
  const QString socketPath = dir.filePath(QStringLiteral("socket.jpg"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  files.push_back({"socket", socketPath});
  files.push_back({"missing", dir.filePath(QStringLiteral("missing.jpg"))});
  const struct {
    const char *Kind, *Says;
  } says[] = {{"pipe", "is a named pipe"}, {"zero", "is a device"}, {"folder", "is a folder"},
              {"socket", "is a socket"},   {"missing", "cannot open"}};

  for (const TSpecialFile &file : files) {
    SCOPED_TRACE(file.Kind);
    std::string expected;
    for (const auto &s : says)
      if (std::string(s.Kind) == file.Kind) expected = s.Says;
    QString readError, openError, refusal;
    bool read = true, opened = true, constructed = true;
    QFile qfile(file.Path);
    EXPECT_TRUE(FinishesWithin(
        [&] {
          QByteArray data;
          read = ReadRegularFile(file.Path, data, 1 << 20, &readError);
          opened = OpenRegularFile(qfile, &openError);
          constructed = TRegularFile(file.Path).IsOpen();
          refusal = RegularFileRefusal(file.Path);
        },
        files));
    EXPECT_FALSE(read);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(qfile.isOpen());
    EXPECT_FALSE(constructed);
    EXPECT_NE(readError.toStdString().find(expected), std::string::npos) << readError.toStdString();
    EXPECT_TRUE(readError.contains(file.Path)) << readError.toStdString();
    EXPECT_EQ(openError, readError);
    EXPECT_EQ(refusal, readError);
  }
  ::close(sock);
  const QString plain = dir.filePath(QStringLiteral("plain.jpg"));
  ASSERT_TRUE(Write(plain, "x"));
  EXPECT_EQ(RegularFileRefusal(plain), QString());
}

TEST(RegularFile, ReadsUpToTheCapWhateverTheSizeSays) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ten"));
  ASSERT_TRUE(Write(path, "0123456789"));
  QByteArray data;
  QString error;
  EXPECT_TRUE(ReadRegularFile(path, data, 10, &error));
  EXPECT_EQ(data, "0123456789");
  EXPECT_FALSE(ReadRegularFile(path, data, 9, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
  // A link to a regular file is followed; an empty file reads as nothing.
  const QString link = dir.filePath(QStringLiteral("link"));
  ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
  EXPECT_TRUE(ReadRegularFile(link, data, 100, &error));
  EXPECT_EQ(data, "0123456789");
  ASSERT_TRUE(Write(dir.filePath(QStringLiteral("empty")), QByteArray()));
  EXPECT_TRUE(ReadRegularFile(dir.filePath(QStringLiteral("empty")), data, 100, &error));
  EXPECT_TRUE(data.isEmpty());
  // The kernel's files say 0 bytes and hold more: read to their end.
  EXPECT_TRUE(ReadRegularFile(QStringLiteral("/proc/self/status"), data, 1 << 20, &error));
  EXPECT_TRUE(data.contains("VmRSS")) << error.toStdString();
  EXPECT_FALSE(ReadRegularFile(QStringLiteral("/proc/self/status"), data, 16, &error));

  // A file that grows after the open: what is there when read, within the cap.
  TRegularFile file(path);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 10);
  {
    QFile more(path);
    ASSERT_TRUE(more.open(QIODevice::Append));
    more.write(QByteArray(5000, 'x'));
  }
  EXPECT_TRUE(file.ReadAll(data, 6000));
  EXPECT_EQ(data.size(), 5010);
}

TEST(RegularFile, TheOpenedFileStaysTheOneThatWasChecked) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("photo.jpg"));
  ASSERT_TRUE(Write(path, "first"));
  TRegularFile file(path);
  ASSERT_TRUE(file.IsOpen());
  // The name is given to a pipe; the open file, and its /proc name, are not.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  QFile byProc(QFile::decodeName(file.ProcPath()));
  ASSERT_TRUE(byProc.open(QIODevice::ReadOnly));
  EXPECT_EQ(byProc.readAll(), "first");
  QFile qfile;
  ASSERT_TRUE(file.MoveInto(qfile));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(qfile.size(), 5);
  const uchar *mapped = qfile.map(0, 5);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(mapped), 5), "first");
  // Opening it again by name finds the pipe and refuses it.
  QFile again(path);
  QString error;
  EXPECT_TRUE(FinishesWithin([&] { EXPECT_FALSE(OpenRegularFile(again, &error)); }, {{"pipe", path}}));
  EXPECT_TRUE(error.contains(QStringLiteral("named pipe"))) << error.toStdString();
}

// A name that is not valid UTF-8 beside the name Qt would make of it (the
// replacement character, spelt in UTF-8): the first is refused with that
// reason, never read as the second, which reads as itself.
TEST(RegularFile, ANameThatIsNotUtf8IsRefusedNotTakenForAnother) {
  QTemporaryDir dir;
  TByteNamedEntries odd;
  ASSERT_FALSE(odd.File(dir.path(), "x\xFF.jpg", "stray byte").isEmpty());
  ASSERT_FALSE(odd.File(dir.path(), "x\xEF\xBF\xBD.jpg", "replacement").isEmpty());
  const QString strayName = FileNameFromBytes(QFile::encodeName(dir.path()) + "/x\xFF.jpg");
  const QString twin = FileNameFromBytes(QFile::encodeName(dir.path()) + "/x\xEF\xBF\xBD.jpg");
  QByteArray data;
  QString error;
  EXPECT_FALSE(ReadRegularFile(strayName, data, 100, &error));
  EXPECT_TRUE(data.isEmpty());
  EXPECT_TRUE(error.endsWith(QStringLiteral("x\uFFFD.jpg: the file name is not valid UTF-8; rename the file to work on it")))
      << error.toStdString();
  QFile qfile(strayName);
  EXPECT_FALSE(OpenRegularFile(qfile, &error));
  EXPECT_FALSE(qfile.isOpen());
  ASSERT_TRUE(ReadRegularFile(twin, data, 100, &error)) << error.toStdString();
  EXPECT_EQ(data, "replacement");
}

}  // namespace
