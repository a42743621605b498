#pragma once
// Printing lives in a module beside the program (liblumivue_print.so),
// loaded on the first print: Qt Print Support and CUPS are mapped then, not
// at every start. See U_ProgramModule.h.
//
// Thread contract: GUI thread only, after the application object exists.

#include <QString>
#include <QStringList>

class QWidget;

// The module's file name, looked for in the program's folders.
inline constexpr char kPrintModuleName[] = "liblumivue_print.so";

// Shows the desktop's print dialog over parent and, when accepted, prints
// files one a page (PrintPictures); pictures that could not be printed are
// added to failed. False when the module cannot be loaded or lacks its
// entry point (error says why).
bool PrintFiles(QWidget *parent, const QStringList &files, QStringList *failed, QString *error);
