#pragma once
// Sweeps of the folders the list shows (SweepFolder, NewFile.h) on a thread
// of their own, so that what a killed writer set aside there is put right
// before the user looks, and the listing never waits for it: the list asks
// for a folder whose listing held names writers leave, and lists it again
// once its sweep has changed something. A folder asked for while it waits
// is swept once.
//
// Thread contract: Ask on any thread; swept and left are called on the
// sweeping thread. The destructor waits for the sweep at work and drops the rest.

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TFolderSweeper {
 public:
  // swept: a folder whose sweep renamed or removed something. left: a
  // folder whose sweep left files hidden that killed writers set aside (it
  // could not put them right: a card mounted read-only), by their names.
  explicit TFolderSweeper(std::function<void(const QString &folder)> swept,
                          std::function<void(const QString &folder, const QStringList &hidden)> left = {});
  ~TFolderSweeper();
  TFolderSweeper(const TFolderSweeper &) = delete;
  TFolderSweeper &operator=(const TFolderSweeper &) = delete;

  void Ask(const QString &folder);

 private:
  void Run();

  const std::function<void(const QString &)> FSwept;
  const std::function<void(const QString &, const QStringList &)> FLeft;
  std::mutex FLock;
  std::condition_variable FWake;
  QStringList FWaiting;  // under FLock
  bool FStop = false;    // under FLock
  std::thread FThread;   // started by the first Ask, under FLock
};
