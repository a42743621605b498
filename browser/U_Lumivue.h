#pragma once
// The photo browser's command worker: one background thread that rewrites
// pictures (rotate, rate, comment) one file at a time, in the order they
// were asked for, from a first-in-first-out queue of TFunction commands. It
// also owns the browser's settings and the file operations of the browser
// (trash, copy, move, rename, new folder, clipboard).
//
// Thread contract:
// - the queueing operations, the event setters, the file operations and the
//   destructor are called on the GUI thread;
// - commands run on the worker thread, which raises OnPopLog, OnRotate,
//   OnRated, Oncommented, OnRefresh and OnOverwrite there; OnPushLog is
//   raised on the queueing thread. OnPushLog and OnPopLog are raised while
//   the queue lock is held, the others outside it. Receivers must not touch
//   widgets: the main window passes each on as a queued signal;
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
#include "U_ImageMutex.h"

class TLumivue;
class TLumivueData;

using TOnLogEvent = std::function<void(TLumivue *Sender, const QString &LogMessage)>;
using TOnDeleteFileEvent = std::function<void(const QString &FileName)>;
using TOnRotateFileEvent = std::function<void(const QString &FileName)>;
using TOnMoveFileEvent = std::function<void(const QString &FileName)>;
using TOnInsertFileEvent = std::function<void(const QString &FileName, int Rate)>;
using TOnMoveFolderEvent = std::function<void(const QString &OldFileName, const QString &NewFileName)>;
using TOnRatedFileEvent = std::function<void(const QString &FileName, int Rate)>;
using TOnCommentedFileEvent = std::function<void(const QString &FileName, const QString &Comment)>;
using TOnNewFolderEvent = std::function<void(const QString &FileName, bool rename)>;
using TOnOverWriteEvent = std::function<E_AUTO_FUNCTION()>;
// A command could not do its work; Message is for the user (GUI thread only
// shows it).
using TOnFailedEvent = std::function<void(const QString &FileName, const QString &Message)>;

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
  void SetOncommented(TOnCommentedFileEvent value);
  void SetOnFailed(TOnFailedEvent value);
  void SetOnOverwrite(TOnOverWriteEvent value);
  void SetOnRefresh(TOnRefreshEvent value);

 private:
  void Execute();
  // Appends under the lock (already held by the caller).
  void Append(std::unique_ptr<TFunction> command, const QString &pushText);
  void Wake();

  mutable TImageMutex Mutex{QStringLiteral("command queue")};
  std::deque<std::unique_ptr<TFunction>> FList;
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
  TOnCommentedFileEvent FOncommented;
  TOnFailedEvent FOnFailed;

  QStringList FCopiedFiles;
  bool FCut = false;

  TOnOverWriteEvent FOnOverwrite;
  TOnRefreshEvent FOnRefresh;
  std::unique_ptr<TLumivueData> FLumivueData;
  bool FSettingsSaved = false;
  std::thread FThread;
};
