// The single-instance link: where its socket may live when the runtime
// folder is missing or open to others, the hand-over between two links,
// frames whose counts promise more than their bytes, and a listener of
// another user that is never handed anything.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <mutex>
#include <thread>

#include "InstanceLink.h"
#include "TestHelpers.h"

namespace {

// Sets an environment variable (or unsets it, for a null value) until the
// object goes.
class TScopedEnv {
 public:
  TScopedEnv(const char *name, const QByteArray &value, bool set = true)
      : FName(name), FWasSet(qEnvironmentVariableIsSet(name)), FOld(qgetenv(name)) {
    if (set)
      qputenv(name, value);
    else
      qunsetenv(name);
  }
  ~TScopedEnv() {
    if (FWasSet)
      qputenv(FName, FOld);
    else
      qunsetenv(FName);
  }

 private:
  const char *FName;
  bool FWasSet;
  QByteArray FOld;
};

mode_t ModeOf(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Without a usable runtime folder the socket goes into a private folder of
// the user's in the temporary folder: never one left open to others, never
// the bare temporary folder, where anybody may put a socket of that name.
TEST(InstanceLink, WithoutAPrivateRuntimeFolderTheSocketGoesIntoAPrivateFolderOfItsOwn) {
  QTemporaryDir temp;
  TScopedEnv tmpdir("TMPDIR", QFile::encodeName(temp.path()));
  const QString own = temp.filePath(QStringLiteral("probe-%1").arg(::getuid()));
  const QString expected = own + QStringLiteral("/probe.socket");

  const QString open = temp.filePath(QStringLiteral("open-runtime"));
  ASSERT_TRUE(QDir().mkpath(open));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
  for (const auto &[what, value, set] :
       {std::tuple{"unset", QByteArray(), false}, std::tuple{"empty", QByteArray(), true},
        std::tuple{"open to others", QFile::encodeName(open), true}}) {
    SCOPED_TRACE(what);
    TScopedEnv runtime("XDG_RUNTIME_DIR", value, set);
    EXPECT_EQ(TInstanceLink::SocketPath(QStringLiteral("Probe")), expected);
    EXPECT_EQ(ModeOf(own) & 07777, 0700u);
  }

  // A folder of that name that is open to others is refused, and the
  // program runs alone.
  TScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray(), false);
  const QString taken = temp.filePath(QStringLiteral("taken-%1").arg(::getuid()));
  ASSERT_TRUE(QDir().mkpath(taken));
  ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
  EXPECT_TRUE(TInstanceLink::SocketPath(QStringLiteral("Taken")).isEmpty());
  TInstanceLink link(QStringLiteral("Taken"));
  EXPECT_EQ(link.Claim({}, temp.path()), TInstanceLink::IR_ALONE);
  EXPECT_TRUE(QDir(taken).isEmpty());
}

TEST(InstanceLink, ASecondLinkHandsItsArgumentsToTheFirst) {
  TInstanceLink first(QStringLiteral("Probe"));
  ASSERT_EQ(first.Claim({}, QDir::currentPath()), TInstanceLink::IR_FIRST) << first.Error().toStdString();
  QSignalSpy received(&first, &TInstanceLink::ArgumentsReceived);
  TInstanceLink second(QStringLiteral("Probe"));
  EXPECT_EQ(second.Claim({QStringLiteral("b.jpg"), QStringLiteral("-x")}, QStringLiteral("/photos")),
            TInstanceLink::IR_HANDED_OVER);
  ASSERT_TRUE(received.wait(kExpectedWithinMs));
  EXPECT_EQ(received[0][0].toStringList(),
            (QStringList{QStringLiteral("/photos/b.jpg"), QStringLiteral("-x")}));
}

// Second starts that come while the instance's GUI thread is busy are each
// answered at once, and wait merged: the GUI gets the newest alone. A close
// drops what still waits and stops listening, so a start after it runs as
// an instance of its own.
TEST(InstanceLink, WaitingHandOversAreMergedAndACloseGoesFirst) {
  TInstanceLink first(QStringLiteral("Probe"));
  ASSERT_EQ(first.Claim({}, QDir::currentPath()), TInstanceLink::IR_FIRST) << first.Error().toStdString();
  QSignalSpy received(&first, &TInstanceLink::ArgumentsReceived);
  // The starts run on a thread of their own while this (GUI) thread waits
  // for them, as a GUI thread busy with other work would.
  const auto burst = [](int count, const QString &tag) {
    int handedOver = 0;
    std::thread starts([&] {
      for (int i = 1; i <= count; ++i) {
        TInstanceLink second(QStringLiteral("Probe"));
        handedOver += second.Claim({QStringLiteral("%1%2.jpg").arg(tag).arg(i)}, QStringLiteral("/photos")) ==
                      TInstanceLink::IR_HANDED_OVER;
      }
    });
    starts.join();
    return handedOver;
  };
  constexpr int kStarts = 40;
  ASSERT_EQ(burst(kStarts, QStringLiteral("a")), kStarts);
  ASSERT_TRUE(received.wait(kExpectedWithinMs));
  QCoreApplication::processEvents();
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received[0][0].toStringList(), QStringList{QStringLiteral("/photos/a%1.jpg").arg(kStarts)});
  EXPECT_EQ(first.MergedCount(), kStarts - 1);

  // A burst, then a close before the GUI thread comes to it.
  ASSERT_EQ(burst(kStarts, QStringLiteral("b")), kStarts);
  first.Close();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(received.size(), 1);
  TInstanceLink after(QStringLiteral("Probe"));
  EXPECT_EQ(after.Claim({QStringLiteral("c.jpg")}, QStringLiteral("/photos")), TInstanceLink::IR_FIRST)
      << after.Error().toStdString();
  QCoreApplication::processEvents();
  EXPECT_EQ(received.size(), 1);
}

// A peer of the same user that sends a frame as it likes: connected to the
// instance's socket, it answers what came back before the instance closed
// the connection, or its "OK" (or, after the deadline, "<no end>").
QByteArray SendRawFrame(const QString &name, const QByteArray &frame) {
  const QByteArray path = QFile::encodeName(TInstanceLink::SocketPath(name));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), std::min(size_t(path.size()), sizeof address.sun_path - 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return QByteArrayLiteral("<no connection>");
  }
  QByteArray answer;
  if (::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) == frame.size()) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kExpectedWithinMs) <= 0) {
        answer += "<no end>";
        break;
      }
      char buffer[64];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, n);
      if (answer == "OK") break;  // a start's whole answer
    }
  }
  ::close(fd);
  return answer;
}

QByteArray BigEndian(std::initializer_list<quint32> words) {
  QByteArray bytes;
  for (const quint32 w : words)
    for (int shift = 24; shift >= 0; shift -= 8) bytes += char((w >> shift) & 0xFF);
  return bytes;
}

// A frame whose counts promise more than a frame may hold is dropped at
// once, unanswered and said why, without making room for what it promises:
// under the sanitizer build a count of 0xFFFFFFFE used to end the program
// ("allocator is out of memory"). The instance goes on answering starts.
TEST(InstanceLink, AFrameWhoseCountsPassItsBytesIsRefusedAndAllocatesNothing) {
  TInstanceLink first(QStringLiteral("Probe"));
  std::mutex lock;
  QStringList refused;
  first.OnFrameRefused = [&](const QString &why) {
    std::lock_guard guard(lock);
    refused << why;
  };
  ASSERT_EQ(first.Claim({}, QDir::currentPath()), TInstanceLink::IR_FIRST) << first.Error().toStdString();
  QSignalSpy received(&first, &TInstanceLink::ArgumentsReceived);
  const struct {
    const char *What;
    QByteArray Frame;
    const char *Why;
  } cases[] = {
      {"4 bytes announcing 0xFFFFFFFE strings", BigEndian({0xFFFFFFFEu}), "4294967294 strings"},
      {"8 bytes announcing 0x30000000 strings", BigEndian({0x30000000u, 0}), "805306368 strings"},
      {"one more string than a frame holds", BigEndian({(1u << 18)}), "262144 strings"},
      {"a string announcing 0xFFFFFFF0 bytes", BigEndian({1, 0xFFFFFFF0u}), "announces 4294967280 bytes"},
      {"a string of an odd byte count", BigEndian({2, 0, 3}) + "abc", "odd byte count"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const qsizetype before = [&] {
      std::lock_guard guard(lock);
      return refused.size();
    }();
    EXPECT_EQ(SendRawFrame(QStringLiteral("Probe"), c.Frame), QByteArray()) << "closed unanswered";
    const auto said = [&] {
      std::lock_guard guard(lock);
      return refused.size() > before ? refused.last() : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said().isEmpty(); }, kExpectedWithinMs));
    EXPECT_TRUE(said().contains(QLatin1String(c.Why))) << said().toStdString();
    EXPECT_FALSE(said().contains(u'\n'));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(received.size(), 0);

  // A frame of null and empty strings, sound, is taken; so is a start.
  EXPECT_EQ(SendRawFrame(QStringLiteral("Probe"), BigEndian({2, 0xFFFFFFFFu, 0})), QByteArray("OK"));
  ASSERT_TRUE(received.wait(kExpectedWithinMs));
  EXPECT_EQ(received[0][0].toStringList(), (QStringList{QString(), QString()}));
  TInstanceLink second(QStringLiteral("Probe"));
  EXPECT_EQ(second.Claim({QStringLiteral("b.jpg")}, QStringLiteral("/photos")),
            TInstanceLink::IR_HANDED_OVER);
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, kExpectedWithinMs));
  EXPECT_EQ(received[1][0].toStringList(), QStringList{QStringLiteral("/photos/b.jpg")});
}

// A socket that another user listens on (only root can put one into the
// user's private folder) is never handed the arguments: the start runs
// alone. The other user is played by a child that binds as root, then
// takes the identity of "nobody" before it listens, which is the identity
// the kernel reports for it.
TEST(InstanceLink, AListenerOfAnotherUserIsNeverHandedAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  const QString path = TInstanceLink::SocketPath(QStringLiteral("Probe"));
  ASSERT_FALSE(path.isEmpty());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 4) != 0)
      ::_exit(1);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  const auto reap = qScopeGuard([child, ready] {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
  });
  pollfd wait{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 20000), 1) << "the other user's listener did not start";
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's listener did not start";

  TInstanceLink link(QStringLiteral("Probe"));
  EXPECT_EQ(link.Claim({QStringLiteral("/photos/a.jpg")}, QStringLiteral("/")), TInstanceLink::IR_ALONE);
  EXPECT_TRUE(link.Error().contains(QStringLiteral("another user"))) << link.Error().toStdString();
  EXPECT_TRUE(QFile::exists(path)) << "the other user's socket is left alone";
}

}  // namespace
