#pragma once
// The folder dialog component: a Qt file dialog in folder mode (Qt's own,
// not the desktop's, so that it can report the selection while it is open
// and let its handlers decide on the OK button and on a typed name).
//
// With BF_STATUSTEXT the dialog carries a status line below its buttons,
// showing Status (or what OnSelInit made of it) and every later SetStatus.
// Of the shell dialog's settings, the computer, printer, domain, URL and
// share flags have no counterpart in Qt's dialog: they are kept (by their
// names and bits) but change nothing.
//
// Thread contract: GUI thread only.

#include <QObject>
#include <QString>
#include <functional>

class QAbstractButton;
class QFileDialog;
class QLabel;

class TBrowseFolder : public QObject {
  Q_OBJECT
 public:
  enum TBROWSEFLAG {
    BF_BROWSEFORCOMPUTER = 0x1000,
    BF_BROWSEFORPRINTER = 0x2000,
    BF_BROWSEINCLUDEFILES = 0x4000,
    BF_BROWSEINCLUDEURLS = 0x0080,
    BF_DONTGOBELOWDOMAIN = 0x0002,
    BF_EDITBOX = 0x0010,
    BF_NEWDIALOGSTYLE = 0x0040,
    BF_NONEWFOLDERBUTTON = 0x0200,
    BF_RETURNFSANCESTORS = 0x0008,
    BF_RETURNONLYFSDIRS = 0x0001,
    BF_SHAREABLE = 0x8000,
    BF_STATUSTEXT = 0x0004,
    BF_UAHINT = 0x0100,
    BF_USENEWUI = 0x0050,
    BF_VALIDATE = 0x0020,
  };
  Q_DECLARE_FLAGS(TBROWSEFLAGS, TBROWSEFLAG)
  Q_FLAG(TBROWSEFLAGS)

  Q_PROPERTY(QString Title READ Title WRITE SetTitle)
  Q_PROPERTY(QString Path READ Path WRITE SetPath)
  Q_PROPERTY(QString Status READ Status WRITE SetStatus)
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(TBROWSEFLAGS Flags READ Flags WRITE SetFlags)

  // Flags start as BF_RETURNONLYFSDIRS and BF_STATUSTEXT.
  explicit TBrowseFolder(QObject *AOwner = nullptr);

  QString Title() const { return FTitle; }
  void SetTitle(const QString &value) { FTitle = value; }
  QString Path() const { return FPath; }
  // While the dialog is open it moves to the new path at once, which counts
  // as a change of the selection.
  void SetPath(const QString &value);
  QString Status() const { return FStatus; }
  // While the dialog is open it shows in the status line at once.
  void SetStatus(const QString &value);
  QString Caption() const { return FCaption; }
  // While the dialog is open it becomes its title at once.
  void SetCaption(const QString &value);
  TBROWSEFLAGS Flags() const { return FFlags; }
  void SetFlags(TBROWSEFLAGS value) { FFlags = value; }

  // Shows the dialog (modal, owned by the active window) at Path; Path
  // follows the selection while it is open. The folder it opens on is a
  // change of the selection like any other: OnEnableOk and OnSelChange are
  // asked about it before the user sees the dialog. True when it ended with
  // OK and a path; Path is then the chosen folder (or file, with
  // BF_BROWSEINCLUDEFILES).
  virtual bool Execute();
  // The open dialog, null when none.
  QFileDialog *Dialog() const { return FDialog; }
  // Its status line (object name "StatusText"), null when none.
  QLabel *StatusLine() const { return FStatusLine; }

  // Called as the dialog opens with a copy of Status: what it leaves there
  // is shown, Status itself stays.
  std::function<void(TBrowseFolder *Sender, QString &StatusText)> OnSelInit;
  // Called on every change of the selection with Status itself: a change
  // there shows once SetStatus is called.
  std::function<void(TBrowseFolder *Sender, QString &StatusText)> OnSelChange;
  // Called on every change of the selection with EnableOk true: its answer
  // enables or disables OK until the next change (OK disabled, the dialog
  // cannot be accepted). An exception leaves OK as it was.
  std::function<void(TBrowseFolder *Sender, bool &EnableOk)> OnEnableOk;
  // With BF_VALIDATE, called on OK when the name typed is no file or folder,
  // with that text and Keepdialog true: true keeps the dialog open for
  // another name, false closes it with nothing chosen. An exception keeps
  // it open.
  std::function<void(TBrowseFolder *Sender, const QString &WrongText, bool &Keepdialog)> OnValidateFailed;

 private:
  // Whether OK may end the dialog now; closes it itself when a handler
  // said so.
  bool Accepting();
  // The selection moved to path (empty: to nothing).
  void SelectionChanged(const QString &path);

  QString FTitle, FPath, FStatus, FCaption;
  TBROWSEFLAGS FFlags;
  QFileDialog *FDialog = nullptr;
  QAbstractButton *FOkButton = nullptr;
  QLabel *FStatusLine = nullptr;
  bool FInitialised = false;
  bool FOkEnabled = true;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TBrowseFolder::TBROWSEFLAGS)
