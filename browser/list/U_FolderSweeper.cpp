/*
 * Runs folder sweeps one at a time on a worker thread that the first request starts, in the order
 * asked.
 */
#include "U_FolderSweeper.h"

#include "NewFile.h"
#include "ProcessThreads.h"

TFolderSweeper::TFolderSweeper(std::function<void(const QString &folder)> swept,
                               std::function<void(const QString &folder, const QStringList &hidden)> left)
    : FSwept(std::move(swept)), FLeft(std::move(left)) {}

TFolderSweeper::~TFolderSweeper() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
    FWaiting.clear();
  }
  // The lock is released before the join, since Run must take it to see FStop and return.
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TFolderSweeper::Ask(const QString &folder) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStop || FWaiting.contains(folder)) return;
    FWaiting << folder;
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }
  FWake.notify_all();
}

void TFolderSweeper::Run() {
  NameThisThread("folder sweep");
  for (;;) {
    QString folder;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [this] { return FStop || !FWaiting.isEmpty(); });
      if (FStop) return;
      // Taken off the list before its sweep, so a request made during the sweep queues the folder
      // again.
      folder = FWaiting.takeFirst();
    }
    // Called without FLock held, so a callback may itself call Ask.
    if (SweepFolder(folder) && FSwept) FSwept(folder);
    if (FLeft)
      if (const QStringList hidden = HiddenByKilledWriters(folder); !hidden.isEmpty()) FLeft(folder, hidden);
  }
}
