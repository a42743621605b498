#include "FileLockHolder.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <QStringList>

#include "FileNameText.h"

namespace {

QByteArray ReadProcFile(const QString &path, qint64 most) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? file.read(most) : QByteArray();
}

// Whether the process is stopped: by a signal (T) or at a tracer's stop
// (t). The state follows the name, which may hold ")" itself.
bool ProcessStopped(qint64 pid) {
  const QByteArray stat = ReadProcFile(QStringLiteral("/proc/%1/stat").arg(pid), 4096);
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0 || close + 2 >= stat.size()) return false;
  const char state = stat.at(close + 2);
  return state == 'T' || state == 't';
}

}  // namespace

QString FileLockHolders(dev_t device, ino_t inode, bool *stopped) {
  if (stopped) *stopped = false;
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
    // The name ends with the line break the kernel adds; one of its own
    // is the name's.
    QByteArray name = ReadProcFile(QStringLiteral("/proc/%1/comm").arg(pid), 64);
    if (name.endsWith('\n')) name.chop(1);
    const QString program = IsolatedText(OneLineText(QString::fromLocal8Bit(name)));
    QString holder = program.isEmpty() ? QStringLiteral("process %1").arg(pid)
                                       : QStringLiteral("%1, process %2").arg(program).arg(pid);
    if (ProcessStopped(pid)) {
      holder += QStringLiteral(", stopped");
      if (stopped) *stopped = true;
    }
    holders << holder;
  }
  return holders.join(QStringLiteral("; "));
}
