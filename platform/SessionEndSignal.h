#pragma once
// The end of the desktop session as the program sees it: a logout, a
// shutdown or a plain `kill` sends SIGTERM, and the program should end as if
// its window had been closed, not as if it had crashed.
//
// The signal handler only writes the signal's number into a pipe (write is
// async-signal-safe; errno is kept); a socket notifier on the pipe's other
// end, in the thread that made this object, turns it into the signal
// Received. Nothing of Qt, no allocation and no lock runs in the handler.
//
// Thread contract: one object per process, made, used and destroyed on one
// thread with an event loop (the GUI thread); the handler runs on whichever
// thread the kernel picks and touches only the pipe's write end.

#include <QObject>

class QSocketNotifier;

class TSessionEndSignal : public QObject {
  Q_OBJECT
 public:
  // Catches SIGTERM from now on. A second object while one lives
  // catches nothing (Active() answers false).
  explicit TSessionEndSignal(QObject *parent = nullptr);
  // The signal takes its default course again.
  ~TSessionEndSignal() override;
  TSessionEndSignal(const TSessionEndSignal &) = delete;
  TSessionEndSignal &operator=(const TSessionEndSignal &) = delete;

  bool Active() const { return FNotifier != nullptr; }

 signals:
  // A signal came (its number); emitted once per delivery, through the
  // event loop.
  void Received(int signal);

 private:
  void Drain();

  int FPipe[2] = {-1, -1};
  QSocketNotifier *FNotifier = nullptr;
};
