// Project files of 100,000 nodes: our load (read, parse, build the nodes)
// against QDomDocument parsing the same file, and our save (the XML of the
// nodes, written and replaced atomically) against QDomDocument writing the
// same document the same way. Each side is warmed up once and timed as the
// median of five runs. Prints
//   ratio project_load_100k qdom <QDom time / our time>
//   ratio project_save_100k qdom <QDom time / our time>
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "BenchMedian.h"
#include "SafeFileWrite.h"
#include "U_Vrane_NodeInfos.h"
#include "U_Vrane_NodeKinds.h"
#include "U_Vrane_Project.h"

namespace {

constexpr int kClips = 100;
constexpr int kPerClip = 998;  // + the clip and its group: 100,000 nodes in all

QTemporaryDir *gDir = nullptr;
QString gFile;

QString PathOf(const char *name) {
  return gDir->filePath(QLatin1String(name));
}

std::unique_ptr<TVrane_Project> BuildProject() {
  auto project = TVrane_Node::New<TVrane_Project>();
  for (int c = 0; c < kClips; ++c) {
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

void OurLoad(benchmark::State &state) {
  for (auto _ : state) {
    auto project = TVrane_Node::New<TVrane_Project>();
    if (!project->Load(gFile)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(project->Count());
    state.PauseTiming();
    project.reset();
    state.ResumeTiming();
  }
}

void QDomLoad(benchmark::State &state) {
  for (auto _ : state) {
    QByteArray data;
    auto doc = std::make_unique<QDomDocument>();
    if (!ReadWholeFile(gFile, data) || !doc->setContent(data)) state.SkipWithError("QDom load failed");
    benchmark::DoNotOptimize(doc->documentElement());
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
}

void OurSave(benchmark::State &state) {
  auto project = TVrane_Node::New<TVrane_Project>();
  project->Load(gFile);
  for (auto _ : state)
    if (!project->Save(PathOf("ours.xml"))) state.SkipWithError("save failed");
}

void QDomSave(benchmark::State &state) {
  QByteArray data;
  QDomDocument doc;
  ReadWholeFile(gFile, data);
  doc.setContent(data);
  for (auto _ : state) {
    QByteArray bytes = doc.toByteArray(2);
    bytes.prepend("\xEF\xBB\xBF");
    if (!ReplaceFileContents(PathOf("qdom.xml"), bytes)) state.SkipWithError("QDom save failed");
  }
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  gDir = &dir;
  gFile = PathOf("project.xml");
  RegisterVraneNodeKinds(VraneNodeInfos());
  {
    auto project = BuildProject();
    if (!project->Save(gFile)) {
      std::cerr << "cannot write the project file\n";
      return 1;
    }
  }
  // Warm-up: each side once, so file cache and allocator are in the same
  // state for both.
  {
    auto project = TVrane_Node::New<TVrane_Project>();
    project->Load(gFile);
    project->Save(PathOf("ours.xml"));
    QByteArray data;
    QDomDocument doc;
    ReadWholeFile(gFile, data);
    doc.setContent(data);
    ReplaceFileContents(PathOf("qdom.xml"), doc.toByteArray(2));
  }
  for (auto [name, fn] : {std::pair{"ours/project_load_100k", &OurLoad},
                          {"qdom/project_load_100k", &QDomLoad},
                          {"ours/project_save_100k", &OurSave},
                          {"qdom/project_save_100k", &QDomSave}})
    benchmark::RegisterBenchmark(name, fn)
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
  for (const char *c : {"project_load_100k", "project_save_100k"}) {
    const double ours = reporter.Median(std::string("ours/") + c), theirs = reporter.Median(std::string("qdom/") + c);
    if (ours > 0 && theirs > 0) {
      char figure[32];
      std::snprintf(figure, sizeof figure, "%.2f", theirs / ours);
      std::cout << "ratio " << c << " qdom " << figure << "\n";
    }
  }
  VraneNodeInfos().Clear();
  return 0;
}
