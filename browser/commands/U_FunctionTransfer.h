#pragma once
// Copies, moves or renames one file or folder for the command worker, so
// that a batch runs off the GUI thread behind the Working dialog, one
// finished command per step. A target that exists is replaced only after
// "Yes" to the overwrite question for that target; "Cancel" stops this
// command and every transfer after it until the batch's end block. The
// batch's commands share one report, which the last of them hands on.
//
// Thread contract: as TFunction; the events are raised on the worker thread.

#include <QStringList>
#include <memory>

#include "U_Function.h"

enum class TTransferKind { Copy, Move, Rename };

// What a batch of transfers did, for the user.
struct TTransferReport {
  TTransferKind Kind = TTransferKind::Copy;
  QStringList Done;     // sources copied or moved
  QStringList Kept;     // sources left alone after "Cancel"
  QStringList Failed;   // the messages of failed transfers
  QStringList Warnings;
  bool Cancelled = false;
};

using TOnTransferFileEvent = std::function<void(const QString &Source, const QString &Target, bool IsFolder)>;
using TOnTransferReportEvent = std::function<void(std::shared_ptr<const TTransferReport> Report)>;

class TFunctionTransfer : public TFunction {
 public:
  TFunctionTransfer(TTransferKind kind, const QString &Source, const QString &Target,
                    std::shared_ptr<TTransferReport> report, bool last);
  void Exec() override;

  QString Target() const { return FTarget; }
  QStringList Paths() const override { return {FFilename, FTarget}; }
  // A source that was copied or moved (with its target).
  void SetOnTransferred(TOnTransferFileEvent value) { FOnTransferred = std::move(value); }
  // Raised by the batch's last command.
  void SetOnReport(TOnTransferReportEvent value) { FOnReport = std::move(value); }

 private:
  bool MayReplace();

  TTransferKind FKind;
  QString FTarget;
  std::shared_ptr<TTransferReport> FReport;
  bool FLast;
  TOnTransferFileEvent FOnTransferred;
  TOnTransferReportEvent FOnReport;
};
