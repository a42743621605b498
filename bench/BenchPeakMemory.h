#pragma once
// What one run of a benchmark's side holds at its peak, for the
// `memory <case> <side> <MB>` lines beside the ratios.

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

// A line of the process's status, in kB.
inline long StatusKB(const char *key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
  return 0;
}

// What one run holds at its peak beyond what the process held before it:
// the peak resident size, reset before the run, less the resident size
// before it (memory freed by earlier runs handed back first).
inline double PeakGrowthMB(const std::function<void()> &run) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKB("VmRSS:");
  run();
  return double(StatusKB("VmHWM:") - before) / 1024.0;
}
