#include "NewFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "FileNameText.h"
#include "SafeRename.h"
#include "Trash.h"

namespace {

constexpr char kTempPrefix[] = ".zel-";
constexpr int kHashDigits = 16;
constexpr int kRandomChars = 6;

// A short, stable stand-in for the target's name: names near the file
// system's limit still leave room for the temporary's.
QByteArray TempStem(const QByteArray &targetName) {
  quint64 hash = 14695981039346656037ull;  // FNV-1a
  for (char c : targetName) hash = (hash ^ quint8(c)) * 1099511628211ull;
  return kTempPrefix + QByteArray::number(hash, 16).rightJustified(kHashDigits, '0') + '-';
}

// Two characters that a name of ours ends in, drawn from the rest of it:
// a user's file that only looks like a temporary (".zel-0123456789abcdef-
// mydata") is told apart from ours, which are never made without them.
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kCheckChars = 2;

QByteArray CheckChars(const char *begin, const char *end) {
  quint64 hash = 14695981039346656037ull ^ 0x7a656cull;
  for (const char *c = begin; c != end; ++c) hash = (hash ^ quint8(*c)) * 1099511628211ull;
  QByteArray out(kCheckChars, Qt::Uninitialized);
  for (char &c : out) {
    c = kNameChars[hash % (sizeof kNameChars - 1)];
    hash /= sizeof kNameChars - 1;
  }
  return out;
}

// The last part of a temporary's name after stem: random characters, then
// the check.
QByteArray RandomSuffix(const QByteArray &stem) {
  QByteArray out(kRandomChars - kCheckChars, Qt::Uninitialized);
  for (char &c : out) c = kNameChars[QRandomGenerator::global()->bounded(int(sizeof kNameChars - 1))];
  const QByteArray name = stem + out;
  return out + CheckChars(name.constData(), name.constData() + name.size());
}

// A temporary's shape without its check: what the record of an aside may
// name (a writer before the check made such names, and locked them).
bool IsTemporaryShape(const QByteArray &name) {
  if (name.size() != int(sizeof kTempPrefix) - 1 + kHashDigits + 1 + kRandomChars ||
      !name.startsWith(kTempPrefix))
    return false;
  const qsizetype dash = sizeof kTempPrefix - 1 + kHashDigits;
  for (qsizetype i = sizeof kTempPrefix - 1; i < dash; ++i)
    if (!std::isxdigit(quint8(name[i]))) return false;
  return name[dash] == '-' &&
         std::all_of(name.begin() + dash + 1, name.end(), [](char c) { return std::isalnum(quint8(c)); });
}

// Where the file system cannot swap two files, the replaced file steps
// aside under ".zel-aside-" and sixteen hexadecimal digits, a name of fixed
// length whatever the photo's, and its writer records first, in the locked
// file of that name plus ".rec", what a sweep needs to finish or undo the
// step: the photo's own name and what the new content is (its temporary's
// name, size and modification time). Inode numbers are left out: exFAT gives
// files new ones when it is mounted again.
constexpr char kAsidePrefix[] = ".zel-aside-";
constexpr char kRecordSuffix[] = ".rec";
constexpr char kRecordHeader[] = "zel-aside 1";

// Whether name is prefix, sixteen hexadecimal digits and suffix.
bool IsDigitsName(QByteArrayView name, QByteArrayView prefix, QByteArrayView suffix = {}) {
  if (name.size() != prefix.size() + kHashDigits + suffix.size() || !name.startsWith(prefix) ||
      !name.endsWith(suffix))
    return false;
  const QByteArrayView digits = name.sliced(prefix.size(), kHashDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(quint8(c)); });
}

// Sixteen random hexadecimal digits, for a name of ours.
QByteArray RandomDigits() {
  return QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(kHashDigits, '0');
}

bool IsAsideRecordName(const QByteArray &name) {
  return IsDigitsName(name, kAsidePrefix, kRecordSuffix);
}

qint64 Nanoseconds(const struct timespec &t) {
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What a record says.
struct TAsideRecord {
  QByteArray Original;   // the photo's name in the folder
  QByteArray Temporary;  // the new content's name until it takes the photo's
  qint64 NewSize = -1, NewModified = 0;
};

QByteArray RecordText(const TAsideRecord &r) {
  return QByteArray(kRecordHeader) + "\nname=" + r.Original.toHex() + "\nnew=" + r.Temporary.toHex() + ' ' +
         QByteArray::number(r.NewSize) + ' ' + QByteArray::number(r.NewModified) + '\n';
}

bool PlainName(const QByteArray &name) {
  return !name.isEmpty() && name.size() <= NAME_MAX && !name.contains('/') && !name.contains('\0') &&
         name != "." && name != "..";
}

// The n-th free name beside path's for a file that cannot have its own:
// "IMG_0001 (2).jpg"; empty where the folder's names cannot be that long.
QByteArray BesideName(const QByteArray &path, int n) {
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray name = path.mid(slash + 1);
  qsizetype dot = name.lastIndexOf('.');
  if (dot <= 0) dot = name.size();
  const QByteArray beside = name.left(dot) + " (" + QByteArray::number(n) + ')' + name.mid(dot);
  return beside.size() > NAME_MAX ? QByteArray() : path.left(slash + 1) + beside;
}

bool ParseRecord(const QByteArray &text, TAsideRecord &r) {
  const QList<QByteArray> lines = text.split('\n');
  if (lines.size() < 3 || lines[0] != kRecordHeader || !lines[1].startsWith("name=") ||
      !lines[2].startsWith("new="))
    return false;
  r.Original = QByteArray::fromHex(lines[1].mid(5));
  const QList<QByteArray> fields = lines[2].mid(4).split(' ');
  if (fields.size() != 3) return false;
  r.Temporary = QByteArray::fromHex(fields[0]);
  bool sized = false, timed = false;
  r.NewSize = fields[1].toLongLong(&sized);
  r.NewModified = fields[2].toLongLong(&timed);
  return sized && timed && PlainName(r.Original) && IsTemporaryShape(r.Temporary);
}

// Whether st is the new content a record describes: its size and
// modification time, which nothing of the writer's changes once the
// content is whole.
bool IsRecordedContent(const struct stat &st, const TAsideRecord &r) {
  return S_ISREG(st.st_mode) && st.st_size == r.NewSize && Nanoseconds(st.st_mtim) == r.NewModified;
}

// Seconds a copy may need between making its link and renaming it (a link
// cannot be locked), and the age at which a copy's temporary of an older
// version, which took no lock, is clearly abandoned.
constexpr time_t kNamingGrace = 10, kUnlockedGrace = 3600;

// The name of a copy's temporary: ".zel-copy-" and sixteen hexadecimal
// digits.
bool IsCopyTemporaryName(const QByteArray &name) {
  return IsDigitsName(name, ".zel-copy-");
}

// A temporary of ours that no writer holds any more (a writer keeps its
// temporary locked from before it has a name until the rename) goes at
// once; so does one a finished record named (recorded, it is ours). A
// copy's temporary of an older version, which took no lock, goes once it is
// clearly abandoned. Names of other forms, older writers' among them, are
// left alone: a user may have made them. True when it went.
bool RemoveIfStale(int dirFd, const QByteArray &name, time_t now, bool recorded) {
  const bool current = recorded || IsReplacementTemporaryName(name);
  if (!current && !IsCopyTemporaryName(name)) return false;
  struct stat st {};
  if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid())
    return false;
  if (S_ISLNK(st.st_mode)) {
    // Nothing can lock a link: a copy's link still there after the instant
    // its rename takes was left by a killed copy.
    return IsCopyTemporaryName(name) && now - st.st_mtime >= kNamingGrace &&
           ::unlinkat(dirFd, name.constData(), 0) == 0;
  }
  if (!S_ISREG(st.st_mode) || (!current && now - st.st_mtime < kUnlockedGrace)) return false;
  const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dirFd, name.constData(), 0) == 0;
  ::close(fd);
  return removed;
}

// The extension of a file by its first bytes, for a photo whose name is
// lost: ".jpg", ".png", ".tif", ".xmp" or nothing.
QByteArray ExtensionByContent(const QByteArray &path) {
  QFile file(QFile::decodeName(path));
  const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(16) : QByteArray();
  if (head.startsWith("\xFF\xD8\xFF")) return ".jpg";
  if (head.startsWith("\x89PNG")) return ".png";
  if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4))) return ".tif";
  if (head.startsWith("<?xpacket") || head.startsWith("<x:xmpmeta")) return ".xmp";
  return QByteArray();
}

// Brings the photo a record that cannot be read leaves aside back in sight:
// beside its own name where the record still gives that, else as
// "recovered-" and the aside's digits. Never under its own name (whether
// the new content had it is not known) and never over another file.
bool RecoverAside(const QByteArray &folder, const QByteArray &aside, const QByteArray &text) {
  const QList<QByteArray> lines = text.split('\n');
  const QByteArray original = lines.size() > 2 && lines[0] == kRecordHeader && lines[1].startsWith("name=")
                                  ? QByteArray::fromHex(lines[1].mid(5))
                                  : QByteArray();
  const QByteArray recovered =
      "recovered-" + aside.mid(aside.lastIndexOf('/') + 1 + qsizetype(sizeof kAsidePrefix - 1));
  const QByteArray extension = ExtensionByContent(aside);
  for (int n = PlainName(original) ? 2 : 1; n < 100; ++n) {
    const QByteArray name = PlainName(original)
                                ? BesideName(folder + '/' + original, n)
                                : folder + '/' + recovered +
                                      (n > 1 ? " (" + QByteArray::number(n) + ')' : QByteArray()) + extension;
    if (name.isEmpty()) return MoveToTrash(QFile::decodeName(aside), nullptr, QFile::decodeName(original));
    TRenameStatus status;
    if (RenameNoReplace(QFile::decodeName(aside), QFile::decodeName(name), &status)) return true;
    if (status.Error != ERenameError::Exists) break;
  }
  return false;
}

// Opens the record name in the folder for reading when it is a file of the
// user's own (st receives what it is); -1 otherwise.
int OpenOwnRecord(int dirFd, const QByteArray &name, struct stat &st) {
  if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid())
    return -1;
  return ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// What a writer killed between its renames left aside, finished or undone
// by its record (see kAsidePrefix). The photo gets its name back only while
// the name is free and the new content is still under its temporary name,
// as recorded: then the new content never had the name, and the name has
// been free since the crash. The old photo goes once the new content holds
// the name (what its writer would have done next). In any other state the
// name was deleted, renamed or taken again after the new content had it,
// by the user or another program: the old photo goes to the trash under
// its own name, never back under the name and never removed. A record that
// cannot be read (cut short, garbled) leaves its photo in sight under a
// free name. A writer at work holds its record locked. The temporaries a
// record that stays still names are kept for it. changed is set when a
// file was renamed or removed.
void FinishAsides(int dirFd, const QByteArray &folder, const QList<QByteArray> &names, QSet<QByteArray> &kept,
                  QSet<QByteArray> &recorded, bool &changed) {
  for (const QByteArray &recordName : names) {
    if (!IsAsideRecordName(recordName)) continue;
    struct stat st {};
    const int fd = OpenOwnRecord(dirFd, recordName, st);
    if (fd < 0) continue;
    // A record longer than any the writers make is garbled: read no more.
    constexpr qsizetype kLongest = 4 * NAME_MAX + 100;
    QByteArray text(std::min(qsizetype(st.st_size), kLongest + 1), Qt::Uninitialized);
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const ssize_t got = ::pread(fd, text.data(), size_t(text.size()), 0);
    text.resize(got > 0 ? got : 0);
    TAsideRecord r;
    const bool parsed = st.st_size <= kLongest && got == st.st_size && ParseRecord(text, r);
    if (!locked) {
      // Its writer's at work: what it names is not a stray.
      if (parsed) kept.insert(r.Temporary);
      ::close(fd);
      continue;
    }
    const QByteArray asideName = recordName.left(recordName.size() - qsizetype(sizeof kRecordSuffix - 1));
    const QByteArray aside = folder + '/' + asideName, original = folder + '/' + r.Original;
    struct stat old {
    }, named{}, temp{};
    // No aside: the writer got as far as removing the old photo, or never
    // moved it (its record may be unwritten).
    bool done = ::lstat(aside.constData(), &old) != 0 && errno == ENOENT;
    const bool ours = !done && S_ISREG(old.st_mode) && old.st_uid == ::geteuid();
    if (!parsed && ours) {
      done = RecoverAside(folder, aside, text);
    } else if (parsed && ours) {
      const bool taken = ::lstat(original.constData(), &named) == 0;
      const bool free = !taken && errno == ENOENT;
      const bool unplaced = ::fstatat(dirFd, r.Temporary.constData(), &temp, AT_SYMLINK_NOFOLLOW) == 0 &&
                            IsRecordedContent(temp, r);
      if (free && unplaced)
        done = RenameNoReplace(QFile::decodeName(aside), QFile::decodeName(original));
      else if (taken && IsRecordedContent(named, r))
        done = ::unlink(aside.constData()) == 0;
      else if (taken || free)
        done = MoveToTrash(QFile::decodeName(aside), nullptr, QFile::decodeName(r.Original));
    }
    changed = changed || (done && ours);
    if (done) {
      ::unlink((folder + '/' + recordName).constData());
      if (parsed) recorded.insert(r.Temporary);
    } else if (parsed) {
      kept.insert(r.Temporary);
    }
    ::close(fd);
  }
}

// The steps of TSetAside: its record ".zel-replaced-<16 hex digits>.rec"
// and the hidden names of what it sets aside, ".zel-replaced-<16 hex
// digits>". The record's lines, each flushed before the step it tells of:
//   zel-replaced 1
//   new <name> <size> <modification time, ns>   (size -1: a folder)
//   copy <name> <size> <SHA-256 of the content>
//   aside <name> <hidden name>
//   move <name> <hidden name> <new name>
// (names in hexadecimal). A line cut short by a killed writer is the last,
// and its step was never taken. The lines of moves (and the asides that go
// with them) are written together and flushed before the first file moves.
constexpr char kSetAsidePrefix[] = ".zel-replaced-";
constexpr char kSetAsideHeader[] = "zel-replaced 1";
// How far the time of a file that came may be from its source's: FAT keeps
// times in steps of two seconds.
constexpr qint64 kCoarsestTime = 2000000000;

bool IsSetAsideName(const QByteArray &name) {
  return IsDigitsName(name, kSetAsidePrefix);
}

bool IsSetAsideRecordName(const QByteArray &name) {
  return IsDigitsName(name, kSetAsidePrefix, kRecordSuffix);
}

QByteArray NewSetAsideName() {
  return kSetAsidePrefix + RandomDigits();
}

struct TSetAsideRecord {
  struct TExpected {
    QByteArray Name;
    qint64 Size = -1, Modified = 0;
    QByteArray Digest;  // a copy placed ahead; empty for a file that comes
  };
  QList<TExpected> Expected;
  QList<QPair<QByteArray, QByteArray>> Asides;  // name, hidden name
  // Where the record moves files: every aside and move, in the order noted
  // (the order they were taken in).
  struct TStep {
    QByteArray Name, Hidden;
    QByteArray Target;  // empty for an aside
  };
  QList<TStep> Steps;
  bool Moves = false;
  bool Readable = true;
};

TSetAsideRecord ParseSetAsideRecord(const QByteArray &text) {
  TSetAsideRecord r;
  QList<QByteArray> lines = text.split('\n');
  lines.removeLast();  // after the last line break: empty, or a line cut short
  if (lines.isEmpty() || lines.takeFirst() != kSetAsideHeader) r.Readable = false;
  for (const QByteArray &line : lines) {
    const QList<QByteArray> f = line.split(' ');
    const QByteArray name = f.size() > 1 ? QByteArray::fromHex(f[1]) : QByteArray();
    bool sized = false, other = false;
    if (f.size() == 3 && f[0] == "aside" && PlainName(name) && IsSetAsideName(QByteArray::fromHex(f[2]))) {
      r.Asides.append({name, QByteArray::fromHex(f[2])});
      r.Steps.append({name, QByteArray::fromHex(f[2]), QByteArray()});
    } else if (f.size() == 4 && f[0] == "move" && PlainName(name) &&
               IsSetAsideName(QByteArray::fromHex(f[2])) && PlainName(QByteArray::fromHex(f[3]))) {
      r.Steps.append({name, QByteArray::fromHex(f[2]), QByteArray::fromHex(f[3])});
      r.Moves = true;
    } else if (f.size() == 4 && f[0] == "new" && PlainName(name)) {
      r.Expected.append({name, f[2].toLongLong(&sized), f[3].toLongLong(&other), QByteArray()});
      r.Readable = r.Readable && sized && other;
    } else if (f.size() == 4 && f[0] == "copy" && PlainName(name) && f[3].size() == 64) {
      r.Expected.append({name, f[2].toLongLong(&sized), 0, QByteArray::fromHex(f[3])});
      r.Readable = r.Readable && sized;
    } else {
      r.Readable = false;
    }
  }
  return r;
}

// The names the folder lists.
QList<QByteArray> ListedNames(int dirFd) {
  QList<QByteArray> names;
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  while (const dirent *entry = ::readdir(dir)) names.append(QByteArray(entry->d_name));
  ::closedir(dir);
  return names;
}

// The entry the folder lists for name: name itself, or where the file
// system finds a file by that name ignoring case (a card), the one entry
// that differs from it only in case; empty when it lists none. A lookup
// alone is not believed: the kernel keeps a FUSE driver's answer for a name
// looked up in another case for a while, also after the file was renamed.
QByteArray ListedEntry(int dirFd, const QList<QByteArray> &listing, const QByteArray &name) {
  if (listing.contains(name)) return name;
  struct stat st {};
  if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return QByteArray();
  const QString wanted = QString::fromUtf8(name);
  QByteArray found;
  int count = 0;
  for (const QByteArray &entry : listing)
    if (QString::fromUtf8(entry).compare(wanted, Qt::CaseInsensitive) == 0 && ++count == 1) found = entry;
  return count == 1 ? found : QByteArray();
}

// Whether the file a record expected holds its name.
bool HoldsExpected(int dirFd, const QList<QByteArray> &listing, const TSetAsideRecord::TExpected &e) {
  const QByteArray entry = ListedEntry(dirFd, listing, e.Name);
  struct stat st {};
  if (entry.isEmpty() || ::fstatat(dirFd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (e.Size < 0) return e.Digest.isEmpty() && S_ISDIR(st.st_mode);
  if (!S_ISREG(st.st_mode) || st.st_size != e.Size) return false;
  if (e.Digest.isEmpty()) return std::llabs(Nanoseconds(st.st_mtim) - e.Modified) <= kCoarsestTime;
  const int fd = ::openat(dirFd, entry.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  TFileIdentity content;
  content.Digest = e.Digest;
  const bool same = HasExpectedContent(fd, content);
  ::close(fd);
  return same;
}

// Brings what was set aside as name back in sight: under name itself when
// own, else under the first free name beside it.
bool BringBack(const QByteArray &folder, const QByteArray &hidden, const QByteArray &name, bool own) {
  const QString from = QFile::decodeName(folder + '/' + hidden);
  for (int n = own ? 1 : 2; n < 100; ++n) {
    const QByteArray to = n == 1 ? folder + '/' + name : BesideName(folder + '/' + name, n);
    if (to.isEmpty()) break;
    TRenameStatus status;
    if (RenameToFreeName(from, QFile::decodeName(to), &status)) return true;
    if (status.Error != ERenameError::Exists) return false;
  }
  return MoveToTrash(from, nullptr, QFile::decodeName(name));
}

// Whether what the sweep finds under hidden in the folder is a file (or
// folder) of the user's own, as the writers of TSetAside leave them.
bool OwnHidden(int dirFd, const QByteArray &hidden) {
  struct stat st {};
  return ::fstatat(dirFd, hidden.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid() &&
         (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// A record of moves (TSetAside::ExpectMove) whose writer was killed: each
// step took its file to its hidden name in the order noted, then each move
// went on to its new name in the same order, and the asides went last. A
// step gone from its hidden name before one still there has gone on: the
// rest follow it. Before that the files go back to their own names while
// those are free (the copies the step made after its takes going again),
// else on to their new names where those are free, else beside their own
// names. False while something stays hidden.
bool FinishMoves(int dirFd, const QByteArray &folder, const QList<QByteArray> &listing,
                 const TSetAsideRecord &r, bool &changed) {
  QList<bool> present;
  bool started = false, gap = false;
  for (const TSetAsideRecord::TStep &step : r.Steps) {
    present.append(OwnHidden(dirFd, step.Hidden));
    if (present.last() && gap) started = true;
    if (!present.last()) gap = true;
  }
  const auto allFree = [&](bool own) {
    for (int i = 0; i < r.Steps.size(); ++i) {
      if (!present[i] || (!own && r.Steps[i].Target.isEmpty())) continue;
      if (!ListedEntry(dirFd, listing, own ? r.Steps[i].Name : r.Steps[i].Target).isEmpty()) return false;
    }
    return true;
  };
  // Nothing hidden: none was taken, or all went on (the copies are made
  // after the takes).
  if (!present.contains(true)) return true;
  enum { Back, On, Beside } way = started ? On : allFree(true) ? Back : allFree(false) ? On : Beside;
  bool done = true;
  for (int i = 0; i < r.Steps.size(); ++i) {
    if (!present[i]) continue;
    const TSetAsideRecord::TStep &step = r.Steps[i];
    bool went = false;
    if (way == On && step.Target.isEmpty())
      went = ::unlinkat(dirFd, step.Hidden.constData(), 0) == 0;  // its content holds its new name
    else if (way == On)
      went = BringBack(folder, step.Hidden, step.Target, true);
    else
      went = BringBack(folder, step.Hidden, step.Name, way == Back);
    changed = changed || went;
    done = done && went;
  }
  if (way == Back)
    for (const TSetAsideRecord::TExpected &e : r.Expected)
      if (!e.Digest.isEmpty() && HoldsExpected(dirFd, listing, e))
        changed = ::unlinkat(dirFd, ListedEntry(dirFd, listing, e.Name).constData(), 0) == 0 || changed;
  return done;
}

// What killed writers of TSetAside left in the folder, finished or undone
// by their records (see TSetAside). A writer at work holds its record
// locked. changed is set when a file was renamed or removed.
void FinishSetAsides(int dirFd, const QByteArray &folder, const QList<QByteArray> &names, bool &changed) {
  for (const QByteArray &recordName : names) {
    if (!IsSetAsideRecordName(recordName)) continue;
    struct stat st {};
    const int fd = OpenOwnRecord(dirFd, recordName, st);
    if (fd < 0) continue;
    constexpr qsizetype kLongest = 1 << 20;
    QByteArray text(std::min(qsizetype(st.st_size), kLongest), Qt::Uninitialized);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    const ssize_t got = ::pread(fd, text.data(), size_t(text.size()), 0);
    text.resize(got > 0 ? got : 0);
    TSetAsideRecord r = ParseSetAsideRecord(text);
    if (st.st_size > kLongest) r.Readable = false;
    const QList<QByteArray> listing = ListedNames(dirFd);
    if (r.Readable && r.Moves) {
      if (FinishMoves(dirFd, folder, listing, r, changed)) ::unlinkat(dirFd, recordName.constData(), 0);
      ::close(fd);
      continue;
    }
    QList<QPair<QByteArray, QByteArray>> present;
    for (const auto &[name, hidden] : r.Asides)
      if (OwnHidden(dirFd, hidden)) present.append({name, hidden});
    // What an unreadable record names as moved is kept in sight too.
    for (const TSetAsideRecord::TStep &step : r.Steps)
      if (!step.Target.isEmpty() && OwnHidden(dirFd, step.Hidden)) present.append({step.Name, step.Hidden});
    bool arrived = r.Readable, free = true;
    int coming = 0;
    for (const TSetAsideRecord::TExpected &e : r.Expected) {
      if (!e.Digest.isEmpty()) continue;
      ++coming;
      arrived = arrived && HoldsExpected(dirFd, listing, e);
      free = free && ListedEntry(dirFd, listing, e.Name).isEmpty();
    }
    bool done = true;
    const auto note = [&](bool went) {
      changed = changed || went;
      done = done && went;
    };
    if (!r.Readable) {
      // Kept in sight, never removed: what the step was is not known.
      for (const auto &[name, hidden] : present) note(BringBack(folder, hidden, name, false));
    } else if (arrived && coming > 0) {
      // What replaced them holds the names: they go, as their writer would
      // have removed them (a folder is only brought back in sight).
      for (const auto &[name, hidden] : present) {
        struct stat old {};
        const bool isFolder =
            ::fstatat(dirFd, hidden.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(old.st_mode);
        note(isFolder ? BringBack(folder, hidden, name, false)
                      : ::unlinkat(dirFd, hidden.constData(), 0) == 0);
      }
    } else if (free) {
      // Nothing came: the step is undone.
      if (!present.isEmpty())
        for (const TSetAsideRecord::TExpected &e : r.Expected)
          if (!e.Digest.isEmpty() && HoldsExpected(dirFd, listing, e))
            changed = ::unlinkat(dirFd, ListedEntry(dirFd, listing, e.Name).constData(), 0) == 0 || changed;
      for (const auto &[name, hidden] : present) note(BringBack(folder, hidden, name, true));
    } else {
      for (const auto &[name, hidden] : present)
        note(MoveToTrash(QFile::decodeName(folder + '/' + hidden), nullptr, QFile::decodeName(name)));
    }
    if (done) ::unlinkat(dirFd, recordName.constData(), 0);
    ::close(fd);
  }
}

// Puts right what killed writers left in the folder: first what they moved
// aside, so no photo is lost with the temporaries (its new content among
// them), then the temporaries. Only the user's own files are touched, and
// only names of the forms this module gives. The folder is locked (flock)
// while it is swept. True when a file was renamed or removed.
bool SweepFolder(const QByteArray &folder) {
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  DIR *dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return false;
  }
  // One sweep at a time in a folder: another would take what this one is
  // putting right for strays. Where another is at work, it does the work;
  // so does the next sweep where a writer holds the folder (TFolderHold).
  if (::flock(dirFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::closedir(dir);
    return false;
  }
  QList<QByteArray> names;
  while (const dirent *entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name.startsWith('.')) names.append(name);
  }
  const time_t now = ::time(nullptr);
  QSet<QByteArray> kept, recorded;
  bool changed = false;
  FinishSetAsides(dirFd, folder, names, changed);
  FinishAsides(dirFd, folder, names, kept, recorded, changed);
  for (const QByteArray &name : names)
    if (!kept.contains(name) && RemoveIfStale(dirFd, name, now, recorded.contains(name))) changed = true;
  ::closedir(dir);
  return changed;
}

// Locks a file just made under path. A sweep in another process takes
// every unlocked temporary for a dead writer's and removes it at once, and
// may do so in the instant between the making and the lock: then the lock
// fails (the sweep holds it) or the name leads elsewhere, and the writer
// makes another.
bool HoldNamed(int fd, const QByteArray &path) {
  struct stat mine {
  }, named{};
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
         ::lstat(path.constData(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino && mine.st_nlink > 0;
}

// Makes the locked record of an aside (see kAsidePrefix) under a free
// name, its content written and flushed; aside receives the aside's name.
// The descriptor, or -1 with errno.
int MakeAsideRecord(const QByteArray &folder, const TAsideRecord &r, QByteArray &aside) {
  const QByteArray text = RecordText(r);
  for (int attempt = 0; attempt < 100; ++attempt) {
    aside = folder + '/' + kAsidePrefix + RandomDigits();
    const QByteArray path = aside + kRecordSuffix;
    struct stat taken {};
    if (::lstat(aside.constData(), &taken) == 0) continue;
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (!HoldNamed(fd, path)) {  // a sweep took it for a dead writer's, and removes it
      ::close(fd);
      continue;
    }
    if (::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0) return fd;
    const int err = errno != 0 ? errno : EIO;
    ::unlink(path.constData());
    ::close(fd);
    errno = err;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

void SyncFolder(const QByteArray &folder) {
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  ::fsync(dirFd);
  ::close(dirFd);
}

// The new content's file: unnamed where the file system allows (and
// /proc can give it a name later), locked either way; tempPath is set for a
// named one.
int CreateTemporary(const QByteArray &folder, const QByteArray &stem, QByteArray &tempPath) {
  int fd = -1;
  tempPath.clear();
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  if (fd >= 0) {
    ::flock(fd, LOCK_EX | LOCK_NB);  // unnamed, so nobody else can hold it
    return fd;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = folder + '/' + stem + RandomSuffix(stem);
    fd = ::open(tempPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (HoldNamed(fd, tempPath)) return fd;
    ::close(fd);
  }
  tempPath.clear();
  return -1;
}

QByteArray ProcPath(int fd) {
  return "/proc/self/fd/" + QByteArray::number(fd);
}

// Gives an unnamed temporary a name: name itself when stem is empty (fails
// with EEXIST on a taken name), else a free short name of stem.
bool LinkUnnamed(int fd, const QByteArray &folder, const QByteArray &stem, QByteArray &name) {
  if (stem.isEmpty())
    return ::linkat(AT_FDCWD, ProcPath(fd).constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + '/' + stem + RandomSuffix(stem);
    if (::linkat(AT_FDCWD, ProcPath(fd).constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  name.clear();
  return false;
}

bool IsExpected(const QByteArray &path, const TFileIdentity &expected, bool withChangeTime = true) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return !expected.Exists && errno == ENOENT;
  if (!IsExpectedFile(st, expected, withChangeTime)) return false;
  if (expected.Digest.isEmpty()) return true;
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const bool same = fd >= 0 && HasExpectedContent(fd, expected);
  if (fd >= 0) ::close(fd);
  return same;
}

// A folder held against sweeps (see TNewFile::Place): a shared lock on it,
// which the exclusive one of every sweep skips, had at once or not at all.
class TFolderHold {
 public:
  explicit TFolderHold(const QByteArray &folder)
      : FFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        FHeld(FFd >= 0 && ::flock(FFd, LOCK_SH | LOCK_NB) == 0) {}
  ~TFolderHold() {
    if (FFd >= 0) ::close(FFd);
  }
  TFolderHold(const TFolderHold &) = delete;
  TFolderHold &operator=(const TFolderHold &) = delete;
  bool Held() const { return FHeld; }

 private:
  int FFd;
  bool FHeld;
};

// renameat2 without replacing; errno EINVAL where the file system cannot.
int RenameNoReplace(const QByteArray &from, const QByteArray &to) {
  return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
}

bool Unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

bool SetError(QString *error, const QString &text) {
  if (error) *error = text;
  return false;
}

}  // namespace

TFileIdentity FileIdentityOf(const struct stat &st) {
  return {true, st.st_dev, st.st_ino, true, st.st_size, st.st_mtim, st.st_ctim};
}

bool SweepFolder(const QString &folder) {
  return SweepFolder(FileNameToBytes(folder));
}

bool IsWritersWorkName(const QString &name) {
  return name.startsWith(QLatin1String(kTempPrefix));
}

bool TimesTellChanges(const struct stat &st) {
  // Stamps in whole hundredths or coarser: on a file system that keeps
  // nanoseconds, one in ten million.
  constexpr long kHundredth = 10000000;
  return st.st_ctim.tv_nsec % kHundredth != 0 || st.st_mtim.tv_nsec % kHundredth != 0;
}

QByteArray ContentDigest(const QByteArray &content) {
  return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}

TFileIdentity FileIdentityOf(const struct stat &st, const QByteArray &content) {
  TFileIdentity identity = FileIdentityOf(st);
  if (!TimesTellChanges(st)) identity.Digest = ContentDigest(content);
  return identity;
}

bool HasExpectedContent(int fd, const TFileIdentity &expected) {
  if (expected.Digest.isEmpty()) return true;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    hash.addData(QByteArrayView(buffer, n));
    at += n;
  }
  return hash.result() == expected.Digest;
}

bool IsExpectedFile(const struct stat &st, const TFileIdentity &expected, bool withChangeTime) {
  if (!expected.Exists || st.st_dev != expected.Device || st.st_ino != expected.Inode) return false;
  const auto same = [](const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return !expected.Stated || (st.st_size == expected.Size && same(st.st_mtim, expected.Modified) &&
                              (!withChangeTime || same(st.st_ctim, expected.Changed)));
}

QString NotExpectedText(const QString &name, const TFileIdentity &expected) {
  return expected.Exists ? QStringLiteral(
                               "%1 was changed, moved, replaced or removed by another program while it "
                               "was being written; nothing was written, every file is left as it is")
                               .arg(name)
                         : QStringLiteral(
                               "%1 was created by another program while it was being written; "
                               "nothing was written, that file is left as it is")
                               .arg(name);
}

mode_t NewFileMode() {
  mode_t mask = 022;
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray &line : status.readAll().split('\n')) {
      bool ok = false;
      const uint value = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
      if (ok) mask = mode_t(value & 0777);
    }
  }
  return 0666 & ~mask;
}

bool IsReplacementTemporaryName(const QByteArray &name) {
  return IsTemporaryShape(name) &&
         name.endsWith(CheckChars(name.constData(), name.constData() + name.size() - kCheckChars));
}

QByteArray ReplacementTemporaryName(const QByteArray &targetName) {
  const QByteArray stem = TempStem(targetName);
  return stem + RandomSuffix(stem);
}

TNewFile::~TNewFile() {
  Discard();
}

void TNewFile::Discard() {
  // Only a name that still leads to this file goes: after a swap that was
  // undone halfway it might lead to another program's file.
  struct stat mine {};
  if (!FTempPath.isEmpty() && ::fstat(FFd, &mine) == 0 &&
      IsExpected(FTempPath, {true, mine.st_dev, mine.st_ino}))
    ::unlink(FTempPath.constData());
  FTempPath.clear();
  FOldPath.clear();
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool TNewFile::Create(const QString &target, QString *error) {
  Discard();
  FTarget = QFile::encodeName(target);
  FFolder = QFile::encodeName(QFileInfo(target).absolutePath());
  FStem = TempStem(QFile::encodeName(QFileInfo(target).fileName()));
  SweepFolder(FFolder);
  FFd = CreateTemporary(FFolder, FStem, FTempPath);
  if (FFd >= 0) return true;
  return SetError(error, QStringLiteral("cannot create a temporary file beside %1: %2")
                             .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
}

TNewFile::TPlaced TNewFile::Place(const TFileIdentity &expected, QString *error) {
  const QString target = QFile::decodeName(FTarget);
  auto failed = [&](int err) {
    SetError(error,
             QStringLiteral("cannot replace %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(err))));
    return TPlaced::Failed;
  };
  auto notExpected = [&] {
    SetError(error, NotExpectedText(target, expected));
    return TPlaced::NotExpected;
  };
  if (!expected.Exists) {
    // A new file takes a free name only: an unnamed one is linked there
    // directly, which fails on a name taken meanwhile.
    if (FTempPath.isEmpty()) {
      QByteArray name = FTarget;
      if (LinkUnnamed(FFd, FFolder, QByteArray(), name)) return TPlaced::Placed;
      if (errno == EEXIST) return notExpected();
      if (!LinkUnnamed(FFd, FFolder, FStem, FTempPath)) return failed(errno);
    }
    if (RenameNoReplace(FTempPath, FTarget) == 0) {
      FTempPath.clear();
      return TPlaced::Placed;
    }
    if (errno == EEXIST) return notExpected();
    if (!Unsupported(errno)) return failed(errno);
    // Without the flag a hard link cannot replace either; without both, a
    // look just before the rename is all there is.
    if (::link(FTempPath.constData(), FTarget.constData()) == 0)
      return TPlaced::Placed;  // the temporary goes
    if (errno == EEXIST) return notExpected();
    if (!IsExpected(FTarget, expected)) return notExpected();
    if (::rename(FTempPath.constData(), FTarget.constData()) != 0) return failed(errno);
    FTempPath.clear();
    return TPlaced::Placed;
  }

  if (FTempPath.isEmpty() && !LinkUnnamed(FFd, FFolder, FStem, FTempPath)) return failed(errno);
  // Before anything moves: the common case of a file moved, replaced or
  // changed while the content was made leaves every file untouched. This is
  // the last look at the change time, which the move itself changes.
  if (!IsExpected(FTarget, expected)) return notExpected();
  // From the swap until what it takes out is settled, the temporary's name
  // holds that file, which may be another program's: the folder is held
  // against sweeps, which would take it for a dead writer's. While a sweep
  // is at work the file steps aside instead, as where the file system
  // cannot swap: that way is recorded, and sweeps leave it alone.
  const TFolderHold hold(FFolder);
  int swapped = -1;
  if (hold.Held()) {
    swapped = ::renameat2(AT_FDCWD, FTempPath.constData(), AT_FDCWD, FTarget.constData(), RENAME_EXCHANGE);
    if (swapped != 0 && errno == ENOENT) return notExpected();
    if (swapped != 0 && !Unsupported(errno)) return failed(errno);
  }
  if (swapped == 0) {
    // The temporary's name now holds what the target's held. Anything but
    // the file read gets its name back at once.
    if (IsExpected(FTempPath, expected, false)) {
      FOldPath = std::exchange(FTempPath, QByteArray());  // removed by Close
      return TPlaced::Placed;
    }
    if (::renameat2(AT_FDCWD, FTempPath.constData(), AT_FDCWD, FTarget.constData(), RENAME_EXCHANGE) == 0)
      return notExpected();
    SetError(error, SwapBackFailed(expected, errno));
    return TPlaced::NotExpected;
  }

  // No swapping here: the old file steps aside under a name of our own,
  // after a record of what the new content is (so that the next write can
  // finish or undo the step of a writer killed meanwhile), is checked
  // there, and the new content takes the free name.
  TAsideRecord record;
  record.Original = QFile::encodeName(QFileInfo(target).fileName());
  record.Temporary = FTempPath.mid(FFolder.size() + 1);
  struct stat mine {};
  if (::fstat(FFd, &mine) != 0) return failed(errno);
  record.NewSize = mine.st_size;
  record.NewModified = Nanoseconds(mine.st_mtim);
  QByteArray aside;
  const int recordFd = MakeAsideRecord(FFolder, record, aside);
  if (recordFd < 0) return failed(errno);
  bool keepRecord = false;
  const auto finish = [&](TPlaced placed) {
    if (!keepRecord) ::unlink((aside + kRecordSuffix).constData());
    ::close(recordFd);
    return placed;
  };
  // What was moved aside goes back under its name or, where another
  // program took the name meanwhile, under a free name beside it; failing
  // both, its record stays for the next write in the folder, which puts it
  // in the trash under its own name. The text says where it is.
  const auto putBack = [&](const QString &refusal) {
    if (RenameNoReplace(aside, FTarget) == 0) return refusal;
    int err = errno;
    const bool taken = err == EEXIST;
    const QString retaken =
        QStringLiteral(
            "%1 was taken by another program while it was being written; nothing was written, and ")
            .arg(target);
    for (int n = 2; err == EEXIST && n < 100; ++n) {
      const QByteArray beside = BesideName(FTarget, n);
      if (beside.isEmpty()) break;
      if (RenameNoReplace(aside, beside) == 0)
        return retaken + QStringLiteral("the file it held before is now %1").arg(QFile::decodeName(beside));
      err = errno;
    }
    const QString why = QString::fromLocal8Bit(std::strerror(err));
    keepRecord = true;
    return (taken ? retaken
                  : QStringLiteral("%1 could not be written (%2), nor the file it held put back (%3), and ")
                        .arg(target, refusal, why)) +
           QStringLiteral(
               "the file it held before is kept hidden as %1 until the next write in its folder "
               "puts it back or in the trash")
               .arg(QFile::decodeName(aside));
  };
  if (RenameNoReplace(FTarget, aside) == 0) {
    if (!IsExpected(aside, expected, false)) {
      SetError(error, putBack(NotExpectedText(target, expected)));
      return finish(TPlaced::NotExpected);
    }
    if (RenameNoReplace(FTempPath, FTarget) == 0) {
      FTempPath.clear();
      // The new name is made durable before the old photo, its only other
      // copy, goes.
      SyncFolder(FFolder);
      ::unlink(aside.constData());
      return finish(TPlaced::Placed);
    }
    const int err = errno;
    const QString refusal =
        err == EEXIST
            ? NotExpectedText(target, expected)
            : QStringLiteral("cannot replace %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(err)));
    SetError(error, putBack(refusal));
    return finish(err == EEXIST ? TPlaced::NotExpected : TPlaced::Failed);
  }
  const int err = errno;
  finish(TPlaced::Failed);
  if (err == ENOENT) return notExpected();
  if (!Unsupported(err)) return failed(err);
  if (!IsExpected(FTarget, expected)) return notExpected();
  if (::rename(FTempPath.constData(), FTarget.constData()) != 0) return failed(errno);
  FTempPath.clear();
  return TPlaced::Placed;
}

QString TNewFile::SwapBackFailed(const TFileIdentity &expected, int err) {
  const QString target = QFile::decodeName(FTarget);
  struct stat st {};
  const bool targetThere = ::lstat(FTarget.constData(), &st) == 0;
  const bool otherThere = ::lstat(FTempPath.constData(), &st) == 0;
  // The new content went from the name meanwhile: the other file takes it
  // back, and nothing of this write is left.
  if (!targetThere && otherThere && RenameNoReplace(FTempPath, FTarget) == 0) {
    FTempPath.clear();
    return NotExpectedText(target, expected);
  }
  const QString undone =
      QStringLiteral(
          "%1 was changed, moved, replaced or removed by another program while it was being written, "
          "and the swap that was to give it back failed (%2): ")
          .arg(target, QString::fromLocal8Bit(std::strerror(err)));
  const QString held = targetThere
                           ? QStringLiteral("%1 holds the new content now, and ").arg(target)
                           : QStringLiteral("%1 is gone (another program removed it), and ").arg(target);
  if (!otherThere)
    return undone + held + QStringLiteral("the file the other program put there was moved or removed by it");
  // The other program's file holds a temporary's name, which the next sweep
  // takes for a dead writer's: it goes to a name of its own beside the
  // target.
  for (int n = 2; n < 100; ++n) {
    const QByteArray beside = BesideName(FTarget, n);
    if (beside.isEmpty()) break;
    if (RenameNoReplace(FTempPath, beside) == 0) {
      FTempPath.clear();
      return undone + held +
             QStringLiteral("the file the other program put there is now %1").arg(QFile::decodeName(beside));
    }
    if (errno != EEXIST) break;
  }
  return undone + held +
         QStringLiteral(
             "the file the other program put there is %1, a name the next write in the folder removes: "
             "move it to a name of its own")
             .arg(QFile::decodeName(FTempPath));
}

QString TNewFile::PlaceAtFreeName(const std::function<QString(int n)> &candidate, QString *error) {
  for (int n = 0; n < 100000; ++n) {
    const QString name = candidate(n);
    FTarget = QFile::encodeName(name);
    switch (Place(TFileIdentity(), error)) {
      case TPlaced::Placed:
        return name;
      case TPlaced::NotExpected:
        continue;
      case TPlaced::Failed:
        return QString();
    }
  }
  SetError(error, QStringLiteral("no free name is left for %1").arg(candidate(0)));
  return QString();
}

bool TNewFile::Write(const QByteArray &data, int &err) {
  for (qsizetype done = 0; done < data.size();) {
    const ssize_t n = ::write(FFd, data.constData() + done, size_t(data.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += n;
  }
  return true;
}

bool TNewFile::PlaceOver(QString *error) {
  if ((FTempPath.isEmpty() && !LinkUnnamed(FFd, FFolder, FStem, FTempPath)) ||
      ::rename(FTempPath.constData(), FTarget.constData()) != 0)
    return SetError(error,
                    QStringLiteral("cannot replace %1: %2")
                        .arg(QFile::decodeName(FTarget), QString::fromLocal8Bit(std::strerror(errno))));
  FTempPath.clear();
  return true;
}

bool TNewFile::Close(QString *error) {
  if (!FOldPath.isEmpty()) ::unlink(FOldPath.constData());    // the file replaced
  if (!FTempPath.isEmpty()) ::unlink(FTempPath.constData());  // a second name of the new file
  FTempPath.clear();
  FOldPath.clear();
  const int closed = FFd >= 0 ? ::close(FFd) : 0;
  const int err = errno;
  FFd = -1;
  SyncFolder(FFolder);  // the new name durable
  if (closed == 0) return true;
  return SetError(error, QStringLiteral("cannot close the new content of %1: %2")
                             .arg(QFile::decodeName(FTarget), QString::fromLocal8Bit(std::strerror(err))));
}

TSetAside::~TSetAside() {
  if (FFd >= 0) ::close(FFd);
}

bool TSetAside::Note(const QString &path, const QByteArray &line, QString *error, bool sync) {
  const QByteArray folder = FileNameToBytes(QFileInfo(path).absolutePath());
  if (FFd < 0) {
    FFolder = folder;
    for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
      FRecord = folder + '/' + NewSetAsideName() + kRecordSuffix;
      const int fd = ::open(FRecord.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) break;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != EWOULDBLOCK) {
        // No locks here: a record nobody can tell from a dead writer's is
        // not kept.
        const int err = errno;
        ::unlink(FRecord.constData());
        ::close(fd);
        errno = err;
        break;
      }
      if (HoldNamed(fd, FRecord))
        FFd = fd;  // else a sweep took it for a dead writer's, and removes it
      else
        ::close(fd);
    }
    const QByteArray header = QByteArray(kSetAsideHeader) + '\n';
    if (FFd < 0 || ::write(FFd, header.constData(), size_t(header.size())) != header.size())
      return SetError(error,
                      QStringLiteral("cannot keep a record in %1: %2")
                          .arg(FileNameFromBytes(folder), QString::fromLocal8Bit(std::strerror(errno))));
  } else if (folder != FFolder) {
    return SetError(error, QStringLiteral("%1 is not in %2").arg(path, FileNameFromBytes(FFolder)));
  }
  if (::write(FFd, line.constData(), size_t(line.size())) == line.size() && (!sync || ::fsync(FFd) == 0))
    return true;
  return SetError(error, QStringLiteral("cannot keep a record in %1: %2")
                             .arg(FileNameFromBytes(folder), QString::fromLocal8Bit(std::strerror(errno))));
}

bool TSetAside::Expect(const QString &target, const QString &source, QString *error) {
  struct stat st {};
  if (::lstat(FileNameToBytes(source).constData(), &st) != 0)
    return SetError(
        error,
        QStringLiteral("cannot read %1: %2").arg(source, QString::fromLocal8Bit(std::strerror(errno))));
  const qint64 size = S_ISDIR(st.st_mode) ? -1 : qint64(st.st_size);
  return Note(target,
              "new " + FileNameToBytes(QFileInfo(target).fileName()).toHex() + ' ' +
                  QByteArray::number(size) + ' ' + QByteArray::number(Nanoseconds(st.st_mtim)) + '\n',
              error);
}

bool TSetAside::ExpectCopy(const QString &target, const QString &source, QString *error) {
  QFile file(source);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
    return SetError(error, QStringLiteral("cannot read %1: %2").arg(source, file.errorString()));
  return Note(target,
              "copy " + FileNameToBytes(QFileInfo(target).fileName()).toHex() + ' ' +
                  QByteArray::number(file.size()) + ' ' + hash.result().toHex() + '\n',
              error);
}

QString TSetAside::Take(const QString &path, QString *error) {
  const QString folder = QFileInfo(path).absolutePath();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const QByteArray hidden = NewSetAsideName();
    const QString hiddenPath = folder + u'/' + QString::fromLatin1(hidden);
    struct stat st {};
    if (::lstat(FileNameToBytes(hiddenPath).constData(), &st) == 0) continue;
    if (!Note(path,
              "aside " + FileNameToBytes(QFileInfo(path).fileName()).toHex() + ' ' + hidden.toHex() + '\n',
              error))
      return QString();
    TRenameStatus status;
    if (RenameToFreeName(path, hiddenPath, &status)) return hiddenPath;
    if (status.Error != ERenameError::Exists) {
      SetError(error, status.Message);
      return QString();
    }
  }
  SetError(error, QStringLiteral("no free name beside %1").arg(path));
  return QString();
}

QString TSetAside::HiddenName(const QString &folder) {
  QString hidden;
  for (int attempt = 0; attempt < 100; ++attempt) {
    hidden = folder + u'/' + QString::fromLatin1(NewSetAsideName());
    struct stat st {};
    if (::lstat(FileNameToBytes(hidden).constData(), &st) != 0)
      break;  // free, or the rename will say why not
  }
  return hidden;
}

bool TSetAside::ExpectMove(const QString &path, const QString &hidden, const QString &target,
                           QString *error) {
  return Note(path,
              "move " + FileNameToBytes(QFileInfo(path).fileName()).toHex() + ' ' +
                  FileNameToBytes(QFileInfo(hidden).fileName()).toHex() + ' ' +
                  FileNameToBytes(QFileInfo(target).fileName()).toHex() + '\n',
              error, false);
}

bool TSetAside::ExpectAside(const QString &path, const QString &hidden, QString *error) {
  return Note(path,
              "aside " + FileNameToBytes(QFileInfo(path).fileName()).toHex() + ' ' +
                  FileNameToBytes(QFileInfo(hidden).fileName()).toHex() + '\n',
              error, false);
}

bool TSetAside::Commit(QString *error) {
  if (FFd >= 0 && ::fsync(FFd) == 0) return true;
  return SetError(error, QStringLiteral("cannot keep a record in %1: %2")
                             .arg(FileNameFromBytes(FFolder), QString::fromLocal8Bit(std::strerror(errno))));
}

void TSetAside::Done() {
  if (FFd < 0) return;
  ::unlink(FRecord.constData());
  ::close(FFd);
  FFd = -1;
}

QStringList HiddenByKilledWriters(const QString &folder) {
  QStringList hidden;
  const int dirFd = ::open(FileNameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return hidden;
  for (const QByteArray &recordName : ListedNames(dirFd)) {
    if (!IsSetAsideRecordName(recordName)) continue;
    struct stat st {};
    const int fd = OpenOwnRecord(dirFd, recordName, st);
    if (fd < 0) continue;
    // A writer at work holds its record: what it set aside is its own.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      QByteArray text(std::min(qsizetype(st.st_size), qsizetype(1) << 20), Qt::Uninitialized);
      const ssize_t got = ::pread(fd, text.data(), size_t(text.size()), 0);
      text.resize(got > 0 ? got : 0);
      for (const TSetAsideRecord::TStep &step : ParseSetAsideRecord(text).Steps)
        if (OwnHidden(dirFd, step.Hidden)) hidden << FileNameFromBytes(step.Name);
    }
    ::close(fd);
  }
  ::close(dirFd);
  return hidden;
}
