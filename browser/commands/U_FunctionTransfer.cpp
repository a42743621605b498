#include "U_FunctionTransfer.h"

#include <QFile>
#include <QFileInfo>

#include "CustomLog.h"
#include "U_FileTransfer.h"
#include "ZELImageLoaderFactory.h"

TFunctionTransfer::TFunctionTransfer(TTransferKind kind, const QString &Source, const QString &Target,
                                     std::shared_ptr<TTransferReport> report, bool last)
    : TFunction(Source), FKind(kind), FTarget(Target), FReport(std::move(report)), FLast(last) {
  FCommand = kind == TTransferKind::Copy   ? QStringLiteral("Copy File : ")
             : kind == TTransferKind::Move ? QStringLiteral("Move File : ")
                                           : QStringLiteral("Rename File : ");
}

bool TFunctionTransfer::MayReplace() {
  const E_AUTO_FUNCTION answer = AskOverwrite();
  // "Yes" answers for this target alone; "Cancel" stays until the end block.
  if (answer == EAF_OVERRITE) FAutoFunction = EAF_NONE;
  return answer == EAF_OVERRITE;
}

void TFunctionTransfer::Exec() {
  const bool isFolder = QFileInfo(FFilename).isDir();
  if (FAutoFunction == EAF_CANCEL) {
    FReport->Kept << FFilename;
  } else {
    const TMayReplace ask = [this](const QString &) { return MayReplace(); };
    const TTransferOutcome out =
        FKind == TTransferKind::Copy ? CopyPath(FFilename, FTarget, ask) : MovePath(FFilename, FTarget, ask);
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
    if (out.Done) {
      FReport->Done << FFilename;
      GlobalAddLog(LK_VERBOSE, FCommand + FFilename + QStringLiteral(" -> ") + FTarget);
      // The cached thumbnail of the old name is stale once the name has gone.
      if (FKind != TTransferKind::Copy) {
        const QString cached = ThumbCacheFileName(FFilename);
        if (!cached.isEmpty()) QFile::remove(cached);
      }
      if (FOnTransferred) FOnTransferred(FFilename, FTarget, isFolder);
    }
  }
  if (FLast && FOnReport) FOnReport(FReport);
}
