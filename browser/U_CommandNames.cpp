/*
 * Builds file names for new pictures and copies. The Reserve functions pass a name pattern to
 * ReserveFreeName, which creates the first free name as an empty file and returns its path, or an
 * empty string on failure. ShopCopyPairs just computes names and creates nothing.
 */
#include "U_CommandNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace {
QString InFolder(const QString &folder, const QString &name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}
}  // namespace

QString ReserveFreeName(const std::function<QString(int n)> &candidate) {
  for (int n = 0; n < 100000; ++n) {
    const QString name = candidate(n);
    // O_EXCL makes the test and the creation one step, so two programs cannot both get the same
    // name.
    const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Other errors, such as a missing folder, would not go away with a higher number.
    if (errno != EEXIST) return QString();
  }
  return QString();
}

QString ReserveClipboardPictureName(const QString &folder) {
  return ReserveFreeName([&](int n) {
    return InFolder(folder,
                    n == 0 ? QStringLiteral("Clipboard.jpg") : QStringLiteral("Clipboard (%1).jpg").arg(n));
  });
}

QString ReserveTonwiseCopyName(const QString &source) {
  const QFileInfo info(source);
  const QString base = InFolder(info.path(), info.completeBaseName());
  return ReserveFreeName([&](int n) {
    return n == 0 ? base + QStringLiteral("_copy.jpg") : base + QStringLiteral("_copy(%1).jpg").arg(n);
  });
}

QString ReserveScanName(const QString &folder) {
  return ReserveFreeName([&](int n) { return InFolder(folder, QString::asprintf("scan_%.3d.jpg", n + 1)); });
}

QList<QPair<QString, QString>> ShopCopyPairs(const QList<QPair<QString, int>> &amounts,
                                             const QString &folder) {
  QList<QPair<QString, QString>> pairs;
  for (const auto &[file, amount] : amounts) {
    const QFileInfo info(file);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    // An amount of 3 for a.jpg gives a.jpg, a (2).jpg and a (3).jpg; zero gives no pair.
    for (int i = 1; i <= amount; ++i)
      pairs << qMakePair(
          file, InFolder(folder, i == 1 ? info.fileName()
                                        : info.completeBaseName() + QStringLiteral(" (%1)").arg(i) + suffix));
  }
  return pairs;
}
