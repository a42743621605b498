#include "U_FullViewLoader.h"

#include "AbandonableCall.h"
#include "CustomLog.h"
#include "LocaliseInCode.h"
#include "U_NewestRequestWorker.h"
#include "ZELImageLoaderFactory.h"

const TCallOwnerPtr &TFullViewLoader::CallOwner() {
  static const TCallOwnerPtr owner = std::make_shared<TCallOwner>();
  return owner;
}

E_LOAD_RESULT TFullViewLoader::DefaultLoad(TBitmap32 &bitmap, const QString &filename) {
  return LoadFullViewImage(bitmap, filename, localise_in_code(QStringLiteral("Invalid file format")),
                           LM_PREVIEW);
}

TFullViewLoader::TFullViewLoader(TLoadFunction load)
    : FLoad(load ? std::move(load) : TLoadFunction(DefaultLoad)) {
  FWorker = std::make_unique<TNewestRequestWorker>([this] { LoadNewest(); }, "viewer loader");
}

TFullViewLoader::~TFullViewLoader() {
  Terminate();
  WaitFor();
}

QString TFullViewLoader::Filename() const {
  std::lock_guard lock(FilenameMutex);
  return FFilename;
}

void TFullViewLoader::SetFilename(const QString &Filename) {
  bool changed;
  {
    std::lock_guard lock(FilenameMutex);
    changed = FFilename != Filename;
    FFilename = Filename;
    if (changed) FDone.clear();
    // The picture in progress is no longer wanted.
    if (changed && FLoading) FLoading->Raise();
  }
  if (changed && !Filename.isEmpty()) FWorker->Wake();
}

std::shared_ptr<const TBitmap32> TFullViewLoader::BitmapLoaded() const {
  std::lock_guard lock(FBitmapMutex);
  return FBitmapLoaded;
}

void TFullViewLoader::Terminate() {
  {
    std::lock_guard lock(FilenameMutex);
    if (FLoading) FLoading->Raise();
  }
  FWorker->Terminate();
}

void TFullViewLoader::WaitFor() {
  FWorker->WaitFor();
}

void TFullViewLoader::LoadNewest() {
  QString name;
  const auto cancel = std::make_shared<TCancelFlag>();
  {
    std::lock_guard lock(FilenameMutex);
    name = FFilename;
    if (name.isEmpty() || name == FDone) return;
    FLoading = cancel;
  }
  auto bitmap = std::make_shared<TBitmap32>();
  std::optional<E_LOAD_RESULT> result;
  TCallEnd end = TCallEnd::Returned;
  {
    // On a thread of its own: another picture, or the end, need not wait
    // for this one (a load given up is left to end alone, with its bitmap).
    // Watched on its progress: one that makes none is given up, however
    // long one that progresses takes.
    const TCancelScope scope(cancel);
    TCallRules rules;
    rules.Owner = CallOwner();
    rules.Watched = true;
    result = RunAbandonable(
        [load = FLoad, bitmap, name] {
          try {
            return load(*bitmap, name);
          } catch (...) {
            // A decoder that throws is a failed load, not the end of the thread.
            return LOAD_ERROR;
          }
        },
        rules, &end);
  }
  bool wanted;
  {
    std::lock_guard lock(FilenameMutex);
    FLoading.reset();
    // A load that ended just as it was given up (another name, or the end)
    // is given up all the same; one given up for making no progress, or that
    // could not start, is a failure of this name.
    wanted = !cancel->Raised() && (result || end == TCallEnd::Stalled || end == TCallEnd::NotStarted);
    if (wanted) FDone = name;
  }
  // A picture given up is neither shown nor reported.
  if (!wanted) return;
  if (!result) {
    GlobalAddLog(
        LK_WARNING,
        end == TCallEnd::Stalled
            ? QStringLiteral("Viewer: the decode of %1 made no progress for %2 s and was given up")
                  .arg(name)
                  .arg(double(CallIdleLimit().count()) / 1000.0)
            : QStringLiteral("Viewer: %1 was not loaded: the viewer's decodes given up still run").arg(name));
    if (OnFailed) OnFailed(name);
    return;
  }
  if (*result == LOAD_SUCCESS && !bitmap->Empty()) {
    std::shared_ptr<const TBitmap32> published = std::move(bitmap);
    {
      std::lock_guard lock(FBitmapMutex);
      FBitmapLoaded = published;
    }
    if (OnLoaded) OnLoaded(name, std::move(published));
  } else if (OnFailed) {
    OnFailed(name);
  }
}
