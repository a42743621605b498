#pragma once
// Replacing a user's file without ever leaving it half written: the new
// content goes to a temporary file in the same folder, which takes over the
// original's permission bits, owner and extended attributes (our own
// per-image record among them, or its new value when the caller gives one),
// is flushed to disk and then takes the original's name. A failed step
// removes the temporary file and leaves the original as it was. A symbolic
// link is followed, so the link stays a link and its target gets the new
// content. Hard links to the original keep the old content (the name gets a
// new inode).
//
// Only the file that was read is replaced: the one the caller's write lock
// holds (BeginFileWrite, which locked it before the caller read it), else
// the one the name gave when the write began; a name that gave no file then
// is only ever created. When the name leads elsewhere by the time the new
// content is ready (another program moved, replaced or made a file there),
// the write fails with that reason and leaves every file as it is. The
// final step swaps the two files in one call of the kernel (renameat2 with
// RENAME_EXCHANGE) and then checks what it took out: anything but the file
// read is swapped straight back, so not even a change in the last instant is
// written over. Where the file system cannot swap (exFAT, NFS), the old file
// is first moved to "<name>~replacing-..." and checked there, and the new
// content only takes a free name; on a file system that knows neither
// way, a look just before a plain rename is all there is. The write lock
// moves over to the new file as it takes the name.
//
// The temporary file is made without a name (O_TMPFILE) where the file
// system allows, and named only for the instant before the swap (a new file
// gets its name at once), so a killed writer leaves nothing behind. Named
// temporaries are ".zel-" with a short hash of the target's name, whatever
// its length; each is locked by its writer while it exists, and one that no
// living writer holds is removed by the next write in its folder.
//
// A file whose owner or group the user could not give back to the new
// content is refused rather than quietly taken over.

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "U_FileAccessMutex.h"

// Reads a whole regular file, refusing files above maxSize bytes, pipes,
// devices and folders (RegularFile.h); false with a message on failure.
bool ReadWholeFile(const QString &fileName, QByteArray &data, QString *error = nullptr,
                   qint64 maxSize = qint64(1) << 31);

// An extended attribute the new content carries besides the copied ones
// (full name, "user." included). A file system without user attributes
// keeps none, and the replacement goes on without it.
struct TNewAttribute {
  QByteArray Name;
  QByteArray Value;
};

// Writes data to fileName atomically as described above. A missing file is
// created with the default permissions of a new file.
bool ReplaceFileContents(const QString &fileName, const QByteArray &data, QString *error = nullptr,
                         const QList<TNewAttribute> &attributes = {});

// The first free name of a series, made empty (ReserveFreeName) and held
// for writing (BeginFileWrite, checked to hold that very file), so that
// ReplaceFileContents replaces the empty file or nothing: a file another
// program puts under the name meanwhile is never written over. Empty when
// no name could be made. With the write lock switched off, the name alone.
QString ReserveNameToWrite(const std::function<QString(int n)> &candidate, TFileAccessHandle &lock);

// What a name must still lead to when a new file takes it: a file (by device
// and inode) or nothing.
struct TFileIdentity {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
};

// A new file written beside the name it is to take, as ReplaceFileContents
// writes one: unnamed where the file system allows, else under a locked
// temporary name; discarded unless placed.
//
// Thread contract: one thread at a time.
class TNewFile {
 public:
  TNewFile() = default;
  ~TNewFile();
  TNewFile(const TNewFile &) = delete;
  TNewFile &operator=(const TNewFile &) = delete;

  // Makes the file in the folder of target, after removing the temporaries
  // killed writers left there.
  bool Create(const QString &target, QString *error);
  int Fd() const { return FFd; }

  enum class TPlaced { Placed, NotExpected, Failed };
  // Gives the file the name of target, which must still lead to expected:
  // NotExpected (target and every other file untouched) when it does not.
  TPlaced Place(const TFileIdentity &expected, QString *error);
  // Closes the placed file; false with the reason (a late write error).
  bool Close(QString *error);

 private:
  void Discard();

  QByteArray FTarget, FFolder, FStem;
  QByteArray FTempPath;  // a name of the new file, while it has one besides the target's
  QByteArray FOldPath;   // the replaced file, swapped out to be removed
  int FFd = -1;
};

// The message for a failed write of an extended attribute, in the user's
// terms (a full attribute area is a size limit, not a full disk).
QString AttributeWriteError(const QString &fileName, int err, qsizetype size);

// True for a name this module gives its temporary files.
bool IsReplacementTemporaryName(const QByteArray &name);
