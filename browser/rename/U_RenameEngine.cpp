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
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>

#include "FileNameText.h"
#include "LocaliseInCode.h"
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
  int Group = -1;   // the sidecar group whose sidecar the file takes along, -1 for none
  QString Carried;  // the name its sidecar has had since the file left its old name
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

// What a step did with a sidecar, to be undone when its cycle cannot end.
struct TSidecarStep {
  enum { None, Moved, Copied, Merged } Kind = None;  // Merged: removed, as the same was there already
  QString From, To;                                  // in the job's folder
};

struct TDoneStep {
  QString From, To;
  TSidecarStep Sidecar;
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

// A temporary name for a file of the folder that keeps its old name, so a
// crash leaves a name the user recognises.
QString TemporaryName(const QString &name, const QString &tag) {
  QString base = name;
  while (base.toUtf8().size() + tag.size() > 255) base.chop(1);
  if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
  return base + tag;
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

  // Takes job j's sidecar to the name sidecarTo: from its own name the
  // first time the file leaves (a copy unless the last of its group to leave
  // while none stays), from where it went since afterwards. A sidecar the
  // same as one already there was brought by a file of its group. False
  // with the user's text when it cannot go.
  bool CarrySidecar(TJob &j, const QString &sidecarTo, TSidecarStep &done, QString &why) {
    done = {};
    if (j.Group < 0) return true;
    TSidecarGroup &g = FGroups[j.Group];
    const bool first = j.Carried.isEmpty();
    const QString from = first ? g.Name : j.Carried;
    const QString source = Path(j, from), target = Path(j, sidecarTo);
    if (first && !QFileInfo(source).isFile()) {
      // Removed meanwhile: nothing to take along.
      --g.Leaving;
      j.Group = -1;
      return true;
    }
    const bool copy = first && (g.Stays || g.Leaving > 1);
    if (SameFile(source, target)) {
      // One file under both names (case does not count here): renamed to
      // the new case, never removed as a copy of itself; one that stays
      // for other pictures serves them under either name.
      if (!copy) {
        TRenameStatus status;
        if (!FHooks.Rename(source, target, &status)) {
          why = SidecarText(j.From, from, status.Message);
          return false;
        }
        done = {TSidecarStep::Moved, from, sidecarTo};
      }
    } else if (SameFileContent(source, target)) {
      if (!copy && !QFile::remove(source)) {
        why = SidecarText(j.From, from, QString::fromLocal8Bit(strerror(errno)));
        return false;
      }
      if (!copy) done = {TSidecarStep::Merged, from, sidecarTo};
    } else if (copy) {
      const TTransferOutcome out = CopyPath(source, target, {});
      if (!out.Done) {
        why = SidecarText(j.From, from, out.Error.isEmpty() ? ExistsText(sidecarTo) : out.Error);
        return false;
      }
      done = {TSidecarStep::Copied, from, sidecarTo};
    } else {
      TRenameStatus status;
      if (!FHooks.Rename(source, target, &status)) {
        why = SidecarText(j.From, from,
                          status.Error == ERenameError::Exists ? ExistsText(sidecarTo) : status.Message);
        return false;
      }
      done = {TSidecarStep::Moved, from, sidecarTo};
    }
    if (first) --g.Leaving;
    j.Carried = sidecarTo;
    return true;
  }

  static QString ExistsText(const QString &name) {
    return SafeFormat(localise_in_code(QStringLiteral("\"%s\" exists already")), {IsolatedText(name)});
  }

  // Puts back what a step did with a sidecar; false when it could not be.
  bool UndoSidecar(const QString &folder, const TSidecarStep &s) {
    const QString from = JoinPath(folder, s.From), to = JoinPath(folder, s.To);
    TRenameStatus status;
    switch (s.Kind) {
      case TSidecarStep::None:
        return true;
      case TSidecarStep::Moved:
        return FHooks.Rename(to, from, &status);
      case TSidecarStep::Copied:
        return QFile::remove(to);
      case TSidecarStep::Merged:
        return CopyPath(to, from, {}).Done;
    }
    return false;
  }

  enum class TMoved { Done, FileFailed, SidecarFailed };

  // Job j's file from one name to another and its sidecar along to
  // sidecarTo, under the write lock the caller holds. A sidecar that cannot
  // go puts the file back (why says so); one whose file cannot be put back
  // stays behind, and the report names it.
  TMoved Move(TJob &j, const QString &from, const QString &to, const QString &sidecarTo,
              TRenameStatus &status, TSidecarStep &sidecar, QString &why) {
    if (!FHooks.Rename(Path(j, from), Path(j, to), &status)) return TMoved::FileFailed;
    if (CarrySidecar(j, sidecarTo, sidecar, why)) return TMoved::Done;
    TRenameStatus back;
    if (FHooks.Rename(Path(j, to), Path(j, from), &back)) return TMoved::SidecarFailed;
    FReport.SidecarsLeft << (j.Carried.isEmpty() ? FGroups[j.Group].Name : j.Carried);
    j.Group = -1;
    return TMoved::Done;
  }

  // One step of job j's file from one name to its new name, with the
  // questions; answers the final choice (Retry never).
  TRenameAnswer Step(TJob &j, const QString &from, TSidecarStep *sidecar = nullptr) {
    for (;;) {
      TFileAccessHandle lock;
      const TRenameAnswer held = Hold(j, Path(j, from), lock);
      if (held != TRenameAnswer::Retry) return held;
      TRenameStatus status;
      TSidecarStep done;
      QString why;
      const TMoved moved = Move(j, from, j.To, TXmpData::SidecarName(j.To), status, done, why);
      if (moved == TMoved::Done) {
        if (sidecar) *sidecar = done;
        return TRenameAnswer::Retry;
      }
      const TRenameAnswer a = FHooks.Ask(moved == TMoved::FileFailed ? GoneText(j.From) : why);
      if (a != TRenameAnswer::Retry) return a;
    }
  }

  // A free temporary name in the same folder for the file, and one beside
  // it for its sidecar.
  TRenameAnswer ToTemporary(TJob &j, QString &temp, TSidecarStep &sidecar) {
    for (;;) {
      TFileAccessHandle lock;
      const TRenameAnswer held = Hold(j, Path(j, j.From), lock);
      if (held != TRenameAnswer::Retry) return held;
      QString failure = GoneText(j.From);
      for (int attempt = 0; attempt < 16; ++attempt) {
        const QString tag = QStringLiteral("~renaming-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        temp = TemporaryName(j.From, tag);
        TRenameStatus status;
        QString why;
        const QString sidecarTemp = j.Group >= 0 ? TemporaryName(FGroups[j.Group].Name, tag) : QString();
        const TMoved moved = Move(j, j.From, temp, sidecarTemp, status, sidecar, why);
        if (moved == TMoved::Done) return TRenameAnswer::Retry;
        if (moved == TMoved::SidecarFailed) {
          failure = why;
          break;
        }
        if (status.Error != ERenameError::Exists) break;
      }
      const TRenameAnswer a = FHooks.Ask(failure);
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
        const TRenameAnswer a = Step(j, j.From);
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
  // the first one's. The first goes to a temporary name, the others follow
  // from the end, and the first takes its new name last. A cycle that cannot
  // finish is put back, so no file keeps a temporary name.
  void RunCycle(const QList<int> &cycle) {
    TJob &first = FJobs[cycle.first()];
    QList<TDoneStep> done{{first.From, QString(), {}}};
    TRenameAnswer a = ToTemporary(first, done.first().To, done.first().Sidecar);
    if (a != TRenameAnswer::Retry) {
      EndCycle(cycle, a, {});
      return;
    }
    for (int n = int(cycle.size()) - 1; n >= 1; --n) {
      TJob &j = FJobs[cycle[n]];
      TDoneStep step{j.From, j.To, {}};
      a = Step(j, j.From, &step.Sidecar);
      if (a != TRenameAnswer::Retry) {
        EndCycle(cycle, a, done);
        return;
      }
      done.append(step);
    }
    TDoneStep last{done.first().To, first.To, {}};
    a = Step(first, last.From, &last.Sidecar);
    if (a != TRenameAnswer::Retry) {
      EndCycle(cycle, a, done);
      return;
    }
    for (int k : cycle) {
      FJobs[k].Done = true;
      ++FReport.Renamed;
      Progress();
    }
  }

  void EndCycle(const QList<int> &cycle, TRenameAnswer a, const QList<TDoneStep> &done) {
    const QString folder = FJobs[cycle.first()].Folder;
    for (qsizetype n = done.size() - 1; n >= 0; --n) {
      TRenameStatus status;
      bool back = false;
      for (int attempt = 0; attempt < 3 && !back; ++attempt)
        back = FHooks.Rename(JoinPath(folder, done[n].To), JoinPath(folder, done[n].From), &status);
      if (!back) FReport.LeftOver << done[n].To;
      if (!UndoSidecar(folder, done[n].Sidecar)) FReport.LeftOver << done[n].Sidecar.To;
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
  if (!report.SidecarsLeft.isEmpty())
    text += QStringLiteral("\n\n") +
            localise_in_code(QStringLiteral("These sidecars stayed behind their renamed pictures:")) + u'\n' +
            list(report.SidecarsLeft);
  return text;
}
