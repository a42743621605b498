#include "U_FullViewLoader.h"

#include "LocaliseInCode.h"
#include "U_NewestRequestWorker.h"
#include "ZELImageLoaderFactory.h"

E_LOAD_RESULT TFullViewLoader::DefaultLoad(TBitmap32 &bitmap, const QString &filename) {
  return LoadFullViewImage(bitmap, filename, localise_in_code(QStringLiteral("Invalid file format")), LM_PREVIEW);
}

TFullViewLoader::TFullViewLoader(TLoadFunction load) : FLoad(load ? std::move(load) : TLoadFunction(DefaultLoad)) {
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
  }
  if (changed && !Filename.isEmpty()) FWorker->Wake();
}

std::shared_ptr<const TBitmap32> TFullViewLoader::BitmapLoaded() const {
  std::lock_guard lock(FBitmapMutex);
  return FBitmapLoaded;
}

void TFullViewLoader::Terminate() {
  FWorker->Terminate();
}

void TFullViewLoader::WaitFor() {
  FWorker->WaitFor();
}

void TFullViewLoader::LoadNewest() {
  const QString name = Filename();
  if (name.isEmpty()) return;
  auto bitmap = std::make_shared<TBitmap32>();
  E_LOAD_RESULT result = LOAD_ERROR;
  try {
    result = FLoad(*bitmap, name);
  } catch (...) {
    // A decoder that throws is a failed load, not the end of the thread.
    result = LOAD_ERROR;
  }
  if (result == LOAD_SUCCESS && !bitmap->Empty()) {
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
