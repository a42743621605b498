/*
 * Makes the program the default opener for groups of image formats, and tells whether it already
 * is. A group's extensions become MIME types through MimeTypesOf, and those types are the keys
 * looked up or changed in a TMimeAppsList loaded from disk. Apply changes that list in memory,
 * writes the desktop entry, and saves the list last. Nothing is cached between calls; the one
 * member is the program path that goes into the entry's Exec line.
 */
#include "U_FileAssociations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>

#include "U_MimeAppsList.h"
#include "UnicodeIniFile.h"

namespace {
const QString kDefaults = QStringLiteral("Default Applications");

// The order inside extensions matters: "crw;cr2" makes a class name ending in "crw", so putting
// another extension first changes ClassName.
TFormatGroup Group(const char *extensions, const char *description) {
  TFormatGroup g;
  g.Extensions = QString::fromLatin1(extensions).split(u';');
  g.Description = QString::fromLatin1(description);
  g.ClassName = QStringLiteral("TVROLumivue.") + g.Extensions.first();
  return g;
}
}  // namespace

const QList<TFormatGroup> &FileFormatGroups() {
  static const QList<TFormatGroup> groups = {
      Group("bmp", "Bitmap Image"),
      Group("crw;cr2", "Canon Raw Image"),
      Group("dng", "Digital Negative Picture"),
      Group("gif", "GIF Image"),
      Group("jpg;jpeg;jfif", "JPEG Image"),
      Group("mrw", "Minolta Raw Image"),
      Group("nef", "Nikon Raw Image"),
      Group("orf", "Olympus Raw Image"),
      Group("pef", "Pentax Raw Image"),
      Group("png", "Portable Network Graphics"),
      Group("psd", "Photoshop Image"),
      Group("raf", "Fuji Raw Image"),
      Group("tif;tiff", "TIFF Image"),
  };
  return groups;
}

TFileAssociations::TFileAssociations(const QString &program)
    : FProgram(program.isEmpty() ? QCoreApplication::applicationFilePath() : program) {}

QString TFileAssociations::DesktopFile() const {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications/") +
         DesktopId();
}

QString TFileAssociations::MimeAppsFile() const {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/mimeapps.list");
}

QStringList TFileAssociations::MimeTypesOf(const TFormatGroup &group) {
  const QMimeDatabase db;
  QStringList types;
  for (const QString &ext : group.Extensions) {
    // Only the name is looked at, so no file "x.tif" has to exist.
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    // An unknown extension yields the database's default type, application/octet-stream. Keeping
    // it would claim every file of unknown type.
    if (type.isValid() && !type.isDefault() && !types.contains(type.name())) types << type.name();
  }
  return types;
}

bool TFileAssociations::IsAssociated(const TFormatGroup &group) const {
  TMimeAppsList list;
  // A missing list loads as empty and ends in false at the first type; only a failed read returns
  // here.
  if (!list.Load(MimeAppsFile())) return false;
  const QStringList types = MimeTypesOf(group);
  if (types.isEmpty()) return false;
  for (const QString &type : types) {
    const QStringList apps = list.Values(kDefaults, type);
    if (apps.isEmpty() || apps.first() != DesktopId()) return false;
  }
  return true;
}

QString TFileAssociations::QuoteExecArgument(const QString &argument) {
  // Quoted only when a reserved character asks for it: xdg-mime reads the
  // program as the key's first word and finds no quoted one. Inside the
  // quotes ", `, $ and \ take a backslash; the whole key is then a string
  // value, whose own escapes double every backslash again.
  static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
  // An empty argument needs its quotes, or it would vanish from the command line.
  bool needed = argument.isEmpty();
  for (const QChar c : argument) needed = needed || reserved.contains(c);
  QString quoted = needed ? QStringLiteral("\"") : QString();
  for (const QChar c : argument) {
    if (needed && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) quoted += u'\\';
    quoted += c;
  }
  if (needed) quoted += u'"';
  // Second pass, over the quoted text. A path /a b/c$d is "/a b/c\$d" after the first pass and "/a
  // b/c\\$d" after this one; a reader undoes the two in reverse order.
  QString value;
  for (const QChar c : quoted) {
    switch (c.unicode()) {
      case '\\':
        value += QStringLiteral("\\\\");
        break;
      case '\n':
        value += QStringLiteral("\\n");
        break;
      case '\t':
        value += QStringLiteral("\\t");
        break;
      case '\r':
        value += QStringLiteral("\\r");
        break;
      case '%':
        value += QStringLiteral("%%");
        break;
      default:
        value += c;
    }
  }
  return value;
}

QByteArray TFileAssociations::DesktopEntry(const QStringList &mimeTypes) const {
  QString text = QStringLiteral(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name=Tenvaro Lumivue\n"
      "GenericName=Photo Browser\n"
      "Comment=Browse, organise and view photographs\n");
  // The %f is added after quoting, since inside quotes or with its percent sign doubled it would
  // no longer stand for the file.
  text += QStringLiteral("Exec=") + QuoteExecArgument(FProgram) + QStringLiteral(" %f\n");
  text += QStringLiteral("Terminal=false\nCategories=Graphics;Photography;Viewer;\n");
  if (!mimeTypes.isEmpty()) text += QStringLiteral("MimeType=") + mimeTypes.join(u';') + QStringLiteral(";\n");
  return text.toUtf8();
}

bool TFileAssociations::Apply(const QList<TFormatGroup> &groups, const QList<bool> &associate, QString *error) {
  TMimeAppsList list;
  if (!list.Load(MimeAppsFile(), error)) return false;
  const QByteArray before = list.Bytes();
  const QString id = DesktopId();
  QStringList ours;
  for (qsizetype i = 0; i < groups.size(); ++i) {
    // A flag list shorter than groups counts as off for the rest.
    const bool on = i < associate.size() && associate[i];
    for (const QString &type : MimeTypesOf(groups[i])) {
      QStringList apps = list.Values(kDefaults, type);
      if (on) {
        // Types that already lead with our ID are collected too, because the entry's MimeType line
        // is written whole, not amended.
        if (!ours.contains(type)) ours << type;
        if (!apps.isEmpty() && apps.first() == id) continue;
        // Our ID may stand further down: a, ours, b becomes ours, a, b, with no repeat.
        apps.removeAll(id);
        apps.prepend(id);
        list.SetValues(kDefaults, type, apps);
      } else if (!apps.isEmpty() && apps.first() == id) {
        apps.removeFirst();
        list.SetValues(kDefaults, type, apps);  // an empty list drops the key
      }
    }
  }
  // The entry first, so a default never names a missing entry; none is made
  // while nothing is associated.
  const QString entry = DesktopFile();
  // An existing entry is rewritten even when nothing is associated, so that it stops listing the
  // types given up.
  if (!ours.isEmpty() || QFileInfo::exists(entry)) {
    if (!QDir().mkpath(QFileInfo(entry).absolutePath())) {
      if (error) *error = QStringLiteral("cannot make the folder of ") + entry;
      return false;
    }
    if (!AtomicWriteFile(entry, DesktopEntry(ours), error)) return false;
  }
  // With no byte changed, mimeapps.list is not touched; the entry above may still have been
  // rewritten.
  if (list.Bytes() == before) return true;
  return list.Save(MimeAppsFile(), error);
}
