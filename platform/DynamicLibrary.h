#pragma once
// Optional libraries loaded at run time. A library is only ever opened by an
// absolute path (never through the current folder or a bare name that the
// loader would search for), with every symbol resolved at once and kept
// local, so one library cannot replace another's symbols. Entry points are
// bound all-or-nothing: a library missing one of them is not used at all.
//
// Thread contract: loading and binding happen at start-up on one thread;
// bound pointers may then be called from any thread.

#include <memory>
#include <string>
#include <vector>

class TDynamicLibrary {
 public:
  struct TEntry {
    const char *Name;
    void **Target;  // set on success, left untouched on failure
  };

  ~TDynamicLibrary();
  TDynamicLibrary(const TDynamicLibrary &) = delete;
  TDynamicLibrary &operator=(const TDynamicLibrary &) = delete;

  // Opens the library at an absolute path. Relative names are refused.
  static std::unique_ptr<TDynamicLibrary> Load(const std::string &absolutePath, std::string *error = nullptr);

  // Looks for `fileName` (a bare file name such as "libtarvelo.so") in the
  // folders, in order, and loads the first that exists.
  static std::unique_ptr<TDynamicLibrary> LoadFirst(const std::string &fileName,
                                                    const std::vector<std::string> &folders,
                                                    std::string *error = nullptr);

  // The program's own folders: the folder of the executable and its "lib"
  // sub-folder.
  static std::vector<std::string> ProgramFolders();
  // The system library folders of this machine (multiarch folder first).
  static std::vector<std::string> SystemFolders();

  // Resolves every entry; sets all targets and answers true only when all
  // are found, else sets none and names the first missing one in `error`.
  bool BindAll(const std::vector<TEntry> &entries, std::string *error = nullptr) const;
  void *Symbol(const char *name) const;

  const std::string &Path() const { return FPath; }

 private:
  TDynamicLibrary(void *handle, std::string path) : FHandle(handle), FPath(std::move(path)) {}
  void *FHandle;
  std::string FPath;
};

// Absolute path of the running executable, "" when unknown.
std::string ExecutablePath();

// Keeps the OpenGL driver the process has loaded (Mesa's *_dri.so and what
// it pulls in) mapped until the process ends. The driver is unloaded when
// the display connection closes at exit, and the leak checker then reports
// what it kept to the end as leaks of no module, which no suppression by
// module can name. Does nothing in builds without the leak checker.
void KeepGraphicsDriverLoaded();
