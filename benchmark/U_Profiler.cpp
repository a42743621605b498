/*
 * Keeps one profiler state for the whole process and writes its figures out as a short text report
 * when profiling is on.
 */
#include "U_Profiler.h"

#include <QSaveFile>
#include <chrono>

TProfileState &ProfileState() {
  static TProfileState state;
  return state;
}

int64_t ProfileElapsedMs(const TProfileTimer &Timer) {
  if (Timer.Frequency == 0) return 0;
  return (Timer.Stop - Timer.Start) * 1000 / Timer.Frequency;
}

bool WriteProfileReport(const QString &FileName) {
  TProfileState &state = ProfileState();
  if (!state.Enabled || !state.GlobalTimer) return false;
  // Stop is in steady_clock's own ticks, so Start must come from that clock and Frequency must be
  // its ticks per second.
  state.GlobalTimer->Stop = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto seconds = [&](int64_t value) { return QString::number(double(value - state.Base) / 1000000); };
  const QString text =
      QStringLiteral("Min profiled : ") + seconds(state.Min) + QStringLiteral("\nMin No Zero profiled : ") +
      seconds(state.MinNonZero) + QStringLiteral("\nMax profiled : ") + seconds(state.Max) +
      QStringLiteral("\nCount : ") + QString::number(state.Count) + QStringLiteral("\nGlobal time test : ") +
      QString::number(ProfileElapsedMs(*state.GlobalTimer) / 1000) + QLatin1Char('\n');
  // QSaveFile puts the new text in place only at commit, so a failed write leaves an existing
  // report as it was.
  QSaveFile file(FileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = text.toUtf8();
  return file.write(bytes) == bytes.size() && file.commit();
}
