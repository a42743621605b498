#pragma once
// The photo browser's command worker: one background thread that rewrites
// pictures (rotate, rate, comment) one file at a time, in the order they
// were asked for, from a first-in-first-out queue of TFunction commands. It
// also owns the browser's settings and the file operations of the browser
// (trash, copy, move, rename, new folder, clipboard, properties). Copies,
// moves and renames are commands on the same queue, so a batch of them runs
// off the GUI thread and may ask the overwrite question.
//
// Thread contract:
// - the queueing operations, the event setters, the file operations and the
//   destructor are called on the GUI thread;
// - commands run on the worker thread, which raises OnPopLog, OnRotate,
//   OnRated, OnRateFailed, Oncommented, OnFailed, OnRefresh and OnOverwrite
//   there; OnPushLog is raised on the queueing thread. OnPushLog and
//   OnPopLog are raised while the queue lock is held, the others outside
//   it. Receivers must not touch widgets: the main window passes each on as
//   a queued signal;
// - the queue and the event setters are guarded by Mutex (re-entrant);
//   a queued command keeps a copy of the event set when it was queued.
// Destruction stops the thread after the running command (queued ones are
// dropped without running); whoever answers OnOverwrite must have answered
// any open question before (the main window answers EAF_CANCEL).

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "U_Function.h"
#include "U_FunctionComment.h"
#include "U_FunctionEndBlock.h"
#include "U_FunctionRate.h"
#include "U_FunctionRotate.h"
#include "U_FunctionTransfer.h"
#include "U_ImageMutex.h"

class QMimeData;
class TLumivue;
class TLumivueData;

// The files a clipboard offers and whether they were cut: from
// "x-special/gnome-copied-files" ("cut"/"copy", then one URL a line) when it
// is there, else from "text/uri-list" with KDE's cut mark; plain URLs mean a
// copy. Local files only, with their whole names.
struct TClipboardFiles {
  QStringList Paths;
  bool Cut = false;
};
TClipboardFiles ReadClipboardFiles(const QMimeData *data);

using TOnLogEvent = std::function<void(TLumivue *Sender, const QString &LogMessage)>;
using TOnDeleteFileEvent = std::function<void(const QString &FileName)>;
using TOnRotateFileEvent = std::function<void(const QString &FileName)>;
using TOnMoveFileEvent = std::function<void(const QString &FileName)>;
using TOnInsertFileEvent = std::function<void(const QString &FileName, int Rate)>;
using TOnMoveFolderEvent = std::function<void(const QString &OldFileName, const QString &NewFileName)>;
using TOnRatedFileEvent = std::function<void(const QString &FileName, int Rate)>;
using TOnCommentedFileEvent = std::function<void(const QString &FileName, const QString &Comment)>;
using TOnNewFolderEvent = std::function<void(const QString &FileName, bool rename)>;
using TOnOverWriteEvent = TOverWriteEvent;
// A command could not do its work; Message is for the user (GUI thread only
// shows it).
using TOnFailedEvent = TOnCommandFailedEvent;

class TLumivue {
 public:
  // Creates the queue and the settings (loaded here) and starts the thread.
  TLumivue();
  // Stops the thread (the running command finishes), drops what is still
  // queued, saves the settings.
  ~TLumivue();
  TLumivue(const TLumivue &) = delete;
  // Marks the thread to end after the running command; nothing queued runs
  // from then on. The destructor calls it too.
  void Terminate();
  TLumivue &operator=(const TLumivue &) = delete;

  // Queueing: each appends, tells OnPushLog per rotate, rate or comment
  // command under the lock, then wakes the worker once.
  void Rotate(const QString &Filename, int Angle);
  void Rotate(const QStringList &list, int Angle);
  void Rate(const QString &Filename, int Rate);
  void Rate(const QStringList &list, int Rate);
  void Comment(const QString &Filename, const QString &Comment);
  void Comment(const QStringList &list, const QString &Comment);
  void EndOp();
  void EndOp(const QString &FileName);
  void EndOp(const QString &OldFileName, const QString &NewFileName);
  // Appends a command made elsewhere (the worker takes it over); no push text.
  void Queue(std::unique_ptr<TFunction> command);

  void Exec();
  void Clear();
  int CountCommands() const;
  // The commands queued or running that name any of paths (a transfer by its
  // source or target), the names compared as the file access lock compares
  // them; code that changes files behind the worker waits while there are any.
  int CommandsOn(const QStringList &paths) const;

  // The folder the main window shows.
  QString Path() const { return FPath; }
  void SetPath(const QString &value) { FPath = value; }

  TLumivueData &LumivueData() { return *FLumivueData; }
  // Whether the settings were saved by the destructor's last save (tests).
  bool SettingsSaved() const { return FSettingsSaved; }

  // Events, each stored under the lock.
  void SetOnPushLog(TOnLogEvent value);
  void SetOnPopLog(TOnLogEvent value);
  void SetOnDeleteFile(TOnDeleteFileEvent value);
  void SetOnInsertFile(TOnInsertFileEvent value);
  void SetOnMoveFolder(TOnMoveFolderEvent value);
  void SetOnMoveFile(TOnMoveFileEvent value);
  void SetOnInsertFolder(TOnInsertFileEvent value);
  void SetOnNewFolder(TOnNewFolderEvent value);
  void SetOnRotate(TOnRotateFileEvent value);
  void SetOnRated(TOnRatedFileEvent value);
  // A rating could not be written; OnFailed follows with the reason.
  void SetOnRateFailed(TOnRateFailedEvent value);
  void SetOncommented(TOnCommentedFileEvent value);
  void SetOnFailed(TOnFailedEvent value);
  void SetOnOverwrite(TOnOverWriteEvent value);
  void SetOnRefresh(TOnRefreshEvent value);
  // A batch of copies, moves or a rename has ended (its last command).
  void SetOnTransferReport(TOnTransferReportEvent value);

  // File operations, called on the GUI thread.
  // To the freedesktop trash (a file on another file system goes to that
  // one's own trash), a picture's sidecar with it when no other picture
  // reads that; true when every name went. Cached thumbnails stay.
  bool Delete(const QStringList &list);
  // One name; once it is in the trash its cached thumbnail goes too. why,
  // when given, says why it stayed. A file another program keeps locked is
  // waited for (TTrashWait: once for a list) and then stays.
  bool Delete(const QString &filename, QString *why = nullptr);
  // Copy and move into the folder NewName, and rename, run on the worker,
  // one command per name and then an end block that names the folders for a
  // refresh. They answer the number of commands queued (0: nothing to do).
  // A copy into its own folder takes the name "<name> (2).ext"; a move into
  // the folder a name is in already leaves it out; the cached thumbnail of
  // every old name moved or renamed is removed. Pictures take their sidecars
  // along (U_FunctionTransfer.h), so a sidecar named beside its picture is
  // left out.
  int Copy(const QStringList &OldName, const QString &NewName);
  int Move(const QStringList &OldName, const QString &NewName);
  int Rename(const QString &OldName, const QString &NewName);
  // Copies given as (source, target) pairs, one batch whose end block names
  // destination; the targets are not changed here.
  int CopyPairs(const QList<QPair<QString, QString>> &pairs, const QString &destination);
  // The clipboard as file managers read it: "text/uri-list" and
  // "x-special/gnome-copied-files", with KDE's cut mark for a cut.
  void Cut(const QStringList &list);
  void Copy(const QStringList &list);
  // The paste source remembered, under the lock (then the worker is woken,
  // finds nothing and waits again).
  void CutFolder(const QStringList &FocusedFolder);
  void CopyFolder(const QStringList &FocusedFolder);
  bool SomeThingtoPast() const;
  // The clipboard's files into Target (moved after a cut, else copied), or
  // its picture saved there as "Screenshot.jpg" ("Screenshot (2).jpg"...
  // when taken). Answers the commands queued or the picture saved (1), 0
  // when the clipboard holds neither, -1 when the picture could not be
  // saved (told through OnFailed too).
  int Paste(const QString &Target);
  // Creates "New Folder" (or "New Folder (1)", "(2)"... when taken) in
  // FocusedFolder; answers its path, empty on failure.
  QString NewFolder(const QString &FocusedFolder);
  // The desktop's properties window of the file, through the file manager's
  // D-Bus interface; false when nothing answered.
  bool PropertiesDialog(const QString &FileName);

 private:
  void Execute();
  // Appends under the lock (already held by the caller).
  void Append(std::unique_ptr<TFunction> command, const QString &pushText);
  void Wake();
  void PutOnClipboard(const QStringList &list, bool cut);
  int QueueTransfers(TTransferKind kind, const QList<QPair<QString, QString>> &pairs, const QString &source,
                     const QString &destination);

  mutable TImageMutex Mutex{QStringLiteral("command queue")};
  std::deque<std::unique_ptr<TFunction>> FList;
  QStringList FRunning;  // the paths of the command running
  std::condition_variable_any FWake;
  bool FUnlocked = false;  // commands were queued since the worker last looked
  bool FDone = false;      // the thread is to end
  QString FPath;

  TOnLogEvent FOnPushLog, FOnPopLog;
  TOnDeleteFileEvent FOnDeleteFile;
  TOnInsertFileEvent FOnInsertFile;
  TOnMoveFolderEvent FOnMoveFolder;
  TOnMoveFileEvent FOnMoveFile;
  TOnInsertFileEvent FOnInsertFolder;
  TOnNewFolderEvent FOnNewFolder;
  TOnRotateFileEvent FOnRotate;
  TOnRatedFileEvent FOnRated;
  TOnRateFailedEvent FOnRateFailed;
  TOnCommentedFileEvent FOncommented;
  TOnFailedEvent FOnFailed;
  TOnTransferReportEvent FOnTransferReport;

  QStringList FCopiedFiles;
  bool FCut = false;

  TOnOverWriteEvent FOnOverwrite;
  TOnRefreshEvent FOnRefresh;
  std::unique_ptr<TLumivueData> FLumivueData;
  bool FSettingsSaved = false;
  std::thread FThread;
};
