#pragma once
// A memory card for a test: a small FAT or exFAT image made with mkfs and
// mounted where the machine allows, by the kernel (mount -o loop) or else
// through FUSE (fusefat; a loop device and mount.exfat-fuse). Names there
// ignore case, times have whole seconds (FAT: two), and through FUSE a file
// has as many inode numbers as names it was looked up by. Unmounted when
// the object goes.
//
//   TCardMount card;  // exFAT; TCardMount card(TCardMount::Fat) for FAT
//   if (!card.Mounted()) GTEST_SKIP() << card.Why();
//   ... card.Folder() ...

#include <sys/stat.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

class TCardMount {
 public:
  enum TKind { Fat, ExFat };

  explicit TCardMount(TKind kind = ExFat) : FKind(kind) { Mount(); }
  ~TCardMount() {
    if (!FHow.isEmpty())
      Run(FHow == QLatin1String("kernel") ? QStringLiteral("umount") : QStringLiteral("fusermount"),
          FHow == QLatin1String("kernel") ? QStringList{FFolder} : QStringList{"-u", FFolder});
    if (!FLoop.isEmpty()) Run(QStringLiteral("losetup"), {"-d", FLoop});
  }
  TCardMount(const TCardMount &) = delete;
  TCardMount &operator=(const TCardMount &) = delete;

  bool Mounted() const { return !FHow.isEmpty(); }
  QString Folder() const { return FFolder; }
  // "kernel" or "fuse" once mounted.
  QString How() const { return FHow; }
  // Why there is no card, for the skip.
  QString Why() const { return FWhy; }

 private:
  static int Run(const QString &program, const QStringList &args) {
    const QString found = QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    if (found.isEmpty()) return -1;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(found, args);
    if (!p.waitForFinished(30000)) {
      p.kill();
      p.waitForFinished();
      return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  static QString Output(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin"}), args);
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
  }
  // The folder is a mount of its own once its device differs from its parent's.
  bool Arrived() const {
    for (QDeadlineTimer deadline(10000);; QThread::msleep(20)) {
      struct stat mine {
      }, parent{};
      if (::stat(QFile::encodeName(FFolder).constData(), &mine) == 0 &&
          ::stat(QFile::encodeName(FDir.path()).constData(), &parent) == 0 && mine.st_dev != parent.st_dev)
        return true;
      if (deadline.hasExpired()) return false;
    }
  }

  void Mount() {
    const bool fat = FKind == Fat;
    const QString image = FDir.filePath(QStringLiteral("card.img"));
    FFolder = FDir.filePath(QStringLiteral("card"));
    QDir().mkpath(FFolder);
    {
      QFile f(image);
      if (!f.open(QIODevice::WriteOnly) || !f.resize(16 * 1024 * 1024)) {
        FWhy = QStringLiteral("no card image: ") + f.errorString();
        return;
      }
    }
    const QString mkfs = fat ? QStringLiteral("mkfs.vfat") : QStringLiteral("mkfs.exfat");
    if (Run(mkfs, fat ? QStringList{"-n", "CARD", image} : QStringList{image}) != 0) {
      FWhy = mkfs + QStringLiteral(" is missing or failed: no card image (scripts/install-deps)");
      return;
    }
    if (Run(QStringLiteral("mount"), {"-o", "loop", image, FFolder}) == 0 && Arrived()) {
      FHow = QStringLiteral("kernel");
      return;
    }
    if (fat) {
      if (Run(QStringLiteral("fusefat"), {"-o", "rw+", image, FFolder}) == 0 && Arrived()) {
        FHow = QStringLiteral("fuse");
        return;
      }
      FWhy = QStringLiteral("a FAT image can be mounted neither by the kernel nor through fusefat here");
      return;
    }
    FLoop = Output(QStringLiteral("losetup"), {"-f", "--show", image});
    if (!FLoop.isEmpty() && Run(QStringLiteral("mount.exfat-fuse"), {FLoop, FFolder}) == 0 && Arrived()) {
      FHow = QStringLiteral("fuse");
      return;
    }
    FWhy = QStringLiteral(
        "an exFAT image can be mounted neither by the kernel nor through mount.exfat-fuse here");
  }

  TKind FKind;
  QTemporaryDir FDir;
  QString FFolder, FHow, FWhy, FLoop;
};
