#pragma once
// The names the main window's commands give the files they make, each the
// first free one of its series, so no command ever writes over a file:
//   a pasted picture  "Clipboard.jpg", then "Clipboard (1).jpg", (2)...
//   a black-and-white copy of x.ext  "x_copy.jpg", then "x_copy(1).jpg"...
//   a scan  "scan_001.jpg", "scan_002.jpg"... ("scan_1000.jpg" after 999)
//   shop copies of x.jpg with amount n  "x.jpg", "x (2).jpg" ... "x (n).jpg"
// The free name of these three is reserved by creating it empty
// (ReserveFreeName): a file made meanwhile by anyone else is never taken
// over; the writer then replaces the empty reservation (and removes it on
// failure).
//
// Thread contract: stateless; any thread.

#include <QList>
#include <QPair>
#include <QString>

#include "SafeRename.h"

QString ReserveClipboardPictureName(const QString &folder);
QString ReserveTonwiseCopyName(const QString &source);
QString ReserveScanName(const QString &folder);

// The copies of shop printing: for each (file, amount), amount targets in
// folder; amounts of 0 or less give none.
QList<QPair<QString, QString>> ShopCopyPairs(const QList<QPair<QString, int>> &amounts,
                                             const QString &folder);
