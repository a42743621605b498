#pragma once
// What the Tallyscan tests share: a loader whose every load the test
// scripts, a clock the test steps, and an answerer for message boxes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "F_Main.h"
#include "ZELImageLoader.h"

// Reads ".fak" files: each load runs OnLoad, which answers the result.
class TScriptedLoader : public TZELImageLoader {
 public:
  std::function<E_LOAD_RESULT(const QString &file)> OnLoad;
  int Loads = 0;
  bool IsValidFormat(const QString &filename) override { return HasFileExtension(filename, {".fak"}); }
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE) override {
    ++Loads;
    const E_LOAD_RESULT r = OnLoad ? OnLoad(filename) : LOAD_SUCCESS;
    if (r == LOAD_SUCCESS) bitmap.SetSize(2, 2);
    return r;
  }
};

// A clock that moves only when told to; each read is noted.
// Read by the load's thread and moved on by the window's too (its memo and
// progress bar change while a load runs): one lock for both.
class TSteppedClock {
 public:
  std::chrono::steady_clock::time_point Now{std::chrono::hours(1)};
  // Read by the window's thread while no load runs, and by the loads' thread
  // before and after each load.
  std::vector<std::chrono::steady_clock::time_point> Reads;
  TBenchClock Clock() {
    return [this] {
      std::lock_guard lock(FLock);
      Reads.push_back(Now);
      const auto now = Now;
      if (std::this_thread::get_id() != FWindowThread) {
        FTiming = !FTiming;
        if (!FTiming) {
          Now += FHeld;
          FHeld = {};
        }
      }
      return now;
    };
  }
  // Moves the clock on; answers how many reads came before. What the
  // window's thread costs while a load is timed on the loads' thread runs
  // beside that load, not inside it: the clock moves on by it once the
  // load's end is read.
  template <class Rep, class Period>
  size_t Advance(std::chrono::duration<Rep, Period> d) {
    std::lock_guard lock(FLock);
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    if (FTiming && std::this_thread::get_id() == FWindowThread)
      FHeld += step;
    else
      Now += step;
    return Reads.size();
  }

 private:
  std::mutex FLock;
  const std::thread::id FWindowThread = std::this_thread::get_id();
  bool FTiming = false;
  std::chrono::steady_clock::duration FHeld{};
};

// Answers the message boxes that open, in turn, with the queued buttons
// (Ok when the queue is empty), and keeps their texts and titles.
class TBoxAnswerer : public QObject {
 public:
  explicit TBoxAnswerer(std::deque<QMessageBox::StandardButton> buttons = {}) : FButtons(std::move(buttons)) {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer.start();
  }
  QStringList Texts, Titles;

 private:
  void Poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    Texts << box->text();
    Titles << box->windowTitle();
    QMessageBox::StandardButton button = QMessageBox::Ok;
    if (!FButtons.empty()) {
      button = FButtons.front();
      FButtons.pop_front();
    }
    if (QAbstractButton *b = box->button(button)) {
      b->click();
    } else {
      ADD_FAILURE() << "the box has no such button: " << box->text().toStdString();
      box->reject();
    }
  }
  std::deque<QMessageBox::StandardButton> FButtons;
  QTimer FTimer;
};
