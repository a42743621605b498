#pragma once
// "Open With...": the desktop's own chooser through the OpenURI portal
// (with "ask", so the user picks the program), or, where no portal answers,
// the programs the desktop entries offer for the file's MIME type
// (mimeapps.list and mimeinfo.cache in the XDG folders), one of which the
// user picks in our own chooser. A chosen program starts with an argument
// list made from its Exec line as the Desktop Entry rules say: never
// through a shell, so no name, whatever it holds, is taken as a command.
//
// Thread contract: GUI thread for the chooser and the portal call; the
// rest is stateless and may run anywhere.

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

struct TDesktopApp {
  QString Id;    // the desktop file ID, "org.gnome.eog.desktop"
  QString File;  // the desktop file's path
  QString Name;
  QString Exec;
  QString Icon;
};

// The desktop entry file's own escapes (\s \n \t \r \\) taken out.
QString UnescapeDesktopValue(const QString &value);
// The [Desktop Entry] of a file, empty Id when it is no usable application
// (no Exec, not an application, hidden).
TDesktopApp ReadDesktopEntry(const QString &file, const QString &id);
// The argument list for app opening files: quoting and escapes of the
// Exec line undone, field codes expanded (%f %F %u %U %i %c %k %%; the
// deprecated ones dropped). Empty when the line cannot be read.
QStringList ExpandDesktopExec(const TDesktopApp &app, const QStringList &files);
// The applications for a MIME type, defaults first, as the XDG folders of
// the environment list them.
QList<TDesktopApp> AppsForMimeType(const QString &mimeType);
// Starts app on the file, detached; false when it could not start.
bool StartDesktopApp(const TDesktopApp &app, const QString &file);
// The portal's chooser; false when no portal answered.
bool OpenWithPortal(const QString &file);
// The whole command: the portal, else our own chooser over the entries
// (parent owns it). False when nothing was started.
bool OpenWith(QWidget *parent, const QString &file);
