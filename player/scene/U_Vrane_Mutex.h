#pragma once
// The lock every renderable carries around the resources it prepares. It is
// re-entrant on one thread, so a node may lock itself again from inside its
// own locked work. Usable with std::lock_guard / std::unique_lock.

#include <QString>
#include <mutex>

class TVrane_Mutex {
 public:
  // The name only helps a reader of a backtrace; it is not used.
  explicit TVrane_Mutex(const QString &name = {}) : FName(name) {}
  TVrane_Mutex(const TVrane_Mutex &) = delete;
  TVrane_Mutex &operator=(const TVrane_Mutex &) = delete;

  void lock() { FCrit.lock(); }
  void unlock() { FCrit.unlock(); }
  bool try_lock() { return FCrit.try_lock(); }

 private:
  std::recursive_mutex FCrit;
  QString FName;
};
