#include "U_DesktopThumbnailer.h"

#include <QDBusConnection>

#include "ZELthumbDBMenCache.h"

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");
const QString kInterface = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");

}  // namespace

bool TDesktopThumbnailer::Queue(const QString &path, int side) {
  QDBusConnection bus = ThumbnailerSessionBus();
  if (!bus.isConnected()) return false;
  // The answers are listened to before the first request leaves, so none is
  // missed. Any sender: asking the bus for the service's owner would wait.
  std::call_once(FListening, [&] {
    bus.connect(QString(), kPath, kInterface, QStringLiteral("Ready"), this, SLOT(OnReady(uint, QStringList)));
    bus.connect(QString(), kPath, kInterface, QStringLiteral("Error"), this,
                SLOT(OnError(uint, QStringList, int, QString)));
  });
  return QueueWithThumbnailer(path, ThumbnailUriOfFile(path), SystemThumbnailSizeName(SystemThumbnailSizeFor(side)));
}

void TDesktopThumbnailer::OnReady(uint, const QStringList &uris) {
  for (const QString &uri : uris) emit Ready(uri.toUtf8());
}

void TDesktopThumbnailer::OnError(uint, const QStringList &uris, int, const QString &) {
  for (const QString &uri : uris) emit Failed(uri.toUtf8());
}
