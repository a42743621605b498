/*
 * Makes a fresh folder tree, points the home and XDG variables at it, and deletes it when the
 * object goes. The variables pass to child processes together with a marker, and an object that
 * finds the marker neither makes nor removes anything.
 */
#include "PrivateFolders.h"

#include <sys/stat.h>

#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// A test may leave a folder it made unreadable or unwritable; the owner can
// always give the rights back, so everything can go.
void MakeRemovable(const std::filesystem::path &dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Comes before the listing, which needs the read and search rights it gives back.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  // Links are passed over, so rights outside the tree stay as they are.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) MakeRemovable(it->path());
}

}  // namespace

TPrivateFolders::TPrivateFolders() {
  // FRoot stays empty here, which tells the destructor that the folders belong to someone else.
  if (qEnvironmentVariableIsSet(kMarker)) return;
  QByteArray root = QFile::encodeName(QDir::tempPath()) + "/zt-XXXXXX";
  if (!::mkdtemp(root.data())) {  // 0700
    std::perror("test folders: mkdtemp");
    std::exit(2);
  }
  FRoot = root;
  const std::pair<const char *, const char *> folders[] = {
      {"HOME", "home"},          {"XDG_CONFIG_HOME", "config"}, {"XDG_CONFIG_DIRS", "etc-xdg"},
      {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},   {"XDG_RUNTIME_DIR", "run"},
  };
  for (const auto &[variable, name] : folders) {
    const QByteArray path = FRoot + '/' + name;
    if (::mkdir(path.constData(), 0700) != 0) {
      std::perror(path.constData());
      std::exit(2);
    }
    qputenv(variable, path);
  }
  // Set last, once every folder exists and its variable is in place.
  qputenv(kMarker, FRoot);
}

TPrivateFolders::~TPrivateFolders() {
  if (FRoot.isEmpty()) return;
  std::error_code ec;
  MakeRemovable(FRoot.constData());
  std::filesystem::remove_all(FRoot.constData(), ec);
}
