/*
 * Parses ini text into ordered sections and items, serves lookups and changes by case-insensitive
 * name, and writes the result back through a temporary file. Bytes from disk pass through ReadText
 * and DecodeIniBytes to LoadFromText, which stores each pair through WriteString; SaveToFile hands
 * ToText to AtomicWriteFile. Each list of sections or items has a hash from the lower-case name to
 * the list position, and the two must change together, since lookups by name go through the hash.
 * Comment lines and lines that are no pair are not stored, so a load followed by a save drops
 * them.
 */
#include "UnicodeIniFile.h"

#include "NewFile.h"
#include "RegularFile.h"
#include "U_Iso639.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
void SetError(QString *error, const QString &text) {
  if (error) *error = text;
}

// Blanks around the number are ignored and the prefix is cut off before conversion: "$1F" and
// "0x1F" both give 31. ok becomes false for text that is no number or does not fit an int.
int ParseInt(const QString &text, bool *ok) {
  const QString t = text.trimmed();
  if (t.startsWith(QLatin1Char('$'))) return t.mid(1).toInt(ok, 16);
  if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return t.mid(2).toInt(ok, 16);
  return t.toInt(ok, 10);
}

// Temporaries this writer left when it was killed before it used TNewFile:
// "." + the file's name + "." + six characters. Those of the file it is
// about to write go once they are an hour old (their writer long gone).
void RemoveOlderLeftovers(const QFileInfo &target) {
  // For "app.ini" the prefix is ".app.ini." with 9 characters, so only names of exactly 15
  // characters can match.
  const QString prefix = QLatin1Char('.') + target.fileName() + QLatin1Char('.');
  const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
  const QDir folder = target.absoluteDir();
  for (const QFileInfo &f : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    // The length check keeps out longer names with the same prefix; the age check spares a
    // temporary that another process may still be writing.
    if (f.fileName().size() == prefix.size() + 6 && f.fileName().startsWith(prefix) && !f.isSymLink() &&
        f.ownerId() == ::geteuid() && f.lastModified() < hourAgo)
      QFile::remove(f.filePath());
  }
}
}  // namespace

QString DecodeIniBytes(const QByteArray &bytes) {
  const auto b = [&](qsizetype i) { return static_cast<uint8_t>(bytes[i]); };
  if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE)
    return QStringDecoder(QStringConverter::Utf16LE)(bytes.sliced(2));
  if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF)
    return QStringDecoder(QStringConverter::Utf16BE)(bytes.sliced(2));
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
    return QString::fromUtf8(bytes.sliced(3));
  // Without a mark, an ini file starts with an ASCII "[" or ";": a zero
  // second byte then means UTF-16 little-endian.
  if (bytes.size() >= 2 && bytes.size() % 2 == 0 && b(0) != 0 && b(1) == 0)
    return QStringDecoder(QStringConverter::Utf16LE)(bytes);
  return QString::fromUtf8(bytes);
}

bool AtomicWriteFile(const QString &path, const QByteArray &bytes, QString *error) {
  const QFileInfo info(path);
  const QByteArray target = QFile::encodeName(path);
  // The new file gets the mode of the one it replaces, or the usual mode of
  // a new file.
  struct stat old {};
  // stat follows a link, so a link at the path passes on the mode of the file it points to.
  const mode_t mode = ::stat(target.constData(), &old) == 0 ? old.st_mode & 0777 : NewFileMode();
  RemoveOlderLeftovers(info);
  TNewFile temp;
  if (!temp.Create(path, error)) return false;
  int err = 0;
  // The contents are flushed before the rename; otherwise a crash could leave the name pointing at
  // a file whose data never reached the disk.
  if (::fchmod(temp.Fd(), mode) != 0 || !temp.Write(bytes, err) || ::fsync(temp.Fd()) != 0) {
    SetError(error, QString::fromLocal8Bit(strerror(err ? err : errno)));
    return false;
  }
  // The name itself is replaced, a link there included, not written through.
  if (!temp.PlaceOver(error) || !temp.Close(error)) return false;
  // The rename is only lasting once the folder is on disk too: a failure to
  // flush it is told.
  const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A file system that cannot flush folders (EINVAL) has nothing to flush.
  const bool synced = folder >= 0 && (::fsync(folder) == 0 || errno == EINVAL);
  // Saved at once because close may overwrite errno.
  const int syncError = errno;
  if (folder >= 0) ::close(folder);
  if (!synced) {
    SetError(error, QString::fromLocal8Bit(strerror(syncError)));
    return false;
  }
  return true;
}

bool TUnicodeIniFile::ReadText(const QString &path, QString &text, QString *error) {
  QByteArray bytes;
  QString why;
  if (!ReadRegularFile(path, bytes, kMaxFileSize, &why)) {
    SetError(error, why);
    return false;
  }
  text = DecodeIniBytes(bytes);
  return true;
}

// The object is cleared before reading, so after a failed load it is empty rather than holding its
// former contents.
bool TUnicodeIniFile::LoadFromFile(const QString &path, QString *error) {
  Clear();
  QString text;
  if (!ReadText(path, text, error)) return false;
  LoadFromText(text);
  return true;
}

bool TUnicodeIniFile::LoadSectionFromFile(const QString &path, const QString &section, QString *error) {
  Clear();
  QString text;
  if (!ReadText(path, text, error)) return false;
  // The lines from each header of the section to the next header, as the
  // full reading would see them.
  QString kept;
  // Changes only at header lines. The chosen header is kept too, because LoadFromText ignores
  // pairs before any header. A file without the section loads as empty and still returns true.
  bool inside = false;
  for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    const QStringView trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))
      inside = trimmed.sliced(1, trimmed.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
    if (inside) {
      kept += trimmed;
      kept += QLatin1Char('\n');
    }
  }
  LoadFromText(kept);
  return true;
}

void TUnicodeIniFile::LoadFromText(const QString &text) {
  Clear();
  TSection *current = nullptr;
  for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
    // Trimming also removes the carriage return that splitting at line feeds leaves on CRLF lines.
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      // FindOrAdd may append to FSections and move its elements, so current is set anew at each
      // header. The WriteString calls below find this section already present and append none,
      // which keeps the pointer valid between headers.
      current = &FindOrAdd(line.sliced(1, line.size() - 2).trimmed().toString());
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // Pairs before the first header and lines with no key, such as "=x", are skipped. Only the
    // first "=" splits: "a=b=c" gives key "a" and value "b=c".
    if (!current || eq <= 0) continue;
    // A repeated key overwrites the earlier value but keeps its place and spelling.
    WriteString(current->Name, line.first(eq).trimmed().toString(), line.sliced(eq + 1).trimmed().toString());
  }
}

QString TUnicodeIniFile::ToText() const {
  QString out;
  for (const TSection &s : FSections) {
    out += QLatin1Char('[') + s.Name + QLatin1String("]\r\n");
    for (const auto &[key, value] : s.Items) out += key + QLatin1Char('=') + value + QLatin1String("\r\n");
    out += QLatin1String("\r\n");
  }
  return out;
}

bool TUnicodeIniFile::SaveToFile(const QString &path, QString *error, TEncoding encoding) const {
  static_assert(SystemAnsiCodePage() == 65001, "the system's narrow texts are UTF-8");
  if (encoding == TEncoding::SystemCodePage) return AtomicWriteFile(path, ToText().toUtf8(), error);
  QByteArray bytes("\xFF\xFE", 2);
  bytes += QStringEncoder(QStringConverter::Utf16LE)(ToText());
  return AtomicWriteFile(path, bytes, error);
}

void TUnicodeIniFile::Clear() {
  FSections.clear();
  FIndex.clear();
}

const TUnicodeIniFile::TSection *TUnicodeIniFile::Find(const QString &section) const {
  const auto it = FIndex.constFind(section.toLower());
  return it == FIndex.cend() ? nullptr : &FSections[*it];
}

TUnicodeIniFile::TSection &TUnicodeIniFile::FindOrAdd(const QString &section) {
  const QString lower = section.toLower();
  const auto it = FIndex.constFind(lower);
  if (it != FIndex.cend()) return FSections[*it];
  FIndex.insert(lower, FSections.size());
  FSections.append(TSection{section, {}, {}});
  return FSections.last();
}

// The pointer leads into the stored item and holds only until the next change to the object; null
// means absent, which differs from a present but empty value.
const QString *TUnicodeIniFile::Value(const QString &section, const QString &key) const {
  const TSection *s = Find(section);
  if (!s) return nullptr;
  const auto it = s->Index.constFind(key.toLower());
  return it == s->Index.cend() ? nullptr : &s->Items[*it].second;
}

bool TUnicodeIniFile::SectionExists(const QString &section) const {
  return Find(section) != nullptr;
}

bool TUnicodeIniFile::ValueExists(const QString &section, const QString &key) const {
  return Value(section, key) != nullptr;
}

QStringList TUnicodeIniFile::Sections() const {
  QStringList names;
  for (const TSection &s : FSections) names << s.Name;
  return names;
}

QStringList TUnicodeIniFile::Keys(const QString &section) const {
  QStringList keys;
  if (const TSection *s = Find(section))
    for (const auto &item : s->Items) keys << item.first;
  return keys;
}

void TUnicodeIniFile::EraseSection(const QString &section) {
  const auto it = FIndex.constFind(section.toLower());
  if (it == FIndex.cend()) return;
  FSections.removeAt(*it);
  // Removal shifts every later section down by one, so the whole index is rebuilt: with sections
  // A, B, C, erasing A moves B from 1 to 0 and C from 2 to 1.
  FIndex.clear();
  for (qsizetype i = 0; i < FSections.size(); ++i) FIndex.insert(FSections[i].Name.toLower(), i);
}

QString TUnicodeIniFile::ReadString(const QString &section, const QString &key, const QString &def) const {
  const QString *v = Value(section, key);
  return v ? *v : def;
}

int TUnicodeIniFile::ReadInteger(const QString &section, const QString &key, int def) const {
  const QString *v = Value(section, key);
  if (!v) return def;
  bool ok = false;
  const int n = ParseInt(*v, &ok);
  return ok ? n : def;
}

bool TUnicodeIniFile::ReadBool(const QString &section, const QString &key, bool def) const {
  // def travels as 1 or 0, so text that is no number, "yes" for instance, returns def itself.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TUnicodeIniFile::WriteString(const QString &section, const QString &key, const QString &value) {
  QString clean = value;
  // Each break character becomes its own blank, so a CRLF inside a value is stored as two blanks.
  clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  TSection &s = FindOrAdd(section);
  const QString lower = key.toLower();
  const auto it = s.Index.constFind(lower);
  if (it != s.Index.cend()) {
    s.Items[*it].second = clean;
    return;
  }
  s.Index.insert(lower, s.Items.size());
  s.Items.append({key, clean});
}

void TUnicodeIniFile::WriteInteger(const QString &section, const QString &key, qint64 value) {
  WriteString(section, key, QString::number(value));
}

void TUnicodeIniFile::WriteBool(const QString &section, const QString &key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
