/*
 * Guards the thumbnail cache on disk: it decides which folder may serve as the cache and which
 * names count as cache files, and creates, replaces, counts and deletes files by those rules. For
 * writing, CreateFolderForCacheFile comes before ReplaceCacheFile, which needs the file's folder
 * to exist so that it can be resolved. For clearing, ScanCacheFolder makes the decision and
 * DeleteCacheFiles acts on its result, both through the same walk. IsCacheFileName is shared by
 * both sides, so a thumbnail name accepted for writing is also one that clearing recognises.
 */
#include "ThumbCacheFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CustomLog.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "RegularFile.h"
#include "SafeFileWrite.h"
#include "U_FileAccessMutex.h"
#include "Various_utils_Qt.h"
#include "ZELImageLoader.h"
#include "ZELImageLoaderFactory.h"

namespace {

constexpr char kTagName[] = "CACHEDIR.TAG";
// HasCacheDirTag compares these bytes exactly and WriteCacheDirTag puts them first in the file, so
// changing them would make folders tagged earlier look untagged.
constexpr char kTagSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";
constexpr char kAlbumListName[] = "AlbumList.txt";

// Takes the error number as a parameter, so errno is read before the conversions here can change
// it.
QString SystemError(const QByteArray &path, int error) {
  return IsolatedText(QFile::decodeName(path)) + QStringLiteral(": ") +
         QString::fromLocal8Bit(std::strerror(error));
}

// The path with every link resolved; empty when it does not exist.
QByteArray ResolvedPath(const QString &path) {
  char buffer[PATH_MAX];
  // Any failure of realpath gives the empty result, a folder that may not be searched as well as a
  // missing one, so callers must not read empty as proof of absence.
  if (path.isEmpty() || !::realpath(QFile::encodeName(path).constData(), buffer)) return {};
  return QByteArray(buffer);
}

// The name must be longer than the suffix: "a.meta" matches ".meta", but a file called just
// ".meta" does not.
bool EndsWith(const QByteArray &name, const QByteArray &suffix) {
  return name.size() > suffix.size() && name.endsWith(suffix);
}

// Walks the folder below the open folder rootFd, depth first without
// recursion, calling onFile(folderFd, name, stat, path) for every regular
// file whose name is a cache file's. onFile answers whether it removed the
// file; a sub-folder in which something was removed is removed when it is
// empty afterwards. Links are never followed and other file systems never
// entered. The first folder that cannot be read goes to firstError.
template <class OnFile>
void WalkCacheFiles(int rootFd, const QByteArray &rootPath, const QByteArray &thumbExt, QString &firstError,
                    OnFile onFile) {
  // The walk owns rootFd from here on and closes it on each way out; after fdopendir succeeds,
  // closedir does so. The device number read here is the yardstick for spotting mounted file
  // systems.
  struct stat rootStat;
  if (::fstat(rootFd, &rootStat) != 0) {
    firstError = SystemError(rootPath, errno);
    ::close(rootFd);
    return;
  }
  struct TFrame {
    DIR *Dir;
    QByteArray Path;
    QByteArray Name;  // in the parent
    // Set when a file or sub-folder directly inside was removed, so folders that were already
    // empty before the walk are left in place.
    bool Changed;
  };
  std::vector<TFrame> stack;
  DIR *root = ::fdopendir(rootFd);
  if (!root) {
    firstError = SystemError(rootPath, errno);
    ::close(rootFd);
    return;
  }
  stack.push_back({root, rootPath, {}, false});
  const auto noteError = [&](const QByteArray &path, int error) {
    if (firstError.isEmpty()) firstError = SystemError(path, error);
  };
  while (!stack.empty()) {
    // This reference dies when the stack grows or shrinks, which is why the branches that push or
    // pop go straight on to the next round.
    TFrame &frame = stack.back();
    const int fd = ::dirfd(frame.Dir);
    // readdir returns null both at the end and on failure, and only an errno that was zero
    // beforehand tells the two apart.
    errno = 0;
    const dirent *entry = ::readdir(frame.Dir);
    if (!entry) {
      if (errno != 0) noteError(frame.Path, errno);
      // Copied because pop_back destroys the frame while its name and flag are still needed.
      const TFrame done = frame;
      ::closedir(done.Dir);
      stack.pop_back();
      // Removal fails harmlessly on a folder that still holds something. Success marks the parent
      // as changed, so emptying a/b can remove b and then a. The root has no frame above it and is
      // therefore kept.
      if (done.Changed && !stack.empty() &&
          ::unlinkat(::dirfd(stack.back().Dir), done.Name.constData(), AT_REMOVEDIR) == 0)
        stack.back().Changed = true;
      continue;
    }
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    const QByteArray path = frame.Path + '/' + name;
    struct stat st;
    if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A file that vanished between readdir and this call is no error, since others may use the
      // cache during the walk.
      if (errno != ENOENT) noteError(path, errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != rootStat.st_dev) continue;  // another file system mounted here
      // Opened relative to the parent's descriptor and not by path, so renaming a folder higher up
      // cannot lead the walk elsewhere.
      const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        noteError(path, errno);
        continue;
      }
      struct stat opened;
      DIR *dir = nullptr;
      // The folder opened must be the one looked at (not swapped meanwhile).
      if (::fstat(child, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
          !(dir = ::fdopendir(child))) {
        // When the folder was swapped, no call has failed and errno can still be zero; EAGAIN then
        // supplies a usable message.
        noteError(path, errno ? errno : EAGAIN);
        ::close(child);
        continue;
      }
      stack.push_back({dir, path, name, false});
      continue;
    }
    // A stack of one frame means the root folder, the only place where album lists and metadata
    // files count as cache files.
    if (!S_ISREG(st.st_mode) || !IsCacheFileName(name, stack.size() == 1, thumbExt)) continue;
    if (onFile(fd, name, st, path)) frame.Changed = true;
  }
}

// Expects a path from ResolvedPath. Its last part was no link at that time, so if O_NOFOLLOW makes
// the call fail, the folder has been replaced since.
int OpenFolder(const QByteArray &resolved) {
  return ::open(resolved.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool HasCacheDirTag(const QString &folder) {
  QFile tag(QDir(folder).filePath(QLatin1String(kTagName)));
  if (!OpenRegularFile(tag)) return false;
  // The size less one leaves out the terminating zero. A shorter file yields fewer bytes and so
  // does not match; whatever follows the signature is ignored.
  return tag.read(qint64(sizeof(kTagSignature) - 1)) == QByteArray(kTagSignature);
}

bool WriteCacheDirTag(const QString &folder) {
  QSaveFile tag(QDir(folder).filePath(QLatin1String(kTagName)));
  if (!tag.open(QIODevice::WriteOnly)) return false;
  const QByteArray text = QByteArray(kTagSignature) +
                          "\n# This file is a cache directory tag created by the Lumivue suite.\n"
                          "# For information about cache directory tags, see https://bford.info/cachedir/\n";
  // QSaveFile puts the file in place only on commit, so a failed write leaves no half-written tag.
  return tag.write(text) == text.size() && tag.commit();
}

bool CreateCacheFolder(const QString &path) {
  QString folder = path;
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  // A folder that already exists gets no tag here: it may hold the user's own files, and the tag
  // is what permits ScanCacheFolder to clear a folder other than the default one.
  if (QFileInfo(folder).isDir()) return true;
  if (!CreateFolderTree(folder)) return false;
  // The result is ignored, because the cache works without the tag; only clearing a non-default
  // folder depends on it.
  WriteCacheDirTag(folder);
  return true;
}

QString ThumbCacheRefusal(const QString &folder, const QString &ext) {
  // Tries the extension on a sample name: ".thb" gives "a.b.thb", which passes, while "thb"
  // without its dot or a lone "." is refused.
  if (!IsCacheFileName(QByteArrayLiteral("a.b") + QFile::encodeName(ext), false, QFile::encodeName(ext)))
    return SafeFormat(
        localise_in_code(QStringLiteral(
            "The thumbnail extension \"%s\" does not make a cache file name; thumbnails are not cached.")),
        {IsolatedText(ext)});
  if (!folder.startsWith(QLatin1Char('/')))
    return SafeFormat(localise_in_code(QStringLiteral(
                          "The cache folder \"%s\" is not an absolute path; thumbnails are not cached.")),
                      {IsolatedText(folder)});
  // Lexically, and after links where the folders exist.
  const QByteArray clean = QFile::encodeName(QDir::cleanPath(folder));
  const QByteArray resolved = ResolvedPath(folder);
  const QByteArray home = QFile::encodeName(QDir::cleanPath(QDir::homePath()));
  const QByteArray resolvedHome = ResolvedPath(QDir::homePath());
  // The slash is added before comparing, so that /data/a holds /data/a/b but not /data/ab. An
  // empty path, meaning unresolved, holds nothing and is held by nothing.
  const auto holds = [](const QByteArray &outer, const QByteArray &inner) {
    return !outer.isEmpty() && !inner.isEmpty() &&
           (outer == inner || inner.startsWith(outer.endsWith('/') ? outer : outer + '/'));
  };
  if (clean == "/" || resolved == "/")
    return localise_in_code(
        QStringLiteral("The cache folder is the root folder; thumbnails are not cached."));
  // A cache folder not yet created has no resolved form, so its written path is compared with both
  // forms of the home folder; the resolved form catches a link that leads to the home folder or
  // above it.
  if (holds(clean, home) || holds(resolved, resolvedHome) || holds(clean, resolvedHome) ||
      holds(resolved, home))
    return SafeFormat(localise_in_code(QStringLiteral(
                          "The cache folder %s is your home folder or holds it; thumbnails are not cached.")),
                      {IsolatedText(folder)});
  return QString();
}

namespace {

// Why filename may not be written as a cache file (lexically: its name and
// place); empty when it may.
QString CacheFileRefusal(const QString &filename, const QString &root, const QString &ext) {
  if (QString refusal = ThumbCacheRefusal(root, ext); !refusal.isEmpty()) return refusal;
  // The prefix test alone would accept a path that climbs out again through "..", so those parts
  // are refused after the root. Passing false for topLevel means that album lists and metadata
  // files cannot be written by this route.
  if (!filename.startsWith(root) ||
      filename.mid(root.size()).split(QLatin1Char('/')).contains(QLatin1String("..")) ||
      !IsCacheFileName(QFile::encodeName(QFileInfo(filename).fileName()), false, QFile::encodeName(ext)))
    return QStringLiteral("not a cache file in ") + root;
  return QString();
}

}  // namespace

bool CreateFolderForCacheFile(const QString &filename) {
  const QString root = ThumbPath();
  const QString refusal = CacheFileRefusal(filename, root, ThumbExt());
  if (!refusal.isEmpty()) {
    AddLog(LK_ERROR, QStringLiteral("Unable to save %1: %2").arg(filename, refusal));
    return false;
  }
  // The root is created on its own first, so that a new one receives its tag; creating the whole
  // path in one go would leave it untagged.
  if (!CreateCacheFolder(root)) return false;
  return CreateFolderTree(QFileInfo(filename).path());
}

bool ReplaceCacheFile(const QString &filename, const QByteArray &data) {
  const QString root = ThumbPath();
  QString refusal = CacheFileRefusal(filename, root, ThumbExt());
  if (refusal.isEmpty()) {
    // The folder as the system finds it: a link on the way must not lead out.
    const QByteArray folder = ResolvedPath(QFileInfo(filename).path());
    const QByteArray cache = ResolvedPath(root);
    // Both paths have their links resolved, so a sub-folder linking elsewhere is caught although
    // its written path looks right. A folder that does not exist is refused as well.
    if (folder.isEmpty() || cache.isEmpty() || (folder != cache && !folder.startsWith(cache + '/')))
      refusal = QStringLiteral("its folder lies outside the cache folder ") + root;
  }
  if (!refusal.isEmpty()) {
    AddLog(LK_ERROR, QStringLiteral("Unable to save %1: %2").arg(filename, refusal));
    return false;
  }
  TFileAccessHandle lock = BeginFileWrite(filename);
  // The cache is ours alone: whatever holds a file of it is left to it.
  if (lock.Refused() || lock.HeldElsewhere() || lock.Cancelled()) return false;
  QString error;
  const bool written = ReplaceFileContents(filename, data, &error);
  // Released before the outcome is looked at, so a failed write gives up the lock too.
  EndFileWrite(lock);
  if (!written) AddLog(LK_ERROR, QStringLiteral("Unable to save %1: %2").arg(filename, error));
  return written;
}

bool IsCacheFileName(const QByteArray &name, bool topLevel, const QByteArray &thumbExt) {
  if (topLevel &&
      (name == kAlbumListName || EndsWith(name, QByteArrayLiteral(".meta")) || EndsWith(name, ".album")))
    return true;
  // An extension of only a dot, without a leading dot or with a slash matches nothing, so a bad
  // setting cannot turn unrelated files into cache files.
  if (thumbExt.size() < 2 || !thumbExt.startsWith('.') || thumbExt.contains('/')) return false;
  if (!EndsWith(name, thumbExt)) return false;
  // The cached file's own name keeps its extension before ThumbExt.
  const QByteArray stem = name.left(name.size() - thumbExt.size());
  // With ".thb", "photo.jpg.thb" passes. "photo.thb" has no inner extension, ".hidden.thb" has its
  // only inner dot at the start, and "photo..thb" has an empty inner extension, so these three are
  // not cache files.
  return stem.lastIndexOf('.') > 0 && !stem.endsWith('.');
}

TCacheFolderScan ScanCacheFolder(const QString &folder, const QString &defaultFolder,
                                 const QString &thumbExt) {
  TCacheFolderScan scan;
  scan.Folder = folder;
  while (scan.Folder.size() > 1 && scan.Folder.endsWith(QLatin1Char('/'))) scan.Folder.chop(1);
  scan.ThumbExt = QFile::encodeName(thumbExt);
  const QByteArray resolved = ResolvedPath(scan.Folder);
  // A folder that is missing or is no folder returns before any verdict, with the state a new scan
  // starts with and no refusal text.
  if (resolved.isEmpty() || !QFileInfo(QFile::decodeName(resolved)).isDir()) return scan;
  scan.Resolved = QFile::decodeName(resolved);
  // Refused is the state until all checks have passed, so an early return below cannot leave the
  // scan ready for deletion.
  scan.State = TCacheFolderState::Refused;
  const QByteArray home = ResolvedPath(QDir::homePath());
  if (resolved == "/") {
    scan.Refusal =
        localise_in_code(QStringLiteral("The cache folder is the root folder; nothing was deleted."));
    return scan;
  }
  // Comes before the tag check, so a tag lying in the home folder does not make it clearable.
  if (!home.isEmpty() && (resolved == home || home.startsWith(resolved + '/'))) {
    scan.Refusal = SafeFormat(
        localise_in_code(
            QStringLiteral("The cache folder %s is your home folder or holds it; nothing was deleted.")),
        {IsolatedText(scan.Resolved)});
    return scan;
  }
  // The default folder needs no tag. If it does not exist, its resolved path is empty and cannot
  // equal the non-empty one here.
  if (resolved != ResolvedPath(defaultFolder) && !HasCacheDirTag(scan.Resolved)) {
    scan.Refusal = SafeFormat(
        localise_in_code(QStringLiteral(
            "The folder %s is not marked as a cache folder (it holds no %s); nothing was deleted.")),
        {IsolatedText(scan.Resolved), QString::fromLatin1(kTagName)});
    return scan;
  }
  scan.State = TCacheFolderState::Ready;
  const int fd = OpenFolder(resolved);
  // The scan stays Ready with zero counts, and the caller learns of the trouble from FirstError.
  if (fd < 0) {
    scan.FirstError = SystemError(resolved, errno);
    return scan;
  }
  WalkCacheFiles(fd, resolved, scan.ThumbExt, scan.FirstError,
                 [&](int, const QByteArray &, const struct stat &st, const QByteArray &) {
                   ++scan.Count;
                   scan.Size += st.st_size;
                   // Answering false tells the walk that nothing was removed, so a scan does not
                   // delete folders either.
                   return false;
                 });
  return scan;
}

TCacheClearResult DeleteCacheFiles(const TCacheFolderScan &scan) {
  TCacheClearResult result;
  // The checks on root, home and tag are not repeated here; the Ready state stands for them.
  if (scan.State != TCacheFolderState::Ready) return result;
  const QByteArray resolved = QFile::encodeName(scan.Resolved);
  const int fd = OpenFolder(resolved);
  if (fd < 0) {
    result.FirstError = SystemError(resolved, errno);
    return result;
  }
  // Walks the folder afresh instead of using a stored list, so files added since the scan go too
  // and Deleted may differ from Count. The tag file does not match the cache names and stays, so
  // the folder can be cleared again later.
  WalkCacheFiles(fd, resolved, scan.ThumbExt, result.FirstError,
                 [&](int folderFd, const QByteArray &name, const struct stat &, const QByteArray &path) {
                   if (::unlinkat(folderFd, name.constData(), 0) == 0) {
                     ++result.Deleted;
                     return true;
                   }
                   if (errno == ENOENT) return false;  // gone meanwhile
                   // A file that cannot be removed is counted and the walk goes on; its folder
                   // then stays as well, because it is not empty.
                   ++result.Stayed;
                   if (result.FirstError.isEmpty()) result.FirstError = SystemError(path, errno);
                   return false;
                 });
  return result;
}
