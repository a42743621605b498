#include "U_RenameEngine.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <algorithm>

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "NewFile.h"
#include "PictureSidecars.h"
#include "SafeRename.h"
#include "StrNatComp.h"
#include "U_FileAccessMutex.h"
#include "U_FileTransfer.h"
#include "U_UnicodeUtils.h"
#include "U_XmpData.h"
#include "Various_utils_Qt.h"
#include "ZELImageLoader.h"

QString TTreeData::FullPath() const {
  return FPath == QLatin1String("/") ? FPath + FOrgName : FPath + u'/' + FOrgName;
}

namespace {

QString JoinPath(const QString &folder, const QString &name) {
  return folder == QLatin1String("/") ? folder + name : folder + u'/' + name;
}

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Reads a group number at pos (one digit, or two when the expression has
// that many groups); -1 when no digit is there.
int ReadGroup(const QString &t, qsizetype &pos, int captureCount) {
  if (pos >= t.size() || !IsDigit(t[pos])) return -1;
  int n = t[pos].unicode() - u'0';
  ++pos;
  if (pos < t.size() && IsDigit(t[pos])) {
    const int two = n * 10 + (t[pos].unicode() - u'0');
    if (two <= captureCount) {
      n = two;
      ++pos;
    }
  }
  return n;
}

QString FirstCapital(const QString &s) {
  QString out = s.toLower();
  if (!out.isEmpty()) {
    // A surrogate pair upper-cases as one character.
    const qsizetype len = out[0].isHighSurrogate() && out.size() > 1 ? 2 : 1;
    out.replace(0, len, out.left(len).toUpper());
  }
  return out;
}

bool StartsWithCI(const QString &t, qsizetype pos, QLatin1StringView what) {
  return QStringView(t).mid(pos, what.size()).compare(what, Qt::CaseInsensitive) == 0 &&
         pos + what.size() <= t.size();
}

// The date fields of a row, made once when a template asks for them.
struct TLazyDate {
  const TTreeData &Row;
  QDateTime Value;
  bool Made = false;
  const QDateTime &Get() {
    if (!Made) {
      Value = Row.Date();
      Made = true;
    }
    return Value;
  }
};

// Expands one template in one pass. backrefs false: backslashes and dollars
// are plain text (search-and-replace mode).
QString Expand(const QRegularExpressionMatch *match, const QString &t, const TTreeData &row, qint64 counter,
               const QString &profileName, bool placeholders = true) {
  const int groups = match ? match->regularExpression().captureCount() : 0;
  TLazyDate date{row, {}, false};
  auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  QString out;
  out.reserve(t.size() + 32);
  qsizetype i = 0;
  while (i < t.size()) {
    const QChar c = t[i];
    if (match && (c == u'\\' || c == u'$')) {
      qsizetype p = i + 1;
      QChar kind;
      if (c == u'\\' && p < t.size() && QStringLiteral("ULFulf").contains(t[p]) && p + 1 < t.size() &&
          IsDigit(t[p + 1])) {
        kind = t[p].toUpper();
        ++p;
      }
      const int n = ReadGroup(t, p, groups);
      if (n >= 0) {
        QString text = n <= groups ? match->captured(n) : QString();
        if (kind == u'U')
          text = text.toUpper();
        else if (kind == u'L')
          text = text.toLower();
        else if (kind == u'F')
          text = FirstCapital(text);
        out += text;
        i = p;
        continue;
      }
    }
    if (placeholders && c == u'%' && i + 1 < t.size()) {
      const QChar k = t[i + 1].toUpper();
      if (k == u'#') {
        qsizetype p = i + 1;
        int digits = 0;
        while (p < t.size() && t[p] == u'#') {
          ++digits;
          ++p;
        }
        qint64 start = 1;
        if (p + 1 < t.size() && t[p] == u'=' && IsDigit(t[p + 1])) {
          qsizetype q = p + 1;
          while (q < t.size() && IsDigit(t[q]) && q - p <= 12) ++q;
          start = QStringView(t).mid(p + 1, q - p - 1).toLongLong();
          p = q;
        }
        out += QStringLiteral("%1").arg(start + counter - 1, std::min(digits, 20), 10, QLatin1Char('0'));
        i = p;
        continue;
      }
      if (StartsWithCI(t, i, QLatin1StringView("%YYYY"))) {
        out += QString::number(date.Get().date().year()).rightJustified(4, u'0');
        i += 5;
        continue;
      }
      if (StartsWithCI(t, i, QLatin1StringView("%YY"))) {
        out += two(date.Get().date().year() % 100);
        i += 3;
        continue;
      }
      QString value;
      bool known = true;
      switch (k.unicode()) {
        case u'T':
          value = PathFileNameWithoutExt(row.FOrgName);
          break;
        case u'E':
          value = PathExtension(row.FOrgName, true);
          break;
        case u'P':
          value = profileName;
          break;
        case u'D':
          value = two(date.Get().date().day());
          break;
        case u'M':
          value = two(date.Get().date().month());
          break;
        case u'H':
          value = two(date.Get().time().hour());
          break;
        case u'N':
          value = two(date.Get().time().minute());
          break;
        case u'S':
          value = two(date.Get().time().second());
          break;
        default:
          known = false;
      }
      if (known) {
        out += value;
        i += 2;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// A type name per extension: the desktop judges by name, so names with the
// same extension share it, and the listing asks once per extension.
class TTypeNames {
 public:
  QString Of(const QString &path, const QString &name, bool folder) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString key = folder ? QStringLiteral("/") : dot > 0 ? name.mid(dot).toLower() : QString();
    if (!key.isEmpty()) {
      const auto it = FCache.constFind(key);
      if (it != FCache.cend()) return *it;
    }
    TShellFileInfo info;
    QString type;
    if (UniSHGetFileInfo(path, info, SHGFI_TYPENAME | (folder ? 0u : unsigned(SHGFI_USEFILEATTRIBUTES))))
      type = info.TypeName.left(80);
    if (!key.isEmpty()) FCache.insert(key, type);
    return type;
  }

 private:
  QHash<QString, QString> FCache;
};

}  // namespace

QString WildcardsToBackrefs(const QString &replacement) {
  QString out;
  int n = 0;
  for (const QChar c : replacement) {
    if (c == u'*' || c == u'?')
      out += u'\\' + QString::number(++n);
    else
      out += c;
  }
  return out;
}

QString WildcardsToRegEx(const QString &search) {
  QString out = QStringLiteral("^");
  QString literal;
  auto flush = [&] {
    out += QRegularExpression::escape(literal);
    literal.clear();
  };
  for (const QChar c : search) {
    if (c == u'*' || c == u'?') {
      flush();
      out += c == u'*' ? QStringLiteral("(.+)") : QStringLiteral("(.)");
    } else {
      literal += c;
    }
  }
  flush();
  return out + u'$';
}

QString ExpandBackrefs(const QRegularExpressionMatch &match, const QString &templ) {
  return Expand(&match, templ, TTreeData(), 0, QString(), false);
}

QString ExpandPlaceholders(const QString &templ, const TTreeData &row, qint64 counter, const QString &profileName) {
  return Expand(nullptr, templ, row, counter, profileName);
}

QString ExpandReplacement(const QRegularExpressionMatch &match, const QString &templ, const TTreeData &row,
                          qint64 counter, const QString &profileName) {
  return Expand(&match, templ, row, counter, profileName);
}

bool IsIllegalFileName(const QString &name) {
  return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/') ||
         name.contains(QChar(0)) || name.toUtf8().size() > 255;
}

// ---------------------------------------------------------------------------

void TRenameEngine::SetSettings(const TRenameSettings &settings) {
  FSettings = settings;
  QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
  if (!settings.CaseSensitive) options |= QRegularExpression::CaseInsensitiveOption;
  QString pattern;
  switch (settings.Mode) {
    case TRenameMode::SearchAndReplace:
      pattern = QStringLiteral("(.*)") + QRegularExpression::escape(settings.Search) + QStringLiteral("(.*)");
      FReplacement = settings.Replacement;
      break;
    case TRenameMode::Wildcards:
      // A wildcard stands for any characters of a name, line breaks included.
      options |= QRegularExpression::DotMatchesEverythingOption;
      pattern = WildcardsToRegEx(settings.Search);
      FReplacement = WildcardsToBackrefs(settings.Replacement);
      break;
    case TRenameMode::RegEx:
      pattern = settings.Search;
      FReplacement = settings.Replacement;
      break;
  }
  FRegEx = QRegularExpression(pattern, options);
  // An unused expression compiles when it is first matched; compiled now, a
  // typing user pays once per change, not on the first file.
  FRegEx.optimize();

  const QDateTime now = settings.Now.isValid() ? settings.Now : QDateTime::currentDateTime();
  FLowerMs = std::numeric_limits<qint64>::min();
  FUpperMs = std::numeric_limits<qint64>::max();
  if (settings.DateFilter == TDateFilter::Between) {
    FLowerMs = settings.Between1.toMSecsSinceEpoch();
    FUpperMs = settings.Between2.toMSecsSinceEpoch();
  } else if (settings.DateFilter == TDateFilter::Within) {
    const int n = std::clamp(settings.Within, 0, 999);
    QDateTime from;
    switch (settings.WithinUnit) {
      case TWithinUnit::Years:
        from = now.addMonths(-n * 12);
        break;
      case TWithinUnit::Months:
        from = now.addMonths(-n);
        break;
      case TWithinUnit::Days:
        from = now.addSecs(-qint64(n) * 24 * 3600);
        break;
    }
    FLowerMs = from.toMSecsSinceEpoch();
    FUpperMs = now.toMSecsSinceEpoch();
  }
}

bool TRenameEngine::PassesFilters(const TTreeData &row) const {
  if (FSettings.DateFilter != TDateFilter::Any && !(row.FDateMs > FLowerMs && row.FDateMs < FUpperMs)) return false;
  // Kilobytes up to 99999999 times 1024 need 64 bits.
  if (FSettings.UseMinSize && row.FSize < FSettings.MinSizeKB * qint64(1024)) return false;
  if (FSettings.UseMaxSize && row.FSize > FSettings.MaxSizeKB * qint64(1024)) return false;
  return true;
}

namespace {

// The entry at path, as the listing takes it: regular files and links to
// them, and folders where allowed; never sockets, FIFOs or devices.
bool StatEntry(const QByteArray &path, bool allowFolders, struct stat &entry, struct stat &target) {
  if (::lstat(path.constData(), &entry) != 0) return false;
  target = entry;
  if (S_ISLNK(entry.st_mode) && ::stat(path.constData(), &target) != 0) return false;
  return S_ISREG(target.st_mode) || (allowFolders && S_ISDIR(target.st_mode));
}

// A sidecar goes with its pictures (the run takes it along) and is never
// renamed on its own, away from them.
void LeaveOutSidecars(QList<TTreeData> &rows) {
  TSidecarReaders readers;
  rows.removeIf([&](const TTreeData &r) {
    return !S_ISDIR(r.FAttr) && HasFileExtension(r.FOrgName, {".xmp"}) && !readers.Of(r.FullPath()).isEmpty();
  });
}

void FillRow(TTreeData &row, const struct stat &entry, const struct stat &target) {
  row.FSize = S_ISDIR(target.st_mode) ? 0 : qint64(target.st_size);
  row.FAttr = quint32(entry.st_mode);
  row.FDateMs = qint64(target.st_mtim.tv_sec) * 1000 + target.st_mtim.tv_nsec / 1000000;
  row.FDevice = entry.st_dev;
  row.FInode = entry.st_ino;
}

}  // namespace

QList<TTreeData> TRenameEngine::ListFolder(const QString &folder) const {
  QList<TTreeData> rows;
  const QString dir = RemoveTrailingBackslash(folder);
  if (dir.isEmpty()) return rows;
  TTypeNames types;
  const bool filterByName = !FSettings.Search.isEmpty();
  // No mask goes to the file system: its matching differs from ours, so
  // every name is tested with the compiled expression.
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    const QString name = it.fileName();
    if (!FSettings.HiddenFiles && name.startsWith(u'.')) continue;
    if (filterByName && !FRegEx.match(name).hasMatch()) continue;
    const QString path = JoinPath(dir, name);
    struct stat entry, target;
    if (!StatEntry(QFile::encodeName(path), false, entry, target)) continue;
    TTreeData row;
    row.FOrgName = name;
    row.FPath = dir;
    FillRow(row, entry, target);
    if (!PassesFilters(row)) continue;
    row.FTypeName = types.Of(path, name, false);
    rows.append(std::move(row));
  }
  LeaveOutSidecars(rows);
  return rows;
}

QList<TTreeData> TRenameEngine::ListPaths(const QStringList &paths) const {
  QList<TTreeData> rows;
  for (const QString &path : paths) AddFile(path, rows);
  LeaveOutSidecars(rows);
  return rows;
}

bool TRenameEngine::AddFile(const QString &path, QList<TTreeData> &rows) const {
  const QString clean = RemoveTrailingBackslash(path);
  const QString name = PathFileName(clean);
  // Qt's text of a name that is not valid UTF-8 is another file's name.
  if (name.isEmpty() || !IsTextFileName(clean)) return false;
  struct stat entry, target;
  if (!StatEntry(QFile::encodeName(clean), true, entry, target)) return false;
  if (!FSettings.Search.isEmpty() && !FRegEx.match(name).hasMatch()) return false;
  TTreeData row;
  row.FOrgName = name;
  row.FPath = PathFolder(clean, false);
  FillRow(row, entry, target);
  if (!PassesFilters(row)) return false;
  TTypeNames types;
  row.FTypeName = types.Of(clean, name, S_ISDIR(target.st_mode));
  rows.append(std::move(row));
  return true;
}

QString TRenameEngine::NewNameOf(const TTreeData &row, qint64 counter) const {
  if (FSettings.Mode == TRenameMode::SearchAndReplace) {
    // Plain text: the placeholders of the replacement are filled first, and
    // the text taken from the name is never read again.
    const QString with = ExpandPlaceholders(FSettings.Replacement, row, counter, FSettings.ProfileName);
    QString name = row.FOrgName;
    return name.replace(FSettings.Search, with, FSettings.CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
  }
  const QRegularExpressionMatch m = FRegEx.match(row.FOrgName);
  if (!m.hasMatch()) return row.FOrgName;
  return row.FOrgName.left(m.capturedStart()) +
         ExpandReplacement(m, FReplacement, row, counter, FSettings.ProfileName) + row.FOrgName.mid(m.capturedEnd());
}

bool TRenameEngine::ComputeNewNames(QList<TTreeData> &rows, bool *dupeNames, bool *illegalNames) const {
  bool dupes = false, illegal = false;
  for (TTreeData &r : rows) {
    r.FNewName.clear();
    r.FDupeName = r.FIllegalName = false;
  }
  bool ok = true;
  if (!FSettings.Search.isEmpty()) {
    if (!FRegEx.isValid()) {
      // Nothing computed can run: every row is flagged.
      for (TTreeData &r : rows) r.FIllegalName = true;
      illegal = !rows.isEmpty();
      ok = false;
    } else {
      // Looked up without regard to case, as the FAT and exFAT cards that
      // photos come on need; per folder, as a selection may span several.
      QSet<QString> dupeCheck;
      dupeCheck.reserve(rows.size());
      qint64 counter = 1;
      for (TTreeData &r : rows) {
        r.FNewName = NewNameOf(r, counter++);
        r.FIllegalName = IsIllegalFileName(r.FNewName);
        const QString key = r.FPath + u'/' + r.FNewName.toCaseFolded();
        r.FDupeName = dupeCheck.contains(key);
        dupeCheck.insert(key);
        illegal |= r.FIllegalName;
        dupes |= r.FDupeName;
      }
    }
  }
  if (dupeNames) *dupeNames = dupes;
  if (illegalNames) *illegalNames = illegal;
  return ok;
}

TCheckResult TRenameEngine::CheckInput(bool folderMode, const QString &path) const {
  auto fail = [](const QString &text, TCheckFocus focus) { return TCheckResult{false, text, focus}; };
  if (folderMode && (path.isEmpty() || !UniDirectoryExists(path)))
    return fail(localise_in_code(QStringLiteral("Please enter a valid path.")), TCheckFocus::Path);
  if (FSettings.Search.isEmpty())
    return fail(localise_in_code(QStringLiteral("Please enter the search expression.")), TCheckFocus::Search);
  if (FSettings.Mode != TRenameMode::SearchAndReplace) {
    if (FSettings.Replacement.isEmpty())
      return fail(localise_in_code(QStringLiteral("Please enter the replacement expression.")),
                  TCheckFocus::Replacement);
    // Every dynamic form the replacement syntax knows counts: backreferences
    // with "\" or "$", their case forms, wildcards, and the placeholders in
    // either case.
    static const QRegularExpression dynamic(
        QStringLiteral(R"(\\\d|\$\d|\\[lLuUfF]\d|\*|\?|%#|%[tTeEdDmMhHnNsSpP]|%[yY][yY])"));
    if (!dynamic.match(FSettings.Replacement).hasMatch())
      return fail(localise_in_code(QStringLiteral("Replacement expression cannot be static. Use wildcards, "
                                                  "backreferences or placeholders to create a dynamic expression.")) +
                      QStringLiteral("\n\n") + localise_in_code(QStringLiteral("See help for more info.")),
                  TCheckFocus::Replacement);
  }
  if (!FRegEx.isValid())
    return fail(SafeFormat(localise_in_code(QStringLiteral("The search expression is not valid: %s (at character %d).")),
                           {FRegEx.errorString(), int(FRegEx.patternErrorOffset() + 1)}),
                TCheckFocus::Search);
  return {};
}

TCheckResult TRenameEngine::CheckComputed(const QList<TTreeData> &rows, bool computed) const {
  auto fail = [](const QString &text) { return TCheckResult{false, text, TCheckFocus::Replacement}; };
  if (!computed)
    return fail(localise_in_code(QStringLiteral("The new names could not be computed. Please check your expressions.")));
  if (rows.isEmpty()) return TCheckResult{false, localise_in_code(QStringLiteral("There are no files to rename.")),
                                          TCheckFocus::Search};
  bool dupes = false, illegal = false;
  for (const TTreeData &r : rows) {
    dupes |= r.FDupeName;
    illegal |= r.FIllegalName;
  }
  if (illegal)
    return fail(localise_in_code(QStringLiteral("Some of the new filenames are empty or contain illegal characters. "
                                                "Please check your replacement expression.")));
  if (dupes)
    return fail(localise_in_code(
        QStringLiteral("Some of the files will have the same name. Please check your replacement expression.")));
  return {};
}

// ---------------------------------------------------------------------------

int CompareRenameRows(const TTreeData &a, const TTreeData &b, int column) {
  auto text = [](const QString &x, const QString &y) { return StrNatCompare(x, y, false); };
  auto date = [](const TTreeData &x, const TTreeData &y) { return x.FDateMs < y.FDateMs ? -1 : x.FDateMs > y.FDateMs; };
  int r = 0;
  switch (column) {
    case 1:
      if ((r = text(a.FNewName, b.FNewName))) return r;
      if ((r = text(a.FTypeName, b.FTypeName))) return r;
      return date(a, b);
    case 2:
      if (a.FSize != b.FSize) return a.FSize < b.FSize ? -1 : 1;
      if ((r = text(a.FOrgName, b.FOrgName))) return r;
      return text(a.FTypeName, b.FTypeName);
    case 3:
      if ((r = text(a.FTypeName, b.FTypeName))) return r;
      if ((r = text(a.FOrgName, b.FOrgName))) return r;
      return date(a, b);
    case 4:
      if ((r = date(a, b))) return r;
      if ((r = text(a.FOrgName, b.FOrgName))) return r;
      return text(a.FTypeName, b.FTypeName);
    default:
      if ((r = text(a.FOrgName, b.FOrgName))) return r;
      if ((r = text(a.FTypeName, b.FTypeName))) return r;
      return date(a, b);
  }
}

void SortRenameRows(QList<TTreeData> &rows, int column, Qt::SortOrder order) {
  std::stable_sort(rows.begin(), rows.end(), [&](const TTreeData &a, const TTreeData &b) {
    return order == Qt::AscendingOrder ? CompareRenameRows(a, b, column) < 0 : CompareRenameRows(b, a, column) < 0;
  });
}

// ---------------------------------------------------------------------------
// The run

bool RenameStep(const QString &from, const QString &to, TRenameStatus *status) {
  if (RenameNoReplace(from, to, status)) return true;
  if (!status || status->Error != ERenameError::NotSupported) return false;
  // Neither the flag nor hard links work here (some network and FUSE file
  // systems): a plain rename after a fresh look at the new name. A file
  // made under that name between the two calls would be replaced; this is
  // the one race left, and only on such file systems.
  const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
  struct stat st;
  if (::lstat(t.constData(), &st) == 0) {
    status->Error = ERenameError::Exists;
    status->Errno = EEXIST;
    return false;
  }
  if (::rename(f.constData(), t.constData()) == 0) {
    *status = TRenameStatus();
    return true;
  }
  status->Errno = errno;
  status->Error = ERenameError::Other;
  status->Message = QString::fromLocal8Bit(strerror(errno));
  return false;
}

namespace {

struct TJob {
  int Row = -1;
  QString Folder, From, To;
  dev_t Device = 0;
  ino_t Inode = 0;
  bool Dropped = false;
  bool Done = false;
  int Next = -1;  // the job whose old name this job's new name takes
  int Prev = -1;
  int Group = -1;  // the sidecar group whose sidecar the file takes along, -1 for none
};

// One file of a unit's step (TRun::RunUnit): a file or sidecar that moves
// through a hidden name, a sidecar that goes once its content holds its new
// name (Aside), or a copy of a sidecar that stays for other pictures.
struct TUnitLine {
  enum { Move, Aside, Copy } Kind = Move;
  int Job = -1;
  bool Sidecar = false;
  QString From, To;  // names in the unit's folder (a copy's source and its name)
  QString Hidden;    // full path, for a move and an aside
  bool Taken = false, On = false, Made = false;
};

// A sidecar that files of the run take along (PictureSidecars.h): the last
// of them to leave moves it, the others take copies; while a picture that
// reads it stays, every one of them takes a copy.
struct TSidecarGroup {
  QString Name;  // in the folder of its jobs
  dev_t Device = 0;
  ino_t Inode = 0;
  int Leaving = 0;  // jobs that have still to take it along
  bool Stays = false;
};

QString GoneText(const QString &name) {
  return SafeFormat(
      localise_in_code(QStringLiteral("\"%s\" could not be renamed. It might have been moved or deleted.")),
      {IsolatedText(name)});
}

QString SidecarText(const QString &name, const QString &sidecar, const QString &why) {
  return SafeFormat(localise_in_code(QStringLiteral(
                        "\"%s\" could not be renamed: its sidecar \"%s\" could not go with it (%s).")),
                    {IsolatedText(name), IsolatedText(sidecar), why});
}

QString BusyText(const QString &name) {
  return SafeFormat(localise_in_code(QStringLiteral(
                        "\"%s\" is being changed by another program and could not be renamed yet.")),
                    {IsolatedText(name)});
}

class TRun {
 public:
  TRun(const QList<TTreeData> &rows, const TRenameHooks &hooks) : FRows(rows), FHooks(hooks) {
    if (!FHooks.Rename) FHooks.Rename = RenameStep;
    if (!FHooks.Ask) FHooks.Ask = [](const QString &) { return TRenameAnswer::Abort; };
    if (!FHooks.Busy) FHooks.Busy = FHooks.Ask;
  }

  TRenameReport Run() {
    // A row that keeps its name is no rename: it is neither counted nor
    // reported as renamed.
    for (int i = 0; i < FRows.size(); ++i) {
      const TTreeData &r = FRows[i];
      if (r.FNewName == r.FOrgName) continue;
      ++FReport.Listed;
      TJob j;
      j.Row = i;
      j.Folder = r.FPath;
      j.From = r.FOrgName;
      j.To = r.FNewName;
      j.Device = r.FDevice;
      j.Inode = r.FInode;
      FJobs.append(j);
    }
    // What a killed run or writer left in the folders is put right first:
    // the plan is made on the files that are really there.
    QSet<QString> folders;
    for (const TJob &j : FJobs) folders.insert(j.Folder);
    for (const QString &folder : folders) SweepFolder(folder);
    MakeGroups();
    if (!CheckPlan()) return FReport;
    Link();
    Execute();
    return FReport;
  }

 private:
  QString Path(const TJob &j, const QString &name) const { return JoinPath(j.Folder, name); }

  // The sidecars the files take along, and whether a picture that reads
  // one stays (outside the run, or keeping its base name).
  void MakeGroups() {
    QHash<QString, int> groups;  // sidecar -> group
    QSet<QString> leaving;
    for (TJob &j : FJobs) {
      const QString sidecar = ExistingSidecar(Path(j, j.From));
      if (sidecar.isEmpty() || Path(j, TXmpData::SidecarName(j.To)) == sidecar) continue;
      auto g = groups.find(sidecar);
      if (g == groups.end()) {
        struct stat st;
        if (::lstat(QFile::encodeName(sidecar).constData(), &st) != 0) continue;
        g = groups.insert(sidecar, int(FGroups.size()));
        FGroups.append({PathFileName(sidecar), st.st_dev, st.st_ino});
      }
      j.Group = *g;
      ++FGroups[j.Group].Leaving;
      leaving.insert(Path(j, j.From));
    }
    TSidecarReaders readers;
    for (auto g = groups.cbegin(); g != groups.cend(); ++g)
      for (const QString &reader : readers.Of(g.key()))
        if (!leaving.contains(reader)) FGroups[*g].Stays = true;
  }

  // Job k is left out: a picture that stays with its sidecar.
  void Leave(int k) {
    FJobs[k].Dropped = true;
    if (FJobs[k].Group >= 0) FGroups[FJobs[k].Group].Stays = true;
  }

  // Drops job k and every job that waits for its old name to be freed;
  // those are reported as kept.
  void Drop(int k) {
    Leave(k);
    for (int w = Waiter(k); w >= 0 && !FJobs[w].Dropped && !FJobs[w].Done; w = Waiter(w)) {
      Leave(w);
      FReport.Skipped << FJobs[w].From;
    }
  }

  // The job whose new name is job k's old name.
  int Waiter(int k) const {
    if (FJobs[k].Prev >= 0) return FJobs[k].Prev;
    for (int i = 0; i < FJobs.size(); ++i) {
      if (i == k || FJobs[i].Dropped || FJobs[i].Folder != FJobs[k].Folder) continue;
      if (FJobs[i].To == FJobs[k].From) return i;
    }
    return -1;
  }

  // The job in folder whose listed file is the entry st found under name.
  int SourceAt(const QString &folder, const QString &name, const struct stat &st) const {
    for (int i = 0; i < FJobs.size(); ++i) {
      const TJob &j = FJobs[i];
      if (j.Dropped || j.Folder != folder) continue;
      if (j.From == name) return i;
      if (j.From.compare(name, Qt::CaseInsensitive) == 0 &&
          ((j.Device == st.st_dev && j.Inode == st.st_ino) ||
           SameFile(JoinPath(folder, j.From), JoinPath(folder, name))))
        return i;
    }
    return -1;
  }

  // The problem of one job before anything moves; empty when none.
  QString Problem(const TJob &j) const {
    struct stat st;
    const QByteArray from = QFile::encodeName(Path(j, j.From));
    if (::lstat(from.constData(), &st) != 0 || st.st_dev != j.Device || st.st_ino != j.Inode) return GoneText(j.From);
    const QByteArray folder = QFile::encodeName(j.Folder);
    if (::access(folder.constData(), W_OK | X_OK) != 0)
      return GoneText(j.From) + QStringLiteral("\n\n") + QString::fromLocal8Bit(strerror(errno));
    if (::lstat(QFile::encodeName(Path(j, j.To)).constData(), &st) == 0 && SourceAt(j.Folder, j.To, st) < 0)
      return SafeFormat(
          localise_in_code(QStringLiteral(
              "\"%s\" cannot be renamed to \"%s\" because a file of that name exists already.")),
          {IsolatedText(j.From), IsolatedText(j.To)});
    return SidecarProblem(j);
  }

  QString SidecarKey(const TJob &j) const {
    return JoinPath(j.Folder, TXmpData::SidecarName(j.To)).toCaseFolded();
  }

  // The name job j's sidecar is to take must be free, or be freed first by
  // the job whose old name j takes, moving its own sidecar away; and no two
  // sidecars may be bound for one name.
  QString SidecarProblem(const TJob &j) const {
    if (j.Group < 0) return QString();
    const QString target = TXmpData::SidecarName(j.To);
    const TSidecarGroup &own = FGroups[j.Group];
    struct stat st;
    // (The same entry as its own: a name that differs in case on FAT.)
    if (::lstat(QFile::encodeName(Path(j, target)).constData(), &st) == 0 &&
        (st.st_dev != own.Device || st.st_ino != own.Inode) &&
        !SameFile(Path(j, own.Name), Path(j, target))) {
      struct stat to;
      const int k =
          ::lstat(QFile::encodeName(Path(j, j.To)).constData(), &to) == 0 ? SourceAt(j.Folder, j.To, to) : -1;
      const TSidecarGroup *freed = k >= 0 && FJobs[k].Group >= 0 ? &FGroups[FJobs[k].Group] : nullptr;
      if (!freed || freed->Stays || freed->Leaving != 1 || freed->Device != st.st_dev ||
          freed->Inode != st.st_ino)
        return SafeFormat(
            localise_in_code(QStringLiteral("\"%s\" cannot be renamed to \"%s\" because \"%s\", the "
                                            "name its sidecar would take, exists already.")),
            {IsolatedText(j.From), IsolatedText(j.To), IsolatedText(target)});
    }
    if (FSidecarTargets.value(SidecarKey(j), j.Group) != j.Group)
      return SafeFormat(
          localise_in_code(QStringLiteral("\"%s\" cannot be renamed to \"%s\" because the sidecar of "
                                          "another file would take the name \"%s\" too.")),
          {IsolatedText(j.From), IsolatedText(j.To), IsolatedText(target)});
    return QString();
  }

  // Checks the whole plan before any file moves; false when the run ends.
  bool CheckPlan() {
    for (;;) {
      FSidecarTargets.clear();
      for (const TJob &j : FJobs)
        if (!j.Dropped && j.Group >= 0 && !FSidecarTargets.contains(SidecarKey(j)))
          FSidecarTargets.insert(SidecarKey(j), j.Group);
      int bad = -1;
      QString text;
      for (int i = 0; i < FJobs.size() && bad < 0; ++i) {
        if (FJobs[i].Dropped) continue;
        text = Problem(FJobs[i]);
        if (!text.isEmpty()) bad = i;
      }
      if (bad < 0) return true;
      switch (FHooks.Ask(text)) {
        case TRenameAnswer::Abort:
          FReport.Cancelled = true;
          return false;
        case TRenameAnswer::Retry:
          break;
        case TRenameAnswer::Ignore:
          Drop(bad);
          break;
      }
    }
  }

  void Link() {
    for (int i = 0; i < FJobs.size(); ++i) {
      TJob &j = FJobs[i];
      if (j.Dropped) continue;
      struct stat st;
      if (::lstat(QFile::encodeName(Path(j, j.To)).constData(), &st) != 0) continue;
      const int k = SourceAt(j.Folder, j.To, st);
      j.Next = k;
      if (k >= 0 && k != i) FJobs[k].Prev = i;
    }
  }

  bool IsCaseOnly(const TJob &j) const { return j.From.compare(j.To, Qt::CaseInsensitive) == 0; }

  // Takes the write lock of the file at path, which must still be job j's
  // listed file; Retry once held, else the final choice.
  TRenameAnswer Hold(const TJob &j, const QString &path, TFileAccessHandle &lock) {
    for (;;) {
      lock = BeginFileWriteWithin(path, FHooks.LockWaitMs);
      // A thread of this program reading the file counts as a busy writer.
      const bool busy = lock.TimedOut() || lock.Refused();
      struct stat st;
      if (!busy && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == j.Device &&
          st.st_ino == j.Inode)
        return TRenameAnswer::Retry;
      lock.End();
      const TRenameAnswer a = busy ? FHooks.Busy(BusyText(j.From)) : FHooks.Ask(GoneText(j.From));
      if (a != TRenameAnswer::Retry) return a;
    }
  }

  static QString ExistsText(const QString &name) {
    return SafeFormat(localise_in_code(QStringLiteral("\"%s\" exists already")), {IsolatedText(name)});
  }

  // Job j's file to its new name alone (no sidecar goes with it, and a
  // single rename leaves it under one name or the other), with the
  // questions; answers the final choice (Retry: renamed).
  TRenameAnswer Step(TJob &j) {
    for (;;) {
      TFileAccessHandle lock;
      const TRenameAnswer held = Hold(j, Path(j, j.From), lock);
      if (held != TRenameAnswer::Retry) return held;
      TRenameStatus status;
      if (FHooks.Rename(Path(j, j.From), Path(j, j.To), &status)) return TRenameAnswer::Retry;
      const TRenameAnswer a = FHooks.Ask(GoneText(j.From));
      if (a != TRenameAnswer::Retry) return a;
    }
  }

  // What the files of unit do, in the order they do it: each file, then
  // its sidecar, file by file. A sidecar goes along to the name its file's
  // new name reads: through a hidden name like the file, or, where a
  // picture that stays still reads it, as a copy; one whose content is at
  // that name already goes. A name the unit's own files leave counts as
  // free. False with the user's text when a sidecar cannot go.
  bool Plan(const QList<int> &unit, QList<TUnitLine> &lines, QString &why) {
    const QString folder = FJobs[unit.first()].Folder;
    QStringList leaving;  // names the unit's files and moved sidecars leave
    for (int k : unit) {
      TJob &j = FJobs[k];
      leaving << j.From;
      if (j.Group < 0) continue;
      TSidecarGroup &g = FGroups[j.Group];
      if (!QFileInfo(Path(j, g.Name)).isFile()) {
        // Removed meanwhile: nothing to take along.
        --g.Leaving;
        j.Group = -1;
      } else if (!g.Stays && g.Leaving == 1) {
        leaving << g.Name;
      }
    }
    const auto left = [&](const QString &name) {
      if (leaving.contains(name)) return true;
      if (!QFileInfo::exists(JoinPath(folder, name))) return false;
      for (const QString &other : leaving)
        if (SameFile(JoinPath(folder, other), JoinPath(folder, name))) return true;
      return false;
    };
    for (int k : unit) {
      const TJob &j = FJobs[k];
      lines.append({TUnitLine::Move, k, false, j.From, j.To, TSetAside::HiddenName(folder)});
      if (j.Group < 0) continue;
      const TSidecarGroup &g = FGroups[j.Group];
      const QString target = TXmpData::SidecarName(j.To);
      const bool copy = g.Stays || g.Leaving > 1;
      const QString source = Path(j, g.Name), there = Path(j, target);
      TUnitLine line{copy ? TUnitLine::Copy : TUnitLine::Move, k, true, g.Name, target, QString()};
      if (SameFile(source, there)) {
        // One file under both names (case does not count here): it takes
        // the new case, never removed as a copy of itself; one that stays
        // for other pictures serves them under either name.
        if (copy) continue;
      } else if (!left(target) && (QFileInfo::exists(there) || QFileInfo(there).isSymLink())) {
        if (!SameFileContent(source, there)) {
          why = SidecarText(j.From, g.Name, ExistsText(target));
          return false;
        }
        if (copy) continue;  // brought by a file of its group
        line.Kind = TUnitLine::Aside;
      }
      if (line.Kind != TUnitLine::Copy) line.Hidden = TSetAside::HiddenName(folder);
      lines.append(line);
    }
    return true;
  }

  // The text for a line whose step failed.
  QString FailedText(const TUnitLine &line, const QString &why) const {
    const TJob &j = FJobs[line.Job];
    return line.Sidecar ? SidecarText(j.From, line.From, why) : GoneText(j.From);
  }

  // Puts back what the steps of lines did, last first; false when something
  // could not be (said in the report), which then waits for the sweep.
  bool Undo(const QString &folder, QList<TUnitLine> &lines) {
    bool all = true;
    TRenameStatus status;
    for (qsizetype n = lines.size() - 1; n >= 0; --n) {
      TUnitLine &line = lines[n];
      if (!line.On) continue;
      line.On = !FHooks.Rename(JoinPath(folder, line.To), line.Hidden, &status);
      if (line.On) FReport.LeftOver << line.To;
      all = all && !line.On;
    }
    for (qsizetype n = lines.size() - 1; n >= 0; --n) {
      TUnitLine &line = lines[n];
      if (!line.Made) continue;
      line.Made = !QFile::remove(JoinPath(folder, line.To));
      if (line.Made) FReport.LeftOver << line.To;
      all = all && !line.Made;
    }
    for (qsizetype n = lines.size() - 1; n >= 0; --n) {
      TUnitLine &line = lines[n];
      if (!line.Taken || line.On) continue;
      line.Taken = !FHooks.Rename(line.Hidden, JoinPath(folder, line.From), &status);
      if (line.Taken) FReport.LeftOver << line.From;
      all = all && !line.Taken;
    }
    return all;
  }

  // Renames the jobs of unit together, all in one folder, with their
  // sidecars (a cycle of names, a new letter case, a file and its
  // sidecar): every file goes to a hidden name first, the copies of shared
  // sidecars are made, then every file goes on to its new name. Recorded
  // before the first file moves (TSetAside::ExpectMove), so that the next
  // sweep of the folder after a kill at any step brings each picture and
  // its sidecar out under one name, never split and never under a
  // temporary name. A step that fails puts everything back before the
  // question; answers the final choice (Retry: renamed).
  TRenameAnswer RunUnit(const QList<int> &unit) {
    const QString folder = FJobs[unit.first()].Folder;
    for (;;) {
      std::vector<TFileAccessHandle> locks(size_t(unit.size()));
      for (int n = 0; n < unit.size(); ++n) {
        TJob &j = FJobs[unit[n]];
        const TRenameAnswer held = Hold(j, Path(j, j.From), locks[size_t(n)]);
        if (held != TRenameAnswer::Retry) return held;
      }
      QList<TUnitLine> lines;
      QString why;
      TSetAside record;
      bool noted = Plan(unit, lines, why);
      for (qsizetype n = 0; noted && n < lines.size(); ++n) {
        const TUnitLine &line = lines[n];
        const QString from = JoinPath(folder, line.From), to = JoinPath(folder, line.To);
        noted = line.Kind == TUnitLine::Move    ? record.ExpectMove(from, line.Hidden, to, &why)
                : line.Kind == TUnitLine::Aside ? record.ExpectAside(from, line.Hidden, &why)
                                                : record.ExpectCopy(to, from, &why);
      }
      noted = noted && record.Commit(&why);
      TRenameStatus status;
      for (qsizetype n = 0; noted && n < lines.size(); ++n) {
        TUnitLine &line = lines[n];
        if (line.Kind == TUnitLine::Copy) continue;
        line.Taken = FHooks.Rename(JoinPath(folder, line.From), line.Hidden, &status);
        if (!line.Taken) why = FailedText(line, status.Message);
        noted = line.Taken;
      }
      for (qsizetype n = 0; noted && n < lines.size(); ++n) {
        TUnitLine &line = lines[n];
        if (line.Kind != TUnitLine::Copy) continue;
        const TTransferOutcome out = CopyPath(JoinPath(folder, line.From), JoinPath(folder, line.To), {});
        line.Made = out.Done;
        if (!line.Made) why = FailedText(line, out.Error.isEmpty() ? ExistsText(line.To) : out.Error);
        noted = line.Made;
      }
      for (qsizetype n = 0; noted && n < lines.size(); ++n) {
        TUnitLine &line = lines[n];
        if (line.Kind != TUnitLine::Move) continue;
        line.On = FHooks.Rename(line.Hidden, JoinPath(folder, line.To), &status);
        if (!line.On)
          why = FailedText(line, status.Error == ERenameError::Exists ? ExistsText(line.To) : status.Message);
        noted = line.On;
      }
      if (noted) {
        // The sidecars whose content holds their new names go; one that
        // cannot is left to the sweep, which removes it.
        bool gone = true;
        for (const TUnitLine &line : lines)
          if (line.Kind == TUnitLine::Aside) gone = QFile::remove(line.Hidden) && gone;
        if (gone) record.Done();
        for (int k : unit)
          if (FJobs[k].Group >= 0) --FGroups[FJobs[k].Group].Leaving;
        return TRenameAnswer::Retry;
      }
      if (Undo(folder, lines)) record.Done();
      const TRenameAnswer a = FHooks.Ask(why);
      if (a != TRenameAnswer::Retry) return a;
    }
  }

  void Progress() {
    ++FDone;
    if (FHooks.Progress) FHooks.Progress(FDone, int(FJobs.size()));
  }

  void Execute() {
    // Chains first: from the job whose new name is free back to the head.
    for (int i = 0; i < FJobs.size() && !FReport.Cancelled; ++i) {
      if (FJobs[i].Dropped || FJobs[i].Prev >= 0 || FJobs[i].Next == i || IsCaseOnly(FJobs[i])) continue;
      QList<int> chain;
      for (int k = i; k >= 0 && !chain.contains(k); k = FJobs[k].Next) chain.prepend(k);
      const int tail = chain.first();
      if (FJobs[tail].Next >= 0 && FJobs[tail].Next != tail) continue;  // part of a cycle
      RunChain(chain);
    }
    // What is left waits on itself: cycles and case-only renames.
    for (int i = 0; i < FJobs.size() && !FReport.Cancelled; ++i) {
      if (FJobs[i].Dropped || FJobs[i].Done) continue;
      QList<int> cycle{i};
      for (int k = FJobs[i].Next; k >= 0 && k != i && !cycle.contains(k); k = FJobs[k].Next) cycle << k;
      RunCycle(cycle);
    }
  }

  // chain: the job with the free new name first, each later one taking the
  // old name of the one before.
  void RunChain(const QList<int> &chain) {
    for (int k : chain) {
      TJob &j = FJobs[k];
      if (IsCaseOnly(j)) {
        RunCycle({k});
      } else {
        const TRenameAnswer a = j.Group >= 0 ? RunUnit({k}) : Step(j);
        if (a == TRenameAnswer::Retry) {
          j.Done = true;
          ++FReport.Renamed;
          Progress();
        } else if (a == TRenameAnswer::Abort) {
          FReport.Cancelled = true;
        }
      }
      if (!j.Done) {
        if (!FReport.Cancelled) Drop(k);
        return;
      }
    }
  }

  // cycle: each job's new name is the old name of the next, the last one's
  // the first one's; renamed as one unit (RunUnit). A cycle that cannot
  // finish is put back whole.
  void RunCycle(const QList<int> &cycle) {
    const TRenameAnswer a = RunUnit(cycle);
    if (a == TRenameAnswer::Retry) {
      for (int k : cycle) {
        FJobs[k].Done = true;
        ++FReport.Renamed;
        Progress();
      }
      return;
    }
    if (a == TRenameAnswer::Abort) FReport.Cancelled = true;
    for (int n = 0; n < cycle.size(); ++n) {
      Leave(cycle[n]);
      if (n > 0 && a == TRenameAnswer::Ignore) FReport.Skipped << FJobs[cycle[n]].From;
    }
  }

  const QList<TTreeData> &FRows;
  TRenameHooks FHooks;
  QList<TJob> FJobs;
  QList<TSidecarGroup> FGroups;
  QHash<QString, int> FSidecarTargets;  // SidecarKey -> the group bound for that name
  TRenameReport FReport;
  int FDone = 0;
};

}  // namespace

TRenameReport RunRenames(const QList<TTreeData> &rows, const TRenameHooks &hooks) {
  return TRun(rows, hooks).Run();
}

QString RenameReportText(const TRenameReport &report, QString *title) {
  QString text;
  if (report.Cancelled) {
    if (title) *title = localise_in_code(QStringLiteral("Cancelled"));
    text = localise_in_code(QStringLiteral("Operation has been cancelled.")) + u'\n' +
           SafeFormat(localise_in_code(QStringLiteral("%d of %d files have been renamed.")),
                      {report.Renamed, report.Listed});
  } else {
    if (title) *title = localise_in_code(QStringLiteral("Done"));
    text = report.Listed == 0 ? localise_in_code(QStringLiteral("No file needed a new name."))
           : report.Renamed == report.Listed
               ? SafeFormat(localise_in_code(QStringLiteral("All %d files have been renamed.")), {report.Listed})
               : SafeFormat(localise_in_code(QStringLiteral("%d of %d files have been renamed.")),
                            {report.Renamed, report.Listed});
  }
  auto list = [](const QStringList &names) {
    QStringList shown = names.mid(0, 20);
    if (names.size() > 20) shown << QStringLiteral("...");
    return shown.join(u'\n');
  };
  if (!report.Skipped.isEmpty())
    text += QStringLiteral("\n\n") +
            localise_in_code(QStringLiteral("These files kept their names because a file they waited for was skipped:")) +
            u'\n' + list(report.Skipped);
  if (!report.LeftOver.isEmpty())
    text += QStringLiteral("\n\n") +
            localise_in_code(QStringLiteral("These files could not be given back their names:")) + u'\n' +
            list(report.LeftOver);
  return text;
}
