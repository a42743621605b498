#pragma once
// The command worker's events as they arrive, from any thread, for tests
// that wait for them.

#include <QStringList>
#include <QTest>
#include <mutex>

struct TRecorder {
  std::mutex Lock;
  QStringList Events;
  void Add(const QString &e) {
    std::lock_guard g(Lock);
    Events << e;
  }
  QStringList Take() {
    std::lock_guard g(Lock);
    return Events;
  }
  int Count(const QString &e) {
    std::lock_guard g(Lock);
    return int(Events.count(e));
  }
  bool WaitFor(const QString &e, int n, int ms = 20000) {
    return QTest::qWaitFor([&] { return Count(e) >= n; }, ms);
  }
};
