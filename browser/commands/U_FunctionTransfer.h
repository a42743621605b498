#pragma once
// Copies, moves or renames one file or folder for the command worker, so
// that a batch runs off the GUI thread behind the Working dialog, one
// finished command per step. A target that exists is replaced only after
// "Yes" to the overwrite question for that target; "Cancel" stops this
// command and every transfer after it until the batch's end block. The
// batch's commands share one report, which the last of them hands on.
//
// A picture's sidecar (PictureSidecars.h) goes with it, to the sidecar name
// of its target, ahead of it: copied before the picture goes, and for a
// move or rename removed from the source only once the picture has gone and
// no other picture reads it there, so that a transfer stopped at any point
// (even a killed program) leaves no picture without its sidecar. The two are
// one as far as the question goes: a sidecar name that is taken is asked
// about before anything is done, and "Yes" answers for both names. A
// sidecar already there with the same content was brought by an earlier
// picture of its name. A picture without a sidecar that replaces one with
// a sidecar takes that sidecar's place too: the replaced picture's sidecar
// is named in the question and goes with it (unless other pictures read
// it). A move checks before anything moves that the target keeps every
// extended attribute of the picture and its sidecar (or of a folder's
// files): MoveAttributesRefusal. Both folders are swept first (SweepFolder),
// so a pair a killed transfer set aside there is back, or gone, before the
// targets are looked at: a pair is replaced whole or not at all.
//
// Thread contract: as TFunction; the events are raised on the worker thread.

#include <QStringList>
#include <memory>

#include "PictureSidecars.h"
#include "U_FileTransfer.h"
#include "U_Function.h"

// What a batch of transfers did, for the user.
struct TTransferReport {
  TTransferKind Kind = TTransferKind::Copy;
  QStringList Done;     // sources copied or moved
  QStringList Kept;     // sources left alone after "Cancel"
  QStringList Failed;   // the messages of failed transfers
  QStringList Warnings;
  bool Cancelled = false;
  QStringList Made;  // every target the batch brought, which it never replaces
};

struct TSidecarAhead;

using TOnTransferFileEvent = std::function<void(const QString &Source, const QString &Target, bool IsFolder)>;
using TOnTransferReportEvent = std::function<void(std::shared_ptr<const TTransferReport> Report)>;

class TFunctionTransfer : public TFunction {
 public:
  // sidecars: the batch's readers of sidecars, shared by its commands.
  TFunctionTransfer(TTransferKind kind, const QString &Source, const QString &Target,
                    std::shared_ptr<TTransferReport> report, std::shared_ptr<TSidecarReaders> sidecars,
                    bool last);
  void Exec() override;

  QString Target() const { return FTarget; }
  QStringList Paths() const override { return {FFilename, FTarget}; }
  // A source that was copied or moved (with its target).
  void SetOnTransferred(TOnTransferFileEvent value) { FOnTransferred = std::move(value); }
  // Raised by the batch's last command.
  void SetOnReport(TOnTransferReportEvent value) { FOnReport = std::move(value); }

 private:
  // targets: the names that would be replaced, for the question.
  bool MayReplace(const QStringList &targets);
  void Transfer();
  // Copies the picture's sidecar to target (a free name: a sidecar there
  // was set aside in replaced) before the picture goes; false (said in the
  // report) when it could not.
  bool CarrySidecarAhead(const QString &sidecar, const QString &target, TSidecarAhead &ahead,
                         TReplacedAside &replaced);
  // The sidecar of the picture this one replaced goes, unless other
  // pictures still read it.
  void RemoveReplacedSidecar(const QString &replaced);
  void Warn(const QString &sidecar, const QString &target, const QString &why);

  TTransferKind FKind;
  QString FTarget;
  std::shared_ptr<TTransferReport> FReport;
  std::shared_ptr<TSidecarReaders> FSidecars;
  bool FLast;
  TOnTransferFileEvent FOnTransferred;
  TOnTransferReportEvent FOnReport;
};
