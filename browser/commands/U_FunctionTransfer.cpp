#include "U_FunctionTransfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CustomLog.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "NewFile.h"
#include "SafeRename.h"
#include "U_FileAccessMutex.h"
#include "U_FileTransfer.h"
#include "U_XmpData.h"
#include "Various_utils_Qt.h"
#include "ZELImageLoaderFactory.h"

TFunctionTransfer::TFunctionTransfer(TTransferKind kind, const QString &Source, const QString &Target,
                                     std::shared_ptr<TTransferReport> report,
                                     std::shared_ptr<TSidecarReaders> sidecars, bool last)
    : TFunction(Source),
      FKind(kind),
      FTarget(Target),
      FReport(std::move(report)),
      FSidecars(std::move(sidecars)),
      FLast(last) {
  FCommand = kind == TTransferKind::Copy   ? QStringLiteral("Copy File : ")
             : kind == TTransferKind::Move ? QStringLiteral("Move File : ")
                                           : QStringLiteral("Rename File : ");
}

bool TFunctionTransfer::MayReplace(const QStringList &targets) {
  const E_AUTO_FUNCTION answer = AskOverwrite(targets);
  // "Yes" answers for this target alone; "Cancel" stays until the end block.
  if (answer == EAF_OVERRITE) FAutoFunction = EAF_NONE;
  return answer == EAF_OVERRITE;
}

// A sidecar taken to its picture's target ahead of the picture, so that
// whatever stops the transfer (a failure, "Cancel", a killed program) no
// picture is ever without its sidecar: the source keeps its own until the
// picture has gone. A sidecar it replaces was set aside before (with the
// picture replaced, TReplacedAside), so the copy only takes a free name.
// Undo takes the copy back when the picture did not follow.
struct TSidecarAhead {
  QString Target;
  bool Made = false;     // the copy took a free name
  bool Renamed = false;  // the sidecar itself took a new letter case (a card that ignores case)

  void Undo(const QString &sidecar, QStringList &warnings) const {
    QString why;
    TRenameStatus status;
    if (Renamed) {
      if (RenameNoReplace(Target, sidecar, &status)) return;
      why = status.Message;
    } else if (Made && SameFileContent(sidecar, Target)) {
      QFile copy(Target);
      if (copy.remove()) return;
      why = copy.errorString();
    } else {
      return;
    }
    const QString text = SafeFormat(
        localise_in_code(QStringLiteral("The sidecar \"%s\" could not be taken back from \"%s\": %s")),
        {IsolatedText(sidecar), IsolatedText(Target), why});
    warnings << text;
    GlobalAddLog(LK_WARNING, text);
  }
};

void TFunctionTransfer::Exec() {
  if (FAutoFunction == EAF_CANCEL)
    FReport->Kept << FFilename;
  else
    Transfer();
  if (FLast && FOnReport) FOnReport(FReport);
}

void TFunctionTransfer::Transfer() {
  // What a killed transfer or writer left in either folder is put right
  // before anything there is looked at: a pair it set aside comes back (or
  // goes) whole, so the question and the replacing see the pair that is
  // really there, never a sidecar it left without its picture.
  const QString sourceFolder = QFileInfo(FFilename).absolutePath(),
                targetFolder = QFileInfo(FTarget).absolutePath();
  SweepFolder(sourceFolder);
  if (targetFolder != sourceFolder) SweepFolder(targetFolder);
  const bool isFolder = QFileInfo(FFilename).isDir();
  const QString sidecar = isFolder ? QString() : ExistingSidecar(FFilename);
  QString sidecarTarget = sidecar.isEmpty() ? QString() : TXmpData::SidecarName(FTarget);
  if (sidecarTarget == sidecar) sidecarTarget.clear();
  const QFileInfo targetInfo(FTarget);
  // Where case does not count, a new letter case names the source itself:
  // nothing is replaced, and the sidecar is renamed, never copied over itself.
  // Another name of it elsewhere (a hard link) is refused as the file itself.
  const bool itself =
      QDir::cleanPath(FTarget) != QDir::cleanPath(FFilename) && SameFileNewCase(FFilename, FTarget);
  const bool sidecarItself = !sidecarTarget.isEmpty() && SameFileNewCase(sidecar, sidecarTarget);
  const bool replacing =
      !isFolder && !itself && targetInfo.isFile() && QDir::cleanPath(FTarget) != QDir::cleanPath(FFilename);
  // The sidecar of a picture this one replaces describes that picture, not
  // this one: it goes with it (asked about together).
  const QString replacedSidecar = replacing && sidecar.isEmpty() ? ExistingSidecar(FTarget) : QString();

  // Refused before anything is asked or done: a name the target's file
  // system cannot hold, and a transfer onto itself (a link to the picture it
  // leads to), which would leave the name leading nowhere.
  QString refused = NameNotHeldRefusal(FKind, FFilename, FTarget);
  if (refused.isEmpty() && !sidecarTarget.isEmpty())
    refused = NameNotHeldRefusal(FKind, sidecar, sidecarTarget);
  if (refused.isEmpty() && !itself && QFileInfo::exists(FTarget))
    refused = OntoItselfRefusal(FKind, FFilename, FTarget);
  if (refused.isEmpty() && !sidecarTarget.isEmpty() && !sidecarItself && QFileInfo::exists(sidecarTarget))
    refused = OntoItselfRefusal(FKind, sidecar, sidecarTarget);
  // A sidecar that is a link goes as one; a move onto a card, which holds
  // no links, leaves the two where they are.
  if (refused.isEmpty() && !sidecarTarget.isEmpty() && !sidecarItself)
    refused = LinkedSidecarRefusal(FKind, FFilename, sidecar, targetInfo.path());
  if (!refused.isEmpty()) {
    FReport->Failed << refused;
    GlobalAddLog(LK_WARNING, refused);
    return;
  }

  // A move loses nothing that only extended attributes hold: the picture
  // and its sidecar, or every file of a folder, are checked before any of
  // them moves.
  if (FKind != TTransferKind::Copy) {
    QStringList moved{FFilename};
    if (!sidecarTarget.isEmpty()) moved << sidecar;
    const QString refusal = MoveAttributesRefusal(moved, targetInfo.path());
    if (!refusal.isEmpty()) {
      FReport->Failed << refusal;
      GlobalAddLog(LK_WARNING, refusal);
      return;
    }
  }

  // One question before anything moves, naming every file that would be
  // replaced: the picture there and the sidecar that goes with either.
  TTransferOutcome out;
  const QFileInfo sidecarTaken(sidecarTarget);
  const bool sidecarReplaced = !sidecarTarget.isEmpty() && !sidecarItself &&
                               (sidecarTaken.exists() || sidecarTaken.isSymLink()) &&
                               !SameFileContent(sidecar, sidecarTarget);
  // Never over what this batch brought: two sources whose names differ only
  // in case are one name on a card.
  const QString takenHere = replacing && BroughtHere(FReport->Made, FTarget)               ? FTarget
                            : sidecarReplaced && BroughtHere(FReport->Made, sidecarTarget) ? sidecarTarget
                                                                                           : QString();
  if (!takenHere.isEmpty()) {
    const QString text = TakenByTheSameOperationText(FFilename, takenHere);
    FReport->Failed << text;
    GlobalAddLog(LK_WARNING, text);
    return;
  }
  bool replaceBoth = false;
  if (replacing || sidecarReplaced) {
    QStringList asked;
    // Each by the name it has there, which on a card may differ in case.
    if (replacing) asked << ListedName(FTarget);
    if (sidecarReplaced) asked << ListedName(sidecarTarget);
    if (!replacedSidecar.isEmpty()) asked << ListedName(replacedSidecar);
    replaceBoth = MayReplace(asked);
    out.Cancelled = !replaceBoth;
  }
  // Every file the transfer reads or changes is held from here to its end:
  // the picture and its sidecar (for reading when copied), and what they
  // replace. One that another program keeps locked (or a stopped process of
  // the suite) is waited for as a rating waits for its picture; past that,
  // nothing of the transfer is done.
  TCommandFileHolds holds;
  if (!out.Cancelled) {
    const bool change = FKind != TTransferKind::Copy;
    if (HeldAsFile(FFilename)) holds.Add(FFilename, change);
    if (!sidecarTarget.isEmpty() && HeldAsFile(sidecar)) holds.Add(sidecar, change);
    if (replacing && HeldAsFile(FTarget)) holds.Add(FTarget, true);
    if (sidecarReplaced && HeldAsFile(sidecarTarget)) holds.Add(sidecarTarget, true);
    if (!replacedSidecar.isEmpty() && HeldAsFile(replacedSidecar)) holds.Add(replacedSidecar, true);
    QString why;
    if (!holds.Begin(why)) {
      const QString text = NotTransferredText(FKind, FFilename, why);
      FReport->Failed << text;
      GlobalAddLog(LK_WARNING, text);
      return;
    }
  }
  // The picture replaced leaves the view first, with the sidecar that goes
  // with it when no other picture reads that, and the sidecar the new one
  // replaces; each recorded first, after what comes in their place.
  TReplacedAside replaced;
  if ((replacing || sidecarReplaced) && !out.Cancelled) {
    QString why;
    bool taken = replaced.Expect(FTarget, FFilename, why);
    if (taken && replacing) taken = replaced.Take(FTarget, why);
    if (taken && !replacedSidecar.isEmpty() && FSidecars->Of(replacedSidecar).isEmpty())
      taken = replaced.Take(replacedSidecar, why);
    if (taken && sidecarReplaced) taken = replaced.Take(sidecarTarget, why);
    if (!taken) {
      replaced.GiveBack(FReport->Warnings);
      const QString text = SafeFormat(localise_in_code(QStringLiteral("\"%s\" was not replaced: %s")),
                                      {IsolatedText(ListedName(replacing ? FTarget : sidecarTarget)), why});
      FReport->Failed << text;
      GlobalAddLog(LK_WARNING, text);
      return;
    }
  }
  TSidecarAhead ahead;
  if (sidecarItself) {
    if (!out.Cancelled && FKind != TTransferKind::Copy) {
      TRenameStatus status;
      ahead.Target = sidecarTarget;
      ahead.Renamed = RenameNoReplace(sidecar, sidecarTarget, &status);
      if (!ahead.Renamed) {
        Warn(sidecar, sidecarTarget, status.Message);
        FReport->Kept << FFilename;
        return;  // the picture keeps its name, and so its sidecar
      }
    }
  } else if (!out.Cancelled && !sidecarTarget.isEmpty() &&
             !CarrySidecarAhead(sidecar, sidecarTarget, ahead, replaced)) {
    // The picture stays with its sidecar; a copy goes on without it only
    // where it replaces nothing.
    if (FKind != TTransferKind::Copy || !replaced.Taken.isEmpty()) {
      if (FKind == TTransferKind::Copy) FReport->Kept << FFilename;
      replaced.GiveBack(FReport->Warnings);
      return;
    }
  }
  if (!out.Cancelled) {
    // A folder's files are asked about one by one as they come; a file that
    // took the freed name meanwhile is asked about anew.
    const TMayReplace ask = [this, replaceBoth, replacing](const QString &target) {
      return (replaceBoth && !replacing) || MayReplace({target});
    };
    out = FKind == TTransferKind::Copy ? CopyPath(FFilename, FTarget, ask, &FReport->Made)
                                       : MovePath(FFilename, FTarget, ask, &FReport->Made);
    if (!out.Done && !sidecarTarget.isEmpty()) ahead.Undo(sidecar, FReport->Warnings);
  }
  if (out.Done)
    replaced.Remove(FReport->Warnings);
  else
    replaced.GiveBack(FReport->Warnings);
  FReport->Warnings << out.Warnings;
  if (out.Cancelled) {
    FReport->Cancelled = true;
    FReport->Kept << FFilename;
    FAutoFunction = EAF_CANCEL;
  }
  if (!out.Error.isEmpty()) {
    FReport->Failed << out.Error;
    GlobalAddLog(LK_WARNING, out.Error);
  }
  if (!out.Done) return;
  // The source's sidecar goes once its last picture has.
  if (!sidecarTarget.isEmpty() && !sidecarItself && FKind != TTransferKind::Copy &&
      FSidecars->Of(sidecar).isEmpty() && SameFileContent(sidecar, sidecarTarget)) {
    QFile left(sidecar);
    if (!left.remove()) Warn(sidecar, sidecarTarget, left.errorString());
  }
  if (!replacedSidecar.isEmpty() && QFileInfo::exists(replacedSidecar))
    RemoveReplacedSidecar(replacedSidecar);
  FReport->Done << FFilename;
  GlobalAddLog(LK_VERBOSE, FCommand + FFilename + QStringLiteral(" -> ") + FTarget);
  // The cached thumbnail of the old name is stale once the name has gone.
  if (FKind != TTransferKind::Copy) {
    const QString cached = ThumbCacheFileName(FFilename);
    if (!cached.isEmpty()) QFile::remove(cached);
  }
  if (FOnTransferred) FOnTransferred(FFilename, FTarget, isFolder);
}

void TFunctionTransfer::Warn(const QString &sidecar, const QString &target, const QString &why) {
  const QString text =
      SafeFormat(localise_in_code(QStringLiteral("The sidecar \"%s\" did not follow to \"%s\": %s")),
                 {IsolatedText(sidecar), IsolatedText(target), why});
  FReport->Warnings << text;
  GlobalAddLog(LK_WARNING, text);
}

bool TFunctionTransfer::CarrySidecarAhead(const QString &sidecar, const QString &target, TSidecarAhead &ahead,
                                          TReplacedAside &replaced) {
  ahead.Target = target;
  const QFileInfo there(target);
  // One already there with the same content came with an earlier picture of its name.
  if ((there.exists() || there.isSymLink()) && SameFileContent(sidecar, target)) return true;
  QString why;
  // Where something was set aside, its record tells of the copy before it
  // comes, so that a sweep takes it away when the old pair gets its names
  // back.
  if (!replaced.Taken.isEmpty() && !replaced.ExpectCopy(target, sidecar, why)) {
    Warn(sidecar, target, why);
    if (FKind != TTransferKind::Copy) FReport->Kept << FFilename;
    return false;
  }
  // A card holds no links: a copy there takes the file the link leads to.
  const bool linkNotHeld = SidecarLinkNotHeld(sidecar, there.path());
  const TTransferOutcome out = CopyPath(
      sidecar, target, [](const QString &) { return false; }, &FReport->Made, linkNotHeld);
  FReport->Warnings << out.Warnings;
  if (out.Done) {
    if (linkNotHeld) FReport->Warnings << SidecarLinkCopiedText(sidecar, target);
    ahead.Made = true;
    return true;
  }
  Warn(sidecar, target,
       out.Error.isEmpty() ? localise_in_code(QStringLiteral("its name was taken meanwhile")) : out.Error);
  // A picture moved without its sidecar would lose its metadata: it stays.
  if (FKind != TTransferKind::Copy) FReport->Kept << FFilename;
  return false;
}

void TFunctionTransfer::RemoveReplacedSidecar(const QString &replaced) {
  QStringList others = FSidecars->Of(replaced);
  others.removeIf([this](const QString &p) { return QDir::cleanPath(p) == QDir::cleanPath(FTarget); });
  QString why;
  if (!others.isEmpty()) {
    why = SafeFormat(
        localise_in_code(QStringLiteral("The sidecar \"%s\" of the replaced \"%s\" stays: %s still "
                                        "read it, and so does the new picture")),
        {IsolatedText(replaced), IsolatedText(FTarget), others.join(QStringLiteral(", "))});
  } else {
    QFile old(replaced);
    if (old.remove()) return;
    why = SafeFormat(
        localise_in_code(QStringLiteral("The sidecar \"%s\" of the replaced \"%s\" could not be removed, "
                                        "and the new picture reads it: %s")),
        {IsolatedText(replaced), IsolatedText(FTarget), old.errorString()});
  }
  FReport->Warnings << why;
  GlobalAddLog(LK_WARNING, why);
}
