#pragma once
// The vocabulary of the application log: the kinds of record with their fixed
// display names, the settings with which log files choose what they keep, how
// they order it and when they save, and the record that one log line is made of.
//
// Thread contract: a TLogRecord is filled by the log before it is published and
// never changed afterwards, so any thread may read a published record.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

#include "FileNameText.h"

enum TLog_Kind : uint8_t {
  LK_DECORATION,
  LK_VERBOSE,
  LK_INFO,
  LK_IMPORTANT,
  LK_HINT,
  LK_WARNING,
  LK_ERROR,
  LK_CRITICAL,
  LK_DBG_1,
  LK_DBG_2,
  LK_DBG_3,
  LK_DBG_4,
  LK_DBG_5,
};
constexpr int LOG_KIND_COUNT = LK_DBG_5 + 1;

// A set of kinds, bit n standing for the kind of ordinal n.
using TLog_Kinds = uint16_t;
constexpr TLog_Kinds LOG_KINDS_STANDARD = 255;  // LK_DECORATION to LK_CRITICAL
constexpr TLog_Kinds LOG_KINDS_ALL_BUT_DBG5 = 4095;

constexpr TLog_Kinds KindBit(TLog_Kind kind) {
  return TLog_Kinds(1u << kind);
}
constexpr bool KindIn(TLog_Kind kind, TLog_Kinds kinds) {
  return (kinds & KindBit(kind)) != 0;
}

enum TLog_Sorting {
  LS_NONE,
  LS_MOST_RECENT_FIRST,
  LS_MOST_RECENT_LAST,
  LS_MOST_VERBOSE_FIRST,
  LS_MOST_VERBOSE_LAST,
  LS_ID,
  LS_ALPHABETICAL,
};

enum TLog_Storage_Style {
  LSS_OVERWRITE,
  LSS_APPEND_TOP,
  LSS_APPEND_BOTTOM,
  LSS_TIMED_LOGFILENAME,
};

enum TLog_Save_Trigger {
  LST_AT_PROGRAM_CLOSE,
  LST_ON_EVERY_CHANGE,
  LST_CRASH_LOG_FILE,
  LST_ONCE_PER_SECOND,
  LST_ONCE_PER_TEN_SECOND,
  LST_ONCE_PER_MINUTE,
};

// The 12-character display name of a kind (blank-padded); empty out of range.
QString KindDisplayName(TLog_Kind kind);
// The same as Latin-1 bytes, for code that cannot allocate (the crash handler).
const char *KindDisplayNameLatin1(TLog_Kind kind);

// The local time now, for stamping records. The offset from UTC is looked up
// at most once a second: the time zone lookup re-reads the zone on every call
// and is not safe to run from several threads at once.
QDateTime LogClockNow();

// The line format of every log file: "yyyy-MM-dd hh:mm:ss", tab, kind, tab,
// text. The text goes on one line (OneLineText): a file name or a path in it
// may hold line breaks and other control characters, and one record is one
// line of the file.
QString LogLine(const QDateTime &when, TLog_Kind kind, const QString &text);

class TLogRecord {
 public:
  uint32_t Id = 0;
  // The object that added the record; identity only, never owned or dereferenced.
  const void *Source = nullptr;
  QString Unlocalised;
  QString localised;
  TLog_Kind Kind = LK_DECORATION;
  QDateTime When;
  int64_t Ticks = 0;

  QString Kind_AsText() const { return KindDisplayName(Kind); }
  // Sets Kind from an exact display name (padding included); unknown names change nothing.
  void SetKind_AsText(const QString &text);

  QString GetLine(bool use_localised) const;
  // Fmt with {id}, {date}, {time}, {datetime}, {kind}, {engtext}, {loctext} and
  // {tick} replaced; other braces stay. Inserted texts are not scanned again, so
  // a record text that itself holds a placeholder comes out as it was written.
  QString GetFormatedLine(const QString &Fmt) const;

  // The UTF-8 line (CR LF ended) that a log file writes, rendered once by the
  // log when the record is made, since crash logs rewrite every line after
  // every record. Empty when it was not needed at creation.
  QByteArray LineUtf8[2];  // [0] English, [1] translated
  void RenderLines(bool english, bool translated);
  QByteArray LineBytes(bool use_localised) const;
};
