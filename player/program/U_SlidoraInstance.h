#pragma once
// At most one Slidora runs per user: the first start listens on a local
// socket of the user's; a later start asks it to come to the front and
// ends, its command line dropped.
//
// Thread contract: GUI thread.

#include <QObject>
#include <QString>

class QLocalServer;

class TSlidoraInstance : public QObject {
  Q_OBJECT
 public:
  explicit TSlidoraInstance(QObject *parent = nullptr);
  // The socket's path (in $XDG_RUNTIME_DIR, else the temporary folder).
  static QString SocketPath();
  // True for the first instance (now listening), false when a running one
  // took the request to come to the front.
  bool Claim();

 signals:
  void Raise();

 private:
  QLocalServer *FServer = nullptr;
};
