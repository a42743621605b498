#pragma once
// File > "Print": the chosen pictures on a printer Qt Print Support drives
// (the desktop's print dialog comes before, from the caller), one picture
// per page, turned the way its orientation says and fitted into the page's
// printable area with its proportions kept, centred.
//
// Thread contract: GUI thread (QPainter on a QPrinter).

#include <QStringList>

class QPrinter;

// Prints files in order; a picture that cannot be loaded is skipped and
// named in failed. Answers the number of pages printed.
int PrintPictures(QPrinter &printer, const QStringList &files, QStringList *failed = nullptr);
