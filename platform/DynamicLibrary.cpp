/*
 * Wraps dlopen and dlsym in an object that owns its handle. ProgramFolders and SystemFolders
 * supply candidate folders, LoadFirst turns such a list into full paths for Load, and BindAll then
 * fills the caller's pointers. Those pointers hold only while the library stays mapped, and the
 * destructor gives up this object's hold on it. Failures come back as null or false, with a text
 * for callers that pass an error string.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetError(std::string *error, std::string text) {
  if (error) *error = std::move(text);
}

bool IsRegularFile(const std::string &path) {
  struct stat st {};
  // stat follows links, so a library name that links to a versioned file passes.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ParentFolder(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // A slash at 0 is the root: "/tool" gives "/", where substr would give an empty string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string ExecutablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminator and answers a count, so the string is cut to it.
  buf.resize(size_t(n));
  return buf;
}

TDynamicLibrary::~TDynamicLibrary() {
  if (FHandle) ::dlclose(FHandle);
}

std::unique_ptr<TDynamicLibrary> TDynamicLibrary::Load(const std::string &absolutePath, std::string *error) {
  if (absolutePath.empty() || absolutePath.front() != '/') {
    SetError(error, "refusing to load a library by relative name: \"" + absolutePath + "\"");
    return nullptr;
  }
  ::dlerror();
  void *handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message once asked and may answer null, so the one answer is kept for
    // both the test and the text.
    const char *why = ::dlerror();
    SetError(error, why ? why : "cannot load " + absolutePath);
    return nullptr;
  }
  return std::unique_ptr<TDynamicLibrary>(new TDynamicLibrary(handle, absolutePath));
}

std::unique_ptr<TDynamicLibrary> TDynamicLibrary::LoadFirst(const std::string &fileName,
                                                            const std::vector<std::string> &folders,
                                                            std::string *error) {
  if (fileName.empty() || fileName.find('/') != std::string::npos) {
    SetError(error, "not a bare library file name: \"" + fileName + "\"");
    return nullptr;
  }
  // Reported when no folder holds the file; a failed Load replaces it, so the last failure is the
  // one told.
  std::string lastError = fileName + " not found";
  for (const std::string &folder : folders) {
    if (folder.empty() || folder.front() != '/') continue;  // never the current folder
    const std::string path = folder + "/" + fileName;
    if (!IsRegularFile(path)) continue;
    // A file that exists but does not load does not end the search.
    if (auto lib = Load(path, &lastError)) return lib;
  }
  SetError(error, lastError);
  return nullptr;
}

std::vector<std::string> TDynamicLibrary::ProgramFolders() {
  const std::string dir = ParentFolder(ExecutablePath());
  // Without this, an unknown executable path would make "/lib" a program folder.
  if (dir.empty()) return {};
  return {dir, dir + "/lib"};
}

std::vector<std::string> TDynamicLibrary::SystemFolders() {
  std::vector<std::string> folders;
#if defined(__x86_64__)
  folders.push_back("/usr/lib/x86_64-linux-gnu");
  folders.push_back("/lib/x86_64-linux-gnu");
#elif defined(__aarch64__)
  folders.push_back("/usr/lib/aarch64-linux-gnu");
  folders.push_back("/lib/aarch64-linux-gnu");
#endif
  folders.push_back("/usr/local/lib");
  folders.push_back("/usr/lib");
  folders.push_back("/lib");
  return folders;
}

void *TDynamicLibrary::Symbol(const char *name) const { return ::dlsym(FHandle, name); }

bool TDynamicLibrary::BindAll(const std::vector<TEntry> &entries, std::string *error) const {
  std::vector<void *> found;
  found.reserve(entries.size());
  for (const TEntry &e : entries) {
    void *p = Symbol(e.Name);
    if (!p) {
      SetError(error, FPath + ": missing entry point " + e.Name);
      return false;
    }
    found.push_back(p);
  }
  // Written only after the whole search: with the second of three entries missing, the first
  // target keeps its old value.
  for (size_t i = 0; i < entries.size(); ++i) *entries[i].Target = found[i];
  return true;
}

void KeepGraphicsDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *) {
        const std::string path = info->dlpi_name ? info->dlpi_name : "";
        if (path.find("/dri/") != std::string::npos && path.ends_with("_dri.so"))
          dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // already mapped: only pins it
        return 0;
      },
      nullptr);
#endif
}
