#include "FileLockHolder.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <QStringList>

namespace {

QByteArray ReadProcFile(const QString &path, qint64 most) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? file.read(most) : QByteArray();
}

}  // namespace

QString FileLockHolders(dev_t device, ino_t inode) {
  // "3: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF": the device's
  // numbers in hexadecimal, the inode in decimal; waiters have "->" before
  // the kind. A file system whose files report another device than its
  // superblock (btrfs subvolumes) is matched by the inode alone.
  QList<qint64> byDevice, byInode;
  const qint64 self = ::getpid();
  for (const QByteArray &line : ReadProcFile(QStringLiteral("/proc/locks"), 8 << 20).split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 6 || fields[1] == "->") continue;
    const QList<QByteArray> where = fields[5].split(':');
    bool ok = false;
    if (where.size() != 3 || where[2].toULongLong(&ok) != quint64(inode) || !ok) continue;
    const qint64 pid = fields[4].toLongLong(&ok);
    if (!ok || pid <= 0 || pid == self) continue;
    const bool sameDevice = where[0].toUInt(nullptr, 16) == major(device) &&
                            where[1].toUInt(nullptr, 16) == minor(device);
    QList<qint64> &into = sameDevice ? byDevice : byInode;
    if (!into.contains(pid)) into << pid;
  }
  const QList<qint64> &pids = byDevice.isEmpty() ? byInode : byDevice;
  QStringList holders;
  for (const qint64 pid : pids.mid(0, 3)) {
    const QString program =
        QString::fromLocal8Bit(ReadProcFile(QStringLiteral("/proc/%1/comm").arg(pid), 64)).trimmed();
    holders << (program.isEmpty() ? QStringLiteral("process %1").arg(pid)
                                  : QStringLiteral("%1, process %2").arg(program).arg(pid));
  }
  return holders.join(QStringLiteral("; "));
}
