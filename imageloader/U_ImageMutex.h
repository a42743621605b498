#pragma once
// The lock of one image entry (and of the photo browser's command queue):
// re-entrant, so code that holds it may call accessors that take it again.
//
// Thread contract: any thread may lock; the thread that locked unlocks.

#include <QString>
#include <mutex>

class TImageMutex {
 public:
  // The name only tells people reading the code what the lock guards.
  explicit TImageMutex(const QString &name = QString());
  TImageMutex(const TImageMutex &) = delete;
  TImageMutex &operator=(const TImageMutex &) = delete;

  void lock() { FCrit.lock(); }
  bool try_lock() { return FCrit.try_lock(); }
  void unlock() { FCrit.unlock(); }

 private:
  std::recursive_mutex FCrit;
};

// Holds a TImageMutex for a scope.
using TImageMutexGuard = std::lock_guard<TImageMutex>;
