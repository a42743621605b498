#pragma once
// A registry-shaped settings store over QSettings ini files.
//
// Key paths keep their Windows shape ("Software\Org\App\rest") and map the
// way Qt maps its own settings: "Software\Org\App\rest" is the file
// <Org>/<App>.conf with the group "rest"; "Software\Org" alone is
// <Org>/<Org>.conf. The current user's files live under $XDG_CONFIG_HOME, the
// local machine's under the first $XDG_CONFIG_DIRS entry, which ordinary users
// only read. Key and value names are case-insensitive: an existing spelling is
// found whatever the case and kept when written again.
//
// Thread contract: every call opens its own QSettings, so any thread may call;
// writers of one file from several threads serialise on a process-wide mutex.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

enum class TRegRoot { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };

struct TRegLocation {
  QString FileName;  // absolute path of the .conf file
  QString Group;     // "/"-separated group inside it, may be empty
};

// A settings file larger than this is no file of the suite's: it is not read.
inline constexpr qint64 kMaxSettingsFileSize = qint64(16) << 20;

class TZelRegistry {
 public:
  // Why a settings file is left alone: it is there but, after its links, not
  // a regular file (a named pipe would hold the program's start), or it is
  // larger than kMaxSettingsFileSize. Its keys then read as missing and
  // every write to it fails, so the program runs on its defaults and writes
  // nothing over the file. Empty for a file that may be used, a missing one
  // included.
  static QString FileRefusal(const QString &fileName);
  // Where each refused file's reason goes, once per file and process (the
  // program's log hands it to its own); refusals met while none is set
  // are kept, and given to the next one set. Null forgets the current one.
  static void SetRefusalLog(std::function<void(const QString &)> log);

  // Where a key lives; nullopt for a key path that does not start with
  // "Software\<Org>".
  static std::optional<TRegLocation> Locate(TRegRoot root, const QString &key);

  // Folder that holds the root's files.
  static QString RootFolder(TRegRoot root);

  // True when the root may be written. The suite never writes the local
  // machine's settings: installers and administrators do, by hand.
  static bool CanWrite(TRegRoot root);

  static bool KeyExists(TRegRoot root, const QString &key);
  static bool ValueExists(TRegRoot root, const QString &key, const QString &name);

  static std::optional<QVariant> ReadValue(TRegRoot root, const QString &key, const QString &name);
  static int ReadInteger(TRegRoot root, const QString &key, const QString &name, int def);
  static QString ReadString(TRegRoot root, const QString &key, const QString &name, const QString &def);
  static QByteArray ReadBinary(TRegRoot root, const QString &key, const QString &name,
                               const QByteArray &def = {});

  // Writers create the key when missing and answer false when the root is
  // read-only for this process, the value name is empty or holds "/", or the
  // file cannot be written.
  static bool WriteInteger(TRegRoot root, const QString &key, const QString &name, int value);
  static bool WriteString(TRegRoot root, const QString &key, const QString &name, const QString &value);
  static bool WriteBinary(TRegRoot root, const QString &key, const QString &name, const QByteArray &value);

  // Several values of one key written with a single save of its file: what a
  // settings object uses to store all its values at once. Stops at nothing:
  // every value is set, then the file is written once.
  static bool WriteValues(TRegRoot root, const QString &key,
                          const std::vector<std::pair<QString, QVariant>> &values);
  // Every value of a key with its stored name, read with one open of its
  // file; empty when the key is missing.
  static std::vector<std::pair<QString, QVariant>> ReadValues(TRegRoot root, const QString &key);

  // Every sub key of a key with its values (as ReadValues), read with one
  // open of the file; empty when the key is missing.
  using TSubKeyValues = std::vector<std::pair<QString, std::vector<std::pair<QString, QVariant>>>>;
  static TSubKeyValues ReadSubKeyValues(TRegRoot root, const QString &key);
  // Replaces every sub key of a key (the key's own values stay) with the
  // given ones, in a single save of its file. False, changing nothing, for a
  // sub key or value name that is empty or holds "/".
  static bool ReplaceSubKeys(TRegRoot root, const QString &key, const TSubKeyValues &subKeys);

  static QStringList ValueNames(TRegRoot root, const QString &key);
  static QStringList SubKeys(TRegRoot root, const QString &key);
  static bool DeleteValue(TRegRoot root, const QString &key, const QString &name);
  // Deletes the key with its values and sub keys.
  static bool DeleteKey(TRegRoot root, const QString &key);

 private:
  static bool Write(TRegRoot root, const QString &key, const QString &name, const QVariant &value);
};
