/*
 * Keeps the one camera backend of the process behind a mutex, together with the folders its
 * library is searched in. A backend becomes visible through EdsBackend after its Initialize has
 * succeeded, and it is terminated before it is replaced or unloaded. The user's named camera is
 * read from and written to the settings on each call, with no cached copy here.
 */
#include "EDSDKApi.h"

#include <mutex>
#include <stdexcept>

#include "DynamicLibrary.h"
#include "ZelRegistry.h"

namespace {

constexpr char kCameraKey[] = "Software\\Tenvaro\\Lumivue\\Camera";

std::mutex BackendLock;
std::unique_ptr<TEdsBackend> Backend;  // present only once initialised
bool FoldersSet = false;
std::vector<std::string> LibraryFolders;

}  // namespace

QString TEdsDirectoryItem::Path() const {
  // A volume has no folder, so "DCIM" becomes "/DCIM" while "/" stays as it is.
  if (Folder.isEmpty()) return Name.startsWith(QLatin1Char('/')) ? Name : QLatin1Char('/') + Name;
  return Folder.endsWith(QLatin1Char('/')) ? Folder + Name : Folder + QLatin1Char('/') + Name;
}

TEdsCameraChoice EdsCameraChoice() {
  const QString key = QString::fromLatin1(kCameraKey);
  return {TZelRegistry::ReadString(TRegRoot::HKEY_CURRENT_USER, key, QStringLiteral("Model"), QString()),
          TZelRegistry::ReadString(TRegRoot::HKEY_CURRENT_USER, key, QStringLiteral("Port"), QString())};
}

void SetEdsCameraChoice(const TEdsCameraChoice &choice) {
  const QString key = QString::fromLatin1(kCameraKey);
  TZelRegistry::WriteString(TRegRoot::HKEY_CURRENT_USER, key, QStringLiteral("Model"), choice.Model);
  TZelRegistry::WriteString(TRegRoot::HKEY_CURRENT_USER, key, QStringLiteral("Port"), choice.Port);
}

void SetEdsLibraryFolders(const std::vector<std::string> &folders) {
  std::lock_guard lock(BackendLock);
  LibraryFolders = folders;
  FoldersSet = true;
}

bool SetEdsBackend(std::unique_ptr<TEdsBackend> backend) {
  std::lock_guard lock(BackendLock);
  // The old backend goes before the new one is tried, so a failed Initialize leaves none at all.
  if (Backend) Backend->Terminate();
  Backend.reset();
  if (!backend || backend->Initialize() != EDS_ERR_OK) return false;
  Backend = std::move(backend);
  return true;
}

bool LoadEdsSdk() {
  std::vector<std::string> folders;
  {
    // The lock covers just this block: SetEdsBackend below takes the same non-recursive mutex and
    // would deadlock if it were still held.
    std::lock_guard lock(BackendLock);
    if (Backend) return true;
    folders = FoldersSet ? LibraryFolders : TDynamicLibrary::SystemFolders();
  }
  QString error;
  std::unique_ptr<TEdsBackend> backend = CreateGphoto2Backend(folders, &error);
  return backend && SetEdsBackend(std::move(backend));
}

void UnloadEdsSdk() {
  std::lock_guard lock(BackendLock);
  if (Backend) Backend->Terminate();
  Backend.reset();
}

TEdsBackend *EdsBackend() {
  std::lock_guard lock(BackendLock);
  return Backend.get();
}

void EdsInitializeSDK() {
  if (!EdsBackend()) throw std::runtime_error("the camera library (libgphoto2) is not available");
}

void EdsTerminateSDK() {
  if (!EdsBackend()) throw std::runtime_error("the camera library (libgphoto2) is not available");
}
