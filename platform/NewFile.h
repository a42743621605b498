#pragma once
// A new file written beside the name it is to take, so that the name holds
// either what it held or the whole new content, never a part.
//
// The file is made without a name (O_TMPFILE) where the file system allows,
// and named only for the instant before it takes its place, so a killed
// writer leaves nothing behind. Named temporaries are ".zel-" with a short
// hash of the target's name, whatever its length, and random characters
// that end in two drawn from the rest (so a user's look-alike file is not
// taken for one); each is locked by its writer from before it has a name,
// and one that no living writer holds is removed by the very next write in
// its folder.
//
// Placing it over an existing file takes only the file expected there: the
// final step swaps the two files in one call of the kernel (renameat2 with
// RENAME_EXCHANGE) and then checks what it took out: anything but the file
// expected is swapped straight back, so not even a change in the last
// instant is written over. From the swap until that is settled the writer
// holds the folder against sweeps (a shared lock on it, which a sweep's
// exclusive one skips): the temporary's name then holds the file taken
// out, which may be another program's. A swap back that fails is said as
// such, with where each file is. Where the file system cannot swap (exFAT, NFS),
// the writer records first what it does (".zel-aside-<16 hex digits>.rec",
// locked while it works: the photo's name and the new content's temporary
// name, size and time), then moves the old file aside to
// ".zel-aside-<16 hex digits>" and checks it there, and the new content
// only takes a free name; on a file system that knows neither way, a look
// just before a plain rename is all there is. For a writer killed in
// between, the next write in the folder finishes or undoes the step by its
// record: the photo gets its name back only while the name is free and the
// new content is still under its temporary name; the old photo goes once
// the new content holds the name; in any other state (the name deleted,
// renamed or retaken after the new content had it) it goes to the trash
// under its own name. A record that cannot be read leaves its photo in
// sight under a free name; a writer that cannot place the new content and
// finds the photo's name taken meanwhile does the same, or keeps the record.
// One sweep at a time works in a folder (an exclusive lock on the folder).
// Only names of these forms are ever touched.

#include <sys/types.h>
#include <time.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// What a name must still lead to when a new file takes it: a file or
// nothing. A file is known by device and inode and, when Stated, by what a
// change in place alters: a rewrite moves the size or the modification
// time, a change of attributes or permissions the change time. A rename
// moves the change time too, so it is compared only while the file is still
// where it was stated.
//
// Where the times cannot tell a change (whole seconds or hundredths, the
// modification time standing for the change time: FAT, exFAT), a rewrite of
// the same size within the same tick moves none of them: there the file is
// known by a digest of its content as read too.
struct TFileIdentity {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Stated = false;
  off_t Size = 0;
  struct timespec Modified {};
  struct timespec Changed {};
  QByteArray Digest = QByteArray();  // of the content read, where the times cannot tell; else empty
};

struct stat;

// Whether st's times tell every change of its file (see TFileIdentity).
bool TimesTellChanges(const struct stat &st);
// The digest of a file's content, as TFileIdentity keeps it.
QByteArray ContentDigest(const QByteArray &content);
// The identity of the file st describes, read as content: with its digest
// where its times cannot tell a change.
TFileIdentity FileIdentityOf(const struct stat &st, const QByteArray &content);
// Whether the file open as fd still has the content expected's digest
// stands for (true without one).
bool HasExpectedContent(int fd, const TFileIdentity &expected);

// The identity of the file st describes, stated.
TFileIdentity FileIdentityOf(const struct stat &st);
// Whether st is the file expected, unchanged; the change time is left out
// without withChangeTime (a file renamed since it was stated).
bool IsExpectedFile(const struct stat &st, const TFileIdentity &expected, bool withChangeTime = true);
// The refusal when the name target no longer leads to what was expected.
QString NotExpectedText(const QString &target, const TFileIdentity &expected);

// A new file written beside the name it is to take: unnamed where the file
// system allows, else under a locked temporary name; discarded unless
// placed.
//
// Thread contract: one thread at a time.
class TNewFile {
 public:
  TNewFile() = default;
  ~TNewFile();
  TNewFile(const TNewFile &) = delete;
  TNewFile &operator=(const TNewFile &) = delete;

  // Makes the file in the folder of target, after putting right what killed
  // writers left there.
  bool Create(const QString &target, QString *error);
  int Fd() const { return FFd; }

  enum class TPlaced { Placed, NotExpected, Failed };
  // Writes all of data at the file's position; false with the errno.
  bool Write(const QByteArray &data, int &err);

  // Gives the file the name of target, which must still lead to expected:
  // NotExpected (target and every other file untouched) when it does not.
  TPlaced Place(const TFileIdentity &expected, QString *error);
  // Gives the file the first name of candidate's series (candidate(0),
  // candidate(1)...; all in the folder of the target given to Create) that
  // is free at that instant: a name taken meanwhile is passed over, never
  // written over. The name taken, or empty with the reason.
  QString PlaceAtFreeName(const std::function<QString(int n)> &candidate, QString *error);
  // Gives the file the name of target whatever the name leads to now (a
  // link there is replaced, not followed): for files only the suite
  // writes, where the last write wins.
  bool PlaceOver(QString *error);
  // Closes the placed file; false with the reason (a late write error).
  bool Close(QString *error);

 private:
  void Discard();
  // Why the swap back after one that took out an unexpected file failed
  // (err), with where each file is; the other file is moved off the
  // temporary's name first where it can be.
  QString SwapBackFailed(const TFileIdentity &expected, int err);

  QByteArray FTarget, FFolder, FStem;
  QByteArray FTempPath;  // a name of the new file, while it has one besides the target's
  QByteArray FOldPath;   // the replaced file, swapped out to be removed
  int FFd = -1;
};

// Files set aside while others take their names: the picture and sidecar a
// transfer replaces, a file renamed through a temporary name where the file
// system takes both names for one (a new letter case on a card), the files
// a batch rename moves together (a picture and its sidecar, a cycle of
// names). Each goes
// to a hidden name of its own (".zel-replaced-" and 16 hexadecimal digits)
// only once the record of the step names it (".zel-replaced-" and 16 hex
// digits and ".rec", locked while its writer works, written a line at a
// time and flushed), after what is to take the names: a file of a given
// size and modification time (the picture moved or copied there, the file
// renamed), and copies placed ahead (a sidecar, known by its content's
// digest). For a writer killed meanwhile the next write in the folder (its
// sweep) finishes or undoes the step: once every file expected holds its
// name, what was set aside goes, as its writer would have done; while none
// does, the copies placed ahead go and what was set aside gets its names
// back (or a free name beside each, "IMG_0001 (2).jpg", where another file
// took it); in any other state (some came, or other files took the names)
// it goes to the trash under its own names. A record that cannot be read
// leaves what it names in sight beside its names. Nothing set aside stays
// hidden, and nothing is removed that the step did not replace.
//
// Files that take new names through hidden ones (ExpectMove) go the other
// way: their step first takes every one of them to its hidden name, in the
// order noted, then each on to its new name in the same order. For a
// writer killed meanwhile the sweep takes them on to their new names once
// one of them has gone on (or where their own names were taken since),
// else back to their own names, a copy placed ahead going again; where
// neither way is free, beside their own names. So a picture and its
// sidecar come out under one name, never split.
//
// Thread contract: one thread at a time.
class TSetAside {
 public:
  TSetAside() = default;
  // The record stays, for the next sweep, unless Done.
  ~TSetAside();
  TSetAside(const TSetAside &) = delete;
  TSetAside &operator=(const TSetAside &) = delete;

  // What is to take the name target: the file source is now (its size and
  // modification time; for a folder, a folder).
  bool Expect(const QString &target, const QString &source, QString *error);
  // A copy of source placed ahead under target, a name free at that
  // instant: taken away again where the files set aside get their names
  // back.
  bool ExpectCopy(const QString &target, const QString &source, QString *error);
  // Moves path aside under a hidden name in its folder once the record
  // names it; the hidden name, or empty with the reason. Every path given
  // to one object lies in one folder.
  QString Take(const QString &path, QString *error);
  // Everything set aside is back or gone: the record goes.
  void Done();

  // A free hidden name in folder, for ExpectMove and ExpectAside.
  static QString HiddenName(const QString &folder);
  // path is to go to hidden and from there to target, both in its folder;
  // the caller renames. Noted without waiting for the disk: Commit before
  // the first file moves.
  bool ExpectMove(const QString &path, const QString &hidden, const QString &target, QString *error);
  // path is to go to hidden (the caller renames) and to be removed once the
  // moves are done (its content is at its new name already), or to come
  // back where they are undone. Noted as ExpectMove.
  bool ExpectAside(const QString &path, const QString &hidden, QString *error);
  // What was noted is on the disk.
  bool Commit(QString *error);

 private:
  bool Note(const QString &path, const QByteArray &line, QString *error, bool sync = true);

  QByteArray FFolder, FRecord;
  int FFd = -1;
};

// Puts right what killed writers (TNewFile, TSetAside) left in folder, as
// the next write there does: for a folder shown, or changed by a rename, a
// move or the trash. Left to the other sweep while one works there. True
// when it renamed or removed anything.
bool SweepFolder(const QString &folder);
// The files of folder that killed writers set aside and that are hidden
// still, by the names they had: after a sweep, what it could not put right
// (a card mounted read-only), for the user to be told. A writer at work
// holds its own.
QStringList HiddenByKilledWriters(const QString &folder);
// Whether name (no folder) may be one writers leave at work or killed: a
// folder that lists one is worth a sweep.
bool IsWritersWorkName(const QString &name);

// The mode of a new file: 0666 less the process's file mode creation mask,
// read without changing it (another thread may be making a file).
mode_t NewFileMode();

// True for a name this module gives its temporary files.
bool IsReplacementTemporaryName(const QByteArray &name);
// A name of the form this module gives the temporary of a file named
// targetName (no folder), random in part.
QByteArray ReplacementTemporaryName(const QByteArray &targetName);
