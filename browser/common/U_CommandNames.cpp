/*
 * Builds the candidate path for the n-th file of a series from a folder or source path and a
 * number; this is string work alone, so finding out whether a name is free stays with the caller.
 */
#include "U_CommandNames.h"

#include <QFileInfo>

namespace {
QString InFolder(const QString &folder, const QString &name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}
}  // namespace

QString ClipboardPictureName(const QString &folder, int n) {
  return InFolder(folder,
                  n == 0 ? QStringLiteral("Clipboard.jpg") : QStringLiteral("Clipboard (%1).jpg").arg(n));
}

// Only the last suffix is dropped and the copy stays beside its source: "/p/a.b.png" gives
// "/p/a.b_copy.jpg" for n = 0.
QString TonwiseCopyName(const QString &source, int n) {
  const QFileInfo info(source);
  const QString base = InFolder(info.path(), info.completeBaseName());
  return n == 0 ? base + QStringLiteral("_copy.jpg") : base + QStringLiteral("_copy(%1).jpg").arg(n);
}

QString ScanName(const QString &folder, int n) {
  return InFolder(folder, QString::asprintf("scan_%.3d.jpg", n + 1));
}

QList<QPair<QString, QString>> ShopCopyPairs(const QList<QPair<QString, int>> &amounts,
                                             const QString &folder) {
  QList<QPair<QString, QString>> pairs;
  for (const auto &[file, amount] : amounts) {
    const QFileInfo info(file);
    // The dot belongs to the suffix, so a file without one gets "x (2)" and not "x (2).".
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    for (int i = 1; i <= amount; ++i)
      pairs << qMakePair(
          file, InFolder(folder, i == 1 ? info.fileName()
                                        : info.completeBaseName() + QStringLiteral(" (%1)").arg(i) + suffix));
  }
  return pairs;
}
