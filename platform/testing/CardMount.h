#pragma once
// A memory card for a test: a small FAT or exFAT image made with mkfs and
// mounted where the machine allows, by the kernel (mount -o loop) or else
// through FUSE (fusefat; a loop device and mount.exfat-fuse); a test that
// meets the faults of the FUSE drivers asks for FUSE alone. Names there
// ignore case, times have whole seconds (FAT: two), and through FUSE a file
// has as many inode numbers as names it was looked up by. Unmounted when
// the object goes. Remount() unmounts the card, checks it with fsck and
// mounts it again, so that what a test reads next comes from the image.
//
//   TCardMount card;  // exFAT; TCardMount card(TCardMount::Fat) for FAT
//   ZEL_CARD_OR_SKIP(card);  // skips with the reason; fails under CI
//   ... card.Folder() ...
//
// A test over several cards notes the ones missing (CardMountedOrNoted) and
// skips when none could be mounted.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

class TCardMount {
 public:
  enum TKind { Fat, ExFat };
  enum TVia { KernelOrFuse, Fuse };

  explicit TCardMount(TKind kind = ExFat, TVia via = KernelOrFuse) : FKind(kind), FVia(via) {
    if (MakeImage()) Attach();
  }
  ~TCardMount() {
    Detach();
    if (!FLoop.isEmpty()) Run(QStringLiteral("losetup"), {"-d", FLoop});
  }
  TCardMount(const TCardMount &) = delete;
  TCardMount &operator=(const TCardMount &) = delete;

  bool Mounted() const { return !FHow.isEmpty(); }
  QString Folder() const { return FFolder; }
  // "kernel" or "fuse" once mounted.
  QString How() const { return FHow; }
  // What mounted it: "the kernel", "fusefat", "mount.exfat-fuse".
  QString Program() const { return FProgram; }
  // Why there is no card, for the skip.
  QString Why() const { return FWhy; }
  // What the card is, for messages: "FAT through fusefat".
  QString What() const {
    return (FKind == Fat ? QStringLiteral("FAT") : QStringLiteral("exFAT")) + QStringLiteral(" through ") +
           FProgram;
  }

  // Unmounts the card, checks the image with fsck (changing nothing) and
  // mounts it again; false with fsck's words, or why the card did not come
  // back.
  bool Remount(QString *report) {
    if (!Mounted()) return Failed(report, QStringLiteral("no card: ") + FWhy);
    if (!Detach()) return Failed(report, QStringLiteral("the card could not be unmounted"));
    const bool fat = FKind == Fat;
    const QString checker = fat ? QStringLiteral("fsck.vfat") : QStringLiteral("fsck.exfat");
    QString words;
    const int code = Run(checker, {"-n", FLoop.isEmpty() ? FImage : FLoop}, &words);
    if (!Attach()) return Failed(report, QStringLiteral("the card did not mount again: ") + FWhy);
    if (code != 0) return Failed(report, checker + QStringLiteral(" found faults:\n") + words);
    return true;
  }

 private:
  static bool Failed(QString *report, const QString &text) {
    if (report) *report = text;
    return false;
  }
  static int Run(const QString &program, const QStringList &args, QString *output = nullptr) {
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
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  static QString Output(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin"}), args);
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
  }
  // Whether the folder is a mount of its own (its device differs from its
  // parent's), waited for until it is so.
  bool MountedNow() const {
    struct stat mine {
    }, parent{};
    return ::stat(QFile::encodeName(FFolder).constData(), &mine) == 0 &&
           ::stat(QFile::encodeName(FDir.path()).constData(), &parent) == 0 && mine.st_dev != parent.st_dev;
  }
  bool WaitFor(bool mounted) const {
    for (QDeadlineTimer deadline(10000);; QThread::msleep(20)) {
      if (MountedNow() == mounted) return true;
      if (deadline.hasExpired()) return false;
    }
  }
  // Whether a process still holds path open: a FUSE driver writes the
  // image until it ends, after its mount has gone.
  static bool HeldOpen(const QString &path) {
    const QString wanted = QFileInfo(path).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      if (pid.toInt() <= 0) continue;
      const QDir fds(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
      for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == wanted) return true;
    }
    return false;
  }

  bool MakeImage() {
    const bool fat = FKind == Fat;
    FImage = FDir.filePath(QStringLiteral("card.img"));
    FFolder = FDir.filePath(QStringLiteral("card"));
    QDir().mkpath(FFolder);
    {
      QFile f(FImage);
      if (!f.open(QIODevice::WriteOnly) || !f.resize(16 * 1024 * 1024)) {
        FWhy = QStringLiteral("no card image: ") + f.errorString();
        return false;
      }
    }
    const QString mkfs = fat ? QStringLiteral("mkfs.vfat") : QStringLiteral("mkfs.exfat");
    if (Run(mkfs, fat ? QStringList{"-n", "CARD", FImage} : QStringList{FImage}) != 0) {
      FWhy = mkfs + QStringLiteral(" is missing or failed: no card image (scripts/install-deps)");
      return false;
    }
    return true;
  }

  bool Attach() {
    const bool fat = FKind == Fat;
    if (FVia == KernelOrFuse && Run(QStringLiteral("mount"), {"-o", "loop", FImage, FFolder}) == 0 &&
        WaitFor(true)) {
      FHow = QStringLiteral("kernel");
      FProgram = QStringLiteral("the kernel");
      return true;
    }
    if (fat) {
      if (Run(QStringLiteral("fusefat"), {"-o", "rw+", FImage, FFolder}) == 0 && WaitFor(true)) {
        FHow = QStringLiteral("fuse");
        FProgram = QStringLiteral("fusefat");
        return true;
      }
      FWhy = QStringLiteral("a FAT image can be mounted neither by the kernel nor through fusefat here");
      return false;
    }
    if (FLoop.isEmpty()) FLoop = Output(QStringLiteral("losetup"), {"-f", "--show", FImage});
    if (!FLoop.isEmpty() && Run(QStringLiteral("mount.exfat-fuse"), {FLoop, FFolder}) == 0 && WaitFor(true)) {
      FHow = QStringLiteral("fuse");
      FProgram = QStringLiteral("mount.exfat-fuse");
      return true;
    }
    FWhy = QStringLiteral(
        "an exFAT image can be mounted neither by the kernel nor through mount.exfat-fuse here");
    return false;
  }

  // Unmounts, and waits until a FUSE driver has let go of the image.
  bool Detach() {
    if (FHow.isEmpty()) return true;
    const bool kernel = FHow == QLatin1String("kernel");
    const bool done = (kernel ? Run(QStringLiteral("umount"), {FFolder})
                              : Run(QStringLiteral("fusermount"), {"-u", FFolder})) == 0 &&
                      WaitFor(false);
    if (!done) return false;
    FHow.clear();
    const QString held = FLoop.isEmpty() ? FImage : FLoop;
    for (QDeadlineTimer deadline(10000); HeldOpen(held) && !deadline.hasExpired();) QThread::msleep(20);
    return true;
  }

  TKind FKind;
  TVia FVia;
  QTemporaryDir FDir;
  QString FImage, FFolder, FHow, FProgram, FWhy, FLoop;
};

// Skips the case where no card can be mounted here, saying why; under CI
// (CI set), where the packages are installed, that is a failure.
#define ZEL_CARD_OR_SKIP(card)                                                                           \
  do {                                                                                                   \
    if (!(card).Mounted()) {                                                                             \
      if (qEnvironmentVariableIsSet("CI")) FAIL() << "no card under CI: " << (card).Why().toStdString(); \
      GTEST_SKIP() << (card).Why().toStdString();                                                        \
    }                                                                                                    \
  } while (0)

// For a test over several cards: true when card is mounted; else its reason
// goes to notMounted (and under CI, a failure).
inline bool CardMountedOrNoted(const TCardMount &card, QStringList &notMounted) {
  if (card.Mounted()) return true;
  if (qEnvironmentVariableIsSet("CI")) ADD_FAILURE() << "no card under CI: " << card.Why().toStdString();
  notMounted << card.Why();
  return false;
}
