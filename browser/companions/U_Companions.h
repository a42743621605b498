#pragma once
// Hand-over of pictures to the companion programs that may be installed
// beside Lumivue: the disc burner (Burnaro), the DVD slideshow maker
// (Kadrosa), the web album maker (Pelmora), the picture resizer (Quendra)
// and the seam-carving program (ZELTessura).
//
// Where they are installed comes from the machine-wide settings, which
// ordinary users only read. The burner, the slideshow maker and the web
// album maker read a depot file; when one already runs it is told by the
// session-bus signal DepotFileHasChanged(int count), which carries the count
// only, never a path. The resizer gets "-fl" and a list file kept in the
// user's private runtime folder, removed once the resizer it was handed to
// has ended (at once when none could be started; one that outlives Lumivue
// keeps it); the seam-carving program the picture's path. Programs start
// with argument lists, never through a shell.
//
// Thread contract: GUI thread only (the writers may be called from any).

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// The session-bus object and interface of the signal.
extern const char *const kDepotDBusPath;       // "/com/tenvaro/Lumivue"
extern const char *const kDepotDBusInterface;  // "com.tenvaro.Lumivue"
// Emits DepotFileHasChanged(count) on the session bus; false without one.
bool BroadcastDepotFileHasChanged(int count);

// Depot file of files: UTF-8 with EF BB BF, one path a line, CR LF. Answers
// the number of paths written, -1 (with the reason) when the file could not
// be written or a path cannot be listed so (U_PathLists.h).
QByteArray DepotBytes(const QStringList &paths);
int WriteDepotFile(const QString &fileName, const QStringList &paths, QString *error = nullptr);
// Depot file of a folder: UTF-16 LE with FF FE, the folder on one line ended
// by CR LF, nothing after the mark for an empty folder. Answers 0 or 1, -1
// on failure (a folder that cannot be listed so too).
QByteArray FolderDepotBytes(const QString &folder);
int WriteFolderDepotFile(const QString &fileName, const QString &folder, QString *error = nullptr);
// "Images.fl" in the user's runtime folder (mode 0700); empty (with the
// reason) when that folder cannot be had. A link found at the name is
// removed, never followed.
QString PrivateListFile(QString *error = nullptr);

class TCompanionHandOver {
 public:
  enum TResult {
    hoSignalled,     // the running companion was told
    hoStarted,       // the companion was started
    hoNotInstalled,  // the install offer (or notice) was shown
    hoNoDepot,       // "Depot file is not defined."
    hoNoFiles,       // "No files to process"
    hoFailed,        // a file could not be written or the program not started
    hoNothing,       // no key, no program: nothing to do
  };

  // Seams: what the user is asked (a message box with the program's title),
  // whether a program runs, how one is started (its process id, where
  // known, into *processId) and how running ones are told.
  std::function<int(const QString &text, unsigned flags)> Ask;
  std::function<bool(const QString &exeName)> ProcessRunning;
  std::function<bool(const QString &program, const QStringList &arguments, qint64 *processId)> Start;
  std::function<bool(int count)> Broadcast;
  TCompanionHandOver();
  ~TCompanionHandOver();
  TCompanionHandOver(const TCompanionHandOver &) = delete;
  TCompanionHandOver &operator=(const TCompanionHandOver &) = delete;

  // The commands. Paths are the selection in order; a folder command gets
  // the folder shown (empty when the list is empty) or its files.
  TResult BurnFiles(const QStringList &paths);
  TResult BurnFolder(const QString &folder);
  TResult SlideshowFiles(const QStringList &paths);
  TResult SlideshowFolder(const QStringList &folderFiles);
  TResult WebAlbum(const QStringList &paths);
  TResult ResizeFiles(const QStringList &paths);
  TResult ResizeFolder(const QStringList &folderFiles);
  TResult SeamCarving(const QString &path);

 private:
  TResult Offer(const QString &name, const QString &pageKey);
  TResult Failed(const QString &message);
  TResult Run(const QString &name, const QString &program, const QStringList &arguments,
              qint64 *processId = nullptr);
  // The depot is written: the running companion is told, else started.
  TResult TellOrStart(const QString &name, const QString &exe, int count);
  TResult SlideshowDepot(const QStringList &paths);
  TResult Resize(const QStringList &paths, bool folder);
  // Removes the list file just written once the process that reads it has
  // ended; a later list written under the same name stays.
  void RemoveListAfter(const QString &list, qint64 processId);

  struct TListWatch;
  std::vector<std::unique_ptr<TListWatch>> FListWatches;
};
