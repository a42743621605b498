// Sorting an image list of 50,000 entries with camera-like names (shuffled
// IMG_0001.JPG ..., a few hundred folders among them) by the logical name
// comparison, against std::stable_sort of the same entries with the same
// comparison; and a list out of order in 100 places sorted with a swap
// handler (the insertion sort every exchange of which the handler sees),
// folders first and then by logical name.
//
// Prints "ratio <case> <peer> <peer time / our time>" from the median of
// repetitions after a warm-up; above 1 means ours is faster.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchMedian.h"
#include "U_ImageFileList.h"
#include "U_LogicalSort.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEntries = 50000;
constexpr int kFolders = 300;
constexpr int kRepetitions = 7;

int ByLogicalName(TImageFile *a, TImageFile *b) {
  return LogicalCompareText(a->Name(), b->Name());
}

// Folders first, as the browser shows them, then by logical name: the final
// folders-before-files pass then has nothing to move.
int FoldersThenLogicalName(TImageFile *a, TImageFile *b) {
  if (a->IsFile() != b->IsFile()) return a->IsFile() ? 1 : -1;
  return ByLogicalName(a, b);
}

// The entries' names, shuffled: folders "Trip 1" ..., files IMG_0001.JPG ...
// (numbers past 9999 as cameras count on: IMG_10000.JPG).
std::vector<std::pair<QString, bool>> CameraNames(std::mt19937 &random) {
  std::vector<std::pair<QString, bool>> names;
  for (int i = 1; i <= kFolders; ++i) names.emplace_back(QStringLiteral("/photos/Trip %1").arg(i), false);
  for (int i = 1; names.size() < size_t(kEntries); ++i)
    names.emplace_back(QStringLiteral("/photos/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), true);
  std::shuffle(names.begin(), names.end(), random);
  return names;
}

void Fill(TImageFileList &list, const std::vector<std::pair<QString, bool>> &names) {
  list.clear();
  for (const auto &[name, file] : names) list.Add(name)->SetIsFile(file);
}

// Our sort and the peer's, each on a fresh copy of the same order, in turns.
void CompareShuffled(std::mt19937 &random) {
  const auto names = CameraNames(random);
  TImageFileList ours;
  Fill(ours, names);
  std::vector<TImageFile *> peer;
  for (int i = 0; i < ours.Count(); ++i) peer.push_back(ours.GetItem(i));
  const TImageSortProc proc = ByLogicalName;

  std::vector<double> ourTimes, peerTimes;
  for (int rep = 0; rep <= kRepetitions; ++rep) {  // the first round warms up
    Fill(ours, names);
    auto start = Clock::now();
    ours.Sort(proc, 1);
    const double our = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<TImageFile *> entries;
    for (int i = 0; i < ours.Count(); ++i) entries.push_back(ours.GetItem(i));
    std::shuffle(entries.begin(), entries.end(), random);
    start = Clock::now();
    std::stable_sort(entries.begin(), entries.end(), [&](TImageFile *a, TImageFile *b) {
      const int r = proc(a, b);
      return (r > 0) - (r < 0) < 0;
    });
    const double theirs = std::chrono::duration<double>(Clock::now() - start).count();
    if (rep == 0) continue;
    ourTimes.push_back(our);
    peerTimes.push_back(theirs);
  }
  const double our = MedianOf(ourTimes), theirs = MedianOf(peerTimes);
  std::printf("sort50k: ours %.2f ms, std::stable_sort %.2f ms (median of %d)\n", our * 1e3, theirs * 1e3,
              kRepetitions);
  std::printf("ratio sort50k stable_sort %.2f\n", theirs / our);
}

// A sorted list with 100 entries moved to random places, sorted with a swap
// handler: every exchange is one event.
void CompareNearlySortedWithHandler(std::mt19937 &random) {
  auto names = CameraNames(random);
  TImageFileList list;
  Fill(list, names);
  list.Sort(FoldersThenLogicalName, 1);
  std::vector<std::pair<QString, bool>> sorted;
  for (int i = 0; i < list.Count(); ++i) sorted.emplace_back(list.GetItem(i)->Name(), list.GetItem(i)->IsFile());
  for (int k = 0; k < 100; ++k) {
    const size_t from = random() % sorted.size(), to = random() % sorted.size();
    auto entry = sorted[from];
    sorted.erase(sorted.begin() + long(from));
    sorted.insert(sorted.begin() + long(to), entry);
  }
  long long swaps = 0;
  list.OnSwap = [&](TImageFileList *, int, int) { ++swaps; };
  std::vector<double> ourTimes, peerTimes;
  for (int rep = 0; rep <= 3; ++rep) {
    Fill(list, sorted);
    swaps = 0;
    auto start = Clock::now();
    list.Sort(FoldersThenLogicalName, 1);
    const double our = std::chrono::duration<double>(Clock::now() - start).count();

    Fill(list, sorted);
    std::vector<TImageFile *> entries;
    for (int i = 0; i < list.Count(); ++i) entries.push_back(list.GetItem(i));
    start = Clock::now();
    std::stable_sort(entries.begin(), entries.end(),
                     [](TImageFile *a, TImageFile *b) { return FoldersThenLogicalName(a, b) < 0; });
    const double theirs = std::chrono::duration<double>(Clock::now() - start).count();
    if (rep == 0) continue;
    ourTimes.push_back(our);
    peerTimes.push_back(theirs);
  }
  const double our = MedianOf(ourTimes), theirs = MedianOf(peerTimes);
  std::printf("sort50k_100_out_of_place with a swap handler: ours %.2f ms (%lld exchanges, one event each), "
              "std::stable_sort without events %.2f ms\n",
              our * 1e3, swaps, theirs * 1e3);
  std::printf("ratio sort50k_100_out_of_place_handler stable_sort %.2f\n", theirs / our);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  std::mt19937 random(2026);
  CompareShuffled(random);
  CompareNearlySortedWithHandler(random);
  return 0;
}
