#pragma once
// Waits for a condition that other threads bring about, up to a limit,
// keeping the Qt event queue moving (queued repaints and the like).
#include <QCoreApplication>

#include <chrono>
#include <thread>

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
