#include "U_FileTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "CustomLog.h"
#include "FileNameText.h"
#include "FileStreams.h"
#include "FileSystemKind.h"
#include "FolderEntries.h"
#include "LocaliseInCode.h"
#include "PictureSidecars.h"
#include "SafeFileWrite.h"
#include "SafeRename.h"
#include "Trash.h"
#include "U_FileAccessMutex.h"
#include "U_ZELMetaData.h"
#include "Various_utils_Qt.h"

namespace {

QByteArray Native(const QString &path) {
  return QFile::encodeName(path);
}

bool Inside(const QString &path, const QString &folder);

QByteArray RealPath(const QByteArray &path) {
  char real[PATH_MAX];
  return ::realpath(path.constData(), real) ? QByteArray(real) : QByteArray();
}

QByteArray ParentOf(const QByteArray &path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash > 0 ? path.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
}

// The file a link's text names when read in folder (a real path): the
// folders on its way resolved as the system follows them, its last name as
// it stands (so that a link to a link still names that link). Empty when
// its folder is not there.
QByteArray NamedFrom(const QByteArray &folder, const QByteArray &text) {
  const QByteArray joined = folder + '/' + text;
  const QByteArray name = joined.mid(joined.lastIndexOf('/') + 1);
  if (name.isEmpty() || name == "." || name == "..") return RealPath(joined);
  const QByteArray parent = RealPath(ParentOf(joined));
  return parent.isEmpty() ? parent : parent == "/" ? "/" + name : parent + '/' + name;
}

// The text for a copy at `at` of the link `link` (whose text is text), so
// that the copy leads to the file the link leads to. A relative text that
// still does from the new place stays as it is, and so does one that leads
// into the folder root being transferred (the two travel together) or
// nowhere. Otherwise it is made anew: relative from the new place where the
// two lie on one file system (so that moving that file system's folders
// together keeps it), else absolute.
QByteArray LinkTextAt(const QByteArray &link, const QByteArray &text, const QByteArray &at, const QString &root) {
  if (text.startsWith('/')) return text;
  const QByteArray here = RealPath(ParentOf(link)), there = RealPath(ParentOf(at));
  if (here.isEmpty() || there.isEmpty()) return text;
  const QByteArray led = NamedFrom(here, text);
  const QFileInfo top(root);
  if (led.isEmpty() || NamedFrom(there, text) == led ||
      (top.isDir() && !top.isSymLink() && Inside(QFile::decodeName(led), root)))
    return text;
  struct stat from {}, to{};
  if (::stat(there.constData(), &from) != 0 || ::stat(ParentOf(led).constData(), &to) != 0 ||
      from.st_dev != to.st_dev)
    return led;
  return QFile::encodeName(QDir(QFile::decodeName(there)).relativeFilePath(QFile::decodeName(led)));
}

// A link's text; empty when path is no link.
QByteArray LinkText(const QByteArray &path) {
  std::vector<char> text(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlink(path.constData(), text.data(), text.size() - 1);
  return n <= 0 ? QByteArray() : QByteArray(text.data(), int(n));
}

// Whether the link source, taken to target, would lead elsewhere with the
// text it has: it then goes as a copy made anew (LinkTextAt) rather than by
// a rename.
bool LinkWouldLeadElsewhere(const QString &source, const QString &target) {
  if (!QFileInfo(source).isSymLink()) return false;
  const QByteArray text = LinkText(Native(source));
  return !text.isEmpty() && LinkTextAt(Native(source), text, Native(target), QString()) != text;
}

// A link below a folder that leads out of it by a relative text: where it
// lies in the folder, and the file it leads to.
struct TOutwardLink {
  QString Below;
  QByteArray Leads;
};

// The links below folder that lead out of it by a relative text, which a
// rename of the folder to another depth would leave leading elsewhere.
void OutwardLinks(const QString &folder, const QString &below, const QByteArray &root,
                  QList<TOutwardLink> &found) {
  ForEachFolderEntry(folder, [&](const TFolderEntry &e) {
    if (!IsTextFileName(e.Name)) return true;
    const QString path = folder + QLatin1Char('/') + e.Name, at = below + e.Name;
    if (e.IsLink) {
      const QByteArray text = LinkText(Native(path));
      const QByteArray leads = text.startsWith('/') || text.isEmpty()
                                   ? QByteArray()
                                   : NamedFrom(RealPath(Native(folder)), text);
      if (!leads.isEmpty() && leads != root && !leads.startsWith(root + '/')) found.append({at, leads});
    } else if (e.IsFolder) {
      OutwardLinks(path, at + QLatin1Char('/'), root, found);
    }
    return true;
  });
}

// After a rename of a folder to target: the links found before it that
// lead out of it are made anew where they lie, so that each still leads to
// its file; each is replaced in one step, and one that cannot be is said.
void RemakeOutwardLinks(const QString &target, const QList<TOutwardLink> &links, QStringList &warnings) {
  for (const TOutwardLink &link : links) {
    const QString at = target + QLatin1Char('/') + link.Below;
    const QByteArray path = Native(at), there = RealPath(ParentOf(path));
    if (there.isEmpty()) continue;
    struct stat from {}, to{};
    const QByteArray text =
        ::stat(there.constData(), &from) == 0 && ::stat(ParentOf(link.Leads).constData(), &to) == 0 &&
                from.st_dev == to.st_dev
            ? QFile::encodeName(QDir(QFile::decodeName(there)).relativeFilePath(QFile::decodeName(link.Leads)))
            : link.Leads;
    const QByteArray temp = ParentOf(path) + "/.zel-copy-" +
                            QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    if (::symlink(text.constData(), temp.constData()) == 0 && ::rename(temp.constData(), path.constData()) == 0)
      continue;
    const int err = errno;
    ::unlink(temp.constData());
    warnings << SafeFormat(
        localise_in_code(QStringLiteral("The link \"%s\" could not be made to lead to \"%s\" from its new place: %s")),
        {at, QFile::decodeName(link.Leads), QString::fromLocal8Bit(std::strerror(err))});
  }
}

// How the user knows the file system of folder: a card (FAT or exFAT) as
// such.
QString FileSystemWords(const QString &folder) {
  const TFileSystemFamily family = FileSystemFamilyOf(folder);
  return family == TFileSystemFamily::Other
             ? SafeFormat(localise_in_code(QStringLiteral("the file system of \"%s\"")), {IsolatedText(folder)})
             : SafeFormat(localise_in_code(QStringLiteral("the %s card at \"%s\"")),
                          {FamilyName(family), IsolatedText(folder)});
}

// Why source was not copied or moved into folder: its file system is full,
// or cannot hold links.
QString NoRoomText(TTransferKind kind, const QString &source, const QString &folder) {
  return NotTransferredText(kind, source,
                            SafeFormat(localise_in_code(QStringLiteral("%s is full")), {FileSystemWords(folder)}));
}
QString NoLinksText(TTransferKind kind, const QString &source, const QString &folder) {
  return NotTransferredText(
      kind, source, SafeFormat(localise_in_code(QStringLiteral("%s cannot hold links")), {FileSystemWords(folder)}));
}

// A rename to a free name (RenameToFreeName); false with why.
bool RenameToFree(const QString &from, const QString &to, QString &why) {
  TRenameStatus status;
  if (RenameToFreeName(from, to, &status)) return true;
  why = status.Message;
  return false;
}

// Why a name that is not valid UTF-8 is not copied: Qt's text of it, which
// the copy works through, is another file's name.
QString NameNotCopied(const QString &path) {
  return SafeFormat(localise_in_code(QStringLiteral("\"%s\" cannot be copied: its name is not valid UTF-8")),
                    {IsolatedText(FileNameForDisplay(path))});
}

QString SystemError(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

// Copies every extended attribute from one open file to another; the names
// that the target refused go to failed. Answers the error of the first
// refused "user." attribute (the user's own data: our per-image record,
// other programs' tags), 0 when all of those were kept.
int CopyAttributes(int from, int to, QStringList &failed) {
  int userError = 0;
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return userError;
  std::vector<char> names(size_t(size) + 1, '\0');
  size = ::flistxattr(from, names.data(), names.size() - 1);
  if (size <= 0) return userError;
  for (const char *name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    std::vector<char> value(size_t(length) + 1);
    const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
    if (got < 0) continue;
    if (::fsetxattr(to, name, value.data(), size_t(got), 0) == 0) continue;
    if (userError == 0 && std::strncmp(name, "user.", 5) == 0) userError = errno;
    failed << QString::fromLocal8Bit(name);
  }
  return userError;
}

// Why a move leaves a file where it is rather than lose what only its
// extended attributes hold: the rating and comment when the refused ones
// include our record, else the names of the refused user attributes.
QString AttributesRefusal(const QString &source, const QString &target, int err, const QStringList &refused) {
  const QString why =
      err == ENOTSUP
          ? SafeFormat(
                localise_in_code(QStringLiteral("the file system of \"%s\" keeps no extended attributes")),
                {IsolatedText(QFileInfo(target).path())})
          : SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not take its extended attributes: %s")),
                       {IsolatedText(target), SystemError(err)});
  const QString record = QString::fromLatin1(FileStreamAttributeName(TZELMetaData::DefaultStreamName()));
  if (refused.contains(record))
    return SafeFormat(
        localise_in_code(QStringLiteral("\"%s\" was not moved, so that its rating and comment are not "
                                        "lost: %s. It stays where it was; copy it instead to keep the "
                                        "original as it is.")),
        {IsolatedText(source), why});
  return SafeFormat(
      localise_in_code(QStringLiteral("\"%s\" was not moved, so that its extended attributes (%s) are "
                                      "not lost: %s. It stays where it was; copy it instead to keep the "
                                      "original as it is.")),
      {IsolatedText(source),
       refused.filter(QRegularExpression(QStringLiteral("^user\\."))).join(QStringLiteral(", ")), why});
}

// Makes the new name point at the finished temporary file: never over an
// existing file unless replace. Answers 0 or an errno (EEXIST: taken).
int PlaceFile(const QByteArray &temp, const QByteArray &target, bool replace) {
  if (replace) return ::rename(temp.constData(), target.constData()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link cannot replace either.
  if (::link(temp.constData(), target.constData()) != 0) return errno;
  ::unlink(temp.constData());
  return 0;
}

// How long a step of a copy waits for a file it holds: what another program
// is given, for every holder. The steps are called with a file held already
// and on any thread (a batch rename on the GUI thread), so none may wait
// without end for a holder that may wait for them.
int HoldWaitMs() {
  return int(FileAccessOtherProgramWait().count());
}

struct TContext {
  const TMayReplace &MayReplace;
  TTransferOutcome &Out;
  // A move: a copy that could not keep its source's user attributes is
  // not made, so the source is not removed.
  bool Moving = false;
  // The files a move removed from their source, and those it left.
  int Moved = 0;
  QStringList Stayed{};
  QStringList *Made = nullptr;  // the targets brought by the operation
  // What the operation transfers, and whether a link given as that is
  // copied as the file it leads to.
  QString Root{};
  bool FollowRoot = false;
  // A target the operation brought itself is never replaced; its source
  // stays, said so.
  bool TakenHere(const QString &source, const QString &target) {
    if (!Made || !BroughtHere(*Made, target)) return false;
    Fail(TakenByTheSameOperationText(source, target));
    return true;
  }
  void Brought(const QString &target) {
    if (Made) Made->append(target);
  }
  // A "Cancel" stops the rest; a failed file does not stop its siblings.
  bool Stop() const { return Out.Cancelled; }
  void Fail(const QString &text) {
    if (Out.Error.isEmpty()) Out.Error = text;
  }
  QStringList Agreed{};  // targets already answered "Yes" for
  // Whether an existing target may go; a refusal stops the work.
  bool Replace(const QString &target) {
    if (Agreed.contains(target)) return true;
    if (MayReplace && MayReplace(ListedName(target))) return true;
    Out.Cancelled = true;
    return false;
  }
};

// One regular file (or symbolic link) to target. Answers true when the
// target now holds the source's content.
bool CopyOneFile(const QString &source, const QString &target, TContext &c) {
  const QByteArray src = Native(source), dst = Native(target);
  struct stat st {};
  const bool follow = c.FollowRoot && source == c.Root;
  if ((follow ? ::stat(src.constData(), &st) : ::lstat(src.constData(), &st)) != 0) {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to read \"%s\": %s")), {IsolatedText(source), SystemError(errno)}));
    return false;
  }
  const TTransferKind kind = c.Moving ? TTransferKind::Move : TTransferKind::Copy;
  const QString notHeld = NameNotHeldRefusal(kind, source, target);
  if (!notHeld.isEmpty()) {
    c.Fail(notHeld);
    return false;
  }
  bool replace = false;
  struct stat existing {};
  if (::lstat(dst.constData(), &existing) == 0) {
    const QString itself = OntoItselfRefusal(kind, source, target);
    if (!itself.isEmpty()) {
      c.Fail(itself);
      return false;
    }
    if (S_ISDIR(existing.st_mode)) {
      c.Fail(SafeFormat(localise_in_code(QStringLiteral("A folder \"%s\" is in the way")),
                        {IsolatedText(target)}));
      return false;
    }
    if (c.TakenHere(source, target) || !c.Replace(target)) return false;
    replace = true;
  }
  // A target replaced is held as long as the copy works (an outer step that
  // holds it already is not waited for).
  TCommandFileHolds replaced;
  if (replace && HeldAsFile(target)) {
    replaced.Add(target, true);
    QString why;
    if (!replaced.Begin(why, HoldWaitMs())) {
      c.Fail(NotTransferredText(kind, source, why));
      return false;
    }
  }
  const QString folder = QFileInfo(target).path();
  if (S_ISLNK(st.st_mode)) {
    const QByteArray temp = Native(
        folder + QStringLiteral("/.zel-copy-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    std::vector<char> link(size_t(st.st_size) + 2, '\0');
    const ssize_t n = ::readlink(src.constData(), link.data(), link.size() - 1);
    // The copy leads where the link leads, from wherever it lands.
    const QByteArray text = n < 0 ? QByteArray() : LinkTextAt(src, QByteArray(link.data(), n), dst, c.Root);
    if (n < 0 || ::symlink(text.constData(), temp.constData()) != 0) {
      const int err = errno;
      c.Fail(n >= 0 && HoldsNoLinks(err)
                 ? NoLinksText(kind, source, folder)
                 : SafeFormat(localise_in_code(QStringLiteral("Unable to copy \"%s\": %s")), {IsolatedText(source), SystemError(err)}));
      return false;
    }
    const int err = PlaceFile(temp, dst, replace);
    if (err == 0) {
      c.Brought(target);
      return true;
    }
    ::unlink(temp.constData());
    if (err == EEXIST) return CopyOneFile(source, target, c);  // taken meanwhile: asked as any taken target
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to copy \"%s\": %s")),
                      {IsolatedText(source), SystemError(err)}));
    return false;
  }
  TFd in(::open(src.constData(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to read \"%s\": %s")),
                      {IsolatedText(source), SystemError(errno)}));
    return false;
  }
  // The copy has no name until it is whole (where the file system allows),
  // so a killed copy leaves nothing behind.
  TNewFile out;
  QString why;
  if (!out.Create(target, &why)) {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to write in \"%s\": %s")),
                      {IsolatedText(folder), why}));
    return false;
  }
  bool ok = true;
  int err = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in.Get(), nullptr, out.Fd(), nullptr, size_t(1) << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      // The plain way for pairs of file systems the call cannot join.
      std::vector<char> buffer(size_t(1) << 20);
      for (;;) {
        const ssize_t r = ::read(in.Get(), buffer.data(), buffer.size());
        if (r == 0) break;
        if (r < 0) {
          if (errno == EINTR) continue;
          ok = false;
          err = errno;
          break;
        }
        for (ssize_t done = 0; done < r;) {
          const ssize_t w = ::write(out.Fd(), buffer.data() + done, size_t(r - done));
          if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            err = errno;
            break;
          }
          done += w;
        }
        if (!ok) break;
      }
    } else {
      ok = false;
      err = errno;
    }
    break;
  }
  QStringList refused;
  if (ok) {
    const int userError = CopyAttributes(in.Get(), out.Fd(), refused);
    if (userError != 0 && c.Moving) {
      c.Fail(AttributesRefusal(source, target, userError, refused));
      return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Where the file system keeps no permission bits, the copy has its own.
    if ((::fchmod(out.Fd(), st.st_mode & 07777) != 0 && !KeepsNoPermissions(errno, out.Fd())) ||
        ::futimens(out.Fd(), times) != 0 || ::fsync(out.Fd()) != 0) {
      ok = false;
      err = errno;
    }
  }
  if (!ok) {
    // A full card's driver may say "Operation not permitted" (fusefat).
    const off_t written = ::lseek(out.Fd(), 0, SEEK_CUR);
    c.Fail(WriteFoundNoRoom(err, out.Fd(), qint64(st.st_size) - std::max<qint64>(written, 0))
               ? NoRoomText(kind, source, folder)
               : SafeFormat(localise_in_code(QStringLiteral("Unable to copy \"%s\": %s")), {IsolatedText(source), SystemError(err)}));
    return false;
  }
  // Only the target that was asked about is replaced; a free name is only
  // ever taken while it is free.
  TFileIdentity expected;
  if (replace) expected = {true, existing.st_dev, existing.st_ino};
  switch (out.Place(expected, &why)) {
    case TNewFile::TPlaced::Placed:
      break;
    case TNewFile::TPlaced::NotExpected:
      if (!replace) return CopyOneFile(source, target, c);  // taken meanwhile: asked as any taken target
      [[fallthrough]];
    case TNewFile::TPlaced::Failed:
      c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to copy \"%s\": %s")),
                        {IsolatedText(source), why}));
      return false;
  }
  if (!out.Close(&why)) {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to copy \"%s\": %s")),
                      {IsolatedText(source), why}));
    return false;
  }
  if (!refused.isEmpty())
    c.Out.Warnings << SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not keep its attributes %s")),
                                 {IsolatedText(target), refused.join(QStringLiteral(", "))});
  c.Brought(target);
  return true;
}

bool CopyTree(const QString &source, const QString &target, TContext &c, bool removeSource);

// A sidecar of folder source and the pictures there that read it, as a
// single move takes them: the sidecar copied first (as toName, the name the
// pictures read at the target), the pictures after it, and the sidecar's
// source removed only once every picture has left; when none could, its
// copy goes again. So a move stopped at any step (a refusal, a full card, a
// killed program) leaves no picture without it. The pictures' targets that
// exist are asked about before anything of the pair is done.
bool CopyPair(const QString &source, const QString &target, const QString &sidecar, const QString &toName,
              const QStringList &pictures, TContext &c, bool removeSource) {
  const QString from = source + QLatin1Char('/') + sidecar, to = target + QLatin1Char('/') + toName;
  const TTransferKind kind = removeSource ? TTransferKind::Move : TTransferKind::Copy;
  auto stayed = [&] {
    if (!removeSource) return;
    c.Stayed << from;
    for (const QString &picture : pictures) c.Stayed << source + QLatin1Char('/') + picture;
  };
  QStringList replacing;
  for (const QString &picture : pictures) {
    const QString there = target + QLatin1Char('/') + picture;
    const QFileInfo info(there);
    if (!info.isFile() || (c.Made && BroughtHere(*c.Made, there))) continue;
    // Never onto itself: the pair stays as it is, both ends.
    const QString itself = OntoItselfRefusal(kind, source + QLatin1Char('/') + picture, there);
    if (!itself.isEmpty()) {
      c.Fail(itself);
      stayed();
      return false;
    }
    if (!c.Agreed.contains(there) && !c.Replace(there)) {
      stayed();
      return false;
    }
    c.Agreed << there;
    replacing << there;
  }
  const bool sidecarThere = QFileInfo(to).isFile() || QFileInfo(to).isSymLink();
  if (sidecarThere) {
    const QString itself = OntoItselfRefusal(kind, from, to);
    if (!itself.isEmpty()) {
      c.Fail(itself);
      stayed();
      return false;
    }
  }
  // The pair is held as a whole, with what it replaces, before any of it
  // goes: one of them that another program keeps locked leaves the pair as
  // it is.
  TCommandFileHolds held;
  if (HeldAsFile(from)) held.Add(from, removeSource);
  for (const QString &picture : pictures)
    if (HeldAsFile(source + QLatin1Char('/') + picture)) held.Add(source + QLatin1Char('/') + picture, removeSource);
  for (const QString &there : replacing) held.Add(there, true);
  if (sidecarThere && HeldAsFile(to)) held.Add(to, true);
  QString notHeld;
  if (!held.Begin(notHeld, HoldWaitMs())) {
    c.Fail(NotTransferredText(kind, source + QLatin1Char('/') + pictures.value(0, sidecar), notHeld));
    stayed();
    return false;
  }
  // The pictures replaced leave the view first, with the sidecar there, as
  // over a single picture (TReplacedAside), after what comes in their place
  // is recorded.
  TReplacedAside replaced;
  if (!replacing.isEmpty()) {
    QString why;
    bool taken = true;
    for (const QString &picture : pictures)
      taken = taken &&
              replaced.Expect(target + QLatin1Char('/') + picture, source + QLatin1Char('/') + picture, why);
    for (const QString &there : replacing) taken = taken && replaced.Take(there, why);
    if (taken && sidecarThere && !SameFileContent(from, to)) taken = replaced.Take(to, why);
    if (taken && !QFileInfo(to).isFile()) taken = replaced.ExpectCopy(to, from, why);
    if (!taken) {
      replaced.GiveBack(c.Out.Warnings);
      c.Fail(SafeFormat(localise_in_code(QStringLiteral("\"%s\" was not replaced: %s")),
                        {IsolatedText(replacing.first()), why}));
      stayed();
      return false;
    }
  }
  const bool wasThere = QFileInfo(to).isFile();
  const bool copied = (wasThere && SameFileContent(from, to)) || CopyOneFile(from, to, c);
  if (!copied && removeSource) {
    replaced.GiveBack(c.Out.Warnings);
    stayed();
    return false;
  }
  // (A copy's pictures go without it, as a single copy's do.)
  int left = 0;
  for (const QString &picture : pictures) {
    if (c.Stop()) {
      if (removeSource) c.Stayed << source + QLatin1Char('/') + picture;
      continue;
    }
    if (CopyTree(source + QLatin1Char('/') + picture, target + QLatin1Char('/') + picture, c, removeSource))
      ++left;
  }
  if (left == pictures.size()) {
    replaced.Remove(c.Out.Warnings);
  } else if (left == 0) {
    if (copied && !wasThere) ::unlink(Native(to).constData());  // the pair stays whole where it was
    replaced.GiveBack(c.Out.Warnings);
  } else {
    replaced.Trash(c.Out.Warnings);  // rather than read the new sidecar
  }
  if (!removeSource) return copied && left == pictures.size();
  if (left == pictures.size()) {
    if (::unlink(Native(from).constData()) == 0) {
      ++c.Moved;
      return true;
    }
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("\"%s\" was copied but could not be removed: %s")),
                      {IsolatedText(from), SystemError(errno)}));
  }
  // Pictures that stayed read it there, those that went its copy.
  c.Stayed << from;
  return false;
}

// Copies source (file or tree) to target; removeSource removes each source
// file once its copy is whole, and each source folder that ends up empty.
bool CopyTree(const QString &source, const QString &target, TContext &c, bool removeSource) {
  const QFileInfo info(source);
  if (!info.isDir() || info.isSymLink()) {
    // The source is held from its read to its removal.
    TCommandFileHolds held;
    if (HeldAsFile(source)) held.Add(source, removeSource);
    QString why;
    if (!held.Begin(why, HoldWaitMs())) {
      c.Fail(NotTransferredText(removeSource ? TTransferKind::Move : TTransferKind::Copy, source, why));
      if (removeSource) c.Stayed << source;
      return false;
    }
    if (!CopyOneFile(source, target, c)) {
      if (removeSource) c.Stayed << source;
      return false;
    }
    if (removeSource && ::unlink(Native(source).constData()) != 0) {
      c.Fail(SafeFormat(localise_in_code(QStringLiteral("\"%s\" was copied but could not be removed: %s")),
                        {IsolatedText(source), SystemError(errno)}));
      c.Stayed << source;
      return false;
    }
    if (removeSource) ++c.Moved;
    return true;
  }
  struct stat st {};
  if (::stat(Native(source).constData(), &st) != 0) {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to read \"%s\": %s")),
                      {IsolatedText(source), SystemError(errno)}));
    return false;
  }
  // What killed writers left in either folder is put right before its
  // files are listed or its targets looked at (TFunctionTransfer does so
  // for the folders of the top).
  SweepFolder(source);
  const QFileInfo targetInfo(target);
  if (targetInfo.isDir() && !targetInfo.isSymLink()) SweepFolder(target);
  bool made = false;
  const QString notHeld =
      NameNotHeldRefusal(removeSource ? TTransferKind::Move : TTransferKind::Copy, source, target);
  if (!notHeld.isEmpty()) {
    c.Fail(notHeld);
    if (removeSource) c.Stayed << source;
    return false;
  }
  if (targetInfo.exists() || targetInfo.isSymLink()) {
    if (!targetInfo.isDir() || targetInfo.isSymLink()) {
      c.Fail(SafeFormat(localise_in_code(QStringLiteral("A file \"%s\" is in the way")),
                        {IsolatedText(target)}));
      return false;
    }
    if (!c.Replace(target)) return false;  // merging into it is what "Yes" means for a folder
  } else if (::mkdir(Native(target).constData(), 0700) != 0) {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to create \"%s\": %s")),
                      {IsolatedText(target), SystemError(errno)}));
    return false;
  } else {
    made = true;
    // The source's mode at once, so that a copy stopped half way (even a
    // killed one) leaves the folder as open as its source; its owner may
    // write in it until it is whole.
    ::chmod(Native(target).constData(), (st.st_mode & 07777) | S_IRWXU);
  }
  bool whole = true;
  // Read by the names' own bytes: a child whose name is not valid UTF-8 is
  // not copied (its name cannot be carried), but said so, and a move then
  // keeps the folder it is in.
  QStringList children;
  ForEachFolderEntry(source, [&children](const TFolderEntry &e) {
    children << e.Name;
    return true;
  });
  std::sort(children.begin(), children.end());
  // Pictures go with their sidecars, pair by pair (CopyPair). Where the
  // source's file system ignores case (a card), a sidecar the loaders find
  // for a picture may be listed in another case ("IMG_1.XMP" for
  // "IMG_1.JPG"): it lands under the name the pictures read at the target.
  QHash<QString, QString> sidecarOf;      // picture -> its sidecar, as listed
  QHash<QString, QStringList> readersOf;  // sidecar -> its pictures
  QHash<QString, QString> sidecarNameAt;  // sidecar -> its name at the target
  for (const QString &child : children) {
    if (!IsTextFileName(child)) continue;
    const QString sidecar = ExistingSidecar(source + QLatin1Char('/') + child);
    if (sidecar.isEmpty()) continue;
    const QString name = QFileInfo(sidecar).fileName();
    QString listed = children.contains(name) ? name : QString();
    for (qsizetype i = 0; listed.isEmpty() && i < children.size(); ++i)
      if (children[i].compare(name, Qt::CaseInsensitive) == 0 &&
          SameFile(source + QLatin1Char('/') + children[i], sidecar))
        listed = children[i];
    if (listed.isEmpty()) continue;
    sidecarOf.insert(child, listed);
    readersOf[listed] << child;
    // Pictures whose base names differ in case read different names there:
    // the sidecar then keeps the name it has.
    const auto known = sidecarNameAt.constFind(listed);
    sidecarNameAt.insert(listed, known == sidecarNameAt.cend() || *known == name ? name : listed);
  }
  QSet<QString> paired;
  for (const QString &child : children) {
    if (c.Stop()) return false;
    if (readersOf.contains(child) || paired.contains(child)) continue;
    const QString from = source + QLatin1Char('/') + child;
    if (!IsTextFileName(child)) {
      c.Fail(NameNotCopied(from));
      whole = false;
    } else if (sidecarOf.contains(child)) {
      const QString sidecar = sidecarOf.value(child);
      const QStringList pictures = readersOf.value(sidecar);
      for (const QString &picture : pictures) paired.insert(picture);
      if (!CopyPair(source, target, sidecar, sidecarNameAt.value(sidecar), pictures, c, removeSource))
        whole = false;
    } else if (!CopyTree(from, target + QLatin1Char('/') + child, c, removeSource)) {
      whole = false;
    }
  }
  // A folder made here that nothing reached goes again.
  if (made && !whole && QDir(target).isEmpty() && ::rmdir(Native(target).constData()) == 0) return false;
  // The folder's own mode, attributes and times last, as its content set its times.
  TFd from(::open(Native(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  TFd to(::open(Native(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (from.Get() >= 0 && to.Get() >= 0) {
    QStringList refused;
    CopyAttributes(from.Get(), to.Get(), refused);
    ::fchmod(to.Get(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(to.Get(), times);
  }
  if (whole && removeSource && ::rmdir(Native(source).constData()) != 0) {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("\"%s\" was copied but could not be removed: %s")),
                      {IsolatedText(source), SystemError(errno)}));
    return false;
  }
  return whole;
}

// The path as the file system follows it: the links of its part that
// exists resolved, the rest (not made yet) added as it stands.
QString ResolvedPath(const QString &path) {
  QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath()), rest;
  while (!QFileInfo::exists(head) && head != QLatin1String("/")) {
    const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
    rest.prepend(head.mid(slash));
    head = slash > 0 ? head.left(slash) : QStringLiteral("/");
  }
  const QString resolved = QFileInfo(head).canonicalFilePath();
  return QDir::cleanPath((resolved.isEmpty() ? head : resolved) + rest);
}

// Whether path is folder or lies inside it, as the file system sees them: a
// target reached through a link to the folder (or into it) counts.
bool Inside(const QString &path, const QString &folder) {
  const QString a = ResolvedPath(path), b = ResolvedPath(folder);
  return a == b || a.startsWith(b == QLatin1String("/") ? b : b + QLatin1Char('/'));
}

}  // namespace

QString NotTransferredText(TTransferKind kind, const QString &source, const QString &why) {
  return SafeFormat(
      kind == TTransferKind::Copy   ? localise_in_code(QStringLiteral("\"%s\" was not copied: %s"))
      : kind == TTransferKind::Move ? localise_in_code(QStringLiteral("\"%s\" was not moved: %s"))
                                    : localise_in_code(QStringLiteral("\"%s\" was not renamed: %s")),
      {IsolatedText(source), why});
}

bool HeldAsFile(const QString &path) {
  struct stat st {};
  return ::lstat(Native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

TTransferOutcome CopyPath(const QString &source, const QString &target, const TMayReplace &mayReplace,
                          QStringList *made, bool followLink) {
  TTransferOutcome out;
  TContext c{mayReplace, out};
  c.Made = made;
  c.Root = source;
  c.FollowRoot = followLink;
  for (const QString &name : {source, target})
    if (!IsTextFileName(name)) {
      c.Fail(NameNotCopied(name));
      return out;
    }
  if (QFileInfo(source).isDir() && Inside(target, source)) {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("\"%s\" cannot be copied into itself")),
                      {IsolatedText(source)}));
    return out;
  }
  out.Done = CopyTree(source, target, c, false) && !c.Stop() && out.Error.isEmpty();
  return out;
}

TTransferOutcome MovePath(const QString &source, const QString &target, const TMayReplace &mayReplace,
                          QStringList *made) {
  TTransferOutcome out;
  TContext c{mayReplace, out};
  c.Made = made;
  c.Root = source;
  const QByteArray src = Native(source), dst = Native(target);
  if (QDir::cleanPath(source) == QDir::cleanPath(target)) {
    out.Done = true;
    return out;
  }
  // A new letter case of its own name where case does not count (a card):
  // the file "there" is the source itself, which is only renamed. (Another
  // name of it, a hard link, is refused below as the same file.)
  if (SameFileNewCase(source, target)) {
    TRenameStatus status;
    out.Done = RenameNoReplace(source, target, &status);
    if (!out.Done)
      c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to move \"%s\": %s")),
                        {IsolatedText(source), status.Message}));
    return out;
  }
  // A name that is not valid UTF-8 (at either end) is only renamed, by its
  // own bytes and never over anything: the rest of a move works through
  // names Qt makes, which for it would be other files.
  if (!IsTextFileName(source) || !IsTextFileName(target)) {
    TRenameStatus status;
    out.Done = RenameNoReplace(source, target, &status);
    if (!out.Done)
      c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to move \"%s\": %s")),
                        {IsolatedText(FileNameForDisplay(source)), status.Message}));
    return out;
  }
  if (QFileInfo(source).isDir() && Inside(target, source)) {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("\"%s\" cannot be moved into itself")),
                      {IsolatedText(source)}));
    return out;
  }
  // A name the target cannot hold: some drivers lose the file on the way
  // (fusefat frees it before it finds the name bad).
  const QString notHeld = NameNotHeldRefusal(TTransferKind::Move, source, target);
  if (!notHeld.isEmpty()) {
    c.Fail(notHeld);
    return out;
  }
  // A link whose text would lead elsewhere from the new place goes as a
  // copy made anew, and the links in a folder that lead out of it are made
  // anew after its rename: a link moved still leads to its file.
  const bool remakeLink = LinkWouldLeadElsewhere(source, target);
  QList<TOutwardLink> outward;
  const QFileInfo moved(source);
  if (moved.isDir() && !moved.isSymLink()) OutwardLinks(source, QString(), RealPath(src), outward);
  int err = remakeLink ? EXDEV
                       : ::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0
                           ? 0
                           : errno;
  if (err == EINVAL || err == ENOSYS) {
    // No RENAME_NOREPLACE here: a taken target is found first.
    const bool taken = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    err = taken ? EEXIST : ::rename(src.constData(), dst.constData()) == 0 ? 0 : errno;
  }
  if (err == EEXIST || err == ENOTEMPTY) {
    const QFileInfo s(source), t(target);
    if (s.isDir() && !s.isSymLink() && t.isDir() && !t.isSymLink()) {
      err = EXDEV;  // into a folder that exists: merged child by child, as across file systems
    } else if (s.isDir() != t.isDir()) {
      c.Fail(SafeFormat(localise_in_code(QStringLiteral("\"%s\" is in the way")), {IsolatedText(target)}));
      return out;
    } else if (const QString itself = OntoItselfRefusal(TTransferKind::Move, source, target);
               !itself.isEmpty()) {
      c.Fail(itself);
      return out;
    } else if (c.TakenHere(source, target) || !c.Replace(target)) {
      return out;
    } else {
      err = ::rename(src.constData(), dst.constData()) == 0 ? 0 : errno;
    }
  }
  if (err == 0) {
    out.Done = true;
    c.Brought(target);
    if (!outward.isEmpty()) RemakeOutwardLinks(target, outward, out.Warnings);
  } else if (err == EXDEV) {
    c.Moving = true;
    // Copy, then remove what was copied whole (a folder that exists is
    // asked about once, as the merge's "Yes").
    out.Done = CopyTree(source, target, c, true) && !c.Stop() && out.Error.isEmpty();
    // A folder moved in part says exactly what moved and what stayed.
    if (!out.Done && c.Moved > 0 && !c.Stayed.isEmpty())
      out.Warnings << SafeFormat(
          localise_in_code(
              QStringLiteral("\"%s\" was moved in part: %d of %d files are in \"%s\" now; these stayed "
                             "where they were: %s")),
          {IsolatedText(source), c.Moved, int(c.Moved + c.Stayed.size()), IsolatedText(target),
           c.Stayed.join(QStringLiteral(", "))});
  } else {
    c.Fail(SafeFormat(localise_in_code(QStringLiteral("Unable to move \"%s\": %s")),
                      {IsolatedText(source), SystemError(err)}));
  }
  return out;
}

namespace {

// The "user." attributes of an open file.
QStringList UserAttributes(int fd) {
  QStringList out;
  ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size <= 0) return out;
  std::vector<char> names(size_t(size) + 1, '\0');
  size = ::flistxattr(fd, names.data(), names.size() - 1);
  for (const char *name = names.data(); size > 0 && name < names.data() + size; name += std::strlen(name) + 1)
    if (std::strncmp(name, "user.", 5) == 0) out << QString::fromLocal8Bit(name);
  return out;
}

// Every regular file at or below path with "user." attributes, and those.
void FilesWithAttributes(const QString &path, QList<QPair<QString, QStringList>> &found) {
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    QStringList children;
    ForEachFolderEntry(path, [&children](const TFolderEntry &e) {
      if (IsTextFileName(e.Name)) children << e.Name;
      return true;
    });
    std::sort(children.begin(), children.end());
    for (const QString &child : children) FilesWithAttributes(path + QLatin1Char('/') + child, found);
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  TFd fd(::open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) return;
  const QStringList names = UserAttributes(fd.Get());
  if (!names.isEmpty()) found.append({path, names});
}

// Whether a new file in folder keeps "user." attributes: a file without a
// name (where the file system allows) is made there and tried.
int FolderKeepsUserAttributes(const QString &folder) {
  TNewFile probe;
  QString why;
  if (!probe.Create(folder + QStringLiteral("/.zel-attribute-probe"), &why))
    return 0;  // the move will say why
  static const char kValue[] = "1";
  if (::fsetxattr(probe.Fd(), "user.zel.probe", kValue, 1, 0) == 0) return 0;
  return errno;
}

}  // namespace

QString MoveAttributesRefusal(const QStringList &sources, const QString &targetFolder) {
  struct stat to {};
  if (sources.isEmpty() || ::stat(Native(targetFolder).constData(), &to) != 0) return QString();
  QList<QPair<QString, QStringList>> found;
  for (const QString &source : sources) {
    struct stat from {};
    if (::lstat(Native(source).constData(), &from) == 0 && from.st_dev != to.st_dev)
      FilesWithAttributes(source, found);
  }
  if (found.isEmpty()) return QString();
  const int err = FolderKeepsUserAttributes(targetFolder);
  if (err == 0) return QString();
  const QString &first = sources.first();
  const QString target = targetFolder + QLatin1Char('/') + QFileInfo(first).fileName();
  if (found.size() == 1 && found[0].first == first)
    return AttributesRefusal(first, target, err, found[0].second);
  const QString record = QString::fromLatin1(FileStreamAttributeName(TZELMetaData::DefaultStreamName()));
  QStringList files;
  for (const auto &[path, names] : found)
    files << (names.contains(record)
                  ? SafeFormat(localise_in_code(QStringLiteral("\"%s\" (its rating and comment)")),
                               {IsolatedText(path)})
                  : SafeFormat(localise_in_code(QStringLiteral("\"%s\" (%s)")),
                               {IsolatedText(path), names.join(QStringLiteral(", "))}));
  const QString why =
      err == ENOTSUP
          ? SafeFormat(
                localise_in_code(QStringLiteral("the file system of \"%s\" keeps no extended attributes")),
                {IsolatedText(targetFolder)})
          : SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not take extended attributes: %s")),
                       {IsolatedText(targetFolder), SystemError(err)});
  return SafeFormat(
      localise_in_code(QStringLiteral("\"%s\" was not moved, so that the extended attributes of %s "
                                      "are not lost: %s. Nothing was moved; copy it instead to keep "
                                      "the original as it is.")),
      {IsolatedText(first), files.join(QStringLiteral(", ")), why});
}

QString TakenByTheSameOperationText(const QString &source, const QString &target) {
  return SafeFormat(
      localise_in_code(QStringLiteral("\"%s\" stays where it was: its name there is taken by \"%s\", which "
                                      "came in the same operation")),
      {IsolatedText(source), IsolatedText(ListedName(target))});
}

bool BroughtHere(const QStringList &made, const QString &target) {
  for (const QString &path : made)
    if (SameFile(path, target)) return true;
  return false;
}

QString NameNotHeldRefusal(TTransferKind kind, const QString &source, const QString &target) {
  const TFileSystemFamily family = FamilyRefusingName(target);
  if (family == TFileSystemFamily::Other) return QString();
  const QString why = SafeFormat(
      localise_in_code(QStringLiteral("the %s file system of \"%s\" cannot hold the name \"%s\" (no \\ : * ? "
                                      "\" < > |, control characters, or a dot or space at its end)")),
      {FamilyName(family), IsolatedText(QFileInfo(target).path()),
       IsolatedText(QFileInfo(target).fileName())});
  return NotTransferredText(kind, source, why);
}

bool SidecarLinkNotHeld(const QString &sidecar, const QString &targetFolder) {
  return QFileInfo(sidecar).isSymLink() && FileSystemFamilyOf(targetFolder) != TFileSystemFamily::Other;
}

QString LinkedSidecarRefusal(TTransferKind kind, const QString &source, const QString &sidecar,
                             const QString &targetFolder) {
  if (kind == TTransferKind::Copy || !SidecarLinkNotHeld(sidecar, targetFolder)) return QString();
  return NotTransferredText(
      kind, source,
      SafeFormat(localise_in_code(QStringLiteral("its sidecar \"%s\" is a link, which %s cannot hold. It stays "
                                                 "where it was with its sidecar; a copy takes along the file "
                                                 "the link leads to")),
                 {IsolatedText(sidecar), FileSystemWords(targetFolder)}));
}

QString SidecarLinkCopiedText(const QString &sidecar, const QString &target) {
  return SafeFormat(localise_in_code(QStringLiteral("The sidecar \"%s\" is a link, which %s cannot hold: \"%s\" "
                                                    "is a copy of the file it leads to")),
                    {IsolatedText(sidecar), FileSystemWords(QFileInfo(target).path()), IsolatedText(target)});
}

QString OntoItselfRefusal(TTransferKind kind, const QString &source, const QString &target) {
  if (!LeadsToOneFile(source, target)) return QString();
  return SafeFormat(kind == TTransferKind::Copy
                        ? localise_in_code(QStringLiteral("\"%s\" cannot be copied onto itself"))
                        : localise_in_code(QStringLiteral("\"%s\" cannot be moved onto itself")),
                    {IsolatedText(source)});
}

bool TReplacedAside::Expect(const QString &target, const QString &source, QString &why) {
  return Record.Expect(target, source, &why);
}

bool TReplacedAside::ExpectCopy(const QString &target, const QString &source, QString &why) {
  return Record.ExpectCopy(target, source, &why);
}

bool TReplacedAside::Take(const QString &path, QString &why) {
  const QString hidden = Record.Take(path, &why);
  if (hidden.isEmpty()) return false;
  Taken.append({path, hidden});
  return true;
}

void TReplacedAside::Remove(QStringList &warnings) {
  bool all = true;
  for (const auto &[name, hidden] : Taken) {
    QFile old(hidden);
    if (old.remove()) continue;
    all = false;
    const QString text =
        SafeFormat(localise_in_code(QStringLiteral("The replaced \"%s\" stayed hidden as \"%s\": %s")),
                   {IsolatedText(name), IsolatedText(hidden), old.errorString()});
    warnings << text;
    GlobalAddLog(LK_WARNING, text);
  }
  Taken.clear();
  if (all) Record.Done();  // else the next write in the folder sees to them
}

void TReplacedAside::Trash(QStringList &warnings) {
  bool all = true;
  for (const auto &[name, hidden] : Taken) {
    QString why;
    const bool trashed = MoveToTrash(hidden, &why, QFileInfo(name).fileName());
    all = all && trashed;
    const QString text =
        trashed
            ? SafeFormat(localise_in_code(QStringLiteral(
                             "The replaced \"%s\" is in the trash: its new picture came in part")),
                         {IsolatedText(name)})
            : SafeFormat(localise_in_code(QStringLiteral(
                             "The replaced \"%s\" stays hidden as \"%s\": its new picture came in part, and "
                             "the trash did not take it (%s)")),
                         {IsolatedText(name), IsolatedText(hidden), why});
    warnings << text;
    GlobalAddLog(LK_WARNING, text);
  }
  Taken.clear();
  if (all) Record.Done();
}

void TReplacedAside::GiveBack(QStringList &warnings) {
  bool all = true;
  for (const auto &[name, hidden] : Taken) {
    QString why;
    if (RenameToFree(hidden, name, why)) continue;
    all = false;
    const QString text =
        SafeFormat(localise_in_code(
                       QStringLiteral("\"%s\" could not get its name back and stays as \"%s\" until the next "
                                      "write in its folder: %s")),
                   {IsolatedText(name), IsolatedText(hidden), why});
    warnings << text;
    GlobalAddLog(LK_WARNING, text);
  }
  Taken.clear();
  if (all) Record.Done();
}

QString FreeCopyName(const QString &folder, const QString &fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? fileName.left(dot) : fileName;
  const QString suffix = dot > 0 ? fileName.mid(dot) : QString();
  for (int n = 2;; ++n) {
    const QString candidate = folder + QLatin1Char('/') + base + QStringLiteral(" (%1)").arg(n) + suffix;
    if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
  }
}
