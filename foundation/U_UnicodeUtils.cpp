/*
 * Helpers for path texts, files, the shell, dropped files and message boxes, built on Qt and POSIX
 * calls. The path functions work on the text alone and do not look at the disk, while the file
 * functions encode the name and ask the system. UniShellExecute examines its target first, then
 * either starts a program or has the desktop open a document or address. The two functions that
 * show dialogs run a nested event loop, so other objects may change or vanish before they return.
 */
#include "U_UnicodeUtils.h"

#include <sys/stat.h>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>
#include <QUrl>

#include "FileNameText.h"

// ---------------------------------------------------------------------------
// Path texts

QString AddTrailingBackslash(const QString &path) {
  // An empty path stays empty: a "/" added to it would turn "no folder" into the root.
  if (path.isEmpty() || path.endsWith(u'/')) return path;
  return path + u'/';
}

QString RemoveTrailingBackslash(const QString &path) {
  // The size check keeps the root "/" whole. Only one separator is removed, so "/a//" becomes
  // "/a/".
  if (path.size() > 1 && path.endsWith(u'/')) return path.left(path.size() - 1);
  return path;
}

QString PathFileName(const QString &path) {
  // Without a "/" lastIndexOf gives -1, so mid starts at 0 and answers the whole text. A path that
  // ends in "/" gives an empty name.
  return path.mid(path.lastIndexOf(u'/') + 1);
}

QString PathFolder(const QString &path, bool withDelimiter) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return QString();
  // The root is its own folder: "" would read as "the current folder".
  if (slash == 0) return QStringLiteral("/");
  // "/a/b.jpg" has its last slash at 2: left(3) gives "/a/", left(2) gives "/a".
  return path.left(withDelimiter ? slash + 1 : slash);
}

namespace {

// Position of the dot that starts the file name's extension, or -1.
qsizetype ExtensionDot(const QString &path) {
  // Searching backwards and stopping at the first "/" keeps dots of folder names out: "/a.b/c"
  // gives -1. A leading dot does count, so ".profile" is all extension.
  for (qsizetype i = path.size() - 1; i >= 0; --i) {
    const QChar c = path.at(i);
    if (c == u'.') return i;
    if (c == u'/') break;
  }
  return -1;
}

}  // namespace

QString PathExtension(const QString &path, bool withoutDot) {
  const qsizetype dot = ExtensionDot(path);
  if (dot < 0) return QString();
  return path.mid(withoutDot ? dot + 1 : dot);
}

QString PathFileNameWithoutExt(const QString &path) {
  const QString name = PathFileName(path);
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? name : name.left(dot);
}

QString PathChangeExtension(const QString &path, const QString &newExtension) {
  const qsizetype dot = ExtensionDot(path);
  // The new extension must bring its own dot: "a.jpg" with ".png" gives "a.png", and an empty one
  // strips the old extension.
  return (dot < 0 ? path : path.left(dot)) + newExtension;
}

// ---------------------------------------------------------------------------
// Files and folders

bool UniFileExists(const QString &path) {
  if (path.isEmpty()) return false;
  struct stat st {};
  // stat follows symbolic links, so a link to nothing counts as missing. Whatever exists and is
  // not a folder counts as a file, devices included.
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool UniDirectoryExists(const QString &path) {
  if (path.isEmpty()) return false;
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool UniCreateDirectory(const QString &path) {
  // Also false when the folder already exists, and when its parent is missing, as mkdir creates
  // one level only. The process's umask narrows the mode 0777.
  return !path.isEmpty() && ::mkdir(QFile::encodeName(path).constData(), 0777) == 0;
}

bool UniForceDirectories(const QString &path) {
  if (path.isEmpty()) return true;
  // Each prefix that ends before a "/" (and the whole path) in turn.
  for (qsizetype i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path.at(i) != u'/') continue;
    // For "/a/b" the prefixes are "/a" at i = 2 and "/a/b" at i = 4. Those ending in "/" come from
    // the root, a doubled or a trailing separator and name no new folder.
    const QString prefix = path.left(i);
    if (prefix.endsWith(u'/')) continue;
    if (!UniDirectoryExists(prefix) && !UniCreateDirectory(prefix)) return false;
  }
  return true;
}

bool UniDeleteFile(const QString &path) {
  // unlink removes a symbolic link itself, not its target, and does not remove folders.
  return !path.isEmpty() && ::unlink(QFile::encodeName(path).constData()) == 0;
}

// ---------------------------------------------------------------------------
// Shell

namespace {

bool HaveGui() {
  // The cast gives null both without an application object and for a plain QCoreApplication, which
  // has no GUI.
  return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

bool IsProgram(const QFileInfo &file) {
  if (!file.isFile() || !file.isExecutable()) return false;
  // The execute bit alone is no proof: memory cards and Windows shares often
  // mark every photo executable. The content decides.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchContent);
  for (const char *program : {"application/x-executable", "application/x-pie-executable",
                              "application/x-sharedlib", "application/x-shellscript", "text/x-script"}) {
    // inherits also accepts types derived from a listed one, so a more specific script type need
    // not be named here.
    if (type.inherits(QLatin1String(program))) return true;
  }
  return false;
}

}  // namespace

bool UniSHGetFileInfo(const QString &path, TShellFileInfo &info, unsigned flags) {
  const QFileInfo file(path);
  // With this flag the name alone decides and the file need not exist; without it a missing file
  // is a failure.
  const bool byName = flags & SHGFI_USEFILEATTRIBUTES;
  if (path.isEmpty() || (!byName && !file.exists())) return false;
  if (flags & SHGFI_DISPLAYNAME) {
    // A path ending in "/" has an empty file name, so "/home/me/" is shown as "/home/me".
    info.DisplayName = file.fileName().isEmpty() ? QDir::cleanPath(path) : file.fileName();
  }
  if (flags & SHGFI_TYPENAME) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(
        file, byName ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault);
    info.TypeName = type.comment();
  }
  if ((flags & SHGFI_ICON) && HaveGui()) {
    if (byName) {
      const QMimeType type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension);
      // The generic icon is the fallback for when the theme has none for the exact type.
      info.Icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    } else {
      info.Icon = QFileIconProvider().icon(file);
    }
  }
  return true;
}

bool UniShellExecute(const QString &operation, const QString &file, const QStringList &parameters,
                     const QString &directory, qint64 *processId) {
  // Zeroed first, so that a failure or a document opened by the desktop leaves no stale number
  // with the caller.
  if (processId) *processId = 0;
  if (file.isEmpty()) return false;
  const QString verb = operation.toLower();
  if (!verb.isEmpty() && verb != QLatin1String("open") && verb != QLatin1String("explore")) return false;

  QFileInfo info(file);
  QUrl url;
  if (!info.exists()) {
    // Not a file here: only an address of a kind a desktop opens.
    url = QUrl(file, QUrl::StrictMode);
    if (url.isLocalFile()) {
      info = QFileInfo(url.toLocalFile());
      if (!info.exists()) return false;
    } else if (!QStringList{"http", "https", "ftp", "mailto"}.contains(url.scheme().toLower())) {
      return false;
    }
  }
  if (info.exists()) {
    if (IsProgram(info)) {
      // The absolute path matters: a bare name would be searched for in PATH instead of the
      // current folder.
      return QProcess::startDetached(info.absoluteFilePath(), parameters,
                                     directory.isEmpty() ? QDir::currentPath() : directory, processId);
    }
    url = QUrl::fromLocalFile(info.absoluteFilePath());
  }
  // A document has nothing to pass parameters to.
  if (!parameters.isEmpty()) return false;
  // openUrl needs a GUI application. Without one xdg-open takes over, and true then means only
  // that it was started, not that the document opened.
  if (HaveGui()) return QDesktopServices::openUrl(url);
  return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()});
}

int UniDrawText(QPainter &painter, const QString &text, QRect &rect, int flags, bool calcRectOnly) {
  QRect used;
  if (calcRectOnly) {
    used = painter.boundingRect(rect, flags, text);
    // Only measuring changes the caller's rect, to the space the text needs; drawing leaves it as
    // it was.
    rect = used;
  } else {
    painter.drawText(rect, flags, text, &used);
  }
  return used.height();
}

QStringList UniDragQueryFiles(const QMimeData *drop) {
  QStringList files;
  if (!drop || !drop->hasUrls()) return files;
  for (const QUrl &url : drop->urls()) {
    if (url.isLocalFile()) files << FileNameOfUrl(url);
  }
  return files;
}

int UniDragQueryFileCount(const QMimeData *drop) {
  // Counts the same filtered list that UniDragQueryFile indexes, so valid indexes run from 0 to
  // this count minus 1 even when web addresses were dropped along with files.
  return int(UniDragQueryFiles(drop).size());
}

QString UniDragQueryFile(const QMimeData *drop, int index) {
  const QStringList files = UniDragQueryFiles(drop);
  return index >= 0 && index < files.size() ? files[index] : QString();
}

// ---------------------------------------------------------------------------
// Message box

int UniMessageBox(const QString &text, const QString &caption, unsigned flags) {
  auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
  // Widgets may only be used in the GUI thread, so a call from another thread returns 0 at once
  // without showing a box.
  if (!app || QThread::currentThread() != app->thread()) return 0;

  using SB = QMessageBox::StandardButton;
  // The row number is the low hex digit of flags, in the order of the Windows MB_ button
  // constants, so rows must not be moved. The order within a row decides which button a default
  // index means.
  static const QList<QPair<SB, int>> kinds[] = {
      {{SB::Ok, IDOK}},
      {{SB::Ok, IDOK}, {SB::Cancel, IDCANCEL}},
      {{SB::Abort, IDABORT}, {SB::Retry, IDRETRY}, {SB::Ignore, IDIGNORE}},
      {{SB::Yes, IDYES}, {SB::No, IDNO}, {SB::Cancel, IDCANCEL}},
      {{SB::Yes, IDYES}, {SB::No, IDNO}},
      {{SB::Retry, IDRETRY}, {SB::Cancel, IDCANCEL}},
  };
  const unsigned kind = flags & 0xF;
  // A digit beyond the table, 6 to 15, falls back to the single OK button.
  const auto &buttons = kinds[kind < std::size(kinds) ? kind : 0];

  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      icon = QMessageBox::Critical;
      break;
    case MB_ICONQUESTION:
      icon = QMessageBox::Question;
      break;
    case MB_ICONWARNING:
      icon = QMessageBox::Warning;
      break;
    case MB_ICONINFORMATION:
      icon = QMessageBox::Information;
      break;
  }
  // Parented to the active window, Qt centres the box on it and so on its
  // screen, keeps the other windows blocked while it shows and gives the
  // focus back afterwards.
  QMessageBox box(icon, TitleText(caption), text, QMessageBox::NoButton, QApplication::activeWindow());
  // Texts carry file names and servers' words: never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setLayoutDirection(QApplication::layoutDirection());
  for (const auto &b : buttons) box.addButton(b.first);
  // A short text makes a narrow box, whose title the window manager then
  // cuts ("Done — Te…"): the box is made as wide as its title as shown, with
  // the program's name after it, and room for the title bar's buttons.
  if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
    QString shown = caption;
    if (!QGuiApplication::applicationDisplayName().isEmpty())
      shown += QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
    const int titleBarButtons = 8 * box.fontMetrics().height();
    int wide = box.fontMetrics().horizontalAdvance(shown) + titleBarButtons;
    if (const QScreen *screen = box.screen())
      wide = std::min(wide, screen->availableGeometry().width() * 2 / 3);
    // The message box takes its size from its layout, so the width is forced from inside: a spacer
    // of no height in a new last row, across all columns.
    grid->addItem(new QSpacerItem(wide, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  // The third hex digit is the index of the default button: 0x100 gives 1, the second in the row.
  // An index past the row's end leaves the choice to QMessageBox.
  const qsizetype def = (flags & 0xF00) >> 8;
  if (def < buttons.size()) box.setDefaultButton(buttons[def].first);
  box.exec();
  const auto pressed = box.standardButton(box.clickedButton());
  for (const auto &b : buttons) {
    if (b.first == pressed) return b.second;
  }
  // Reached when no button of the row was pressed, so a caller can get IDCANCEL even from a box
  // that has no Cancel button.
  return IDCANCEL;
}

int ExecOverActiveWindow(QDialog &dialog) {
  const QPointer<QWidget> home = dialog.parentWidget();
  QWidget *asking = QApplication::activeWindow();
  // The dialog is lent to the active window only if that is neither the dialog itself nor the
  // window it already belongs to.
  const bool lend = asking && asking != &dialog && (!home || asking != home->window());
  // The flags are passed along because setParent without them would clear the window flags and
  // make the dialog an embedded child.
  if (lend) dialog.setParent(asking, dialog.windowFlags());
  // The dialog may be deleted while its event loop runs; the guarded pointer then turns null and
  // the parent is not restored.
  const QPointer<QDialog> alive = &dialog;
  const int result = dialog.exec();
  // Given back so that the borrowed window does not destroy the dialog with itself later. If the
  // old parent is gone by now, home is null and the dialog stays without a parent.
  if (lend && alive) dialog.setParent(home, dialog.windowFlags());
  return result;
}
