/*
 * Serves each call on a registry-style key by opening the key's ini file anew. Locate turns root
 * and key into a file and a group, Usable judges the file before QSettings touches it, and
 * ResolveGroup then matches the group to its stored spelling. Reads and deletions come in through
 * OpenExisting, writes through Open. Whatever changes a file holds one mutex from the open to the
 * save and answers with the status after sync. The record of refused files is shared as well,
 * under a lock of its own, and feeds the log given to SetRefusalLog.
 */
#include "ZelRegistry.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <mutex>

namespace {

// A local static is made on first use, so settings can be written even while other static objects
// are being constructed.
std::mutex &WriteMutex() {
  static std::mutex m;
  return m;
}

// Empty elements are dropped, so a leading, trailing or doubled backslash changes nothing.
QStringList SplitKey(const QString &key) {
  QStringList parts;
  for (const QString &p : key.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) parts << p;
  return parts;
}

// The existing entry of `dir` whose name equals `name` ignoring case, else `name`.
QString FindEntryIgnoringCase(const QDir &dir, const QString &name) {
  if (!dir.exists()) return name;
  for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return entry;
  return name;
}

// An empty result means no match; that is unambiguous because stored names are never empty.
QString FindIgnoringCase(const QStringList &names, const QString &name) {
  for (const QString &n : names)
    if (n.compare(name, Qt::CaseInsensitive) == 0) return n;
  return QString();
}

// Resolves each group element to its stored spelling; elements that do not
// exist yet keep the caller's spelling.
QString ResolveGroup(QSettings &s, const QString &group) {
  QStringList resolved;
  const QStringList parts = group.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Once one element is not found nothing can lie below it, so the remaining elements are taken as
  // given without a lookup. With "View/Grid" stored, "view/grid/new" resolves to "View/Grid/new".
  bool exists = true;
  for (const QString &part : parts) {
    QString name = part;
    if (exists) {
      s.beginGroup(resolved.join(QLatin1Char('/')));
      const QString found = FindIgnoringCase(s.childGroups(), part);
      s.endGroup();
      if (found.isEmpty())
        exists = false;
      else
        name = found;
    }
    resolved << name;
  }
  return resolved.join(QLatin1Char('/'));
}

// Compares exactly, so group must already have been through ResolveGroup. The empty group is the
// top of the file and counts as present. QSettings lists a group only while it holds a value at
// some depth, so a key left without values reads as missing.
bool GroupExists(QSettings &s, const QString &group) {
  if (group.isEmpty()) return true;
  const QStringList parts = group.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QStringList path;
  for (const QString &part : parts) {
    s.beginGroup(path.join(QLatin1Char('/')));
    const bool has = s.childGroups().contains(part);
    s.endGroup();
    if (!has) return false;
    path << part;
  }
  return true;
}

// Lock guards the other three members. Reported holds the names of files already refused, and
// Pending the messages that no log has received yet.
struct TRefusals {
  std::mutex Lock;
  std::function<void(const QString &)> Log;
  QSet<QString> Reported;
  QStringList Pending;
};

TRefusals &Refusals() {
  static TRefusals r;
  return r;
}

// True when the file may be opened; a refusal is reported once per file.
bool Usable(const QString &fileName) {
  // Judged again at every open: a file put right is used from the next call on, though a later
  // refusal of it is not reported a second time.
  const QString refusal = TZelRegistry::FileRefusal(fileName);
  if (refusal.isEmpty()) return true;
  // The log is copied and called after the lock is released, since it may read settings and so
  // come back here. Writers reach this point with WriteMutex held, so the log must not write or
  // delete settings itself.
  std::function<void(const QString &)> log;
  {
    TRefusals &r = Refusals();
    std::lock_guard guard(r.Lock);
    if (r.Reported.contains(fileName)) return false;
    r.Reported.insert(fileName);
    if (r.Log)
      log = r.Log;
    else
      r.Pending << refusal;
  }
  if (log)
    log(refusal);
  else
    qWarning("%s", qUtf8Printable(refusal));
  return false;
}

// Group is only named here: Settings still stands at the top of the file, and the caller enters
// the group or removes it. The pointer lets the key be returned from functions, as a QSettings can
// be neither copied nor moved.
struct OpenKey {
  std::unique_ptr<QSettings> Settings;
  QString Group;
};

// Opens the file of a located key and enters its group with the stored spelling.
OpenKey OpenAt(const TRegLocation &loc) {
  OpenKey k;
  k.Settings = std::make_unique<QSettings>(loc.FileName, QSettings::IniFormat);
  k.Group = ResolveGroup(*k.Settings, loc.Group);
  return k;
}

// For writers: the file and group may be missing and come into being with the save. Usable has to
// come first because constructing a QSettings already reads the file.
std::optional<OpenKey> Open(TRegRoot root, const QString &key) {
  auto loc = TZelRegistry::Locate(root, key);
  if (!loc || !Usable(loc->FileName)) return std::nullopt;
  return OpenAt(*loc);
}

// Opens an existing key for reading; nullopt when its file or group is missing,
// so reads never create anything.
std::optional<OpenKey> OpenExisting(TRegRoot root, const QString &key) {
  auto loc = TZelRegistry::Locate(root, key);
  if (!loc || !QFileInfo::exists(loc->FileName) || !Usable(loc->FileName)) return std::nullopt;
  OpenKey k = OpenAt(*loc);
  if (!GroupExists(*k.Settings, k.Group)) return std::nullopt;
  return k;
}

// A value's or sub-key's name as a settings file can hold it: QSettings has
// no key's default value (an empty name would be dropped) and takes "/" for
// a group.
bool IsStorableName(const QString &name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

// The values of the group s is in.
std::vector<std::pair<QString, QVariant>> GroupValues(QSettings &s) {
  const QStringList names = s.childKeys();
  std::vector<std::pair<QString, QVariant>> values;
  values.reserve(size_t(names.size()));
  for (const QString &name : names) values.emplace_back(name, s.value(name));
  return values;
}

}  // namespace

QString TZelRegistry::FileRefusal(const QString &fileName) {
  // stat follows links, so a link to a regular file is judged by its target.
  struct stat st {};
  // A missing file (or a link to none) is made anew by the first write.
  if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) return QString();
  if (!S_ISREG(st.st_mode))
    return QStringLiteral(
               "The settings file %1 is not a regular file; it is not read, nothing is written over it, "
               "and the program runs on its default settings")
        .arg(fileName);
  // The limit itself still passes: 16777216 bytes are read, 16777217 are refused.
  if (st.st_size > kMaxSettingsFileSize)
    return QStringLiteral(
               "The settings file %1 holds %2 bytes, more than %3; it is not read, nothing is written "
               "over it, and the program runs on its default settings")
        .arg(fileName)
        .arg(qint64(st.st_size))
        .arg(kMaxSettingsFileSize);
  return QString();
}

void TZelRegistry::SetRefusalLog(std::function<void(const QString &)> log) {
  QStringList pending;
  {
    TRefusals &r = Refusals();
    std::lock_guard guard(r.Lock);
    r.Log = log;
    // A null log leaves the pending messages in place for the next one. Messages already delivered
    // are not repeated to a new log.
    if (log) pending.swap(r.Pending);
  }
  // Called outside the lock, so the log may itself meet a refused file without a deadlock.
  for (const QString &text : pending) log(text);
}

QString TZelRegistry::RootFolder(TRegRoot root) {
  if (root == TRegRoot::HKEY_CURRENT_USER)
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // "/opt/xdg:/etc/xdg" gives "/opt/xdg"; an unset or empty variable, or one of colons alone,
  // gives "/etc/xdg".
  QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
  QString first = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
  return first.isEmpty() ? QStringLiteral("/etc/xdg") : first;
}

// Decides by root alone; missing file permissions show up later, in the status after the save.
bool TZelRegistry::CanWrite(TRegRoot root) {
  return root == TRegRoot::HKEY_CURRENT_USER;
}

// "Software\Org\App\View\Grid" gives Org/App.conf with the group "View/Grid"; with two or three
// elements the group is empty and the key is the whole file. Nothing has to exist yet: names not
// found on disk keep the caller's spelling.
std::optional<TRegLocation> TZelRegistry::Locate(TRegRoot root, const QString &key) {
  const QStringList parts = SplitKey(key);
  if (parts.size() < 2 || parts[0].compare(QLatin1String("Software"), Qt::CaseInsensitive) != 0)
    return std::nullopt;
  // The second and third elements become a folder and a file name, where ".." would climb out of
  // the root's folder. A "/" would add a level to the path, or split one group into two.
  for (const QString &p : parts)
    if (p == QLatin1String(".") || p == QLatin1String("..") || p.contains(QLatin1Char('/')))
      return std::nullopt;
  QDir base(RootFolder(root));
  const QString org = FindEntryIgnoringCase(base, parts[1]);
  const QString app = parts.size() >= 3 ? parts[2] : parts[1];
  QDir orgDir(base.filePath(org));
  QString file = FindEntryIgnoringCase(orgDir, app + QLatin1String(".conf"));
  TRegLocation loc;
  loc.FileName = orgDir.filePath(file);
  loc.Group = parts.mid(3).join(QLatin1Char('/'));
  return loc;
}

bool TZelRegistry::KeyExists(TRegRoot root, const QString &key) { return OpenExisting(root, key).has_value(); }

std::optional<QVariant> TZelRegistry::ReadValue(TRegRoot root, const QString &key, const QString &name) {
  auto k = OpenExisting(root, key);
  if (!k) return std::nullopt;
  QSettings &s = *k->Settings;
  s.beginGroup(k->Group);
  const QString stored = FindIgnoringCase(s.childKeys(), name);
  // An empty name matches nothing and so reads as missing, while a value stored as an empty string
  // is still found.
  if (stored.isEmpty()) return std::nullopt;
  return s.value(stored);
}

bool TZelRegistry::ValueExists(TRegRoot root, const QString &key, const QString &name) {
  return ReadValue(root, key, name).has_value();
}

int TZelRegistry::ReadInteger(TRegRoot root, const QString &key, const QString &name, int def) {
  auto v = ReadValue(root, key, name);
  if (!v) return def;
  bool ok = false;
  // Goes through text because an ini file hands numbers back as strings. "12" gives 12; "12px" and
  // "3000000000", which overflows an int, give def.
  const int i = v->toString().trimmed().toInt(&ok);
  return ok ? i : def;
}

QString TZelRegistry::ReadString(TRegRoot root, const QString &key, const QString &name, const QString &def) {
  auto v = ReadValue(root, key, name);
  return v ? v->toString() : def;
}

QByteArray TZelRegistry::ReadBinary(TRegRoot root, const QString &key, const QString &name,
                                    const QByteArray &def) {
  auto v = ReadValue(root, key, name);
  if (!v) return def;
  // Only a value stored as a byte array counts; plain text under that name gives def instead of
  // being converted.
  return v->typeId() == QMetaType::QByteArray ? v->toByteArray() : def;
}

bool TZelRegistry::Write(TRegRoot root, const QString &key, const QString &name, const QVariant &value) {
  if (!CanWrite(root) || !IsStorableName(name)) return false;
  // Held from the open to the save, so that no other writing thread can add the same name in
  // another case between the lookup and setValue.
  std::lock_guard lock(WriteMutex());
  auto k = Open(root, key);
  if (!k) return false;
  QSettings &s = *k->Settings;
  s.beginGroup(k->Group);
  QString stored = FindIgnoringCase(s.childKeys(), name);
  // Reuses the stored spelling; otherwise writing "width" beside "Width" would leave two entries
  // for one value.
  s.setValue(stored.isEmpty() ? name : stored, value);
  s.endGroup();
  // Saves now so that status covers the writing of the file; left to the destructor, a failure
  // would go unseen.
  s.sync();
  return s.status() == QSettings::NoError;
}

bool TZelRegistry::WriteInteger(TRegRoot root, const QString &key, const QString &name, int value) {
  return Write(root, key, name, value);
}

bool TZelRegistry::WriteString(TRegRoot root, const QString &key, const QString &name, const QString &value) {
  return Write(root, key, name, value);
}

bool TZelRegistry::WriteBinary(TRegRoot root, const QString &key, const QString &name, const QByteArray &value) {
  return Write(root, key, name, value);
}

bool TZelRegistry::WriteValues(TRegRoot root, const QString &key,
                               const std::vector<std::pair<QString, QVariant>> &values) {
  if (!CanWrite(root)) return false;
  // All names are checked before anything is set, so one bad name leaves the whole file as it was.
  for (const auto &[name, value] : values)
    if (!IsStorableName(name)) return false;
  std::lock_guard lock(WriteMutex());
  auto k = Open(root, key);
  if (!k) return false;
  QSettings &s = *k->Settings;
  s.beginGroup(k->Group);
  const QStringList existing = s.childKeys();
  for (const auto &[name, value] : values) {
    const QString stored = FindIgnoringCase(existing, name);
    s.setValue(stored.isEmpty() ? name : stored, value);
  }
  s.endGroup();
  s.sync();
  return s.status() == QSettings::NoError;
}

std::vector<std::pair<QString, QVariant>> TZelRegistry::ReadValues(TRegRoot root, const QString &key) {
  auto k = OpenExisting(root, key);
  if (!k) return {};
  QSettings &s = *k->Settings;
  s.beginGroup(k->Group);
  return GroupValues(s);
}

TZelRegistry::TSubKeyValues TZelRegistry::ReadSubKeyValues(TRegRoot root, const QString &key) {
  TSubKeyValues out;
  auto k = OpenExisting(root, key);
  if (!k) return out;
  QSettings &s = *k->Settings;
  s.beginGroup(k->Group);
  const QStringList groups = s.childGroups();
  out.reserve(size_t(groups.size()));
  // Goes one level deep: a sub key that holds only further groups is listed with no values.
  for (const QString &group : groups) {
    s.beginGroup(group);
    out.emplace_back(group, GroupValues(s));
    s.endGroup();
  }
  return out;
}

bool TZelRegistry::ReplaceSubKeys(TRegRoot root, const QString &key, const TSubKeyValues &subKeys) {
  if (!CanWrite(root)) return false;
  for (const auto &[subKey, values] : subKeys) {
    if (!IsStorableName(subKey)) return false;
    for (const auto &[name, value] : values)
      if (!IsStorableName(name)) return false;
  }
  std::lock_guard lock(WriteMutex());
  auto k = Open(root, key);
  if (!k) return false;
  QSettings &s = *k->Settings;
  s.beginGroup(k->Group);
  // Each removal takes the groups nested below with it. The loop runs over a list made beforehand,
  // so removing does not disturb it. An empty subKeys therefore just clears them all.
  for (const QString &group : s.childGroups()) s.remove(group);
  // The new sub keys take the caller's spelling, not that of the ones removed. One without values
  // leaves no trace in the file and is not listed afterwards.
  for (const auto &[subKey, values] : subKeys) {
    s.beginGroup(subKey);
    for (const auto &[name, value] : values) s.setValue(name, value);
    s.endGroup();
  }
  s.endGroup();
  s.sync();
  return s.status() == QSettings::NoError;
}

// Gives the names directly in the key, in their stored spelling; those in deeper groups belong to
// the sub keys.
QStringList TZelRegistry::ValueNames(TRegRoot root, const QString &key) {
  auto k = OpenExisting(root, key);
  if (!k) return {};
  k->Settings->beginGroup(k->Group);
  return k->Settings->childKeys();
}

QStringList TZelRegistry::SubKeys(TRegRoot root, const QString &key) {
  auto k = OpenExisting(root, key);
  if (!k) return {};
  k->Settings->beginGroup(k->Group);
  return k->Settings->childGroups();
}

bool TZelRegistry::DeleteValue(TRegRoot root, const QString &key, const QString &name) {
  if (!CanWrite(root)) return false;
  std::lock_guard lock(WriteMutex());
  // Opened as for reading, so deleting from a missing key creates nothing and answers false, as
  // does a missing value.
  auto k = OpenExisting(root, key);
  if (!k) return false;
  QSettings &s = *k->Settings;
  s.beginGroup(k->Group);
  const QString stored = FindIgnoringCase(s.childKeys(), name);
  if (stored.isEmpty()) return false;
  s.remove(stored);
  s.endGroup();
  s.sync();
  return s.status() == QSettings::NoError;
}

bool TZelRegistry::DeleteKey(TRegRoot root, const QString &key) {
  if (!CanWrite(root)) return false;
  std::lock_guard lock(WriteMutex());
  auto k = OpenExisting(root, key);
  if (!k) return false;
  QSettings &s = *k->Settings;
  // An empty group means the key is the whole file, as for "Software\Org\App", so everything in it
  // goes.
  if (k->Group.isEmpty())
    s.clear();
  else
    s.remove(k->Group);
  s.sync();
  return s.status() == QSettings::NoError;
}
