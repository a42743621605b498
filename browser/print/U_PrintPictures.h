#pragma once
// File > "Print" (in the module liblumivue_print.so, see U_PrintModule.h):
// the chosen pictures on a printer Qt Print Support drives
// (the desktop's print dialog comes before, from the caller), one picture
// per page, turned the way its orientation says and fitted into the page's
// printable area with its proportions kept, centred.
//
// Thread contract: GUI thread (QPainter on a QPrinter).

#include <QStringList>

class QPrinter;
class QWidget;

// Prints files in order; a picture that cannot be loaded is skipped and
// named in failed. Answers the number of pages printed.
int PrintPictures(QPrinter &printer, const QStringList &files, QStringList *failed = nullptr);

// The module's entry point: the desktop's print dialog over parent, then
// PrintPictures on the printer chosen; nothing when it is cancelled.
extern "C" Q_DECL_EXPORT void LumivuePrintFiles(QWidget *parent, const QStringList &files,
                                                QStringList *failed);
