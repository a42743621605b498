// Favourites save and load speed. Saving and loading 1,000 and 5,000
// entries (the list's own Save and Load, settings in a folder of their own)
// against QSettings writing the same groups and values with one save, and
// reading them back, into a file of its own. Median of repetitions after a
// warm-up. Prints "ratio <case> <peer> <peer/ours>". Other counts may be
// given as arguments.
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "BenchMedian.h"
#include "U_Favorites.h"

namespace {

std::vector<TFavoriteNode> Nodes(int count) {
  std::vector<TFavoriteNode> nodes;
  for (int i = 0; i < count; ++i)
    nodes.push_back({QStringLiteral("Folder %1").arg(i), QStringLiteral("/home/user/Pictures/%1").arg(i),
                     i % 3 == 2 ? ftRecent : ftFavorite});
  return nodes;
}

void PeerSave(const QString &file, const std::vector<TFavoriteNode> &nodes) {
  QSettings s(file, QSettings::IniFormat);
  s.beginGroup(QStringLiteral("Favorites"));
  s.remove(QString());
  for (size_t i = 0; i < nodes.size(); ++i) {
    s.beginGroup(QString::number(i));
    s.setValue(QStringLiteral("Default"), nodes[i].Caption);
    s.setValue(QStringLiteral("Path"), nodes[i].Path);
    s.setValue(QStringLiteral("Type"), nodes[i].Type);
    s.endGroup();
  }
  s.endGroup();
  s.sync();
}

size_t PeerLoad(const QString &file) {
  QSettings s(file, QSettings::IniFormat);
  s.beginGroup(QStringLiteral("Favorites"));
  size_t n = 0;
  for (const QString &group : s.childGroups()) {
    s.beginGroup(group);
    n += s.value(QStringLiteral("Path")).toString().size() > 0;
    s.endGroup();
  }
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 5000};
  for (const int count : counts) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    TFavoritesList list;
    list.SetNodes(Nodes(count));
    const QString peerFile = config.filePath(QStringLiteral("peer.conf"));
    const double saveOurs = MedianSeconds(3, [&] { list.Save(); });
    const double savePeer = MedianSeconds(3, [&] { PeerSave(peerFile, list.Nodes()); });
    TFavoritesList read;
    const double loadOurs = MedianSeconds(3, [&] { read.Load(); });
    const double loadPeer = MedianSeconds(3, [&] { benchmark::DoNotOptimize(PeerLoad(peerFile)); });
    if (read.Count() != count) std::printf("load%d: %d entries read back\n", count, read.Count());
    std::printf("save%d: ours %.1f ms, qsettings %.1f ms\n", count, saveOurs * 1e3, savePeer * 1e3);
    std::printf("load%d: ours %.1f ms, qsettings %.1f ms\n", count, loadOurs * 1e3, loadPeer * 1e3);
    std::printf("ratio save%d qsettings %.3f\n", count, savePeer / saveOurs);
    std::printf("ratio load%d qsettings %.3f\n", count, loadPeer / loadOurs);
  }
  return 0;
}
