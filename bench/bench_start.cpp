// Start of Lumivue against a plain Qt program that shows an empty main window
// (bench_plain_window, built beside it, same display): ten starts of each,
// timed from before fork to the window exposed (both print a line when
// $LUMIVUE_REPORT_START is set), empty and with a folder of 1,000 JPEGs as
// argument (Lumivue: to the folder chosen); then the memory at rest, as Pss
// from /proc/<pid>/smaps_rollup one second after the end. Medians; one
// warm-up start of each first. Also shows where Lumivue's start time goes,
// from the phases it reports.
//
// Run under a display: xvfb-run -a build/release/bench/bench_start
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include "BenchMedian.h"
#include "U_LumivueData.h"

namespace {

struct TStart {
  double Ms = 0;                 // fork to the end line
  double PssKb = 0;              // one second later
  QMap<QString, double> Phases;  // Lumivue's own clock, from main
};

double PssKb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("Pss:")) return line.mid(4).trimmed().split(' ').value(0).toDouble();
  return 0;
}

TStart StartOnce(const QString &program, const QStringList &arguments, const QStringList &endLines,
                 const QProcessEnvironment &env) {
  TStart r;
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer t;
  t.start();
  p.start(program, arguments);
  QString out;
  auto done = [&] {
    return std::all_of(endLines.begin(), endLines.end(), [&](const QString &l) { return out.contains(l); });
  };
  while (!done() && p.state() != QProcess::NotRunning && t.elapsed() < 60000) {
    p.waitForReadyRead(5);
    out += QString::fromLocal8Bit(p.readAllStandardOutput());
  }
  r.Ms = t.nsecsElapsed() / 1e6;
  if (!done())
    std::fprintf(stderr, "%s did not report %s\n", qPrintable(program), qPrintable(endLines.join(',')));
  QThread::msleep(1000);
  r.PssKb = PssKb(p.processId());
  out += QString::fromLocal8Bit(p.readAllStandardOutput());
  for (const QString &line : out.split('\n')) {
    const QStringList parts = line.split(' ');
    if (parts.size() == 4 && parts[1] == QLatin1String("phase")) r.Phases[parts[2]] = parts[3].toDouble();
    if (parts.size() == 3 && parts[1] == QLatin1String("exposed"))
      r.Phases[QStringLiteral("exposed")] = parts[2].toDouble();
  }
  ::kill(pid_t(p.processId()), SIGKILL);
  p.waitForFinished(10000);
  return r;
}

std::vector<TStart> Starts(const QString &program, const QStringList &arguments, const QStringList &endLines,
                           const QProcessEnvironment &env, int count) {
  StartOnce(program, arguments, endLines, env);  // warm-up: caches, fonts
  std::vector<TStart> runs;
  for (int i = 0; i < count; ++i) runs.push_back(StartOnce(program, arguments, endLines, env));
  return runs;
}

QString MakeJpegFolder(const QString &folder, int count) {
  QDir().mkpath(folder);
  QImage image(640, 480, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  const QString first = folder + QStringLiteral("/IMG_0000.jpg");
  image.save(first, "JPEG", 85);
  for (int i = 1; i < count; ++i)
    QFile::copy(first, folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QChar('0')));
  return folder;
}

// The settings object's Load and Save against a scratch store (the XDG
// variables point into `home`): medians of 20, after a first save.
void SettingsTimes() {
  TLumivueData data;
  data.Save();
  std::vector<double> load, save;
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer t;
    t.start();
    data.Save();
    save.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    TLumivueData fresh;
    fresh.Load();
    load.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("settings: Load %.2f ms, Save %.2f ms (103 values, median of 20)\n", MedianOf(load),
              MedianOf(save));
}

}  // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  const int count = 10;
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *sub : {"config", "data", "cache", "run"}) QDir().mkpath(home.filePath(sub));
  QFile::setPermissions(home.filePath("run"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_CACHE_HOME", home.filePath("cache"));
  env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
  env.insert("LUMIVUE_REPORT_START", "1");
  const QString folder = MakeJpegFolder(home.filePath("photos"), 1000);
  for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    qputenv(name, env.value(name).toUtf8());
  SettingsTimes();

  const QString ours = QStringLiteral(LUMIVUE_PROGRAM), peer = QStringLiteral(PLAIN_WINDOW_PROGRAM);
  const QString exposed = QStringLiteral("lumivue: exposed");
  const QString listed = QStringLiteral("lumivue: folder ") + folder;

  struct TCase {
    const char *Name;
    QStringList Arguments;
    QStringList OurEnd;
  };
  const TCase cases[] = {{"empty", {}, {exposed}}, {"folder_1000", {folder}, {exposed, listed}}};
  for (const TCase &c : cases) {
    const auto ourRuns = Starts(ours, c.Arguments, c.OurEnd, env, count);
    const auto peerRuns = Starts(peer, c.Arguments, {exposed}, env, count);
    std::vector<double> ourMs, peerMs, ourPss, peerPss;
    for (const TStart &s : ourRuns) ourMs.push_back(s.Ms), ourPss.push_back(s.PssKb);
    for (const TStart &s : peerRuns) peerMs.push_back(s.Ms), peerPss.push_back(s.PssKb);
    std::printf("start_%s: lumivue %.1f ms, plain Qt window %.1f ms (median of %d)\n", c.Name, MedianOf(ourMs),
                MedianOf(peerMs), count);
    std::printf("rss_%s: lumivue Pss %.0f kB, plain Qt window Pss %.0f kB\n", c.Name, MedianOf(ourPss),
                MedianOf(peerPss));
    // Where Lumivue's time goes: its phases, each the median of the time
    // since main() at its end; before main is loading and linking.
    QStringList order;
    for (const TStart &s : ourRuns)
      for (auto it = s.Phases.begin(); it != s.Phases.end(); ++it)
        if (!order.contains(it.key())) order << it.key();
    std::sort(order.begin(), order.end(), [&](const QString &a, const QString &b) {
      return ourRuns.front().Phases.value(a) < ourRuns.front().Phases.value(b);
    });
    std::vector<double> beforeMain;
    for (const TStart &s : ourRuns) beforeMain.push_back(s.Ms - s.Phases.value(QStringLiteral("exposed")));
    std::printf("  %-24s %8.1f ms (process creation, libraries, static set-up)\n", "before main",
                MedianOf(beforeMain));
    double previous = 0;
    for (const QString &phase : order) {
      std::vector<double> at;
      for (const TStart &s : ourRuns) at.push_back(s.Phases.value(phase));
      const double m = MedianOf(at);
      std::printf("  %-24s %8.1f ms (+%.1f)\n", qPrintable(phase), m, m - previous);
      previous = m;
    }
    std::fflush(stdout);
    const char *caseName = c.Name;
    std::printf("ratio start_%s plain_qt_window %.3f\n", caseName, MedianOf(peerMs) / MedianOf(ourMs));
    std::printf("ratio rss_%s plain_qt_window %.3f\n", caseName, MedianOf(peerPss) / MedianOf(ourPss));
  }
  return 0;
}
