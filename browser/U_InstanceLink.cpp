#include "U_InstanceLink.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "NamedLock.h"

namespace {

constexpr const char *kSocketName = "lumivue.socket";
constexpr const char *kAnswer = "OK";
constexpr qint64 kMaxFrame = 1 << 20;  // far above any command line

// A folder only this user can enter: owned by them, no rights for others.
bool IsPrivateFolder(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

// Listens on the GUI's behalf; one per instance, on the link's thread.
class TInstanceServer : public QObject {
  Q_OBJECT
 public:
  // On the link's thread.
  bool Listen(const QString &path, QString &error) {
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, &TInstanceServer::Accept);
    if (FServer->listen(path)) return true;
    error = FServer->errorString();
    return false;
  }
  void Close() {
    if (FServer) FServer->close();
  }

 signals:
  void Received(const QStringList &arguments);

 private:
  void Accept() {
    while (QLocalSocket *socket = FServer->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
      if (socket->bytesAvailable() > 0) Read(socket);
    }
  }
  void Read(QLocalSocket *socket) {
    if (socket->bytesAvailable() > kMaxFrame) {
      socket->abort();
      return;
    }
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_0);
    in.startTransaction();
    QStringList arguments;
    in >> arguments;
    if (!in.commitTransaction()) return;  // the rest of the frame is still on its way
    socket->write(kAnswer);
    socket->flush();
    emit Received(arguments);
  }

  QLocalServer *FServer = nullptr;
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

TInstanceLink::TInstanceLink(QObject *parent) : QObject(parent) {
  FThread.setObjectName("instance link");
}

TInstanceLink::~TInstanceLink() {
  if (FServer && FThread.isRunning()) RunOnThreadOf(FServer, [server = FServer] { server->Close(); });
  FThread.quit();
  FThread.wait();
  delete FServer;  // its thread has ended: nothing else touches it now
}

QString TInstanceLink::SocketPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && IsPrivateFolder(runtime))
    return QDir(runtime).filePath(QLatin1String(kSocketName));
  const QString folder = QDir::temp().filePath(QStringLiteral("lumivue-%1").arg(::getuid()));
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  if (!IsPrivateFolder(folder)) return QString();  // someone else's, or open to others
  return QDir(folder).filePath(QLatin1String(kSocketName));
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
  const QString path = SocketPath();
  if (path.isEmpty()) {
    FError = QStringLiteral("no private folder for the instance socket");
    return IR_ALONE;
  }
  TNamedLock lock("Lumivue.instance");
  if (!lock.try_lock_for(30000)) {
    FError = QStringLiteral("the instance lock could not be taken");
    return IR_ALONE;
  }

  QLocalSocket client;
  client.connectToServer(path);
  if (client.waitForConnected(2000)) {
    lock.unlock();
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << AbsoluteArguments(arguments, workingFolder);
    client.write(frame);
    client.flush();
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    while (answer.size() < qsizetype(qstrlen(kAnswer)) && waited.elapsed() < answerTimeoutMs) {
      if (client.bytesAvailable() == 0 && !client.waitForReadyRead(int(answerTimeoutMs - waited.elapsed())))
        break;
      answer += client.readAll();
    }
    if (answer.startsWith(kAnswer)) return IR_HANDED_OVER;
    FError = QStringLiteral("the running instance did not answer");
    return IR_NO_ANSWER;
  }

  // Nobody listens: a socket file left here belongs to a dead instance.
  QLocalServer::removeServer(path);
  FServer = new TInstanceServer;
  FServer->moveToThread(&FThread);
  connect(FServer, &TInstanceServer::Received, this, &TInstanceLink::ArgumentsReceived, Qt::QueuedConnection);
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

#include "U_InstanceLink.moc"
