#pragma once
// Path texts and file-system calls shared by the whole suite. Paths are Linux
// paths: "/" is the only separator, ":" and "\" are ordinary name characters.
//
// Thread contract: every function may be called from any thread except
// UniMessageBox, which shows a window and so belongs to the GUI thread.

#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

class QDialog;
class QMimeData;
class QPainter;

// ---------------------------------------------------------------------------
// Path texts (no file-system access)

// path + "/" unless it already ends with one; empty stays empty.
QString AddTrailingBackslash(const QString &path);
// path without one trailing "/". The root "/" stays the root.
QString RemoveTrailingBackslash(const QString &path);
// The text after the last "/"; the whole text when there is none.
QString PathFileName(const QString &path);
// The text before the last "/" (withDelimiter: up to and including it); empty
// when there is no "/". A file in the root has the folder "/" in both modes.
QString PathFolder(const QString &path, bool withDelimiter);
// ".jpg" (or "jpg" withoutDot) when the file name holds a dot; else empty.
QString PathExtension(const QString &path, bool withoutDot);
// The file name without its last "." and what follows.
QString PathFileNameWithoutExt(const QString &path);
// path with its extension replaced by newExtension (given with its dot), or
// newExtension appended when the file name has none.
QString PathChangeExtension(const QString &path, const QString &newExtension);

// ---------------------------------------------------------------------------
// Files and folders

// True for an existing path that is not a folder (a symbolic link counts by
// what it points to).
bool UniFileExists(const QString &path);
// True for an existing folder, "/" included.
bool UniDirectoryExists(const QString &path);
// Creates every missing folder of path; true when the whole path exists as a
// folder afterwards. The first failure answers false and keeps the folders
// made so far. An empty path answers true.
bool UniForceDirectories(const QString &path);
// Creates one folder; false when it exists already or cannot be made.
bool UniCreateDirectory(const QString &path);
// Deletes one file (never a folder); false on failure.
bool UniDeleteFile(const QString &path);

// ---------------------------------------------------------------------------
// Shell

// What the desktop says about a file, for lists and dialogs.
struct TShellFileInfo {
  QString DisplayName;  // the name to show
  QString TypeName;     // "JPEG image", "folder"
  QIcon Icon;
};
enum TShellInfoFlag : unsigned {
  SHGFI_DISPLAYNAME = 0x1,
  SHGFI_TYPENAME = 0x2,
  SHGFI_ICON = 0x4,
  // Judge by the name alone; the file need not exist (and is not read).
  SHGFI_USEFILEATTRIBUTES = 0x8,
};
// Fills the parts that flags ask for. False when the file does not exist
// (unless SHGFI_USEFILEATTRIBUTES). The icon needs a running GUI application
// and stays null without one.
bool UniSHGetFileInfo(const QString &path, TShellFileInfo &info, unsigned flags);

// Runs a program or opens a document. A file whose content is a program
// (an ELF executable or a script with the execute bit) is started with
// parameters as its argument list and directory as its working folder; any
// other file, a folder or an address ("https://...") is opened with the
// user's preferred application, and then parameters must be empty. No text is
// ever handed to a shell. operation "open", "explore" or empty. True when
// something was started.
bool UniShellExecute(const QString &operation, const QString &file, const QStringList &parameters = {},
                     const QString &directory = QString());

// Draws text into rect with Qt alignment and text flags and answers the
// height of the text drawn. With calcRectOnly nothing is drawn and rect
// becomes the rectangle the text needs.
int UniDrawText(QPainter &painter, const QString &text, QRect &rect, int flags, bool calcRectOnly = false);

// The local files of a drop, in order.
QStringList UniDragQueryFiles(const QMimeData *drop);
// Number of local files in a drop, and the file at index (empty when out of range).
int UniDragQueryFileCount(const QMimeData *drop);
QString UniDragQueryFile(const QMimeData *drop, int index);

// ---------------------------------------------------------------------------
// Message box

// Buttons (low four bits), icons and the default button of UniMessageBox.
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
};
// The button pressed.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// A modal message box owned by the active window (centred on it, so on its
// screen), with the application's reading direction. Answers the button
// pressed; IDCANCEL when it was closed otherwise (Escape answers the Cancel or
// No button where the box has one), and 0 when called outside the GUI thread
// or without a widget application.
int UniMessageBox(const QString &text, const QString &caption, unsigned flags);

// Runs a dialog that several windows share (made once, owned by one of them)
// modally over the window now active, the one that asked: while it shows it
// belongs to that window, so closing it gives the activation back there and
// brings no other window of the program up over it. Afterwards it belongs to
// its own owner again. Answers exec()'s result. GUI thread only.
int ExecOverActiveWindow(QDialog &dialog);
