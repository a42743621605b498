#pragma once
// A file manager's properties interface on the session bus that only notes
// what it was asked. It answers on a connection and thread of its own, as
// another program would, and is on the bus while TFakeFileManagerOnBus
// lives.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <mutex>

class TFakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  // "uris|startup id", one entry a call.
  QStringList Asked() const {
    std::lock_guard g(FLock);
    return FAsked;
  }

 public slots:
  void ShowItemProperties(const QStringList &uris, const QString &startupId) {
    std::lock_guard g(FLock);
    FAsked << uris.join(' ') + "|" + startupId;
  }

 private:
  mutable std::mutex FLock;
  QStringList FAsked;
};

class TFakeFileManagerOnBus {
 public:
  TFakeFileManagerOnBus() : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection)) {
    FThread.setObjectName(QStringLiteral("fake file mgr"));
    FFake->moveToThread(&FThread);
    QObject::connect(&FThread, &QThread::finished, FFake, &QObject::deleteLater);
    FThread.start();
    FRegistered = FBus.registerObject(kPath, FFake, QDBusConnection::ExportAllSlots) && FBus.registerService(kService);
  }
  ~TFakeFileManagerOnBus() {
    FBus.unregisterService(kService);
    FBus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(kConnection);
    FThread.quit();
    FThread.wait();
  }
  TFakeFileManagerOnBus(const TFakeFileManagerOnBus &) = delete;
  TFakeFileManagerOnBus &operator=(const TFakeFileManagerOnBus &) = delete;

  bool Registered() const { return FRegistered; }
  QStringList Asked() const { return FFake->Asked(); }

 private:
  static inline const QString kConnection = QStringLiteral("fake-fm");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
  static inline const QString kService = QStringLiteral("org.freedesktop.FileManager1");
  QThread FThread;
  TFakeFileManager *FFake = new TFakeFileManager;
  QDBusConnection FBus;
  bool FRegistered = false;
};
