#pragma once
// The medians every benchmark compares in its
// `ratio <case> <peer> <peer time / our time>` lines: of the repetitions of a
// Google Benchmark run (TMedianReporter), or of times a benchmark takes
// itself (MedianOf, MedianSeconds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

// The middle value; the mean of the two middle ones for an even count, 0
// for none.
inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs `run` once untimed (the warm-up), then `repetitions` times timed,
// and answers the median in seconds.
template <class Run>
double MedianSeconds(int repetitions, Run &&run) {
  run();
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return MedianOf(times);
}

// Keeps the real time per iteration of every repetition by the run's name
// (without its "/repeats:..." and like suffixes). Median answers the median
// aggregate where only aggregates are reported, else the median of the
// repetitions.
class TMedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, double> medians;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      std::string name = r.benchmark_name();
      for (const char *suffix : {"/min_warmup_time:", "/iterations:", "/repeats:", "/real_time"})
        if (const size_t at = name.find(suffix); at != std::string::npos) name.resize(at);
      if (median)
        medians[name] = r.GetAdjustedRealTime();
      else
        times[name].push_back(r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string &name) const {
    if (const auto it = times.find(name); it != times.end() && !it->second.empty()) return MedianOf(it->second);
    const auto it = medians.find(name);
    return it == medians.end() ? 0 : it->second;
  }
};
