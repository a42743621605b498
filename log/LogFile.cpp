#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>

#include "CrashHandler.h"
#include "CustomLog.h"
#include "NamedLock.h"
#include "RegularFile.h"

namespace {

// How long a save waits for another process that is rewriting the same file.
constexpr int kOtherWriterWaitMs = 1000;
// Files saved after every record are paced from this size on.
constexpr qsizetype kPaceFromBytes = 256 * 1024;
constexpr int kPaceFactor = 4;

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kCrLf("\r\n");

using TRecords = std::vector<TLogRecordPtr>;

void SortRecords(TRecords &records, TLog_Sorting style, bool localised) {
  using R = const TLogRecordPtr &;
  auto sortBy = [&records](auto less) {
    if (!std::is_sorted(records.begin(), records.end(), less))
      std::sort(records.begin(), records.end(), less);
  };
  switch (style) {
    case LS_NONE:
    case LS_ID:
      sortBy([](R a, R b) { return a->Id < b->Id; });
      break;
    case LS_MOST_RECENT_FIRST:
      std::reverse(records.begin(), records.end());  // usually sorted then
      sortBy([](R a, R b) { return a->Ticks != b->Ticks ? a->Ticks > b->Ticks : a->Id > b->Id; });
      break;
    case LS_MOST_RECENT_LAST:
      sortBy([](R a, R b) { return a->Ticks != b->Ticks ? a->Ticks < b->Ticks : a->Id < b->Id; });
      break;
    case LS_MOST_VERBOSE_FIRST:
      sortBy([](R a, R b) { return a->Kind != b->Kind ? a->Kind > b->Kind : a->Id > b->Id; });
      break;
    case LS_MOST_VERBOSE_LAST:
      sortBy([](R a, R b) { return a->Kind != b->Kind ? a->Kind < b->Kind : a->Id < b->Id; });
      break;
    case LS_ALPHABETICAL:
      sortBy([localised](R a, R b) {
        const QString &ta = localised ? a->localised : a->Unlocalised;
        const QString &tb = localised ? b->localised : b->Unlocalised;
        const int c = QString::compare(ta, tb, Qt::CaseSensitive);
        return c != 0 ? c < 0 : a->Id < b->Id;
      });
      break;
  }
}

// The lines of a log file as UTF-8, whatever its byte order mark says; lines
// end with CR LF, LF or CR, and a final line end adds no empty line.
QList<QByteArray> ReadLines(const QString &file) {
  QFile in(file);
  if (!OpenRegularFile(in)) return {};
  QByteArray data = in.readAll();
  if (data.startsWith(kUtf8Bom)) {
    data.remove(0, kUtf8Bom.size());
  } else if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
    auto decoder =
        QStringDecoder(data.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    data = QString(decoder(QByteArrayView(data).sliced(2))).toUtf8();
  }
  QList<QByteArray> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\n') continue;
    lines.append(data.mid(start, i - start));
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < data.size()) lines.append(data.mid(start));
  return lines;
}

bool WriteAll(int fd, const QByteArray &data) {
  const char *p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Replaces file by content through a temporary file and a rename, so a crash
// in the middle leaves the old file whole. durable: the data reaches the disk
// before the rename (not for crash logs, rewritten after every record: what a
// killed process wrote is in the page cache and survives it).
bool ReplaceFile(const QString &file, const QByteArray &content, bool durable) {
  const QByteArray target = QFile::encodeName(file);
  const QByteArray temp = target + '.' + QByteArray::number(::getpid()) + ".tmp";
  const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat old {};
  const bool existed = ::stat(target.constData(), &old) == 0;
  if (existed) ::fchmod(fd, old.st_mode & 07777);
  bool ok = WriteAll(fd, content);
  if (ok && durable) ok = ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && !durable && existed) {
    // Exchanging the names and dropping the old file costs no writeback;
    // a rename over an existing file makes ext4 flush the new one at once
    // (its replace-by-rename safety), a real disk write per record.
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
      ::unlink(temp.constData());
      return true;
    }
  }
  if (ok) ok = ::rename(temp.constData(), target.constData()) == 0;
  if (!ok) ::unlink(temp.constData());
  return ok;
}

}  // namespace

TLogFile::TLogFile(TCustomLog *log, int position)
    : name(QStringLiteral("logfile") + QString::number(position)), FLog(log) {}

TLogFile::~TLogFile() {
  SaveAtClose();
  UnregisterCrashLog(FCrashSlot);
}

void TLogFile::SetFilename(const QString &value) {
  if (Ffilename.isEmpty() && value == name) return;
  Ffilename = value;
}

QString TLogFile::EffectiveFileName() const {
  return Ffilename.isEmpty() ? name + QStringLiteral(".log") : Ffilename;
}

QString TLogFile::BasePath() const {
  return SpecialPath(location, path, EffectiveFileName());
}

QString TLogFile::FqFileName() const {
  QString file = BasePath();
  if (file.isEmpty()) return file;
  if (trigger == LST_CRASH_LOG_FILE)
    file = InsertBeforeExtension(file, QStringLiteral("_PID") + QString::number(::getpid()));
  if (storage_style == LSS_TIMED_LOGFILENAME)  // a stamp that file names accept
    file = InsertBeforeExtension(file, FStartDate.toString(QStringLiteral("'_'yyyy-MM-dd_hh-mm-ss")));
  return file;
}

void TLogFile::SetFqFileName(const QString &value) {
  const QFileInfo info(value);
  location = SP_ABSOLUTE;
  path = info.path() + QLatin1Char('/');
  Ffilename = info.fileName();
}

void TLogFile::AssignTo(TLogFile &other) const {
  other.Ffilename = Ffilename;
  other.path = path;
  other.location = location;
  other.name = name;
  other.storage_style = storage_style;
  other.max_line = max_line;
  other.max_bytes = max_bytes;
  other.save_in_logfile = save_in_logfile;
  other.save_if_contains = save_if_contains;
  other.trigger = trigger;
  other.sort_style = sort_style;
}

bool TLogFile::SaveRequired(bool AppClosing) const {
  if (!FLog || FLog->CurrentId() <= FSaveID.load()) return false;
  if ((save_if_contains & FLog->LogContent()) == 0) return false;
  const qint64 sinceSave = QDateTime::currentMSecsSinceEpoch() - FSaveDateMs.load();
  switch (trigger) {
    case LST_AT_PROGRAM_CLOSE:
      return AppClosing;
    case LST_ON_EVERY_CHANGE:
      return true;
    case LST_CRASH_LOG_FILE:
      return !AppClosing;
    case LST_ONCE_PER_SECOND:
      return AppClosing || sinceSave >= 1000;
    case LST_ONCE_PER_TEN_SECOND:
      return AppClosing || sinceSave >= 10000;
    case LST_ONCE_PER_MINUTE:
      return AppClosing || sinceSave >= 60000;
  }
  return false;
}

bool TLogFile::DoSave() {
  return Save(false);
}

bool TLogFile::Save(bool paced) {
  if (!FLog) return false;
  const QString file = FqFileName();
  if (file.isEmpty()) return false;
  std::lock_guard saveLock(FLog->FLogSaveLock);
  const auto started = std::chrono::steady_clock::now();
  if (paced) {
    // Another thread may have saved this file while we waited for the lock;
    // its snapshot then holds our record already.
    if (FLog->CurrentId() <= FSaveID.load()) return false;
    if (started < FNextPacedSave) {
      FLog->ScheduleSave(FNextPacedSave);
      return false;
    }
  }
  uint32_t lastId = 0;
  TRecords records = FLog->Snapshot(save_in_logfile, lastId);
  FSaveID.store(lastId);
  if (records.empty()) return false;
  SortRecords(records, sort_style, save_localised);

  if (!QDir().mkpath(QFileInfo(file).path())) return false;
  if (!FWriteLock || FWriteLockFor != file) {
    FWriteLock = std::make_unique<TNamedLock>(QFile::encodeName(file).toStdString());
    FWriteLockFor = file;
  }
  if (!FWriteLock->try_lock_for(kOtherWriterWaitMs)) return false;
  const QByteArray content = BuildContent(records, file);
  const bool crashLog = trigger == LST_CRASH_LOG_FILE;
  bool written = false;
  if (!crashLog) {
    written = ReplaceFile(file, content, true);
  } else if (BeginCrashLogReplace()) {
    written = ReplaceFile(file, content, false);
    EndCrashLogReplace();
  }
  FWriteLock->unlock();
  if (!written) return false;
  FNbSavedLine = int(records.size()) + 2;
  FSaveDateMs.store(QDateTime::currentMSecsSinceEpoch());
  // A file saved after every record is rewritten whole each time, so its
  // cost grows with the session. Up to a size that is quick to write every
  // record is saved at once; beyond it, a save lets kPaceFactor times its own
  // duration pass before the next, so writing takes at most a fifth of the
  // time, and a deferred save brings the file up to date when records stop.
  const auto finished = std::chrono::steady_clock::now();
  FNextPacedSave = content.size() < kPaceFromBytes ? std::chrono::steady_clock::time_point()
                                                   : finished + kPaceFactor * (finished - started);
  if (crashLog) {
    if (FCrashSlot < 0 || FCrashSlotFor != file) {
      UnregisterCrashLog(FCrashSlot);
      FCrashSlot = RegisterCrashLog(file, save_in_logfile);
      FCrashSlotFor = file;
    }
    NoteCrashLogSaved(FCrashSlot, lastId);
    RefreshCrashClock();
  }
  return true;
}

QByteArray TLogFile::BuildContent(const TRecords &records, const QString &file) const {
  const qsizetype limit = max_line > 0 ? max_line : std::numeric_limits<qsizetype>::max();
  QList<QByteArray> old;
  if (storage_style == LSS_APPEND_TOP || storage_style == LSS_APPEND_BOTTOM) {
    old = ReadLines(file);
    // This session's block of the last save is replaced, not repeated.
    const qsizetype ours = std::min<qsizetype>(old.size(), FNbSavedLine);
    if (storage_style == LSS_APPEND_TOP)
      old.remove(0, ours);
    else
      old.remove(old.size() - ours, ours);
  }
  // Lines in file order; the line limit cuts the oldest end of the file.
  std::vector<QByteArrayView> lines;
  std::deque<QByteArray> rendered;  // keeps its elements in place as it grows
  lines.reserve(records.size() + size_t(old.size()) + 2);
  auto addRecords = [&] {
    for (const TLogRecordPtr &record : records) {
      const QByteArray &line = record->LineUtf8[save_localised ? 1 : 0];
      if (line.isEmpty()) {  // made before this file wanted this form of text
        rendered.push_back(record->LineBytes(save_localised));
        lines.emplace_back(QByteArrayView(rendered.back()).chopped(2));
      } else {
        lines.emplace_back(QByteArrayView(line).chopped(2));
      }
    }
  };
  const QByteArray blank(" ");
  switch (storage_style) {
    case LSS_OVERWRITE:
    case LSS_TIMED_LOGFILENAME:
      addRecords();
      break;
    case LSS_APPEND_TOP:
      addRecords();
      lines.emplace_back(blank);
      lines.emplace_back(blank);
      for (const QByteArray &line : old) lines.emplace_back(line);
      break;
    case LSS_APPEND_BOTTOM:
      for (const QByteArray &line : old) lines.emplace_back(line);
      lines.emplace_back(blank);
      lines.emplace_back(blank);
      addRecords();
      break;
  }
  size_t first = 0, count = lines.size();
  if (qsizetype(count) > limit) {
    if (storage_style == LSS_APPEND_BOTTOM) first = count - size_t(limit);
    count = size_t(limit);
  }
  // The byte limit cuts the same end: the newest lines are kept whole.
  qsizetype total = kUtf8Bom.size();
  if (max_bytes > 0) {
    const bool fromEnd = storage_style == LSS_APPEND_BOTTOM;
    size_t kept = 0;
    for (; kept < count; ++kept) {
      const qsizetype line = lines[fromEnd ? first + count - 1 - kept : first + kept].size() + 2;
      if (total + line > max_bytes) break;
      total += line;
    }
    if (fromEnd) first += count - kept;
    count = kept;
  } else {
    for (size_t i = first; i < first + count; ++i) total += lines[i].size() + 2;
  }
  QByteArray content;
  content.reserve(total);
  content += kUtf8Bom;
  for (size_t i = first; i < first + count; ++i) {
    content += lines[i];
    content += kCrLf;
  }
  return content;
}

void TLogFile::SaveAtClose() {
  if (SaveRequired(true)) {
    DoSave();
    return;
  }
  if (trigger != LST_CRASH_LOG_FILE || !FLog) return;
  std::lock_guard saveLock(FLog->FLogSaveLock);
  FSaveDateMs.store(QDateTime::currentMSecsSinceEpoch());
  FSaveID.store(FLog->CurrentId());
  FNbSavedLine = 0;
  UnregisterCrashLog(FCrashSlot);
  FCrashSlot = -1;
  const QString file = FqFileName();
  if (!file.isEmpty()) QFile::remove(file);
}

bool TLogFile::crashfile_exists(QString &fn) {
  if (trigger != LST_CRASH_LOG_FILE || FMutex) return false;
  const QString base = BasePath();
  if (base.isEmpty()) return false;
  QString mutexName = base;
  mutexName.replace(QLatin1Char('/'), QLatin1Char('_'));
  auto mutex = std::make_unique<TNamedLock>(QFile::encodeName(mutexName).toStdString());
  if (!mutex->try_lock()) return false;  // another running instance uses this place
  FMutex = std::move(mutex);
  const QFileInfo pattern(InsertBeforeExtension(base, QStringLiteral("_PID*")));
  const QDir folder(pattern.path());
  const QStringList found = folder.entryList({pattern.fileName()}, QDir::Files, QDir::Name);
  if (found.isEmpty()) return false;
  fn = folder.path() + QLatin1Char('/') + found.first();
  return true;
}

TLogFile &TLogfiles::Add() {
  FItems.push_back(std::make_unique<TLogFile>(FLog, int(FItems.size()) + 1));
  return *FItems.back();
}

TLogFile *TLogfiles::Find(const QString &name) const {
  for (const auto &item : FItems)
    if (item->name == name) return item.get();
  return nullptr;
}
