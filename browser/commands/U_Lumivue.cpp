/*
 * Queues commands on pictures and folders and runs them one at a time on a worker thread, in the
 * order they were added. Callers append under Mutex and then wake the worker, which takes a
 * command out under the same lock but runs it without. Copies, moves and renames become a batch of
 * transfers that share one report, followed by an end block that clears the remembered overwrite
 * answer and names the folders to refresh. Deleting, creating folders, saving a pasted image and
 * showing properties bypass the queue and run on the caller's thread.
 */
#include "U_Lumivue.h"

#include <sys/stat.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <exception>

#include "Bitmap32Image.h"
#include "CustomLog.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "PictureSidecars.h"
#include "ProcessThreads.h"
#include "U_FileAccessMutex.h"
#include "U_FileTransfer.h"
#include "U_LumivueData.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"

// The thread starts in the body, after every member has been built and the settings are loaded,
// because Execute uses the queue, the lock and the flags at once.
TLumivue::TLumivue() : FLumivueData(std::make_unique<TLumivueData>()) {
  FLumivueData->Load();
  FThread = std::thread([this] {
    NameThisThread("commands");
    Execute();
  });
}

// The command being run is allowed to finish, since the worker looks at FDone only between
// commands; those still queued are dropped unrun. The settings are saved after the join, when no
// command can be running any more.
TLumivue::~TLumivue() {
  Terminate();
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
    TImageMutexGuard guard(Mutex);
    FDone = true;
  }
  FWake.notify_all();
}

// The caller must hold Mutex, and so the push handler is called with it held. A null pushText
// queues the command without a log entry; an empty text that is not null would still be logged.
void TLumivue::Append(std::unique_ptr<TFunction> command, const QString &pushText) {
  FList.push_back(std::move(command));
  if (!pushText.isNull() && FOnPushLog) FOnPushLog(this, pushText);
}

// The flag is set under the lock so that a wake arriving just before the worker goes to sleep is
// not lost: the wait tests FUnlocked first and returns at once.
void TLumivue::Wake() {
  {
    TImageMutexGuard guard(Mutex);
    FUnlocked = true;
  }
  FWake.notify_all();
}

void TLumivue::Rotate(const QString &Filename, int Angle) {
  Rotate(QStringList{Filename}, Angle);
}

void TLumivue::Rotate(const QStringList &list, int Angle) {
  {
    TImageMutexGuard guard(Mutex);
    for (const QString &file : list) {
      auto command = std::make_unique<TFunctionRotate>(file, Angle);
      // The handlers are copied into the command as it is queued, so a handler set later reaches
      // only the commands queued after that.
      command->SetOnRotate(FOnRotate);
      command->SetOnFailed(FOnFailed);
      Append(std::move(command), QStringLiteral("Rotate '") + file + QStringLiteral("' file"));
    }
  }
  Wake();
}

void TLumivue::Rate(const QString &Filename, int Rate) {
  this->Rate(QStringList{Filename}, Rate);
}

void TLumivue::Rate(const QStringList &list, int Rate) {
  {
    TImageMutexGuard guard(Mutex);
    for (const QString &file : list) {
      auto command = std::make_unique<TFunctionRate>(file, Rate);
      command->SetOnRated(FOnRated);
      command->SetOnRateFailed(FOnRateFailed);
      command->SetOnFailed(FOnFailed);
      // The file name is filled in last, so a "%1" or "%2" inside it stays as it is.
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
      command->SetOnFailed(FOnFailed);
      // Both texts go in with a single arg call, which replaces the markers in one pass. With two
      // chained calls, a comment containing "%2" would have the file name put into it.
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
  // Source is handed to the refresh handler as its folder name, so a folder is expected here
  // despite the parameter's name.
  command->Source = FileName;
  {
    TImageMutexGuard guard(Mutex);
    command->OnRefreshSource = FOnRefresh;
  }
  Queue(std::move(command));
}

void TLumivue::EndOp(const QString &OldFileName, const QString &NewFileName) {
  auto command = std::make_unique<TFunctionEndBlock>();
  command->Source = OldFileName;
  command->Destination = NewFileName;
  {
    // The lock covers only the reading of the handler and ends before Queue, which takes it
    // itself.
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

// Counts the waiting commands only; the one being run has already left the list. CommandsOn
// includes it.
int TLumivue::CountCommands() const {
  TImageMutexGuard guard(Mutex);
  return int(FList.size());
}

int TLumivue::CommandsOn(const QStringList &paths) const {
  QSet<QString> keys;
  for (const QString &path : paths) keys.insert(FileAccessKey(path));
  auto names = [&](const QStringList &commandPaths) {
    return std::any_of(commandPaths.begin(), commandPaths.end(),
                       [&](const QString &p) { return !p.isEmpty() && keys.contains(FileAccessKey(p)); });
  };
  TImageMutexGuard guard(Mutex);
  int count = names(FRunning) ? 1 : 0;
  for (const auto &command : FList) count += names(command->Paths()) ? 1 : 0;
  return count;
}

// Handlers are replaced under Mutex because the worker and the queueing methods read them under
// it. The macro parameter Name becomes the method, and the value is moved into Field.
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
LUMIVUE_SETTER(SetOnRateFailed, TOnRateFailedEvent, FOnRateFailed)
LUMIVUE_SETTER(SetOncommented, TOnCommentedFileEvent, FOncommented)
LUMIVUE_SETTER(SetOnFailed, TOnFailedEvent, FOnFailed)
// Read by the worker thread before every command, so kept under the lock too.
LUMIVUE_SETTER(SetOnOverwrite, TOnOverWriteEvent, FOnOverwrite)
LUMIVUE_SETTER(SetOnRefresh, TOnRefreshEvent, FOnRefresh)
LUMIVUE_SETTER(SetOnTransferReport, TOnTransferReportEvent, FOnTransferReport)
#undef LUMIVUE_SETTER

void TLumivue::Execute() {
  // Carries the overwrite answer from one command to the next, which is how a "Cancel" in one
  // transfer reaches the rest of its batch. The end block hands back EAF_NONE, so the answer goes
  // no further.
  E_AUTO_FUNCTION remembered = EAF_NONE;
  for (;;) {
    {
      std::unique_lock<TImageMutex> lock(Mutex);
      FWake.wait(lock, [this] { return FUnlocked || FDone; });
      if (FDone) return;
      // Cleared before the queue is emptied, not after: a command appended meanwhile sets it again
      // and causes another round. At worst that round finds an empty list and goes back to
      // waiting.
      FUnlocked = false;
    }
    for (;;) {
      std::unique_ptr<TFunction> command;
      TOnOverWriteEvent overwrite;
      {
        TImageMutexGuard guard(Mutex);
        if (FDone || FList.empty()) break;
        command = std::move(FList.front());
        FList.pop_front();
        // Recorded under the same lock that takes the command off the list, so CommandsOn never
        // finds it in neither place.
        FRunning = command->Paths();
        // Fetched anew for each command, unlike the handlers copied in at queueing, so a changed
        // overwrite handler also serves commands already waiting.
        overwrite = FOnOverwrite;
      }
      command->SetOnOverWriteFile(std::move(overwrite));
      command->SetAutoFunction(remembered);
      // An exception must not leave the thread function, as that would end the whole program. It
      // is logged, and the worker goes on with the next command.
      try {
        command->Exec();
      } catch (const std::exception &e) {
        GlobalAddLog(LK_ERROR, command->Command() + command->FileName() + QStringLiteral(": ") +
                                   QString::fromLocal8Bit(e.what()));
      } catch (...) {
        GlobalAddLog(LK_ERROR, command->Command() + command->FileName() + QStringLiteral(": unknown exception"));
      }
      remembered = command->AutoFunction();
      // Destroyed before the lock is taken, so that whatever its destructor releases does not hold
      // up other threads. The pop handler below, by contrast, is called with Mutex held.
      command.reset();
      TImageMutexGuard guard(Mutex);
      FRunning.clear();
      if (FOnPopLog) FOnPopLog(this, QStringLiteral("Done"));
    }
  }
}

// ---------------------------------------------------------------- file operations

namespace {

const char kGnomeCopied[] = "x-special/gnome-copied-files";
const char kKdeCut[] = "application/x-kde-cutselection";

QString ParentOf(const QString &path) {
  return QFileInfo(QDir::cleanPath(path)).path();
}

bool Trash(const QString &name, TSidecarReaders &sidecars, const TTrashWait &wait, QString *error = nullptr) {
  QString why;
  if (MoveToTrashWithSidecar(name, sidecars, &why, wait.LeftMs())) return true;
  GlobalAddLog(LK_WARNING, QStringLiteral("Could not move to the trash: ") + why);
  if (error) *error = why;
  return false;
}

}  // namespace

// Works on the caller's thread, with one wait and one set of sidecar readers for the whole list.
// An empty list gives true.
bool TLumivue::Delete(const QStringList &list) {
  TSidecarReaders sidecars;
  const TTrashWait wait;
  bool all = true;
  // Trash stands on the left of && so that it is still called after an earlier name has failed;
  // the other way round, the first failure would skip the rest.
  for (const QString &name : WithoutCarriedSidecars(list)) all = Trash(name, sidecars, wait) && all;
  return all;
}

bool TLumivue::Delete(const QString &filename, QString *why) {
  TSidecarReaders sidecars;
  if (!Trash(filename, sidecars, TTrashWait(), why)) return false;
  // The cached thumbnail goes only after the picture has reached the trash; a failed delete keeps
  // it.
  const QString cached = ThumbCacheFileName(filename);
  if (!cached.isEmpty()) QFile::remove(cached);
  return true;
}

// Queues one transfer per source and target pair, then the end block, and returns the number of
// pairs. With no pairs it returns 0 and queues nothing, so no report and no refresh follow either.
int TLumivue::QueueTransfers(TTransferKind kind, const QList<QPair<QString, QString>> &pairs, const QString &source,
                             const QString &destination) {
  if (pairs.isEmpty()) return 0;
  auto report = std::make_shared<TTransferReport>();
  report->Kind = kind;
  auto sidecars = std::make_shared<TSidecarReaders>();
  {
    // Held for the whole loop, so that commands from another thread cannot land between the
    // transfers of one batch.
    TImageMutexGuard guard(Mutex);
    for (qsizetype i = 0; i < pairs.size(); ++i) {
      // Only the last command hands on the shared report: with three pairs that is the one at i =
      // 2.
      auto command = std::make_unique<TFunctionTransfer>(kind, pairs[i].first, pairs[i].second, report,
                                                         sidecars, i == pairs.size() - 1);
      // The handlers are captured by value because the lambda runs later, on the worker, without
      // the lock. A rename takes the same branch as a move. For a single file the move handler
      // gets only the old name, for a folder both names.
      command->SetOnTransferred([kind, insertFile = FOnInsertFile, insertFolder = FOnInsertFolder,
                                 moveFile = FOnMoveFile, moveFolder = FOnMoveFolder](
                                    const QString &from, const QString &to, bool isFolder) {
        if (kind == TTransferKind::Copy) {
          if (isFolder && insertFolder) insertFolder(to, 0);
          if (!isFolder && insertFile) insertFile(to, 0);
        } else {
          if (isFolder && moveFolder) moveFolder(from, to);
          if (!isFolder && moveFile) moveFile(from);
        }
      });
      command->SetOnReport(FOnTransferReport);
      Append(std::move(command), QString());
    }
  }
  Wake();
  // The end block clears a "Cancel" for what follows and names the folders.
  if (destination.isEmpty() || destination == source)
    EndOp(source);
  else
    EndOp(source, destination);
  return int(pairs.size());
}

// The target folder is cleaned first, so that "/b/" and "/b" compare equal with a source's parent.
// Copying /a/x.jpg to /b gives /b/x.jpg, while copying it to /a asks FreeCopyName for an unused
// name.
int TLumivue::Copy(const QStringList &OldName, const QString &NewName) {
  const QString folder = QDir::cleanPath(NewName);
  QList<QPair<QString, QString>> pairs;
  for (const QString &name : WithoutCarriedSidecars(OldName)) {
    const QString source = QDir::cleanPath(name);
    const QString fileName = QFileInfo(source).fileName();
    // A copy into its own folder gets a name of its own.
    pairs << qMakePair(source, ParentOf(source) == folder ? FreeCopyName(folder, fileName)
                                                          : folder + QLatin1Char('/') + fileName);
  }
  return QueueTransfers(TTransferKind::Copy, pairs, OldName.isEmpty() ? QString() : ParentOf(OldName.first()), folder);
}

// Items already in the folder, and the folder itself, are skipped, so the result can be smaller
// than the list, or 0. The source folder to refresh is taken from the first pair left, not from
// the first name given.
int TLumivue::Move(const QStringList &OldName, const QString &NewName) {
  const QString folder = QDir::cleanPath(NewName);
  QList<QPair<QString, QString>> pairs;
  for (const QString &name : WithoutCarriedSidecars(OldName)) {
    const QString source = QDir::cleanPath(name);
    if (ParentOf(source) == folder || source == folder) continue;  // already there
    pairs << qMakePair(source, folder + QLatin1Char('/') + QFileInfo(source).fileName());
  }
  return QueueTransfers(TTransferKind::Move, pairs, pairs.isEmpty() ? QString() : ParentOf(pairs.first().first),
                        folder);
}

// The targets are used as given; destination serves only to name the folder to refresh.
int TLumivue::CopyPairs(const QList<QPair<QString, QString>> &pairs, const QString &destination) {
  return QueueTransfers(TTransferKind::Copy, pairs,
                        pairs.isEmpty() ? QString() : ParentOf(pairs.first().first),
                        QDir::cleanPath(destination));
}

// A new name without a slash stays in the source's folder: /a/x.jpg renamed to y.jpg becomes
// /a/y.jpg. A name with a slash is taken as a path, so a rename can also change the folder, and
// then both folders are refreshed.
int TLumivue::Rename(const QString &OldName, const QString &NewName) {
  if (OldName == NewName || OldName.isEmpty() || NewName.isEmpty()) return 0;
  const QString source = QDir::cleanPath(OldName);
  const QString target = NewName.contains(QLatin1Char('/')) ? QDir::cleanPath(NewName)
                                                            : ParentOf(source) + QLatin1Char('/') + NewName;
  return QueueTransfers(TTransferKind::Rename, {qMakePair(source, target)}, ParentOf(source), ParentOf(target));
}

// Offers the files in three forms: the plain URL list, the GNOME form with the verb on its first
// line and one encoded URL on each further line, and, for a cut, the KDE marker. The URL list
// alone cannot tell a cut from a copy.
void TLumivue::PutOnClipboard(const QStringList &list, bool cut) {
  QList<QUrl> urls;
  QByteArray gnome = cut ? "cut" : "copy";
  for (const QString &path : list) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    urls << url;
    gnome += '\n' + url.toEncoded();
  }
  auto *data = new QMimeData;
  data->setUrls(urls);
  data->setData(QString::fromLatin1(kGnomeCopied), gnome);
  if (cut) data->setData(QString::fromLatin1(kKdeCut), "1");
  // The clipboard takes ownership of data, so it must not be deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
}

void TLumivue::Cut(const QStringList &list) {
  PutOnClipboard(list, true);
}

void TLumivue::Copy(const QStringList &list) {
  PutOnClipboard(list, false);
}

// Remembers the paths for the next paste and leaves the system clipboard alone. The list and FCut
// change under one lock, so a reader cannot pair the new paths with the old mode.
void TLumivue::CutFolder(const QStringList &FocusedFolder) {
  {
    TImageMutexGuard guard(Mutex);
    FCopiedFiles = FocusedFolder;
    FCut = true;
  }
  Wake();
}

void TLumivue::CopyFolder(const QStringList &FocusedFolder) {
  {
    TImageMutexGuard guard(Mutex);
    FCopiedFiles = FocusedFolder;
    FCut = false;
  }
  Wake();
}

// Tells only of paths remembered by CutFolder or CopyFolder; files on the system clipboard are not
// looked at.
bool TLumivue::SomeThingtoPast() const {
  TImageMutexGuard guard(Mutex);
  return !FCopiedFiles.isEmpty();
}

TClipboardFiles ReadClipboardFiles(const QMimeData *data) {
  TClipboardFiles files;
  if (!data) return files;
  QList<QUrl> urls;
  if (data->hasFormat(QString::fromLatin1(kGnomeCopied))) {
    const QList<QByteArray> lines = data->data(QString::fromLatin1(kGnomeCopied)).split('\n');
    files.Cut = !lines.isEmpty() && lines.first().trimmed() == "cut";
    for (qsizetype i = 1; i < lines.size(); ++i)
      if (!lines[i].trimmed().isEmpty()) urls << QUrl::fromEncoded(lines[i].trimmed());
  } else if (data->hasUrls()) {
    urls = data->urls();
    files.Cut = data->data(QString::fromLatin1(kKdeCut)).trimmed() == "1";
  }
  for (const QUrl &url : urls)
    if (url.isLocalFile()) files.Paths << QDir::cleanPath(FileNameOfUrl(url));  // whole names, however long
  return files;
}

// Files on the clipboard take precedence over an image. The result is the number of transfers
// queued, 1 for a saved image, 0 when there was nothing to paste and -1 when the image could not
// be saved.
int TLumivue::Paste(const QString &Target) {
  // A trailing slash is cut off because names are joined with one below; the root "/" is kept
  // whole.
  const QString folder = Target.size() > 1 && Target.endsWith(QLatin1Char('/')) ? Target.chopped(1) : Target;
  const QMimeData *data = QGuiApplication::clipboard()->mimeData();
  const TClipboardFiles files = ReadClipboardFiles(data);
  if (!files.Paths.isEmpty()) {
    if (files.Cut)
      CutFolder(files.Paths);
    else
      CopyFolder(files.Paths);
    QStringList copied;
    bool cut;
    {
      // The list is copied out and the lock released before Move or Copy, which take it themselves
      // while queueing.
      TImageMutexGuard guard(Mutex);
      copied = FCopiedFiles;
      cut = FCut;
      if (cut) FCopiedFiles.clear();  // a cut is pasted once
    }
    return cut ? Move(copied, folder) : Copy(copied, folder);
  }
  if (data && data->hasImage()) {
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return 0;
    QString name = folder + QStringLiteral("/Screenshot.jpg");
    // Numbering starts at 2, so the names tried are Screenshot.jpg, Screenshot (2).jpg, Screenshot
    // (3).jpg and so on.
    for (int n = 2; QFileInfo::exists(name); ++n) name = folder + QStringLiteral("/Screenshot (%1).jpg").arg(n);
    const TBitmap32 bitmap = Bitmap32FromQImage(image.convertToFormat(QImage::Format_ARGB32));
    // Written as the main window's own pastes are: JPEG of quality 90, no
    // resolution, no metadata, whatever loaders are registered.
    if (bitmap.Width() > 0 && TZELGDIPLoader().SaveToJpgFile(bitmap, nullptr, name, 90, -1) == LOAD_SUCCESS) {
      // The handler is copied under the lock and called after its release, so it may call methods
      // that take Mutex.
      TOnInsertFileEvent inserted;
      {
        TImageMutexGuard guard(Mutex);
        inserted = FOnInsertFile;
      }
      if (inserted) inserted(name, 0);
      return 1;
    }
    const QString message =
        SafeFormat(localise_in_code(QStringLiteral("Unable to save the pasted picture as \"%s\"")),
                   {IsolatedText(name)});
    GlobalAddLog(LK_ERROR, message);
    TOnFailedEvent failed;
    {
      TImageMutexGuard guard(Mutex);
      failed = FOnFailed;
    }
    if (failed) failed(name, message);
    return -1;
  }
  return 0;
}

// Tries "New Folder", then "New Folder (1)", "New Folder (2)" and so on, in the translated
// wording, until one can be created. Only a name that is taken leads to another try; any other
// error, such as a missing parent or no write permission, ends the loop with a null string.
QString TLumivue::NewFolder(const QString &FocusedFolder) {
  const QString base = (FocusedFolder.endsWith(QLatin1Char('/')) ? FocusedFolder : FocusedFolder + QLatin1Char('/')) +
                       localise_in_code(QStringLiteral("New Folder"));
  QString candidate = base;
  for (int number = 1;; ++number) {
    // mkdir itself is the test: a name taken meanwhile is never reused.
    if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) return candidate;
    if (errno != EEXIST) {
      GlobalAddLog(LK_WARNING, QStringLiteral("Could not create ") + candidate);
      return QString();
    }
    candidate = base + QStringLiteral(" (%1)").arg(number);
  }
}

// Asks the desktop's file manager over D-Bus and blocks the caller for up to 5 seconds. True means
// that the call was answered without an error.
bool TLumivue::PropertiesDialog(const QString &FileName) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItemProperties"));
  // The address from the name's own bytes: one that is not valid UTF-8 is
  // shown too, never the file Qt's text of it would name.
  const QByteArray bytes = FileNameToBytes(QFileInfo(FileName).absoluteFilePath());
  call << QStringList{QString::fromLatin1("file://" + bytes.toPercentEncoding("/"))}
       << QString();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    GlobalAddLog(LK_WARNING, QStringLiteral("No file manager showed the properties of %1: %2")
                                 .arg(FileName, reply.errorMessage()));
    return false;
  }
  return true;
}
