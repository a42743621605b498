#pragma once
// File-type associations the freedesktop way. Lumivue installs one desktop
// entry, TVROLumivue.desktop, in $XDG_DATA_HOME/applications and names it as
// the default application of a MIME type in $XDG_CONFIG_HOME/mimeapps.list,
// group [Default Applications].
//
// Associating puts our ID first in the type's list and keeps the entries
// that were there after it: they are the backup, so taking our ID out again
// brings the previous default back. Dissociating acts only while our ID is
// first (a type another program took over is left alone), removes our ID
// alone, and drops the key when nothing is left.
//
// Extensions map to MIME types through QMimeDatabase; the extensions of a
// group share their types (tif and tiff are both image/tiff), so a group is
// associated or not as a whole. An extension the database does not know
// (".jfif" has no glob; such files are image/jpeg by their content) adds no
// type of its own.
//
// Thread contract: GUI thread (or any one thread); every call reads and
// writes the files anew.

#include <QList>
#include <QString>
#include <QStringList>

struct TFormatGroup {
  QStringList Extensions;  // lower case, in their given order
  QString Description;
  QString ClassName;  // "TVROLumivue." + the first extension
};

// The thirteen groups the dialog offers, in their order.
const QList<TFormatGroup> &FileFormatGroups();

class TFileAssociations {
 public:
  // program: the absolute path of the program the entry starts (default:
  // this program); the folders default to the XDG ones.
  explicit TFileAssociations(const QString &program = QString());

  static QString DesktopId() { return QStringLiteral("TVROLumivue.desktop"); }
  QString DesktopFile() const;
  QString MimeAppsFile() const;

  // The MIME types of a group's extensions, without repeats, in order.
  static QStringList MimeTypesOf(const TFormatGroup &group);
  // True when our ID leads the default list of every type of the group
  // (and the group has a type at all).
  bool IsAssociated(const TFormatGroup &group) const;

  // Writes the desktop entry (its MimeType= lists the types associated
  // after this call), then associates each group whose flag is set and
  // dissociates the others, in one atomic replacement of mimeapps.list.
  // False (with the reason) when a file could not be written; mimeapps.list
  // is then left as it was.
  bool Apply(const QList<TFormatGroup> &groups, const QList<bool> &associate, QString *error = nullptr);

  // The desktop entry's text for this program and these types.
  QByteArray DesktopEntry(const QStringList &mimeTypes) const;
  // An argument of a desktop entry's Exec key: quoted by the Desktop Entry
  // rules where it holds a reserved character, then escaped as a string
  // value ("%" as "%%").
  static QString QuoteExecArgument(const QString &argument);

 private:
  QString FProgram;
};
