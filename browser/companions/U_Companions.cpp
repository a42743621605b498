/*
 * Looks up a companion program in the machine-wide settings, hands it the pictures and reports the
 * outcome as a TResult. The burner, slideshow and web album commands write a depot file first and
 * then call TellOrStart, so the list is complete before a program is signalled or started. The
 * resizer instead gets a private list file, whose removal RemoveListAfter ties to the end of its
 * process through FListWatches. The seam-carving command writes no file and passes the path as an
 * argument. A program that the settings key fails to locate leads to Offer before anything is
 * written.
 */
#include "U_Companions.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_PathLists.h"
#include "U_SystemUtils.h"
#include "U_UnicodeUtils.h"
#include "UnicodeIniFile.h"
#include "Various_utils_Qt.h"
#include "ZelRegistry.h"

const char *const kDepotDBusPath = "/com/tenvaro/Lumivue";
const char *const kDepotDBusInterface = "com.tenvaro.Lumivue";

namespace {

constexpr TRegRoot HKLM = TRegRoot::HKEY_LOCAL_MACHINE;
constexpr TRegRoot HKCU = TRegRoot::HKEY_CURRENT_USER;
const QString kZel = QStringLiteral("\\Software\\ZEL");
const QString kTenvaro = QStringLiteral("\\Software\\Tenvaro");
const QString kTitle = QStringLiteral("Tenvaro Lumivue");

QString ReadHklm(const QString &key, const QString &name) {
  return TZelRegistry::ReadString(HKLM, key, name, QString());
}

// The low byte goes first whatever the byte order of the machine: U+20AC becomes AC 20. A
// character outside the basic plane passes through as its two surrogate units, four bytes in all.
QByteArray Utf16Le(const QString &text) {
  QByteArray bytes;
  bytes.reserve(text.size() * 2);
  for (const QChar c : text) {
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  return bytes;
}

// An empty name gets here when the settings hold no depot path, so it is refused along with
// folders before the atomic write is tried. error may be null and is left alone on success.
bool WriteBytes(const QString &fileName, const QByteArray &bytes, QString *error) {
  if (fileName.isEmpty() || QFileInfo(fileName).isDir()) {
    if (error)
      *error = SafeFormat(localise_in_code(QStringLiteral("Cannot create file \"%s\".")),
                          {IsolatedText(fileName)});
    return false;
  }
  QString why;
  if (AtomicWriteFile(fileName, bytes, &why)) return true;
  if (error)
    *error = SafeFormat(localise_in_code(QStringLiteral("Cannot create file \"%s\". %s")),
                        {IsolatedText(fileName), why});
  return false;
}

}  // namespace

bool BroadcastDepotFileHasChanged(int count) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kDepotDBusPath),
                                                   QString::fromLatin1(kDepotDBusInterface),
                                                   QStringLiteral("DepotFileHasChanged"));
  signal << count;
  // True means the message was queued for the bus, not that a companion received it.
  return bus.send(signal);
}

// Every path is ended by CR LF, the last one too. The single path "/a" gives EF BB BF 2F 61 0D 0A,
// and an empty list gives the three mark bytes alone.
QByteArray DepotBytes(const QStringList &paths) {
  QByteArray bytes("\xEF\xBB\xBF");
  for (const QString &p : paths) bytes += p.toUtf8() + "\r\n";
  return bytes;
}

// The paths are checked before the file is touched, so a refused list leaves the previous depot in
// place. Zero is a success, for an empty list; callers therefore test for a result below zero.
int WriteDepotFile(const QString &fileName, const QStringList &paths, QString *error) {
  if (const QString problem = PathListProblem(paths); !problem.isEmpty()) {
    if (error) *error = problem;
    return -1;
  }
  return WriteBytes(fileName, DepotBytes(paths), error) ? int(paths.size()) : -1;
}

// "/a" gives FF FE 2F 00 61 00 0D 00 0A 00: the line end is encoded in two-byte units like the
// text.
QByteArray FolderDepotBytes(const QString &folder) {
  return QByteArray("\xFF\xFE", 2) +
         (folder.isEmpty() ? QByteArray() : Utf16Le(folder + QStringLiteral("\r\n")));
}

int WriteFolderDepotFile(const QString &fileName, const QString &folder, QString *error) {
  if (const QString problem = PathListProblem({folder}); !problem.isEmpty()) {
    if (error) *error = problem;
    return -1;
  }
  return WriteBytes(fileName, FolderDepotBytes(folder), error) ? (folder.isEmpty() ? 0 : 1) : -1;
}

QString PrivateListFile(QString *error) {
  // Qt makes the runtime folder 0700 when it has to, and refuses one that
  // another user owns.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  struct stat st {};
  // lstat looks at the name itself, so a link to a folder fails the S_ISDIR test. The mask 077
  // covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and is
  // refused.
  if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    if (error) *error = localise_in_code(QStringLiteral("No private folder for the list of pictures."));
    return QString();
  }
  const QString file = folder + QStringLiteral("/Images.fl");
  // The new list replaces whatever is there; a link is removed, not followed.
  if (::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISLNK(st.st_mode)) QFile::remove(file);
  return file;
}

// ---------------------------------------------------------------- commands

namespace {

// The file at path, as it was when stat'ed.
struct TFileIdentity {
  // An inode number is unique only within its file system, so the device has to be compared with
  // it. Found stays false when lstat failed, and the zeros then count as no file.
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Found = false;
};

TFileIdentity IdentityOf(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

// Removes path when it is still the file that was written there (every
// list is a new file, taking the name in one step).
void RemoveIfSame(const QString &path, const TFileIdentity &written) {
  // The name is looked up again because a later list may have taken it: if inode 41 was written
  // and the name now leads to inode 57, the file stays.
  const TFileIdentity now = IdentityOf(path);
  if (now.Found && now.Device == written.Device && now.Inode == written.Inode)
    ::unlink(QFile::encodeName(path).constData());
}

}  // namespace

// A list file and the process it was handed to, watched through a pidfd
// that becomes readable when the process ends.
struct TCompanionHandOver::TListWatch {
  QString List;
  TFileIdentity Written;
  // -1 marks a watch that is finished and whose descriptor is already closed. The destructor and
  // the sweep in RemoveListAfter both rely on it.
  int ProcessFd = -1;
  std::unique_ptr<QSocketNotifier> Ended;
  ~TListWatch() {
    // The notifier goes before the descriptor is closed, so it never watches a number that the
    // system may already have given to another file.
    Ended.reset();
    if (ProcessFd >= 0) ::close(ProcessFd);
  }
};

// The commands call these four without testing them, and an empty std::function throws when
// called, so a replacement must always be callable. Offer opens the download page with
// UniShellExecute directly, not through Start.
TCompanionHandOver::TCompanionHandOver() {
  Ask = [](const QString &text, unsigned flags) { return UniMessageBox(text, kTitle, flags); };
  ProcessRunning = [](const QString &name) { return IsProcessRunning(name); };
  Start = [](const QString &program, const QStringList &arguments, qint64 *processId) {
    return UniShellExecute(QStringLiteral("open"), program, arguments, QString(), processId);
  };
  Broadcast = BroadcastDepotFileHasChanged;
}

// Defined here because the header only declares TListWatch, and destroying the unique_ptrs needs
// the complete type. Watches still open are dropped without removing their lists.
TCompanionHandOver::~TCompanionHandOver() = default;

// Finished watches are swept at the next call rather than in their own handler, where erasing one
// would destroy the notifier and the lambda while they are still running.
void TCompanionHandOver::RemoveListAfter(const QString &list, qint64 processId) {
  // Watches whose process has ended are done with.
  std::erase_if(FListWatches, [](const std::unique_ptr<TListWatch> &w) { return w->ProcessFd < 0; });
  const TFileIdentity written = IdentityOf(list);
  if (!written.Found) return;
  // Without the process's id there is no telling when it has read the list:
  // it stays, for the next list to replace.
  if (processId <= 0) return;
  const int fd = int(::syscall(SYS_pidfd_open, pid_t(processId), 0u));
  if (fd < 0) {
    // ESRCH means the process has already ended, so the list can go now. Any other failure, such
    // as a kernel without this call, says nothing about the reader, and the list stays.
    if (errno == ESRCH) RemoveIfSame(list, written);
    return;
  }
  auto watch = std::make_unique<TListWatch>();
  watch->List = list;
  watch->Written = written;
  watch->ProcessFd = fd;
  watch->Ended = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  // The watch lives on the heap, so this pointer stays valid when the vector grows or is
  // compacted. The notifier is also the connection's context object, so the lambda cannot outlive
  // it.
  TListWatch *w = watch.get();
  QObject::connect(w->Ended.get(), &QSocketNotifier::activated, w->Ended.get(), [w] {
    RemoveIfSame(w->List, w->Written);
    // A pidfd stays readable once its process has ended, so the notifier would fire again and
    // again if left enabled. It is switched off before the descriptor is closed.
    w->Ended->setEnabled(false);
    ::close(w->ProcessFd);
    w->ProcessFd = -1;
  });
  FListWatches.push_back(std::move(watch));
}

// The answer is hoNotInstalled even when the user agrees and the page opens: nothing waits for an
// installation, and the command has to be given again afterwards.
TCompanionHandOver::TResult TCompanionHandOver::Offer(const QString &name, const QString &pageKey) {
  // The download page is the installer's to name; without one, a notice.
  const QString page = ReadHklm(pageKey, QStringLiteral("DownloadPage"));
  if (page.isEmpty()) {
    Ask(SafeFormat(localise_in_code(QStringLiteral("%s is not installed.")), {name}),
        MB_OK | MB_ICONINFORMATION);
    return hoNotInstalled;
  }
  if (Ask(SafeFormat(localise_in_code(QStringLiteral("%s is not installed, do you want to install it now ?")),
                     {name}),
          MB_YESNO | MB_ICONQUESTION) == IDYES)
    UniShellExecute(QStringLiteral("open"), page);
  return hoNotInstalled;
}

TCompanionHandOver::TResult TCompanionHandOver::Failed(const QString &message) {
  Ask(message, MB_OK | MB_ICONERROR);
  return hoFailed;
}

// *processId is written only on success. It is 0 when Start reports no id, which RemoveListAfter
// takes as unknown.
TCompanionHandOver::TResult TCompanionHandOver::Run(const QString &name, const QString &program,
                                                    const QStringList &arguments, qint64 *processId) {
  qint64 started = 0;
  if (Start(program, arguments, &started)) {
    if (processId) *processId = started;
    return hoStarted;
  }
  Ask(SafeFormat(localise_in_code(QStringLiteral("%s could not be started.")), {name}),
      MB_OK | MB_ICONWARNING);
  return hoFailed;
}

// The process name is the last part of the path: "/opt/x/Burnaro" is looked for as "Burnaro". A
// running program is told even if its file is no longer there; the file is tested only before a
// start, and a missing one gives hoNothing without a message.
TCompanionHandOver::TResult TCompanionHandOver::TellOrStart(const QString &name, const QString &exe,
                                                            int count) {
  if (ProcessRunning(QFileInfo(exe).fileName())) return Broadcast(count) ? hoSignalled : hoFailed;
  return QFileInfo(exe).isFile() ? Run(name, exe, {}) : hoNothing;
}

TCompanionHandOver::TResult TCompanionHandOver::BurnFiles(const QStringList &paths) {
  QString folder, depot;
  if (TZelRegistry::KeyExists(HKLM, kZel)) {
    folder = RemoveTrailingBackslash(ReadHklm(kZel, QStringLiteral("Burnaro")));
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
      return Offer(QStringLiteral("Burnaro"), kZel + "\\Burnaro");
    // This depot path is the user's own setting, whereas BurnFolder reads its path from the
    // machine-wide key. If the key is missing, depot stays empty and the command ends in
    // hoNoDepot.
    depot = TZelRegistry::ReadString(HKCU, kZel, QStringLiteral("DepotFile"), QString());
  }
  if (depot.isEmpty()) {
    Ask(localise_in_code(QStringLiteral("Depot file is not defined.")), MB_OK | MB_ICONWARNING);
    return hoNoDepot;
  }
  QString error;
  const int n = WriteDepotFile(depot, paths, &error);
  if (n < 0) return Failed(error);
  return TellOrStart(QStringLiteral("Burnaro"), folder + QStringLiteral("/Burnaro"), n);
}

// There is no separate notice for an undefined depot here: the empty name is refused by WriteBytes
// and ends in hoFailed. The count sent on is 1 for a folder and 0 for an empty one, not the number
// of pictures.
TCompanionHandOver::TResult TCompanionHandOver::BurnFolder(const QString &shown) {
  QString folder, depot;
  if (TZelRegistry::KeyExists(HKLM, kZel)) {
    folder = RemoveTrailingBackslash(ReadHklm(kZel, QStringLiteral("Burnaro")));
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
      return Offer(QStringLiteral("Burnaro"), kZel + "\\Burnaro");
    depot = ReadHklm(kZel + "\\Burnaro", QStringLiteral("depotfile"));
  }
  QString error;
  const int n = WriteFolderDepotFile(depot, shown, &error);
  if (n < 0) return Failed(error);
  return TellOrStart(QStringLiteral("Burnaro"), folder + QStringLiteral("/Burnaro"), n);
}

TCompanionHandOver::TResult TCompanionHandOver::SlideshowDepot(const QStringList &paths) {
  QString folder, depot;
  if (TZelRegistry::KeyExists(HKLM, kZel)) {
    const QString exe = ReadHklm(kZel, QStringLiteral("Kadrosa"));
    if (exe.isEmpty() || !QFileInfo(exe).isFile())
      return Offer(QStringLiteral("Kadrosa"), kZel + "\\Kadrosa");
    // The setting names a file, but only its folder is used from here on: "/opt/k/start" leads to
    // "/opt/k/Kadrosa".
    folder = RemoveTrailingBackslash(QFileInfo(exe).path());
    depot = ReadHklm(kZel + "\\Kadrosa", QStringLiteral("depotfile"));
  }
  QString error;
  const int n = WriteDepotFile(depot, paths, &error);
  if (n < 0) return Failed(error);
  return TellOrStart(QStringLiteral("Kadrosa"), folder + QStringLiteral("/Kadrosa"), n);
}

TCompanionHandOver::TResult TCompanionHandOver::SlideshowFiles(const QStringList &paths) {
  return SlideshowDepot(paths);
}

TCompanionHandOver::TResult TCompanionHandOver::SlideshowFolder(const QStringList &folderFiles) {
  // Stopping before the lookup leaves the old depot untouched and offers no installation.
  // SlideshowFiles has no such test and passes an empty selection on.
  if (folderFiles.isEmpty()) {
    Ask(localise_in_code(QStringLiteral("No files to process")), MB_OK | MB_ICONWARNING);
    return hoNoFiles;
  }
  return SlideshowDepot(folderFiles);
}

TCompanionHandOver::TResult TCompanionHandOver::WebAlbum(const QStringList &paths) {
  QString exe, value;
  if (TZelRegistry::KeyExists(HKLM, kTenvaro)) {
    exe = ReadHklm(kTenvaro, QStringLiteral("Pelmora"));
    // Only the program's folder has to exist at this point. If the program file itself is missing,
    // the depot is still written, and TellOrStart answers hoNothing unless the program is running.
    if (exe.isEmpty() || !QFileInfo(QFileInfo(exe).path()).isDir())
      return Offer(QStringLiteral("Pelmora"), kTenvaro + "\\Pelmora");
    value = ReadHklm(kTenvaro + "\\Pelmora", QStringLiteral("Depotfile"));
  }
  QString error;
  // The setting holds just the last part of the depot's path, which is placed under Tenvaro/ in
  // the user's data folder.
  if (WriteDepotFile(AddTrailingBackslash(AppDataFolder()) + QStringLiteral("Tenvaro/") + value, paths,
                     &error) < 0)
    return Failed(error);
  // The web album maker is told without a count.
  return TellOrStart(QStringLiteral("Pelmora"), exe, 0);
}

// The program is looked up before the empty-folder test, so a missing resizer is offered even for
// a folder without pictures. With no settings key, exe stays empty; the list is then written,
// removed again, and the result is hoNothing.
TCompanionHandOver::TResult TCompanionHandOver::Resize(const QStringList &paths, bool folder) {
  QString exe;
  if (TZelRegistry::KeyExists(HKLM, kTenvaro)) {
    exe = ReadHklm(kTenvaro, QStringLiteral("Quendra"));
    if (exe.isEmpty() || !QFileInfo(exe).isFile())
      return Offer(QStringLiteral("Quendra"), kTenvaro + "\\Quendra");
  }
  if (folder && paths.isEmpty()) {
    Ask(localise_in_code(QStringLiteral("No files to process")), MB_OK | MB_ICONWARNING);
    return hoNoFiles;
  }
  QString error;
  const QString list = PrivateListFile(&error);
  if (list.isEmpty() || WriteDepotFile(list, paths, &error) < 0) return Failed(error);
  // Taken before the start, so that a failed start removes this very list and not one that has
  // replaced it meanwhile.
  const TFileIdentity written = IdentityOf(list);
  qint64 resizer = 0;
  const TResult result = exe.isEmpty()
                             ? hoNothing
                             : Run(QStringLiteral("Quendra"), exe, {QStringLiteral("-fl"), list}, &resizer);
  // A list nobody reads goes at once; a handed one once its reader ends.
  if (result == hoStarted)
    RemoveListAfter(list, resizer);
  else
    RemoveIfSame(list, written);
  return result;
}

TCompanionHandOver::TResult TCompanionHandOver::ResizeFiles(const QStringList &paths) {
  return Resize(paths, false);
}

TCompanionHandOver::TResult TCompanionHandOver::ResizeFolder(const QStringList &folderFiles) {
  return Resize(folderFiles, true);
}

// The path is a single element of the argument list, so spaces in it do not split it. A missing
// program is offered first; a missing key or an empty path then ends in hoNothing without a
// message.
TCompanionHandOver::TResult TCompanionHandOver::SeamCarving(const QString &path) {
  QString exe;
  if (TZelRegistry::KeyExists(HKLM, kZel)) {
    exe = ReadHklm(kZel, QStringLiteral("ZELTessura"));
    if (exe.isEmpty() || !QFileInfo(exe).isFile())
      return Offer(QStringLiteral("Seam Carving"), kZel + "\\ZELTessura");
  }
  if (exe.isEmpty() || path.isEmpty()) return hoNothing;
  return Run(QStringLiteral("ZELTessura"), exe, {path});
}
