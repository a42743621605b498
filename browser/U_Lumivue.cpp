/*
 * Runs picture commands one after another on a single worker thread. The queueing calls append to
 * the list under the mutex and then set a flag that wakes the worker, which takes commands from
 * the front and runs each with the lock released. Event handlers share that mutex: most are copied
 * into a command when it is queued, the overwrite question just before it runs. Destruction ends
 * and joins the thread before the list is cleared and the settings are saved.
 */
#include "U_Lumivue.h"

#include <exception>

#include "CustomLog.h"
#include "U_LumivueData.h"

TLumivue::TLumivue() : FLumivueData(std::make_unique<TLumivueData>()) {
  FLumivueData->Load();
  // Started last, because the new thread reads the queue and its flags at once.
  FThread = std::thread([this] { Execute(); });
}

TLumivue::~TLumivue() {
  Terminate();
  // Joined before the clean-up below, so no command is still running when the settings are saved.
  if (FThread.joinable()) FThread.join();
  {
    TImageMutexGuard guard(Mutex);
    FList.clear();
    FCopiedFiles.clear();
  }
  FSettingsSaved = FLumivueData->Save();
  if (!FSettingsSaved) GlobalAddLog(LK_ERROR, QStringLiteral("The settings could not be saved"));
}

void TLumivue::Terminate() {
  {
    // The flag changes under the lock: otherwise the worker could test it, miss the notification
    // and then sleep for good.
    TImageMutexGuard guard(Mutex);
    FDone = true;
  }
  FWake.notify_all();
}

void TLumivue::Append(std::unique_ptr<TFunction> command, const QString &pushText) {
  FList.push_back(std::move(command));
  // A null text means no message, while an empty but non-null one would still be reported.
  if (!pushText.isNull() && FOnPushLog) FOnPushLog(this, pushText);
}

void TLumivue::Wake() {
  {
    TImageMutexGuard guard(Mutex);
    // The flag outlasts the notification: if the worker is busy now, its next wait returns at
    // once.
    FUnlocked = true;
  }
  FWake.notify_all();
}

void TLumivue::Rate(const QString &Filename, int Rate) {
  this->Rate(QStringList{Filename}, Rate);
}

void TLumivue::Rate(const QStringList &list, int Rate) {
  {
    TImageMutexGuard guard(Mutex);
    for (const QString &file : list) {
      auto command = std::make_unique<TFunctionRate>(file, Rate);
      // The command keeps this copy, so a handler set later reaches only commands queued after it.
      command->SetOnRated(FOnRated);
      Append(std::move(command), QStringLiteral("Set rate (%1) ' %2' file").arg(Rate).arg(file));
    }
  }
  Wake();
}

void TLumivue::Comment(const QString &Filename, const QString &Comment) {
  this->Comment(QStringList{Filename}, Comment);
}

void TLumivue::Comment(const QStringList &list, const QString &Comment) {
  {
    TImageMutexGuard guard(Mutex);
    for (const QString &file : list) {
      auto command = std::make_unique<TFunctionComment>(file, Comment);
      command->SetOnCommented(FOncommented);
      // Both values go in with one arg call, so a comment that itself contains "%2" is kept as
      // typed and not replaced by the file name.
      Append(std::move(command), QStringLiteral("Set Comment (%1) ' %2' file").arg(Comment, file));
    }
  }
  Wake();
}

void TLumivue::EndOp() {
  Queue(std::make_unique<TFunctionEndBlock>());
}

void TLumivue::EndOp(const QString &FileName) {
  auto command = std::make_unique<TFunctionEndBlock>();
  command->Source = FileName;
  {
    TImageMutexGuard guard(Mutex);
    // The lock covers only the copy of the handler; Queue takes it again for the append.
    command->OnRefreshSource = FOnRefresh;
  }
  Queue(std::move(command));
}

void TLumivue::EndOp(const QString &OldFileName, const QString &NewFileName) {
  auto command = std::make_unique<TFunctionEndBlock>();
  command->Source = OldFileName;
  command->Destination = NewFileName;
  {
    TImageMutexGuard guard(Mutex);
    command->OnRefreshSource = FOnRefresh;
    command->OnRefreshDestination = FOnRefresh;
  }
  Queue(std::move(command));
}

void TLumivue::Queue(std::unique_ptr<TFunction> command) {
  {
    TImageMutexGuard guard(Mutex);
    Append(std::move(command), QString());
  }
  Wake();
}

void TLumivue::Exec() {
  TImageMutexGuard guard(Mutex);
}

void TLumivue::Clear() {
  TImageMutexGuard guard(Mutex);
}

int TLumivue::CountCommands() const {
  TImageMutexGuard guard(Mutex);
  return int(FList.size());
}

#define LUMIVUE_SETTER(Name, Type, Field) \
  void TLumivue::Name(Type value) {       \
    TImageMutexGuard guard(Mutex);        \
    Field = std::move(value);             \
  }
LUMIVUE_SETTER(SetOnPushLog, TOnLogEvent, FOnPushLog)
LUMIVUE_SETTER(SetOnPopLog, TOnLogEvent, FOnPopLog)
LUMIVUE_SETTER(SetOnDeleteFile, TOnDeleteFileEvent, FOnDeleteFile)
LUMIVUE_SETTER(SetOnInsertFile, TOnInsertFileEvent, FOnInsertFile)
LUMIVUE_SETTER(SetOnMoveFolder, TOnMoveFolderEvent, FOnMoveFolder)
LUMIVUE_SETTER(SetOnMoveFile, TOnMoveFileEvent, FOnMoveFile)
LUMIVUE_SETTER(SetOnInsertFolder, TOnInsertFileEvent, FOnInsertFolder)
LUMIVUE_SETTER(SetOnNewFolder, TOnNewFolderEvent, FOnNewFolder)
LUMIVUE_SETTER(SetOnRotate, TOnRotateFileEvent, FOnRotate)
LUMIVUE_SETTER(SetOnRated, TOnRatedFileEvent, FOnRated)
LUMIVUE_SETTER(SetOncommented, TOnCommentedFileEvent, FOncommented)
LUMIVUE_SETTER(SetOnFailed, TOnFailedEvent, FOnFailed)
// Read by the worker thread before every command, so kept under the lock too.
LUMIVUE_SETTER(SetOnOverwrite, TOnOverWriteEvent, FOnOverwrite)
LUMIVUE_SETTER(SetOnRefresh, TOnRefreshEvent, FOnRefresh)
#undef LUMIVUE_SETTER

void TLumivue::Execute() {
  // Carries the overwrite answer from one command to the next for as long as the thread lives;
  // this loop itself never resets it.
  E_AUTO_FUNCTION remembered = EAF_NONE;
  for (;;) {
    {
      std::unique_lock<TImageMutex> lock(Mutex);
      FWake.wait(lock, [this] { return FUnlocked || FDone; });
      if (FDone) return;
      // Cleared before the queue is emptied, so a command added meanwhile sets it again; at worst
      // that costs one pass over an empty list.
      FUnlocked = false;
    }
    for (;;) {
      std::unique_ptr<TFunction> command;
      TOnOverWriteEvent overwrite;
      {
        TImageMutexGuard guard(Mutex);
        // Tested before each command, so ending the thread leaves the rest unrun; the outer wait
        // then returns at once and leaves.
        if (FDone || FList.empty()) break;
        command = std::move(FList.front());
        FList.pop_front();
        overwrite = FOnOverwrite;
      }
      command->SetOnOverWriteFile(std::move(overwrite));
      command->SetAutoFunction(remembered);
      // An exception leaving the thread function would end the whole program, so it is logged here
      // and the next command still runs.
      try {
        command->Exec();
      } catch (const std::exception &e) {
        GlobalAddLog(LK_ERROR, command->Command() + command->FileName() + QStringLiteral(": ") +
                                   QString::fromLocal8Bit(e.what()));
      } catch (...) {
        GlobalAddLog(LK_ERROR, command->Command() + command->FileName() + QStringLiteral(": unknown exception"));
      }
      remembered = command->AutoFunction();
      // Destroyed before the lock is taken, so its clean-up does not hold up the queueing thread.
      command.reset();
      TImageMutexGuard guard(Mutex);
      if (FOnPopLog) FOnPopLog(this, QStringLiteral("Done"));
    }
  }
}
