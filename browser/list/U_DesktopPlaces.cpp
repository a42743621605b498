/*
 * Turns a TPlaceSources into the ordered rows of places. SessionPlaceSources gathers the raw
 * inputs and DesktopPlaces does the rest, parsing the mount table text into entries, filtering
 * them and appending the surviving volumes after the fixed rows. Paths are cleaned before they are
 * compared, because duplicates are found by plain string equality.
 */
#include "U_DesktopPlaces.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

#include "LocaliseInCode.h"
#include "RegularFile.h"
#include "U_LogicalSort.h"

namespace {

// Kernel, trigger, memory and image file systems: nothing a user opens as a
// volume of their own.
bool IsPseudoFileSystem(const QString &type) {
  // Built at the first call and kept; the match is exact and case-sensitive.
  static const QStringList kTypes = {
      QStringLiteral("tmpfs"),      QStringLiteral("ramfs"),    QStringLiteral("squashfs"),
      QStringLiteral("overlay"),    QStringLiteral("autofs"),   QStringLiteral("binfmt_misc"),
      QStringLiteral("bpf"),        QStringLiteral("cgroup"),   QStringLiteral("cgroup2"),
      QStringLiteral("configfs"),   QStringLiteral("debugfs"),  QStringLiteral("devpts"),
      QStringLiteral("devtmpfs"),   QStringLiteral("efivarfs"), QStringLiteral("fusectl"),
      QStringLiteral("hugetlbfs"),  QStringLiteral("mqueue"),   QStringLiteral("nsfs"),
      QStringLiteral("proc"),       QStringLiteral("pstore"),   QStringLiteral("rpc_pipefs"),
      QStringLiteral("securityfs"), QStringLiteral("sysfs"),    QStringLiteral("tracefs")};
  return kTypes.contains(type);
}

// A field of a mount table line with its octal escapes decoded.
QString MountField(const QByteArray &field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // An escape needs three characters after the backslash; otherwise, or when they are not octal,
    // the backslash is copied as it stands. For "\040" the digits give 32, a space; i moves on by
    // 3 and the loop's own step passes the last digit.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int code = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out += char(code);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  // Decoded only once all bytes are together, since one UTF-8 character may be spread over several
  // escapes.
  return QFile::decodeName(out);
}

// The slash added to folder keeps the match to whole names: "/mnt/usb" is under "/mnt", but
// "/mnt2" is not, and neither is "/mnt" itself.
bool IsUnder(const QString &path, const QString &folder) {
  return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

}  // namespace

std::vector<TMountEntry> ParseMountTable(const QByteArray &table) {
  std::vector<TMountEntry> entries;
  for (const QByteArray &line : table.split('\n')) {
    // Split before the escapes are decoded, so a space inside a mount point's name cannot break
    // the field in two.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 3 || fields[1].isEmpty() || fields[1][0] != '/') continue;
    entries.push_back({MountField(fields[0]), MountField(fields[1]), MountField(fields[2])});
  }
  return entries;
}

bool IsUserVolume(const TMountEntry &mount, const QString &home, const QString &user) {
  const QString &path = mount.Path;
  // "/." anywhere in the path marks a hidden folder, so /home/ann/.cache/disk is refused although
  // it lies under the home folder.
  if (path == QLatin1String("/") || IsPseudoFileSystem(mount.Type) || path.contains(QLatin1String("/.")))
    return false;
  // The empty checks matter: without a user name the prefix would be /run/media/ and take in every
  // user's mounts, and a home of "/" would accept any path.
  return IsUnder(path, QStringLiteral("/media")) || IsUnder(path, QStringLiteral("/mnt")) ||
         (!user.isEmpty() && IsUnder(path, QStringLiteral("/run/media/") + user)) ||
         (!home.isEmpty() && home != QLatin1String("/") && IsUnder(path, home));
}

std::vector<TDesktopPlace> DesktopPlaces(const TPlaceSources &sources) {
  std::vector<TDesktopPlace> places;
  const QString home = QDir::cleanPath(sources.Home);
  // Looks at places as filled so far, so each later step sees the rows added before it.
  const auto shown = [&](const QString &path) {
    return std::any_of(places.begin(), places.end(), [&](const TDesktopPlace &p) { return p.Path == path; });
  };
  if (!home.isEmpty() && QFileInfo(home).isDir())
    places.push_back(
        {TDesktopPlace::Home, localise_in_code(QStringLiteral("Home")), home, QStringLiteral("user-home")});
  for (const TPlaceSources::TUserFolder &folder : sources.UserFolders) {
    const QString path = QDir::cleanPath(folder.Path);
    // Where two user folders are set to the same path, the earlier one in UserFolders gives the
    // row and its icon.
    if (path.isEmpty() || path == home || path == QLatin1String("/") || shown(path) ||
        !QFileInfo(path).isDir())
      continue;
    places.push_back({TDesktopPlace::UserFolder, QFileInfo(path).fileName(), path, folder.IconName});
  }
  places.push_back({TDesktopPlace::FileSystem, localise_in_code(QStringLiteral("File System")),
                    QStringLiteral("/"), QStringLiteral("drive-harddisk")});
  std::vector<TDesktopPlace> volumes;
  for (const TMountEntry &mount : ParseMountTable(sources.MountTable)) {
    const QString path = QDir::cleanPath(mount.Path);
    // A disk mounted right on a user folder already has its row and gets no second one. A point
    // mounted over twice is listed twice in the table, and only its first entry counts.
    if (!IsUserVolume(mount, home, sources.UserName) || shown(path) ||
        std::any_of(volumes.begin(), volumes.end(), [&](const TDesktopPlace &v) { return v.Path == path; }))
      continue;
    volumes.push_back(
        {TDesktopPlace::Volume, QFileInfo(path).fileName(), path, QStringLiteral("drive-removable-media")});
  }
  // Volumes are sorted apart from the fixed rows, which keep their places. Equal captions, such as
  // /media/DISK and /mnt/DISK, stay in mount table order.
  std::stable_sort(volumes.begin(), volumes.end(), [](const TDesktopPlace &a, const TDesktopPlace &b) {
    return LogicalCompareText(a.Caption, b.Caption) < 0;
  });
  places.insert(places.end(), volumes.begin(), volumes.end());
  return places;
}

TPlaceSources SessionPlaceSources() {
  TPlaceSources sources;
  sources.Home = QDir::homePath();
  // With no account entry UserName stays empty, and IsUserVolume then skips /run/media.
  if (const passwd *user = ::getpwuid(::geteuid())) sources.UserName = QFile::decodeName(user->pw_name);
  // The order here is the order of the rows.
  const struct {
    QStandardPaths::StandardLocation Location;
    const char *Icon;
  } folders[] = {{QStandardPaths::PicturesLocation, "folder-pictures"},
                 {QStandardPaths::DesktopLocation, "user-desktop"},
                 {QStandardPaths::DocumentsLocation, "folder-documents"},
                 {QStandardPaths::DownloadLocation, "folder-download"},
                 {QStandardPaths::MusicLocation, "folder-music"},
                 {QStandardPaths::MoviesLocation, "folder-videos"}};
  for (const auto &f : folders)
    sources.UserFolders.push_back(
        {QStandardPaths::writableLocation(f.Location), QString::fromLatin1(f.Icon)});
  // If MountTable ends up empty, it parses to no entries and the rows stop at the file system.
  ReadRegularFile(QStringLiteral("/proc/self/mounts"), sources.MountTable, 4 << 20);
  return sources;
}
