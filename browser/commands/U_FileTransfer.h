#pragma once
// Copying and moving files and folder trees the way a photo library needs:
// no existing target is ever replaced unless mayReplace says so for that
// target, a copy keeps the permission bits, the times and the extended
// attributes (the per-image record among them) of its source, and a copy
// appears under its name only once it is whole: until then it has no name
// at all where the file system allows (TNewFile), so a copy killed half way
// leaves nothing behind. A folder is never copied or moved into itself,
// also not through a link that leads back into it. A move within one file
// system is a rename that cannot replace (renameat2 with RENAME_NOREPLACE);
// across file systems it is a copy, after which each source file that was
// copied whole is removed; whole includes its "user." attributes (the
// rating and comment among them), so a file whose attributes the target's
// file system cannot keep is not moved. A failed or refused step leaves the
// source as it was. A name that is not valid UTF-8 (FileNameText.h) is never
// copied, and only moved by that rename, never across file systems or over a
// target. Nothing is copied or moved onto itself, also not where a link
// leads to the target or the target to the source (LeadsToOneFile), and no
// file or folder is given a name its target's file system cannot hold (FAT
// and exFAT: FileSystemKind.h). A file system that keeps no permission bits
// (FAT through FUSE) gives its own to the copies. Each file is read or
// changed under its file access lock (U_FileAccessMutex.h), a copy's source
// for reading, a moved source and a replaced target for writing: one that
// another program keeps locked past the wait it is given is left as it is,
// said so, and nothing of it is copied or moved.
//
// Thread contract: plain functions; any thread (the command worker runs
// them). mayReplace is called on the calling thread.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

#include "NewFile.h"

enum class TTransferKind { Copy, Move, Rename };

// Asked for a target that exists: true to replace it. A folder that exists
// is merged into when the answer is true.
using TMayReplace = std::function<bool(const QString &target)>;

struct TTransferOutcome {
  bool Done = false;       // everything was copied or moved
  bool Cancelled = false;  // a target was kept: the rest of the work stopped there
  QString Error;           // the first failure, for the user
  QStringList Warnings;    // e.g. attributes a target could not hold, what of a folder moved in part
};

// A link is copied as a link that leads to the file it led to
// (LinkTextAt), unless followLink asks for a link given as source to be
// copied as that file (a card holds no links); a move onto a file system
// without links leaves a link where it is, said so ("...cannot hold
// links"), and so does a copy or move onto a full one ("...is full").
// made: the targets the operation has brought so far (a batch's, across
// its calls), which the call adds to. A target that is one of them is never
// replaced nor asked about, also where the file system takes two names for
// one (a card that ignores case): its source stays, and the error says so.
// A question names the target as its folder lists it (ListedName).
TTransferOutcome CopyPath(const QString &source, const QString &target, const TMayReplace &mayReplace,
                          QStringList *made = nullptr, bool followLink = false);
TTransferOutcome MovePath(const QString &source, const QString &target, const TMayReplace &mayReplace,
                          QStringList *made = nullptr);

// Why source stays where it was: its target is a file the same operation
// brought (BroughtHere), often under a name that differs only in case.
QString TakenByTheSameOperationText(const QString &source, const QString &target);
// Whether target is one of the files in made, by SameFile.
bool BroughtHere(const QStringList &made, const QString &target);

// Why moving sources (files or folders, with every file below a folder)
// into targetFolder would lose what only their extended attributes hold:
// a move onto another file system whose files keep no "user." attributes
// (FAT and exFAT cards) of files that have some. Empty when nothing would
// be lost. Asked before anything moves, so that a picture and its sidecar,
// or a folder's files, move whole or not at all; the first source is the
// one the message is about.
QString MoveAttributesRefusal(const QStringList &sources, const QString &targetFolder);

// Why source is not copied, moved or renamed to target, whose file
// system cannot hold its name (FAT and exFAT: no \ : * ? " < > |, control
// characters or a trailing dot or space); empty when it can.
QString NameNotHeldRefusal(TTransferKind kind, const QString &source, const QString &target);
// Whether the sidecar of a picture, a link, cannot go as a link into
// targetFolder, whose file system holds none (a card): a copy then takes
// the file it leads to, a move leaves the picture with it
// (LinkedSidecarRefusal, empty when the sidecar can go).
bool SidecarLinkNotHeld(const QString &sidecar, const QString &targetFolder);
QString LinkedSidecarRefusal(TTransferKind kind, const QString &source, const QString &sidecar,
                             const QString &targetFolder);
// What a copy says of the sidecar link whose file it took instead.
QString SidecarLinkCopiedText(const QString &sidecar, const QString &target);

// "<source> was not copied/moved/renamed: <why>".
QString NotTransferredText(TTransferKind kind, const QString &source, const QString &why);

// Whether path is a regular file itself (no link, no folder): a file a
// transfer reads or changes, and so holds (TCommandFileHolds) while it works
// on it. A folder's files are held one picture (with its sidecar) at a time
// as a copy reaches them; a folder moved within one file system, a rename,
// reads and writes none of them.
bool HeldAsFile(const QString &path);

// Why source is not copied, moved or renamed onto target: the two lead to
// one file (a link and its picture); empty when they do not.
QString OntoItselfRefusal(TTransferKind kind, const QString &source, const QString &target);

// The files a transfer replaces (a picture, and the sidecar that goes with
// it), taken out of view under hidden names beside them (TSetAside) before
// anything of the new pair arrives, so that whatever stops the transfer no
// picture there reads a sidecar not its own. Each is recorded before it
// goes, after what is to come in its place, so that what a killed program
// left is put right by the next write in the folder. Removed once the new
// picture holds the name, given back when it could not come.
struct TReplacedAside {
  QList<QPair<QString, QString>> Taken;  // name, hidden name
  TSetAside Record;
  // What is to come in their place, said before the first Take: the file
  // source is, under the name target; a copy of source placed ahead under
  // target (a free name then). False with why when it cannot be recorded.
  bool Expect(const QString &target, const QString &source, QString &why);
  bool ExpectCopy(const QString &target, const QString &source, QString &why);
  // False with why when path could not go aside.
  bool Take(const QString &path, QString &why);
  void Remove(QStringList &warnings);
  void GiveBack(QStringList &warnings);
  // The new pair came in part: they go to the trash under their names,
  // said so, rather than hide or pair with what is not theirs.
  void Trash(QStringList &warnings);
};

// "<name> (2).ext", "<name> (3).ext"...: the first name in folder that does
// not exist, for a copy into the folder its source is in.
QString FreeCopyName(const QString &folder, const QString &fileName);
