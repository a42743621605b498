#include "U_FullViewLoader.h"

#include "AbandonableCall.h"
#include "LocaliseInCode.h"
#include "U_NewestRequestWorker.h"
#include "ZELImageLoaderFactory.h"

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
  {
    // On a thread of its own: another picture, or the end, need not wait
    // for this one (a load given up is left to end alone, with its bitmap).
    const TCancelScope scope(cancel);
    result = RunAbandonable([load = FLoad, bitmap, name] {
      try {
        return load(*bitmap, name);
      } catch (...) {
        // A decoder that throws is a failed load, not the end of the thread.
        return LOAD_ERROR;
      }
    });
  }
  bool wanted;
  {
    std::lock_guard lock(FilenameMutex);
    FLoading.reset();
    // A load that ended just as it was given up (another name, or the end)
    // is given up all the same.
    wanted = result && !cancel->Raised();
    if (wanted) FDone = name;
  }
  // A picture given up is neither shown nor reported.
  if (!wanted) return;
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
