/*
 * Turns log records into text, either the fixed tab-separated line of the log files or a caller's
 * template with named placeholders. The fixed line is built from a stamp, a kind name and the
 * record's text, and both forms pass record texts through OneLineText. A record can render its
 * fixed lines ahead as UTF-8 bytes, which later reads return instead of formatting again. The
 * clock function shares a cached UTC offset between threads behind its own mutex.
 */
#include "U_LogBase.h"

#include <QLocale>
#include <array>
#include <cstdio>
#include <mutex>

namespace {

// Indexed by the ordinal of TLog_Kind, so the order must follow the enum. The padding counts when
// a name is turned back into a kind, since that comparison is exact.
constexpr std::array<const char *, LOG_KIND_COUNT> kKindNames = {
    "----        ", "Verbose     ", "Info        ", "Important   ", "Hint        ",
    "Warning     ", "Error       ", "Critical    ", "DEBUG LVL 1 ", "DEBUG LVL 2 ",
    "DEBUG LVL 3 ", "DEBUG LVL 4 ", "DEBUG LVL 5 ",
};

// "yyyy-MM-dd hh:mm:ss" without going through the locale machinery: every
// record is stamped, so this is on the adding path.
QString StampText(const QDateTime &when) {
  const QDate d = when.date();
  const QTime t = when.time();
  // A four-digit year gives 19 characters plus the terminator, which fits in 24.
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                              t.hour(), t.minute(), t.second());
  return QString::fromLatin1(buf, n);
}

}  // namespace

QDateTime LogClockNow() {
  static std::mutex lock;
  static qint64 validUntilMs = 0;
  static int offset = 0;
  const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
  int currentOffset;
  {
    std::lock_guard guard(lock);
    // The initial 0 makes the first call look the offset up.
    if (nowMs >= validUntilMs) {
      offset = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::LocalTime).offsetFromUtc();
      validUntilMs = nowMs + 1000;
    }
    currentOffset = offset;
  }
  // Carrying a fixed offset lets later date() and time() calls on the stamp work without a time
  // zone lookup.
  return QDateTime::fromMSecsSinceEpoch(nowMs, Qt::OffsetFromUTC, currentOffset);
}

QString KindDisplayName(TLog_Kind kind) {
  const char *name = KindDisplayNameLatin1(kind);
  return name ? QString::fromLatin1(name) : QString();
}

const char *KindDisplayNameLatin1(TLog_Kind kind) {
  // The enum's underlying type is unsigned, so the upper bound is the only check needed.
  return kind < LOG_KIND_COUNT ? kKindNames[kind] : nullptr;
}

QString LogLine(const QDateTime &when, TLog_Kind kind, const QString &text) {
  return StampText(when) + QLatin1Char('\t') + KindDisplayName(kind) + QLatin1Char('\t') + OneLineText(text);
}

void TLogRecord::SetKind_AsText(const QString &text) {
  for (int k = 0; k < LOG_KIND_COUNT; ++k) {
    if (text == QLatin1String(kKindNames[k])) {
      Kind = TLog_Kind(k);
      return;
    }
  }
}

QString TLogRecord::GetLine(bool use_localised) const {
  return LogLine(When, Kind, use_localised ? localised : Unlocalised);
}

QString TLogRecord::GetFormatedLine(const QString &Fmt) const {
  const QLocale locale;
  auto value = [&](QStringView name, QString &out) {
    if (name == u"id")
      out = QString::number(Id);
    else if (name == u"date")
      out = locale.toString(When.date(), QLocale::ShortFormat);
    else if (name == u"time")
      out = locale.toString(When.time(), QLocale::LongFormat);
    else if (name == u"datetime")
      out = locale.toString(When.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
            locale.toString(When.time(), QLocale::LongFormat);
    else if (name == u"kind")
      out = Kind_AsText();
    else if (name == u"engtext")
      out = OneLineText(Unlocalised);
    else if (name == u"loctext")
      out = OneLineText(localised);
    else if (name == u"tick")
      out = QString::number(Ticks);
    else
      return false;
    return true;
  };
  QString result;
  result.reserve(Fmt.size() + 64);
  qsizetype i = 0;
  while (i < Fmt.size()) {
    const qsizetype open = Fmt.indexOf(QLatin1Char('{'), i);
    if (open < 0) break;
    const qsizetype close = Fmt.indexOf(QLatin1Char('}'), open + 1);
    if (close < 0) break;
    QString replacement;
    // A "{" inside the candidate name means the real placeholder starts later.
    const qsizetype inner = Fmt.indexOf(QLatin1Char('{'), open + 1);
    // With "{a{id}" and Id 7, open is 0, inner 2 and close 5: "{a" is copied as it stands, the
    // scan resumes at 2 and the result is "{a7".
    if (inner >= 0 && inner < close) {
      result += QStringView(Fmt).mid(i, inner - i);
      i = inner;
      continue;
    }
    result += QStringView(Fmt).mid(i, open - i);
    if (value(QStringView(Fmt).mid(open + 1, close - open - 1), replacement))
      result += replacement;
    else
      result += QStringView(Fmt).mid(open, close - open + 1);
    i = close + 1;
  }
  // Copies what follows the last closed placeholder, including an unclosed "{", because the breaks
  // above leave i before it.
  result += QStringView(Fmt).mid(i);
  return result;
}

void TLogRecord::RenderLines(bool english, bool translated) {
  if (english) LineUtf8[0] = (GetLine(false) + QLatin1String("\r\n")).toUtf8();
  if (translated) LineUtf8[1] = (GetLine(true) + QLatin1String("\r\n")).toUtf8();
}

QByteArray TLogRecord::LineBytes(bool use_localised) const {
  const QByteArray &cached = LineUtf8[use_localised ? 1 : 0];
  // A rendered line holds at least its tabs and CR LF, so empty can only mean not rendered. The
  // fresh bytes are returned without being stored, as other threads may be reading the record.
  return cached.isEmpty() ? (GetLine(use_localised) + QLatin1String("\r\n")).toUtf8() : cached;
}
