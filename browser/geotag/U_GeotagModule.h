#pragma once
// The geotag window lives in a module beside the program
// (liblumivue_geotag.so), loaded when the window is first asked for: Qt
// WebEngine brings Chromium, Qt Quick, QML and the GL driver, which a start
// does not need. The module takes the log, the localiser and the settings
// store from the program (which exports what it imports), and stays loaded
// until the process ends: the engine cannot be unloaded.
//
// Thread contract: GUI thread only, after the application object exists.

#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// The module's file name, looked for in the program's folders.
inline constexpr char kGeotagModuleName[] = "liblumivue_geotag.so";

// A new geotag window owned by `parent`; null when the module cannot be
// loaded or lacks an entry point (`error` says why).
QDialog *CreateGeotagWindow(QWidget *parent, QString *error);

// The photos for the window's next showing.
void SetGeotagFiles(QDialog *window, const QStringList &files);
