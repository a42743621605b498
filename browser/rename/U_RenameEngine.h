#pragma once
// The batch rename without its window: the search expression by mode, the
// listing with its filters, the new names with backreferences, counters and
// placeholders, the checks before a run, and the run itself, which checks
// its whole plan before any file moves and never replaces a file.
//
// Thread contract: plain values and functions; the run calls its hooks on
// the calling thread (the dialog runs it on the GUI thread, after the
// command worker has finished what it had queued for those files).

#include <sys/types.h>

#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>

#include "SafeRename.h"

enum class TRenameMode { SearchAndReplace = 0, Wildcards = 1, RegEx = 2 };
enum class TDateFilter { Any, Between, Within };
enum class TWithinUnit { Years = 0, Months = 1, Days = 2 };

// Everything the two tabs of the dialog decide.
struct TRenameSettings {
  TRenameMode Mode = TRenameMode::SearchAndReplace;
  QString Search;
  QString Replacement;
  bool CaseSensitive = false;
  TDateFilter DateFilter = TDateFilter::Any;
  QDateTime Between1, Between2;
  int Within = 1;
  TWithinUnit WithinUnit = TWithinUnit::Years;
  bool UseMinSize = false;
  qint64 MinSizeKB = 0;
  bool UseMaxSize = false;
  qint64 MaxSizeKB = 0;
  // Dot-files are listed only while the browser shows hidden files.
  bool HiddenFiles = false;
  // The selected profile's shown name, for "%P".
  QString ProfileName;
  // The time "Within the last" counts back from; the current time when null.
  QDateTime Now;
};

// One row of the preview: one listed file.
struct TTreeData {
  QString FOrgName;   // current name, without folder
  QString FNewName;   // computed new name; empty until computed
  QString FPath;      // folder, without trailing "/"
  QString FTypeName;  // the desktop's type name
  qint64 FSize = 0;
  quint32 FAttr = 0;    // st_mode of the entry as listed
  qint64 FDateMs = 0;   // last-write time, milliseconds since the epoch
  bool FDupeName = false;
  bool FIllegalName = false;
  // The entry as listed, so a run renames that file and no other.
  dev_t FDevice = 0;
  ino_t FInode = 0;

  QDateTime Date() const { return QDateTime::fromMSecsSinceEpoch(FDateMs); }
  QString FullPath() const;
  bool IsHidden() const { return FOrgName.startsWith(u'.'); }
};

// "*" and "?" become "\1", "\2", ... in order of appearance.
QString WildcardsToBackrefs(const QString &replacement);
// "^...$" with "*" as "(.+)", "?" as "(.)" and every other character literal.
QString WildcardsToRegEx(const QString &search);

// The replacement text of one match: "\n" and "$n" insert group n, "\Un",
// "\Ln" and "\Fn" in upper case, lower case, or lower case with a capital
// first letter; two digits are read when the expression has that many
// groups. Any other character is copied, so text of the file name is never
// read as syntax.
QString ExpandBackrefs(const QRegularExpressionMatch &match, const QString &templ);

// The placeholders of a replacement for one row, found without regard to
// case and replaced in one pass over the template:
//   %T name without extension, %E extension without dot, %P profile name,
//   %D %M %YYYY %YY %H %N %S the file date,
//   %#... a counter: one digit per "#" at least, "=start" optional
//   ("%##" gives 01, 02, ...; "%#=10" gives 10, 11, ...).
QString ExpandPlaceholders(const QString &templ, const TTreeData &row, qint64 counter,
                           const QString &profileName);
// Backreferences and placeholders of one template in one pass (match may be
// invalid: then backreferences expand to nothing).
QString ExpandReplacement(const QRegularExpressionMatch &match, const QString &templ, const TTreeData &row,
                          qint64 counter, const QString &profileName);

// Why name cannot be a Linux file name (empty, ".", "..", "/" or NUL, more
// than 255 bytes in UTF-8); empty when it can.
bool IsIllegalFileName(const QString &name);

enum class TCheckFocus { None, Path, Search, Replacement };
struct TCheckResult {
  bool Ok = true;
  QString Message;  // in the user's language
  TCheckFocus Focus = TCheckFocus::None;
};

// The compiled search expression and the rules of one setting.
class TRenameEngine {
 public:
  void SetSettings(const TRenameSettings &settings);
  const TRenameSettings &Settings() const { return FSettings; }
  const QRegularExpression &RegEx() const { return FRegEx; }
  // The replacement the expression modes expand (wildcards already turned
  // into backreferences).
  const QString &ReplacementTemplate() const { return FReplacement; }

  // Folder mode: regular files of folder (and links to them) whose names
  // match and which pass the filters, in listing order.
  QList<TTreeData> ListFolder(const QString &folder) const;
  // Selection mode: each path that exists and passes (folders too; never
  // sockets, FIFOs or devices).
  QList<TTreeData> ListPaths(const QStringList &paths) const;
  // One path; false when it is not listed.
  bool AddFile(const QString &path, QList<TTreeData> &rows) const;
  bool PassesFilters(const TTreeData &row) const;

  // New names in row order with the counter running from 1. False when the
  // expression is invalid: then no row carries a name and every row is
  // flagged, so nothing can run on it.
  bool ComputeNewNames(QList<TTreeData> &rows, bool *dupeNames = nullptr, bool *illegalNames = nullptr) const;
  QString NewNameOf(const TTreeData &row, qint64 counter) const;

  // The checks before a run, first failure first. folderMode checks path.
  TCheckResult CheckInput(bool folderMode, const QString &path) const;
  // The checks of a computation: it must have worked, on at least one row,
  // without illegal or duplicate names.
  TCheckResult CheckComputed(const QList<TTreeData> &rows, bool computed) const;

 private:
  TRenameSettings FSettings;
  QRegularExpression FRegEx;
  QString FReplacement;
  qint64 FLowerMs = 0, FUpperMs = 0;  // open interval of the date filter
};

// Sorts rows as the preview's header asks: column 0 current name, 1 new
// name, 2 size, 3 type, 4 date, each with its tie-breaking keys.
void SortRenameRows(QList<TTreeData> &rows, int column, Qt::SortOrder order);
int CompareRenameRows(const TTreeData &a, const TTreeData &b, int column);

// ---------------------------------------------------------------------------
// The run

enum class TRenameAnswer { Abort, Retry, Ignore };

struct TRenameHooks {
  // Asked about a file that cannot be renamed: the text names it.
  std::function<TRenameAnswer(const QString &message)> Ask;
  // Asked about a file another writer still holds after LockWaitMs (Ask
  // when not set); Retry waits again.
  std::function<TRenameAnswer(const QString &message)> Busy;
  int LockWaitMs = 2000;
  // One rename step; never replaces. Tests replace it to make step k fail.
  std::function<bool(const QString &from, const QString &to, TRenameStatus *status)> Rename;
  std::function<void(int done, int total)> Progress;
};

struct TRenameReport {
  int Listed = 0;   // rows whose new name differs from the old one
  int Renamed = 0;  // of those, the rows whose file now has its new name
  bool Cancelled = false;
  QStringList Skipped;    // names left as they were because a row they needed was skipped
  // Names a failed step could not give back (never expected): the files
  // wait under hidden names for the next sweep of their folder.
  QStringList LeftOver;
};

// The default step: renameat2 with RENAME_NOREPLACE, else link and unlink,
// else a rename after a fresh lstat.
bool RenameStep(const QString &from, const QString &to, TRenameStatus *status);

// Renames rows as computed. First the rows' folders are swept (what a
// killed run or writer left there put right). Before any file moves it
// checks every source is still the listed file, that no target names an
// entry outside the batch, and orders chains and cycles. A picture's
// sidecar (PictureSidecars.h) goes with it in the same step, to the sidecar
// name of its new name: moved by the last picture of its base name to
// leave, copied for the others and while one of them stays; the sidecar
// names must be free too, or be freed first by the file whose old name the
// picture takes. The listings leave such sidecars out: they are not renamed
// on their own. A cycle, a new letter case and a picture with its sidecar
// go as one step through hidden names, recorded first (TSetAside), so that
// the next sweep after a kill at any point brings each pair out under one
// name. Each step holds the files' write locks, the ones every writer of
// the file takes (the command worker, zeltool), and checks again under it
// that the name still leads to the listed file: a file another writer has
// replaced meanwhile is not the listed one any more. Failures ask Abort,
// Retry or Ignore; a step under way is put back when it cannot finish.
TRenameReport RunRenames(const QList<TTreeData> &rows, const TRenameHooks &hooks);

// The final message and its title.
QString RenameReportText(const TRenameReport &report, QString *title);
