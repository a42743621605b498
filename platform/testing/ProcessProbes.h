#pragma once
// For tests where two programs must meet at a point of their work: what a
// started program has read so far, whether it waits for a file lock or
// catches a signal, a poll with a deadline, and a photo large enough that
// reading, turning and writing it takes a while. Linux /proc.

#include <signal.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <chrono>
#include <thread>

// Bytes the process has read so far (rchar of /proc/<pid>/io); -1 once that
// cannot be read (the process is gone).
inline qint64 ProcessBytesRead(qint64 pid) {
  QFile io(QStringLiteral("/proc/%1/io").arg(pid));
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : io.readAll().split('\n'))
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  return -1;
}

// Whether the process holds a flock (a line of /proc/locks that is not a
// waiter's "->" line).
inline bool ProcessHoldsFileLock(qint64 pid) {
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray &line : locks.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    // "7: FLOCK ADVISORY WRITE <pid> <device:inode> 0 EOF"
    if (fields.size() > 4 && fields[1] == "FLOCK" && fields[4] == QByteArray::number(pid)) return true;
  }
  return false;
}

// Whether the process has a handler of its own for the signal (SigCgt of
// /proc/<pid>/status): a program that catches SIGTERM once it can end
// cleanly is sent it only then.
inline bool ProcessCatchesSignal(qint64 pid, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("SigCgt:"))
      return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// Whether the process has ended (gone, or a zombie not yet waited for).
inline bool ProcessEnded(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype name = text.lastIndexOf(')');
  return name < 0 || name + 2 >= text.size() || text[name + 2] == 'Z' || text[name + 2] == 'X';
}

// Whether the process is stopped (SIGSTOP, Ctrl+Z).
inline bool ProcessStopped(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype name = text.lastIndexOf(')');
  return name >= 0 && name + 2 < text.size() && text[name + 2] == 'T';
}

// Polls done until it holds or timeoutMs have passed; true when it held.
template <typename Condition>
bool WaitUntil(Condition done, int timeoutMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A width x height JPEG of noise at quality 100 (some 2.5 bytes a pixel).
inline bool MakeNoiseJpeg(const QString &path, int width, int height, quint32 seed = 1) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(seed);
  for (int y = 0; y < height; ++y) {
    auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = random.generate() | 0xFF000000u;
  }
  return image.save(path, "JPEG", 100);
}

// Another program that keeps a file locked, as a user's shell does with
// "flock -x photo.jpg sleep 60", until the object goes (or Let()).
class TOtherProgramsLock {
 public:
  // program: flock, or another name for it (a link to it, whose name the
  // process takes as its own).
  explicit TOtherProgramsLock(const QString &path, const QString &program = QStringLiteral("flock")) {
    FProcess.start(program, {QStringLiteral("-x"), path, QStringLiteral("sleep"), QStringLiteral("600")});
    FHolds = FProcess.waitForStarted() && WaitUntil([&] {
               return ProcessHoldsFileLock(FProcess.processId()) || ProcessEnded(FProcess.processId());
             }) && ProcessHoldsFileLock(FProcess.processId());
  }
  ~TOtherProgramsLock() { Let(); }
  TOtherProgramsLock(const TOtherProgramsLock &) = delete;
  TOtherProgramsLock &operator=(const TOtherProgramsLock &) = delete;
  // False when flock is missing or did not take the lock.
  bool Holds() const { return FHolds; }
  qint64 Pid() const { return FProcess.processId(); }
  // Ends the command flock runs, and so flock, which lets the lock go.
  void Let() {
    if (FProcess.state() == QProcess::NotRunning) return;
    const qint64 pid = FProcess.processId();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly))
      for (const QByteArray &child : children.readAll().simplified().split(' '))
        if (child.toLongLong() > 0) ::kill(pid_t(child.toLongLong()), SIGKILL);
    if (!FProcess.waitForFinished(30000)) {
      FProcess.kill();
      FProcess.waitForFinished(30000);
    }
  }

 private:
  QProcess FProcess;
  bool FHolds = false;
};

// Stops the started process (SIGSTOP) as soon as it has read bytes bytes,
// so a test can act between a program's read of a file and its write;
// false when it ended first. SIGCONT lets it go on.
inline bool HoldAfterRead(const QProcess &process, qint64 bytes) {
  const qint64 pid = process.processId();
  bool ended = false;
  WaitUntil([&] {
    const qint64 read = ProcessBytesRead(pid);
    ended = read < 0 || ProcessEnded(pid);
    return ended || read >= bytes;
  });
  return !ended && ::kill(pid_t(pid), SIGSTOP) == 0 && !ProcessEnded(pid);
}
