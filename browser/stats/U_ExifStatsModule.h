#pragma once
// The EXIF statistics dialog lives in a module beside the program
// (liblumivue_stats.so), loaded when the dialog is first asked for: its
// chart brings Qt Charts and, through it, Qt OpenGL and the GL libraries,
// which nothing else in the program uses. See U_ProgramModule.h.
//
// Thread contract: GUI thread only, after the application object exists.

#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QWidget;

// The module's file name, looked for in the program's folders.
inline constexpr char kExifStatsModuleName[] = "liblumivue_stats.so";

// The dialog's widgets that show data, for the localiser's excluded list;
// known without loading the module.
QStringList ExifStatsDataWidgetPaths();

// A new statistics dialog owned by parent; null when the module cannot be
// loaded or lacks an entry point (error says why). debugMode is asked on
// each showing.
QDialog *CreateExifStatsWindow(QWidget *parent, const std::function<bool()> &debugMode, QString *error);

// The folder the dialog offers to analyse.
void SetExifStatsFolder(QDialog *window, const QString &folder);
