#pragma once
// The desktop's thumbnailer service (org.freedesktop.thumbnails.Thumbnailer1
// on the session bus) as the thumbnail list's full source: files are queued
// with it from the list's request thread, and its answers, Ready and Error
// per file URI, come back as signals on the thread this object lives on (the
// GUI thread). The finished thumbnail itself is then read from the
// freedesktop cache on the request thread.
//
// Thread contract: Queue runs on the request thread (it asks the bus whether
// the service runs); the signals reach the object's own thread queued, so
// that thread never waits on D-Bus.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <mutex>

class TDesktopThumbnailer : public QObject {
  Q_OBJECT
 public:
  explicit TDesktopThumbnailer(QObject *parent = nullptr) : QObject(parent) {}

  // Queues path with the service for a thumbnail of side pixels (the
  // cache's size that covers it), listening to its answers first; false
  // when no service runs (nothing is then waited for).
  bool Queue(const QString &path, int side);

 signals:
  // The service made the thumbnail of uri (ThumbnailUriOfFile) into the cache.
  void Ready(const QByteArray &uri);
  // The service could not make it.
  void Failed(const QByteArray &uri);

 private slots:
  void OnReady(uint handle, const QStringList &uris);
  void OnError(uint handle, const QStringList &uris, int code, const QString &message);

 private:
  std::once_flag FListening;
};
