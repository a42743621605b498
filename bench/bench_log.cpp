// Cost of adding a record to the application log, per record, for sessions of
// 1k, 10k and 50k records: with the default files (the crash log is written
// after every record) beside a log without files (the in-memory part alone),
// and the ratio of the two.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <map>
#include <string>

#include "CustomLog.h"

namespace {

void AddRecords(benchmark::State &state, bool defaultFiles) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    auto log = std::make_unique<TCustomLog>();
    if (!defaultFiles) log->Files().Clear();
    log->Start();
    state.ResumeTiming();
    for (int i = 0; i < count; ++i)
      log->AddLog(LK_INFO, QStringLiteral("Loaded picture %d of the folder"), i);
    state.PauseTiming();
    log.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["per_record"] = benchmark::Counter(
      double(state.iterations() * count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AddLog_DefaultFiles(benchmark::State &state) {
  AddRecords(state, true);
}
void BM_AddLog_NoFiles(benchmark::State &state) {
  AddRecords(state, false);
}

// One session per run: a session is what the crash log's cost depends on.
void SessionSizes(benchmark::internal::Benchmark *b) {
  b->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}
BENCHMARK(BM_AddLog_NoFiles)->Apply(SessionSizes);
BENCHMARK(BM_AddLog_DefaultFiles)->Apply(SessionSizes);

// Prints, per session size, how much the crash log's writes cost over the
// in-memory part.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      const std::string size = name.substr(slash + 1, name.find('/', slash + 1) - slash - 1);
      (name.find("NoFiles") != std::string::npos ? FBase : FWithFiles)[size] = run.GetAdjustedRealTime();
      if (FBase.count(size) && FWithFiles.count(size))
        GetOutputStream() << "ratio default files / no files at " << size
                          << " records: " << FWithFiles[size] / FBase[size] << "\n";
    }
  }

 private:
  std::map<std::string, double> FBase, FWithFiles;
};

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
