// Runs a log with the default files and then, by its argument:
//   normal  adds a line and ends normally;
//   wait    adds a line, says "ready" and waits to be killed;
//   segv    adds a line and writes to an unmapped address;
//   abort   adds a line and aborts;
//   burst   adds many long lines (the crash log's saves get paced), then does
//           the same;
//   again   runs a first log with many lines to its normal end, then a second
//           log that adds a line and writes to an unmapped address.
#include <unistd.h>
#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CustomLog.h"

namespace {

// Kept out of the optimiser's sight so the write really happens; not null,
// so the undefined-behaviour checker lets it through to the processor.
volatile uintptr_t gNowhere = 0x10;

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  const char *mode = argv[1];
  if (std::strcmp(mode, "again") == 0) {
    Tlog first;
    first.Loaded();
    for (int i = 0; i < 300; ++i) first.AddLog(LK_INFO, QStringLiteral("first log %d"), i);
  }
  Tlog log;
  log.Loaded();
  AddLog(LK_INFO, QStringLiteral("child running"));
  if (std::strcmp(mode, "wait") == 0) {
    std::puts("ready");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (std::strcmp(mode, "abort") == 0) std::abort();
  if (std::strcmp(mode, "burst") == 0) {
    const QString padding(300, QLatin1Char('x'));
    for (int i = 0; i < 2000; ++i) log.AddLog(LK_INFO, QStringLiteral("burst %d %s"), i, padding);
  }
  if (std::strcmp(mode, "segv") == 0 || std::strcmp(mode, "burst") == 0 || std::strcmp(mode, "again") == 0) {
    *reinterpret_cast<volatile int *>(gNowhere) = 42;
    return 3;
  }
  return 0;
}
