/*
 * Opens regular files and lists folders. CollectFiles keeps a stack of folders, each read whole by
 * ReadFolder, which runs one search from UniFindFirstFile through UniFindNextFile to its end. The
 * search handle owns the directory stream and the mask, and the first match is found by the same
 * UniFindNextFile as the later ones. Names stay bytes until a file joins the list.
 */
#include "U_UniFileFunctions.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>

#include <QFile>

#include "FileNameText.h"
#include <cerrno>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "RegularFile.h"

int UniFileOpen(const QString &FileName, unsigned Mode) {
  const unsigned access = Mode & 3;
  if (FileName.isEmpty() || access > 2) return -1;
  // Checked after the name and the access, so an empty name gives -1 even with a wrong sharing.
  // 0x40 gives 4 and passes; 0x50 gives 5 and throws.
  if (((Mode & 0xF0) >> 4) > 4) throw std::out_of_range("file share mode out of range");
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  return OpenRegularFileHandle(FileName, kAccess[access]);
}

int UniCreateFile(const QString &FileName, int Flags, mode_t Permissions) {
  if (FileName.size() <= 2) return -1;
  return OpenRegularFileHandle(FileName, Flags, Permissions);
}

class TUniFindHandle {
 public:
  DIR *Dir = nullptr;
  QByteArray Mask;
  ~TUniFindHandle() {
    if (Dir) ::closedir(Dir);
  }
};

void TUniFindHandleDeleter::operator()(TUniFindHandle *handle) const {
  delete handle;
}

namespace {

bool MatchesMask(const QByteArray &mask, const char *name) {
  if (mask.isEmpty() || mask == "*" || mask == "*.*") return true;
  // FNM_PERIOD keeps a wildcard from matching a leading dot: *.jpg misses .a.jpg. Case counts as
  // well, so it also misses A.JPG.
  return ::fnmatch(mask.constData(), name, FNM_PERIOD) == 0;
}

}  // namespace

bool UniFindNextFile(TUniFindHandle &Handle, TUniFindData &FindData) {
  const int fd = ::dirfd(Handle.Dir);
  for (;;) {
    // readdir answers null both at the end and on an error, and sets errno only for the error.
    // Clearing it before each call lets the caller tell them apart: 0 after false is the end.
    errno = 0;
    const dirent *entry = ::readdir(Handle.Dir);
    if (!entry) return false;
    if (!MatchesMask(Handle.Mask, entry->d_name)) continue;
    struct stat st;
    // An entry removed since the folder was listed is passed over.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Starts from a fresh record, so that the TargetMode of an earlier link does not stay on a
    // later entry that is broken or no link.
    FindData = TUniFindData();
    FindData.Name = QByteArray(entry->d_name);
    FindData.Mode = st.st_mode;
    FindData.Size = st.st_size;
    FindData.Device = st.st_dev;
    FindData.Inode = st.st_ino;
    if (S_ISLNK(st.st_mode)) {
      struct stat target;
      if (::fstatat(fd, entry->d_name, &target, 0) == 0) FindData.TargetMode = target.st_mode;
    }
    return true;
  }
}

TUniFind UniFindFirstFile(const QByteArray &Pattern, TUniFindData &FindData) {
  const qsizetype slash = Pattern.lastIndexOf('/');
  const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : Pattern.left(slash);
  TUniFind handle(new TUniFindHandle);
  // Without a slash the index is -1, so the mask starts at 0 and is the whole pattern.
  handle->Mask = Pattern.mid(slash + 1);
  handle->Dir = ::opendir(folder.constData());
  if (!handle->Dir) return nullptr;
  if (!UniFindNextFile(*handle, FindData)) {
    if (errno == 0) errno = ENOENT;
    return nullptr;
  }
  return handle;
}

TUniFind UniFindFirstFile(const QString &Pattern, TUniFindData &FindData) {
  return UniFindFirstFile(QFile::encodeName(Pattern), FindData);
}

namespace {

struct TFolderEntries {
  QByteArray Folder;  // with a trailing "/"
  std::vector<TUniFindData> Entries;
  size_t Next = 0;
};

// Every matching entry of a folder, read at once so that no folder stays open
// while its sub-folders are walked.
std::vector<TUniFindData> ReadFolder(const QByteArray &folder, const QByteArray &mask) {
  std::vector<TUniFindData> entries;
  TUniFindData data;
  TUniFind find = UniFindFirstFile(folder + mask, data);
  if (!find) return entries;
  do entries.push_back(data);
  while (UniFindNextFile(*find, data));
  return entries;
}

}  // namespace

int CollectFiles(const QString &Folder, const QString &Mask, bool Recursive, QStringList &Files) {
  QByteArray root = QFile::encodeName(Folder);
  if (!root.endsWith('/')) root += '/';
  const QByteArray mask = Mask.isEmpty() ? QByteArray("*.*") : QFile::encodeName(Mask);
  std::set<std::pair<dev_t, ino_t>> visited;
  struct stat st;
  // stat follows links, so a root reached through a link is noted under the folder it leads to,
  // and meeting that folder again below does not walk it twice.
  if (::stat(root.constData(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
  int added = 0;
  std::vector<TFolderEntries> stack;
  stack.push_back({root, ReadFolder(root, mask), 0});
  while (!stack.empty()) {
    TFolderEntries &top = stack.back();
    if (top.Next >= top.Entries.size()) {
      stack.pop_back();
      continue;
    }
    // The entry is copied and Next moved on before a push_back below can relocate the stack's
    // elements and leave top dangling. Once the sub-folder is popped, its parent resumes at the
    // following entry.
    const TUniFindData entry = top.Entries[top.Next++];
    if (entry.Name.startsWith('.')) continue;
    const QByteArray path = top.Folder + entry.Name;
    if (entry.IsDirectory()) {
      if (!Recursive || !visited.insert({entry.Device, entry.Inode}).second) continue;
      const QByteArray sub = path + '/';
      stack.push_back({sub, ReadFolder(sub, mask), 0});  // top is not used after this
      continue;
    }
    if (!entry.IsRegularFile()) continue;
    Files << FileNameFromBytes(path);
    ++added;
  }
  return added;
}
