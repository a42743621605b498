#pragma once
// A picture's ".xmp" sidecar as the loaders read it: the picture's name with
// its extension replaced by ".xmp" (TXmpData::SidecarName), in the same
// folder, the base name compared with its case. Pictures of one base name
// (a raw file and its JPEG) read the same sidecar, so it belongs to all of
// them. The file operations carry a sidecar along with its pictures: a
// sidecar goes with the last of its pictures to leave, and is copied for
// the others.
//
// Thread contract: the functions on any thread; a TSidecarReaders object on
// one thread at a time.

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>

// The sidecar the loaders read for path when path is a picture (a name a
// registered loader takes, and not a sidecar itself) and the sidecar is
// there as a file; empty otherwise.
QString ExistingSidecar(const QString &path);

// Whether two files hold the same bytes.
bool SameFileContent(const QString &a, const QString &b);

// The pictures that read a sidecar. Each folder is listed once, when first
// asked about; a picture counts while it is still there when asked, so
// what the caller moves away stops counting without being told.
class TSidecarReaders {
 public:
  // The pictures in sidecar's folder that read it.
  QStringList Of(const QString &sidecar);

 private:
  QHash<QString, QHash<QString, QStringList>> FFolders;  // folder -> base name -> names
};

// Moves path into the trash (MoveToTrash) and its sidecar after it when no
// other picture reads that. The sidecar staying behind is only logged: the
// picture has gone, and nothing was lost. The two are held while they go
// (TCommandFileHolds, for writing; lockWaitMs as there): when another
// program keeps either locked, both stay, and error says who holds which.
bool MoveToTrashWithSidecar(const QString &path, TSidecarReaders &readers, QString *error = nullptr,
                            int lockWaitMs = -1);

// How long a delete on the GUI thread still waits for the files another
// program holds: the wait a rating gives another program
// (FileAccessOtherProgramWait), once for the whole selection rather than
// once a file, so that the window never stands still for long. Made when the
// delete starts.
class TTrashWait {
 public:
  TTrashWait();
  // Milliseconds left, 0 once the wait is spent (a file is then only tried).
  int LeftMs() const;

 private:
  std::chrono::steady_clock::time_point FEnd;
};

// paths without the sidecars of other paths in it, which travel with their
// pictures (a file manager's selection may hold both).
QStringList WithoutCarriedSidecars(const QStringList &paths);
