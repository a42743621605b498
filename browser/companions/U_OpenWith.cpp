/*
 * Opens a file in a program the user chooses. OpenWith first asks the desktop portal over D-Bus;
 * if that fails it collects the programs known for the file's MIME type, lets the user pick one
 * and starts it. The fallback reads the XDG lists into IDs, the IDs into TDesktopApp records, and
 * a record's Exec line into an argument list. Values are unescaped when the entry is read and the
 * Exec line is split only afterwards, which is the order its two levels of escaping need.
 */
#include "U_OpenWith.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QTextStream>
#include <QUrl>

#include "CustomLog.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "RegularFile.h"
#include "Various_utils_Qt.h"

namespace {

// The order of the result is the order of precedence: the user's folder, then the system ones as
// listed. A variable set to nothing counts as unset.
QStringList XdgDirs(const char *homeVar, const QString &homeDefault, const char *dirsVar,
                    const QString &dirsDefault) {
  QString home = qEnvironmentVariable(homeVar);
  if (home.isEmpty()) home = QDir::homePath() + homeDefault;
  QString dirs = qEnvironmentVariable(dirsVar);
  if (dirs.isEmpty()) dirs = dirsDefault;
  QStringList all{home};
  for (const QString &d : dirs.split(u':', Qt::SkipEmptyParts)) all << d;
  return all;
}

QStringList DataDirs() {
  return XdgDirs("XDG_DATA_HOME", QStringLiteral("/.local/share"), "XDG_DATA_DIRS",
                 QStringLiteral("/usr/local/share:/usr/share"));
}

QStringList ConfigDirs() {
  return XdgDirs("XDG_CONFIG_HOME", QStringLiteral("/.config"), "XDG_CONFIG_DIRS",
                 QStringLiteral("/etc/xdg"));
}

// The groups of an INI-like XDG file: group -> key -> raw value.
QMap<QString, QMap<QString, QString>> ReadGroups(const QString &file) {
  QMap<QString, QMap<QString, QString>> groups;
  QFile f(file);
  // A file that is missing or cannot be opened gives no groups, so callers need no check of their
  // own.
  if (!OpenRegularFile(f)) return groups;
  QString group;
  QTextStream in(&f);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      group = line.mid(1, line.size() - 2);
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    // Also skips keys that stand before the first group header.
    if (eq <= 0 || group.isEmpty()) continue;
    const QString key = line.left(eq).trimmed();
    // The first value of a repeated key stays, also when its group appears twice.
    if (!groups[group].contains(key)) groups[group][key] = line.mid(eq + 1).trimmed();
  }
  return groups;
}

QStringList IdList(const QString &value) {
  return value.split(u';', Qt::SkipEmptyParts);
}

// Splits an Exec line into its arguments, each with whether it was quoted.
bool SplitExec(const QString &exec, QList<QPair<QString, bool>> &args) {
  QString current;
  // any tells an argument from mere spaces, so "" still counts as an empty argument. quoted holds
  // for the whole argument even if only a part of it was in quotes.
  bool inQuotes = false, quoted = false, any = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (inQuotes) {
      if (c == u'"') {
        inQuotes = false;
      } else if (c == u'\\' && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec[i + 1])) {
        // Drops the backslash and takes the next character as it is. Before any other character
        // the backslash stays.
        current += exec[++i];
      } else {
        current += c;
      }
    } else if (c == u' ' || c == u'\t') {
      if (any) args.append({current, quoted});
      current.clear();
      quoted = any = false;
    } else if (c == u'"') {
      inQuotes = quoted = any = true;
    } else {
      current += c;
      any = true;
    }
  }
  // An unclosed quote makes the whole line unusable.
  if (inQuotes) return false;
  if (any) args.append({current, quoted});
  return true;
}

}  // namespace

// Undoes the string level only: \\$ becomes \$, and SplitExec later turns that into a plain $
// inside quotes.
QString UnescapeDesktopValue(const QString &value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end is kept.
    if (value[i] != u'\\' || i + 1 >= value.size()) {
      out += value[i];
      continue;
    }
    const QChar n = value[i + 1];
    if (n == u's')
      out += u' ';
    else if (n == u'n')
      out += u'\n';
    else if (n == u't')
      out += u'\t';
    else if (n == u'r')
      out += u'\r';
    else if (n == u'\\')
      out += u'\\';
    else {
      // Only the backslash is copied; the character after it is read in the next round.
      out += value[i];  // not one of this level's escapes: the Exec rules read it
      continue;
    }
    ++i;
  }
  return out;
}

TDesktopApp ReadDesktopEntry(const QString &file, const QString &id) {
  const auto groups = ReadGroups(file);
  const QMap<QString, QString> entry = groups.value(QStringLiteral("Desktop Entry"));
  TDesktopApp app;
  if (entry.value(QStringLiteral("Type")) != QLatin1String("Application") ||
      entry.value(QStringLiteral("Hidden")) == QLatin1String("true") ||
      entry.value(QStringLiteral("Exec")).isEmpty())
    return app;
  // Id is set only for a usable entry, so callers take an empty Id as a refusal.
  app.Id = id;
  app.File = file;
  app.Name = UnescapeDesktopValue(entry.value(QStringLiteral("Name"), id));
  app.Exec = UnescapeDesktopValue(entry.value(QStringLiteral("Exec")));
  app.Icon = UnescapeDesktopValue(entry.value(QStringLiteral("Icon")));
  return app;
}

QStringList ExpandDesktopExec(const TDesktopApp &app, const QStringList &files) {
  QList<QPair<QString, bool>> parts;
  // An empty list means failure to the caller, since even a command without arguments has the
  // program as its first item.
  if (!SplitExec(app.Exec, parts) || parts.isEmpty()) return {};
  QStringList urls;
  for (const QString &f : files) urls << QUrl::fromLocalFile(f).toString(QUrl::FullyEncoded);
  QStringList args;
  for (const auto &[part, quoted] : parts) {
    if (quoted) {
      // No field codes inside quotes; only the percent sign itself.
      args << QString(part).replace(QStringLiteral("%%"), QStringLiteral("%"));
      continue;
    }
    // As an argument of its own, %F becomes one argument for each file, and none without files.
    // Inside a longer argument it stands for the first file only, as the switch below shows.
    if (part == QLatin1String("%F")) {
      args << files;
      continue;
    }
    if (part == QLatin1String("%U")) {
      args << urls;
      continue;
    }
    if (part == QLatin1String("%i")) {
      // Becomes two arguments, or none when the entry has no icon.
      if (!app.Icon.isEmpty()) args << QStringLiteral("--icon") << app.Icon;
      continue;
    }
    QString out;
    bool codesOnly = true;
    for (qsizetype i = 0; i < part.size(); ++i) {
      // A percent sign at the very end has no code and is kept.
      if (part[i] != u'%' || i + 1 >= part.size()) {
        out += part[i];
        codesOnly = false;
        continue;
      }
      // The increment steps over the code letter too.
      switch (part[++i].unicode()) {
        case u'%':
          out += u'%';
          codesOnly = false;
          break;
        case u'f':
        case u'F':
          if (!files.isEmpty()) out += files.first();
          codesOnly = false;
          break;
        case u'u':
        case u'U':
          if (!urls.isEmpty()) out += urls.first();
          codesOnly = false;
          break;
        case u'c':
          out += app.Name;
          codesOnly = false;
          break;
        case u'k':
          out += app.File;
          codesOnly = false;
          break;
        default:
          break;  // deprecated or unknown codes go
      }
    }
    // An argument made up of dropped codes alone disappears: %m gives nothing, while --x=%m gives
    // --x=. A %f inside a longer or single argument stays even when it comes out empty.
    if (!out.isEmpty() || !codesOnly) args << out;
  }
  return args;
}

QList<TDesktopApp> AppsForMimeType(const QString &mimeType) {
  QStringList ids;
  QSet<QString> removed;
  const QStringList data = DataDirs();
  QStringList lists;
  // The config folders' lists come before those of the data folders, so the user's choices head
  // the result.
  for (const QString &d : ConfigDirs()) lists << d + QStringLiteral("/mimeapps.list");
  for (const QString &d : data) lists << d + QStringLiteral("/applications/mimeapps.list");
  for (const QString &list : lists) {
    const auto groups = ReadGroups(list);
    for (const QString &id : IdList(groups.value(QStringLiteral("Default Applications")).value(mimeType)))
      if (!removed.contains(id)) ids << id;
    // Removals are noted after a list's own entries, so they act on the lists that follow and on
    // the caches, not on the list that states them.
    for (const QString &id : IdList(groups.value(QStringLiteral("Added Associations")).value(mimeType)))
      if (!removed.contains(id)) ids << id;
    for (const QString &id : IdList(groups.value(QStringLiteral("Removed Associations")).value(mimeType)))
      removed.insert(id);
  }
  // The caches come last: they add programs that declare the type themselves, after those named in
  // the lists.
  for (const QString &d : data)
    for (const QString &id : IdList(ReadGroups(d + QStringLiteral("/applications/mimeinfo.cache"))
                                        .value(QStringLiteral("MIME Cache"))
                                        .value(mimeType)))
      if (!removed.contains(id)) ids << id;
  QList<TDesktopApp> apps;
  QSet<QString> seen;
  for (const QString &id : ids) {
    // The first mention sets the place; later ones are ignored.
    if (seen.contains(id)) continue;
    seen.insert(id);
    for (const QString &d : data) {
      const QString file = d + QStringLiteral("/applications/") + id;
      if (!QFileInfo::exists(file)) continue;
      const TDesktopApp app = ReadDesktopEntry(file, id);
      // An unusable entry still ends the search: a user's copy with Hidden=true hides the system
      // entry of the same ID.
      if (!app.Id.isEmpty()) apps << app;
      break;  // the first folder that has the ID decides
    }
  }
  return apps;
}

bool StartDesktopApp(const TDesktopApp &app, const QString &file) {
  const QStringList args = ExpandDesktopExec(app, {file});
  if (args.isEmpty()) {
    GlobalAddLog(LK_WARNING, QStringLiteral("The Exec line of %1 cannot be read").arg(app.File));
    return false;
  }
  // True means the process started, not that it could open the file.
  if (!QProcess::startDetached(args.first(), args.mid(1))) {
    GlobalAddLog(LK_WARNING, QStringLiteral("%1 could not be started").arg(args.first()));
    return false;
  }
  return true;
}

bool OpenWithPortal(const QString &file) {
  TRegularFile opened(file);
  const int fd = opened.Handle();
  // Without a descriptor there is nothing to hand over; false sends OpenWith to its own list.
  if (fd < 0) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
  // The portal expects parent window, descriptor and options in this order. "ask" requests the
  // chooser even where a default program is set.
  call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd))
       << QVariantMap{{QStringLiteral("ask"), true}};
  opened = TRegularFile();  // the message holds its own copy
  // Blocks the calling thread for up to five seconds.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    GlobalAddLog(LK_INFO, QStringLiteral("No desktop portal chose a program: ") + reply.errorMessage());
    return false;
  }
  // The reply only says that the portal took the request; what the user picks is not known here.
  return true;
}

bool OpenWith(QWidget *parent, const QString &file) {
  if (OpenWithPortal(file)) return true;
  // Goes by the file's content as well as its name, unlike the lookup by extension used for
  // associations.
  const QList<TDesktopApp> apps = AppsForMimeType(QMimeDatabase().mimeTypeForFile(file).name());
  if (apps.isEmpty()) return false;
  QStringList names;
  for (const TDesktopApp &a : apps) names << a.Name;
  bool ok = false;
  const QString chosen = QInputDialog::getItem(
      parent, localise_in_code(QStringLiteral("Open With")),
      LiteralText(SafeFormat(localise_in_code(QStringLiteral("Choose the program to open \"%s\" with:")),
                             {IsolatedText(QFileInfo(file).fileName())})),
      names, 0, false, &ok);
  // Cancelling returns false, as does finding no program.
  if (!ok) return false;
  // names runs parallel to apps, and the box is not editable, so the chosen text is found and its
  // index fits apps.
  return StartDesktopApp(apps[int(names.indexOf(chosen))], file);
}
