// Batch rename speed. Listing plus computing the names of a folder of
// 10,000 and 100,000 empty files (names first: the preview reads no file
// content) against the least any listing does, a QDirIterator with one lstat
// per entry over the same folder; sorting 100,000 names by natural order
// against std::sort with QString::compare. One thread on both sides, warmed
// up, median of repetitions. Prints "ratio <case> <peer> <peer/ours>".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "BenchMedian.h"
#include "StrNatComp.h"
#include "U_RenameEngine.h"

namespace {

void MakeFolder(const QString &dir, int count) {
  for (int i = 0; i < count; ++i) {
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/IMG_%1.JPG").arg(i, 6, 10, QLatin1Char('0')));
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }
}

size_t Peer(const QString &dir) {
  size_t n = 0;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    struct stat st;
    if (::lstat(QFile::encodeName(it.filePath()).constData(), &st) == 0) ++n;
  }
  return n;
}

size_t Ours(const QString &dir) {
  TRenameEngine e;
  TRenameSettings s;
  s.Mode = TRenameMode::Wildcards;
  s.Search = QStringLiteral("IMG_*.JPG");
  s.Replacement = QStringLiteral("Trip %YYYY-%M-%D *.jpg");
  e.SetSettings(s);
  QList<TTreeData> rows = e.ListFolder(dir);
  e.ComputeNewNames(rows);
  return size_t(rows.size());
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  for (int count : {10000, 100000}) {
    QTemporaryDir tmp;
    MakeFolder(tmp.path(), count);
    const int reps = count > 10000 ? 5 : 9;
    const double peer = MedianSeconds(reps, [&] { benchmark::DoNotOptimize(Peer(tmp.path())); });
    const double ours = MedianSeconds(reps, [&] { benchmark::DoNotOptimize(Ours(tmp.path())); });
    std::printf("list%dk: ours %.1f ms, qdiriterator %.1f ms\n", count / 1000, ours * 1e3, peer * 1e3);
    std::printf("ratio list%dk qdiriterator %.3f\n", count / 1000, peer / ours);
  }
  QRandomGenerator rng(7);
  QStringList names;
  const QStringList stems{"IMG_", "img ", "DSC", "Beach ", "beach_", "P10"};
  for (int i = 0; i < 100000; ++i)
    names << stems[int(rng.bounded(stems.size()))] + QString::number(rng.bounded(100000)) + QStringLiteral(".JPG");
  const double peer = MedianSeconds(5, [&] {
    QStringList v = names;
    std::sort(v.begin(), v.end(), [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    benchmark::DoNotOptimize(v.data());
  });
  const double ours = MedianSeconds(5, [&] {
    QStringList v = names;
    std::sort(v.begin(), v.end(), [](const QString &a, const QString &b) { return StrNatCompare(a, b, false) < 0; });
    benchmark::DoNotOptimize(v.data());
  });
  std::printf("sort100k: ours %.1f ms, std_sort %.1f ms\n", ours * 1e3, peer * 1e3);
  std::printf("ratio sort100k std_sort %.3f\n", peer / ours);
  return 0;
}
