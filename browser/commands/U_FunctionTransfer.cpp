#include "U_FunctionTransfer.h"

#include <QFile>
#include <QFileInfo>

#include "CustomLog.h"
#include "LocaliseInCode.h"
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

bool TFunctionTransfer::MayReplace() {
  const E_AUTO_FUNCTION answer = AskOverwrite();
  // "Yes" answers for this target alone; "Cancel" stays until the end block.
  if (answer == EAF_OVERRITE) FAutoFunction = EAF_NONE;
  return answer == EAF_OVERRITE;
}

void TFunctionTransfer::CarrySidecar(const QString &sidecar, const QString &target, bool replace) {
  const bool keep = FKind == TTransferKind::Copy || !FSidecars->Of(sidecar).isEmpty();
  TTransferOutcome out;
  if (SameFileContent(sidecar, target)) {
    QFile brought(sidecar);
    out.Done = keep || brought.remove();
    if (!out.Done) out.Error = brought.errorString();
  } else {
    const TMayReplace ask = [replace](const QString &) { return replace; };
    out = keep ? CopyPath(sidecar, target, ask) : MovePath(sidecar, target, ask);
  }
  FReport->Warnings << out.Warnings;
  if (out.Done) return;
  // The picture is where it was sent; the sidecar is still where it was.
  const QString why =
      out.Error.isEmpty() ? localise_in_code(QStringLiteral("its name was taken meanwhile")) : out.Error;
  const QString text =
      SafeFormat(localise_in_code(QStringLiteral("The sidecar \"%s\" did not follow to \"%s\": %s")),
                 {sidecar, target, why});
  FReport->Warnings << text;
  GlobalAddLog(LK_WARNING, text);
}

void TFunctionTransfer::Exec() {
  const bool isFolder = QFileInfo(FFilename).isDir();
  if (FAutoFunction == EAF_CANCEL) {
    FReport->Kept << FFilename;
  } else {
    const QString sidecar = isFolder ? QString() : ExistingSidecar(FFilename);
    QString sidecarTarget = sidecar.isEmpty() ? QString() : TXmpData::SidecarName(FTarget);
    if (sidecarTarget == sidecar) sidecarTarget.clear();
    const QFileInfo sidecarTaken(sidecarTarget);
    TTransferOutcome out;
    bool replaceBoth = false;
    if (!sidecarTarget.isEmpty() && (sidecarTaken.exists() || sidecarTaken.isSymLink()) &&
        !SameFileContent(sidecar, sidecarTarget) && !(replaceBoth = MayReplace())) {
      out.Cancelled = true;
    } else {
      const TMayReplace ask = [this, replaceBoth](const QString &) { return replaceBoth || MayReplace(); };
      out = FKind == TTransferKind::Copy ? CopyPath(FFilename, FTarget, ask)
                                         : MovePath(FFilename, FTarget, ask);
    }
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
      if (!sidecarTarget.isEmpty()) CarrySidecar(sidecar, sidecarTarget, replaceBoth);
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
