/*
 * Walks one folder and looks at each entry through the open folder's descriptor with the raw bytes
 * readdir gave, so the converted name serves only the visitor.
 */
#include "FolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "FileNameText.h"

bool ForEachFolderEntry(const QString &folder, const std::function<bool(const TFolderEntry &)> &visit) {
  DIR *dir = ::opendir(FileNameToBytes(folder).constData());
  if (!dir) return false;
  const int fd = ::dirfd(dir);
  while (const dirent *entry = ::readdir(dir)) {
    const char *name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat own {};
    if (::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TFolderEntry e;
    e.Name = FileNameFromBytes(QByteArray(name));
    e.Device = own.st_dev;
    e.Inode = own.st_ino;
    e.IsLink = S_ISLNK(own.st_mode);
    struct stat target = own;
    // Links get a second look that follows them, while Device and Inode stay the link's own. If it
    // fails, size and times remain 0.
    const bool leads = !e.IsLink || ::fstatat(fd, name, &target, 0) == 0;
    if (leads) {
      e.IsFolder = S_ISDIR(target.st_mode);
      e.IsFile = S_ISREG(target.st_mode);
      e.Size = qint64(target.st_size);
      e.MTimeMs = qint64(target.st_mtim.tv_sec) * 1000 + target.st_mtim.tv_nsec / 1000000;
      e.CTimeMs = qint64(target.st_ctim.tv_sec) * 1000 + target.st_ctim.tv_nsec / 1000000;
    }
    if (!visit(e)) break;
  }
  ::closedir(dir);
  // Also reached when visit ended the walk early.
  return true;
}
