// Project files of 10,000 and 100,000 nodes: our load (read, parse, build the
// nodes) against QDomDocument parsing the same file, and our save (the XML
// of the nodes, written and replaced atomically) against QDomDocument
// writing the same document the same way. Each case is warmed up once and
// timed as the median of five runs. Prints
//   ratio project_load_100k qdom <QDom time / our time>
//   ratio project_save_100k qdom <QDom time / our time>
// (and the same for 10k), then how the time per node grows from 10,000 to
// 100,000 nodes (1.00 is linear; a quadratic step shows as about 10):
//   scaling project_load ours <time 100k / (10 x time 10k)>
// Then a show whose one sequencer holds 40,000, 80,000 and 160,000 sequences
// (fades), loaded from memory, and how its time per sequence grows:
//   scaling sequencer_load ours <time 160k / (4 x time 40k)>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>
#include <map>

#include "BenchMedian.h"
#include "SafeFileWrite.h"
#include "U_Vrane_NodeInfos.h"
#include "U_Vrane_NodeKinds.h"
#include "U_Vrane_Project.h"

namespace {

constexpr int kPerClip = 998;  // + the clip and its group: 1,000 nodes a clip

QTemporaryDir *gDir = nullptr;

QString PathOf(const QString &name) {
  return gDir->filePath(name);
}

std::unique_ptr<TVrane_Project> BuildProject(int clips) {
  auto project = TVrane_Node::New<TVrane_Project>();
  for (int c = 0; c < clips; ++c) {
    auto clip = TVrane_Node::New<TVrane_Clip>();
    clip->SetName(QStringLiteral("Clip %1").arg(c));
    for (int i = 0; i < kPerClip; ++i) {
      std::unique_ptr<TVrane_Node> node;
      if (i % 2) {
        auto s = TVrane_Node::New<TVrane_Switch>();
        s->SetWhichChoice(i % 5);
        node = std::move(s);
      } else {
        auto g = TVrane_Node::New<TVrane_Group>();
        g->SetAlpha(0.001 * i);
        g->SetName(QStringLiteral("Picture %1").arg(i));
        node = std::move(g);
      }
      clip->Add(node);
    }
    project->AddClip(clip);
  }
  return project;
}

// The project file of `nodes` nodes, written on first use.
QString FileOf(int nodes) {
  static std::map<int, QString> files;
  QString &file = files[nodes];
  if (file.isEmpty()) {
    const QString path = PathOf(QStringLiteral("project%1.xml").arg(nodes));
    if (!BuildProject(nodes / (kPerClip + 2))->Save(path)) {
      std::cerr << "cannot write the project file\n";
      std::exit(1);
    }
    file = path;
  }
  return file;
}

// Runs `once` untimed (the warm-up: file cache and allocator in the same
// state for both sides), then once per iteration. What `once` answers (the
// loaded document) is freed outside the timing.
template <class Once>
void Timed(benchmark::State &state, Once &&once) {
  once();
  for (auto _ : state) {
    auto kept = once();
    state.PauseTiming();
    kept.reset();
    state.ResumeTiming();
  }
}

// Times `load` on a new project each time.
template <class Load>
void TimedLoad(benchmark::State &state, Load &&load) {
  Timed(state, [&] {
    auto project = TVrane_Node::New<TVrane_Project>();
    if (!load(*project)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(project->Count());
    return project;
  });
}

void OurLoad(benchmark::State &state, int nodes) {
  const QString file = FileOf(nodes);
  TimedLoad(state, [&](TVrane_Project &project) { return project.Load(file); });
}

void QDomLoad(benchmark::State &state, int nodes) {
  const QString file = FileOf(nodes);
  Timed(state, [&] {
    QByteArray data;
    auto doc = std::make_unique<QDomDocument>();
    if (!ReadWholeFile(file, data) || !doc->setContent(data)) state.SkipWithError("QDom load failed");
    benchmark::DoNotOptimize(doc->documentElement());
    return doc;
  });
}

void OurSave(benchmark::State &state, int nodes) {
  auto project = TVrane_Node::New<TVrane_Project>();
  project->Load(FileOf(nodes));
  const QString out = PathOf(QStringLiteral("ours%1.xml").arg(nodes));
  Timed(state, [&] {
    if (!project->Save(out)) state.SkipWithError("save failed");
    return std::unique_ptr<int>();
  });
}

void QDomSave(benchmark::State &state, int nodes) {
  QByteArray data;
  QDomDocument doc;
  ReadWholeFile(FileOf(nodes), data);
  doc.setContent(data);
  const QString out = PathOf(QStringLiteral("qdom%1.xml").arg(nodes));
  Timed(state, [&] {
    QByteArray bytes = doc.toByteArray(2);
    bytes.prepend("\xEF\xBB\xBF");
    if (!ReplaceFileContents(out, bytes)) state.SkipWithError("QDom save failed");
    return std::unique_ptr<int>();
  });
}

// The save without the file: the bytes in memory.
void OurSaveBytes(benchmark::State &state, int nodes) {
  auto project = TVrane_Node::New<TVrane_Project>();
  project->Load(FileOf(nodes));
  Timed(state, [&] {
    auto bytes = std::make_unique<QByteArray>(project->SaveToBytes());
    if (bytes->isEmpty()) state.SkipWithError("save failed");
    return bytes;
  });
}

void QDomSaveBytes(benchmark::State &state, int nodes) {
  QByteArray data;
  QDomDocument doc;
  ReadWholeFile(FileOf(nodes), data);
  doc.setContent(data);
  Timed(state, [&] {
    auto bytes = std::make_unique<QByteArray>(doc.toByteArray(2));
    bytes->prepend("\xEF\xBB\xBF");
    return bytes;
  });
}

// A show whose one sequencer holds `count` fades.
QByteArray SequencerShow(int count) {
  return "<TVrane_Project><Root><Children><TVrane_Clip><Children><Group><Children><Sequencer><Children>" +
         QByteArray("<FadeTransition/>").repeated(count) +
         "</Children></Sequencer></Children></Group></Children></TVrane_Clip></Children></Root>"
         "</TVrane_Project>";
}

void SequencerLoad(benchmark::State &state, int sequences) {
  const QByteArray show = SequencerShow(sequences);
  TimedLoad(state, [&](TVrane_Project &project) { return project.LoadFromBytes(show); });
}

std::string SizeName(int nodes) {
  return std::to_string(nodes / 1000) + "k";
}

std::string Figure(double value) {
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.2f", value);
  return figure;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  gDir = &dir;
  RegisterVraneNodeKinds(VraneNodeInfos());
  for (int nodes : {10000, 100000})
    for (auto [side, work, fn] : {std::tuple{"ours", "load", &OurLoad},
                                  {"qdom", "load", &QDomLoad},
                                  {"ours", "save", &OurSave},
                                  {"qdom", "save", &QDomSave},
                                  {"ours", "savebytes", &OurSaveBytes},
                                  {"qdom", "savebytes", &QDomSaveBytes}})
      benchmark::RegisterBenchmark((std::string(side) + "/project_" + work + "_" + SizeName(nodes)).c_str(),
                                   [fn, nodes](benchmark::State &state) { fn(state, nodes); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
  for (int sequences : {40000, 80000, 160000})
    benchmark::RegisterBenchmark(("ours/sequencer_load_" + SizeName(sequences)).c_str(),
                                 [sequences](benchmark::State &state) { SequencerLoad(state, sequences); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  TMedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::fflush(stdout);
  std::cout << std::endl;
  auto median = [&](const char *side, const char *work, int nodes) {
    return reporter.Median(std::string(side) + "/project_" + work + "_" + SizeName(nodes));
  };
  for (const char *work : {"load", "save", "savebytes"})
    for (int nodes : {100000, 10000}) {
      const double ours = median("ours", work, nodes), theirs = median("qdom", work, nodes);
      if (ours > 0 && theirs > 0)
        std::cout << "ratio project_" << work << "_" << SizeName(nodes) << " qdom " << Figure(theirs / ours)
                  << "\n";
    }
  for (const char *work : {"load", "save", "savebytes"})
    for (const char *side : {"ours", "qdom"}) {
      const double small = median(side, work, 10000), large = median(side, work, 100000);
      if (small > 0 && large > 0)
        std::cout << "scaling project_" << work << " " << side << " " << Figure(large / (10 * small)) << "\n";
    }
  const double small = reporter.Median("ours/sequencer_load_40k"),
               large = reporter.Median("ours/sequencer_load_160k");
  if (small > 0 && large > 0)
    std::cout << "scaling sequencer_load ours " << Figure(large / (4 * small)) << "\n";
  VraneNodeInfos().Clear();
  return 0;
}
