#include "InstanceLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "NamedLock.h"

namespace {

constexpr const char *kAnswer = "OK";
constexpr qint64 kMaxFrame = 1 << 20;  // far above any command line
// A second start connects, sends one small frame and waits at most 5 s for
// the answer: a few connections at once are plenty, and one that has not
// sent its frame by then is not a start waiting for it. Each one held costs
// a frame buffer; a peer that opens thousands and never finishes (the same
// user's, the only one let in) must not make this process hold them all.
constexpr int kMaxClients = 8;
constexpr int kClientDeadlineMs = 10000;

// A folder only this user can enter: owned by them, no rights for others.
bool IsPrivateFolder(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The socket's address; false when the path does not fit one.
bool SocketAddress(const QString &path, sockaddr_un &address) {
  const QByteArray name = QFile::encodeName(path);
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  return true;
}

// Whether the process at the other end of a connected socket runs as this
// user, as the kernel recorded it when the other end connected or listened.
bool PeerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
}

QString ErrnoText(const char *what) {
  return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Writes all of data to a socket, waiting while it is full, until the
// deadline (ms since `clock` started). False on an error or the deadline.
bool WriteAll(int fd, const QByteArray &data, const QElapsedTimer &clock, int deadlineMs) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const qint64 left = deadlineMs - clock.elapsed();
      if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// How far a hand-over frame has come: a QDataStream QStringList (a 32-bit
// count, then each string as a 32-bit byte count, 0xFFFFFFFF for a null
// string, and its UTF-16 bytes; all big-endian).
enum class TFrameState { Incomplete, Complete, Refused };

// Reads what has come of a frame. Every count is weighed against what a
// frame may still bring (kMaxFrame) before anything is made of it: a frame
// that announces more strings than its bytes could hold, or a string longer
// than them, is refused with why, and nothing is allocated for the counts.
// Complete fills arguments.
TFrameState ReadFrame(const QByteArray &frame, QStringList &arguments, QString &why) {
  const auto *data = reinterpret_cast<const uchar *>(frame.constData());
  const qint64 size = frame.size();
  if (size < 4) return TFrameState::Incomplete;
  const quint32 count = qFromBigEndian<quint32>(data);
  // Each string takes its 4-byte count at least.
  if (count > quint32((kMaxFrame - 4) / 4)) {
    why = QStringLiteral("it announces %1 strings, more than the %2 bytes a frame may hold could carry")
              .arg(count)
              .arg(kMaxFrame);
    return TFrameState::Refused;
  }
  // The strings are made only once the whole frame is there and sound: a
  // frame read while it comes in is read again with each block.
  const auto walk = [&](QStringList *made) {
    qint64 at = 4;
    for (quint32 i = 0; i < count; ++i) {
      if (size - at < 4) return TFrameState::Incomplete;
      const quint32 bytes = qFromBigEndian<quint32>(data + at);
      at += 4;
      if (bytes == 0xFFFFFFFFu) {
        if (made) *made << QString();
        continue;
      }
      if (bytes % 2 != 0) {
        why = QStringLiteral("string %1 has an odd byte count, %2").arg(i + 1).arg(bytes);
        return TFrameState::Refused;
      }
      if (qint64(bytes) > kMaxFrame - at) {
        why =
            QStringLiteral("string %1 announces %2 bytes, more than a frame may hold").arg(i + 1).arg(bytes);
        return TFrameState::Refused;
      }
      if (size - at < qint64(bytes)) return TFrameState::Incomplete;
      if (made) {
        QString text(qsizetype(bytes / 2), Qt::Uninitialized);
        qFromBigEndian<char16_t>(data + at, bytes / 2, text.data());
        *made << text;
      }
      at += bytes;
    }
    return TFrameState::Complete;
  };
  const TFrameState state = walk(nullptr);
  if (state != TFrameState::Complete) return state;
  arguments.clear();
  walk(&arguments);
  return TFrameState::Complete;
}

}  // namespace

// Listens on the GUI's behalf; one per instance, on the link's thread. A
// Unix stream socket watched by the thread's event loop: the hand-over needs
// no more than one frame each way, and Qt's network module would be loaded
// (with its proxy and authentication libraries) into every program for it.
class TInstanceServer : public QObject {
  Q_OBJECT
 public:
  ~TInstanceServer() override { Close(); }

  // On the link's thread.
  bool Listen(const QString &path, QString &error) {
    sockaddr_un address;
    if (!SocketAddress(path, address)) {
      error = QStringLiteral("the socket path is too long");
      return false;
    }
    FListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListener < 0) {
      error = ErrnoText("socket");
      return false;
    }
    // The folder is the user's alone; the caller also takes the file's
    // rights for others.
    const int bound = ::bind(FListener, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (bound != 0 || ::listen(FListener, 16) != 0) {
      error = ErrnoText(bound != 0 ? "bind" : "listen");
      ::close(FListener);
      FListener = -1;
      return false;
    }
    FPath = QFile::encodeName(path);
    FAccepting = new QSocketNotifier(qintptr(FListener), QSocketNotifier::Read, this);
    connect(FAccepting, &QSocketNotifier::activated, this, &TInstanceServer::Accept);
    return true;
  }

  // Tells why a frame was refused; set before Listen, runs on this thread.
  std::function<void(const QString &)> OnRefused;

  void Close() {
    while (!FClients.empty()) Drop(FClients.begin()->first);
    delete FAccepting;
    FAccepting = nullptr;
    if (FListener >= 0) {
      // The socket file goes with the instance.
      ::close(FListener);
      ::unlink(FPath.constData());
    }
    FListener = -1;
  }

 signals:
  void Received(const QStringList &arguments);

 private:
  struct TClient {
    QSocketNotifier *Notifier = nullptr;
    QByteArray Frame;
    bool Answered = false;
    quint64 Serial = 0;  // the order of acceptance
  };

  void Accept() {
    for (;;) {
      const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;  // none left (or a transient failure: the notifier calls again)
      }
      if (!PeerIsThisUser(fd)) {
        ::close(fd);
        continue;
      }
      // The newest start is the one to hear: the oldest connection makes room.
      if (int(FClients.size()) >= kMaxClients) {
        const auto oldest = std::min_element(FClients.begin(), FClients.end(), [](const auto &a, const auto &b) {
          return a.second.Serial < b.second.Serial;
        });
        Drop(oldest->first);
      }
      TClient &client = FClients[fd];
      client.Serial = ++FSerials;
      client.Notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
      connect(client.Notifier, &QSocketNotifier::activated, this, [this, fd] { Read(fd); });
      // The descriptor may be another connection's by then: the serial says.
      QTimer::singleShot(kClientDeadlineMs, this, [this, fd, serial = client.Serial] {
        const auto it = FClients.find(fd);
        if (it != FClients.end() && it->second.Serial == serial) Drop(fd);
      });
    }
  }

  void Read(int fd) {
    auto it = FClients.find(fd);
    if (it == FClients.end()) return;
    TClient &client = it->second;
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        // Whatever a client sends after its frame is not read.
        if (!client.Answered) client.Frame.append(buffer, n);
        if (client.Frame.size() > kMaxFrame)
          return Refuse(fd, QStringLiteral("it is larger than %1 bytes").arg(kMaxFrame));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return Drop(fd);  // the client has gone (or failed)
    }
    if (client.Answered) return;
    QStringList arguments;
    QString why;
    switch (ReadFrame(client.Frame, arguments, why)) {
      case TFrameState::Incomplete:
        return;  // the rest of the frame is still on its way
      case TFrameState::Refused:
        return Refuse(fd, why);
      case TFrameState::Complete:
        break;
    }
    client.Answered = true;
    client.Frame.clear();
    // Kept before the answer: once a second start hears it, the instance has
    // its arguments.
    emit Received(arguments);
    QElapsedTimer clock;
    clock.start();
    if (!WriteAll(fd, QByteArray(kAnswer), clock, 1000)) return Drop(fd);
  }

  // A frame that cannot be a start's: dropped unanswered, and said why.
  void Refuse(int fd, const QString &why) {
    Drop(fd);
    if (OnRefused) OnRefused(QStringLiteral("A hand-over was refused: ") + why);
  }

  void Drop(int fd) {
    auto it = FClients.find(fd);
    if (it == FClients.end()) return;
    delete it->second.Notifier;
    ::close(fd);
    FClients.erase(it);
  }

  int FListener = -1;
  QByteArray FPath;
  QSocketNotifier *FAccepting = nullptr;
  std::map<int, TClient> FClients;  // at most kMaxClients
  quint64 FSerials = 0;
};

namespace {

std::mutex &HandOverGate() {
  static std::mutex gate;
  return gate;
}

// Runs work on target's thread and waits for it. Unlike a blocking queued
// call, the hand-over both ways is made with our own lock and a promise:
// Qt's event queue and semaphore are invisible to ThreadSanitizer, which
// would take the call's data for unsynchronised. The gate is held while the
// call is posted, and the call takes it before it touches anything.
void RunOnThreadOf(QObject *target, const std::function<void()> &work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  {
    std::lock_guard posting(HandOverGate());
    QMetaObject::invokeMethod(
        target,
        [&work, &done] {
          { std::lock_guard passed(HandOverGate()); }
          work();
          done.set_value();
        },
        Qt::QueuedConnection);
  }
  finished.wait();
}

}  // namespace

TInstanceLink::TInstanceLink(const QString &name, QObject *parent) : QObject(parent), FName(name) {
  FThread.setObjectName("instance link");
}

TInstanceLink::~TInstanceLink() {
  Close();
  FThread.quit();
  FThread.wait();
  delete FServer;  // its thread has ended: nothing else touches it now
}

void TInstanceLink::Close() {
  {
    std::lock_guard guard(FWaitingLock);
    FClosed = true;
    FWaiting.reset();
  }
  if (FServer && FThread.isRunning()) RunOnThreadOf(FServer, [server = FServer] { server->Close(); });
}

int TInstanceLink::MergedCount() const {
  std::lock_guard guard(FWaitingLock);
  return FMerged;
}

void TInstanceLink::Keep(const QStringList &arguments) {
  {
    std::lock_guard guard(FWaitingLock);
    if (FClosed) return;
    if (FWaiting) ++FMerged;
    FWaiting = arguments;
    if (FDeliveryAsked) return;
    FDeliveryAsked = true;
  }
  // Only the call crosses the event queue; the arguments stay under our lock.
  QMetaObject::invokeMethod(this, &TInstanceLink::Deliver, Qt::QueuedConnection);
}

void TInstanceLink::Deliver() {
  std::optional<QStringList> arguments;
  {
    std::lock_guard guard(FWaitingLock);
    FDeliveryAsked = false;
    arguments.swap(FWaiting);
  }
  if (arguments) emit ArgumentsReceived(*arguments);
}

QString TInstanceLink::SocketPath(const QString &name) {
  const QString socket = name.toLower() + QStringLiteral(".socket");
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && IsPrivateFolder(runtime)) return QDir(runtime).filePath(socket);
  const QString folder = QDir::temp().filePath(QStringLiteral("%1-%2").arg(name.toLower()).arg(::getuid()));
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  if (!IsPrivateFolder(folder)) return QString();  // someone else's, or open to others
  return QDir(folder).filePath(socket);
}

int TInstanceLink::ClaimAtStart(const QStringList &arguments) {
  const QByteArray program = FName.toLower().toLocal8Bit();
  switch (Claim(arguments, QDir::currentPath())) {
    case IR_HANDED_OVER:
      return 0;
    case IR_NO_ANSWER:
      std::fprintf(stderr, "%s: another %s is running but did not answer within 5 s\n", program.constData(),
                   qPrintable(FName));
      return 1;
    case IR_ALONE:
      std::fprintf(stderr, "%s: running without hand-over: %s\n", program.constData(), qPrintable(FError));
      return -1;
    case IR_FIRST:
      break;
  }
  return -1;
}

QStringList TInstanceLink::AbsoluteArguments(const QStringList &arguments, const QString &workingFolder) {
  QStringList out;
  bool switchesEnded = false;
  const QDir base(workingFolder);
  for (const QString &a : arguments) {
    if (!switchesEnded && a == QLatin1String("--")) {
      switchesEnded = true;
      out << a;
    } else if (!switchesEnded && a.startsWith(QLatin1Char('-'))) {
      out << a;
    } else if (a.trimmed().isEmpty()) {
      out << a;
    } else {
      out << QDir::cleanPath(base.absoluteFilePath(a));
    }
  }
  return out;
}

TInstanceLink::TRole TInstanceLink::Claim(const QStringList &arguments, const QString &workingFolder,
                                          int answerTimeoutMs) {
  const QString path = SocketPath(FName);
  if (path.isEmpty()) {
    FError = QStringLiteral("no private folder for the instance socket");
    return IR_ALONE;
  }
  TNamedLock lock((FName + QStringLiteral(".instance")).toStdString());
  if (!lock.try_lock_for(30000)) {
    FError = QStringLiteral("the instance lock could not be taken");
    return IR_ALONE;
  }

  sockaddr_un address;
  if (!SocketAddress(path, address)) {
    FError = QStringLiteral("the socket path is too long");
    return IR_ALONE;
  }
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) {
    FError = ErrnoText("socket");
    return IR_ALONE;
  }
  // An instance whose queue of connections is full does not take this one
  // within 2 s: it is there, but not answering.
  const timeval connectWait{2, 0};
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &connectWait, sizeof connectWait);
  int connected;
  do connected = ::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  while (connected != 0 && errno == EINTR);
  if (connected != 0 && (errno == EAGAIN || errno == ETIMEDOUT)) {
    ::close(client);
    FError = QStringLiteral("the running instance did not answer");
    return IR_NO_ANSWER;
  }
  if (connected == 0 && !PeerIsThisUser(client)) {
    // Only root could have put it in the user's private folder.
    ::close(client);
    FError = QStringLiteral("the instance socket is held by another user");
    return IR_ALONE;
  }
  if (connected == 0) {
    lock.unlock();
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << AbsoluteArguments(arguments, workingFolder);
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    QElapsedTimer waited;
    waited.start();
    QByteArray answer;
    if (WriteAll(client, frame, waited, answerTimeoutMs)) {
      while (answer.size() < qsizetype(qstrlen(kAnswer))) {
        const qint64 left = answerTimeoutMs - waited.elapsed();
        pollfd p{client, POLLIN, 0};
        if (left <= 0) break;
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[64];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        answer.append(buffer, n);
      }
    }
    ::close(client);
    if (answer.startsWith(kAnswer)) return IR_HANDED_OVER;
    FError = QStringLiteral("the running instance did not answer");
    return IR_NO_ANSWER;
  }
  ::close(client);

  // Nobody listens: a socket file left here belongs to a dead instance.
  ::unlink(QFile::encodeName(path).constData());
  FServer = new TInstanceServer;
  FServer->moveToThread(&FThread);
  connect(FServer, &TInstanceServer::Received, this, &TInstanceLink::Keep, Qt::DirectConnection);
  FServer->OnRefused = OnFrameRefused;
  FThread.start();
  // The server listens on its own thread.
  bool listening = false;
  QString error;
  const QString ownPath(path.constData(), path.size());  // a buffer of its own for the other thread
  RunOnThreadOf(FServer, [&] { listening = FServer->Listen(ownPath, error); });
  if (!listening) {
    FError = error;
    return IR_ALONE;
  }
  // Only the user may connect (the folder already says so; the file too).
  ::chmod(QFile::encodeName(path).constData(), 0600);
  return IR_FIRST;
}

#include "InstanceLink.moc"
