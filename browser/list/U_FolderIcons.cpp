/*
 * Picks a folder's icon from the platform first, then from the style by the kind of folder,
 * keeping one reduced icon per kind for later calls.
 */
#include "U_FolderIcons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStyle>

QIcon TFolderIconProvider::SmallRenderings(const QIcon &full) {
  QIcon small;
  // Sizes are asked for per mode and state, as an icon may hold different ones for each. A 32 by
  // 32 rendering stays, a 48 by 48 one is dropped.
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
    for (const QIcon::State state : {QIcon::Off, QIcon::On})
      for (const QSize &size : full.availableSizes(mode, state))
        if (size.width() <= kLargestSide && size.height() <= kLargestSide)
          small.addPixmap(full.pixmap(size, 1.0, mode, state), mode, state);
  return small.isNull() ? full : small;
}

QIcon TFolderIconProvider::icon(const QFileInfo &info) const {
  if (!info.isDir()) return QIcon();
  // The desktop's icon for this very folder, where the platform has one.
  const QIcon themed = QAbstractFileIconProvider::icon(info);
  if (!themed.isNull()) return themed;
  QStyle::StandardPixmap kind = QStyle::SP_DirIcon;
  // The order decides overlaps: a root that is also the home folder gets the drive icon.
  if (info.isRoot())
    kind = QStyle::SP_DriveHDIcon;
  else if (info.isSymLink())
    kind = QStyle::SP_DirLinkIcon;
  else if (info.absoluteFilePath() == QDir::homePath())
    kind = QStyle::SP_DirHomeIcon;
  // The first request for a kind inserts a null icon, which the next line fills.
  QIcon &kept = FStyleIcons[int(kind)];
  if (kept.isNull()) kept = SmallRenderings(QApplication::style()->standardIcon(kind));
  return kept;
}

QString TFolderIconProvider::type(const QFileInfo &info) const {
  return info.isDir() ? QFileIconProvider::type(info) : QStringLiteral("File");
}
