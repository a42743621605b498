/*
 * Keeps one instance per user by means of a local socket. Claim first tries to reach a running
 * instance and, if one answers, sends it "raise" and returns false; otherwise it listens itself
 * and emits Raise for later requests.
 */
#include "U_SlidoraInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

TSlidoraInstance::TSlidoraInstance(QObject *parent) : QObject(parent) {}

QString TSlidoraInstance::SocketPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime + QStringLiteral("/slidora.socket");
  // The user id keeps users apart in a shared temporary folder.
  return QDir::tempPath() + QStringLiteral("/slidora-%1.socket").arg(::getuid());
}

bool TSlidoraInstance::Claim() {
  const QString path = SocketPath();
  {
    // The probe must come before removeServer, which would otherwise take the socket from a
    // running instance.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(1000)) {
      probe.write("raise\n");
      probe.flush();
      probe.waitForBytesWritten(1000);
      probe.disconnectFromServer();
      return false;
    }
  }
  // No one answers: a socket left by a dead instance is replaced.
  QLocalServer::removeServer(path);
  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(path)) return true;  // runs alone
  connect(FServer, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket *client = FServer->nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        if (client->readAll().startsWith("raise")) emit Raise();
      });
    }
  });
  return true;
}
