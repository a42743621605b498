#pragma once
// The names the main window's commands give the files they make, the n-th
// of each series:
//   a pasted picture  "Clipboard.jpg", then "Clipboard (1).jpg", (2)...
//   a black-and-white copy of x.ext  "x_copy.jpg", then "x_copy(1).jpg"...
//   a scan  "scan_001.jpg", "scan_002.jpg"... ("scan_1000.jpg" after 999)
//   shop copies of x.jpg with amount n  "x.jpg", "x (2).jpg" ... "x (n).jpg"
// The first three are written by TZELGDIPLoader::SaveToFreeName, which
// gives a file the first name of its series that is free once it is whole:
// a file made meanwhile by anyone else is never taken over, and a killed
// command leaves nothing.
//
// Thread contract: stateless; any thread.

#include <QList>
#include <QPair>
#include <QString>

QString ClipboardPictureName(const QString &folder, int n);
QString TonwiseCopyName(const QString &source, int n);
QString ScanName(const QString &folder, int n);

// The copies of shop printing: for each (file, amount), amount targets in
// folder; amounts of 0 or less give none.
QList<QPair<QString, QString>> ShopCopyPairs(const QList<QPair<QString, int>> &amounts,
                                             const QString &folder);
