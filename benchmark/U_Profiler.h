#pragma once
// The profiler's report. Nothing in the program switches profiling on or
// creates the global timer, so the report is never written; the state and
// the writer are kept for a developer who records samples.
//
// Thread contract: GUI thread only; the state is unguarded.

#include <QString>
#include <cstdint>

struct TProfileTimer {
  int64_t Frequency = 0;  // counts per second
  int64_t Start = 0;
  int64_t Stop = 0;
};

struct TProfileState {
  TProfileTimer *GlobalTimer = nullptr;
  int64_t Min = 0, MinNonZero = 0, Max = 0, Base = 0, Count = 0;
  bool Enabled = false;
};

// The program's profiler state, all zero at start.
TProfileState &ProfileState();

// The timer's elapsed time in milliseconds: (Stop - Start) * 1000 div
// Frequency; 0 for a timer without a frequency.
int64_t ProfileElapsedMs(const TProfileTimer &Timer);

// While profiling is on (and a global timer exists): stops the global timer
// and replaces FileName with the five report lines. Otherwise nothing is
// read or written. True when a report was written.
bool WriteProfileReport(const QString &FileName);
