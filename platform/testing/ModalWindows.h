#pragma once
// Driving modal windows from a test. A call that shows a modal window (a
// dialog's exec(), a message box) runs an event loop of its own until the
// window closes, so the test acts on the window from that loop. These
// helpers look for the window the test expects, however long it takes to
// show, instead of guessing when it is up; they give up after a deadline
// with a message naming what was open, and close whatever modal window is
// left after a failure, so the call always returns and no test hangs.
// GUI thread only.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

#include "TestHelpers.h"

// How long a test waits for a window it expects.
inline constexpr int kModalDeadlineMs = kExpectedWithinMs;

// While it lives, waits for the first visible modal window that `wanted`
// answers true for and calls `act` with it, once, from the event loop that
// runs the window. A test failure recorded while acting closes the window.
// Past the deadline every modal window still open is closed, whichever it
// is, the test failing once with the first one's name. Destroyed before the
// window showed, the test fails too.
class TModalWatch {
 public:
  TModalWatch(QString what, std::function<bool(QWidget &)> wanted, std::function<void(QWidget &)> act,
              int deadlineMs = kModalDeadlineMs);
  ~TModalWatch();
  TModalWatch(const TModalWatch &) = delete;
  TModalWatch &operator=(const TModalWatch &) = delete;

 private:
  void Poll();
  void Act(QWidget &window);

  QString FWhat;
  std::function<bool(QWidget &)> FWanted;
  std::function<void(QWidget &)> FAct;
  int FDeadlineMs;
  QElapsedTimer FClock;
  QTimer FTimer;
  bool FActed = false, FTimedOut = false;
};

// Runs `open`, which shows a modal window of class T (a QObject class) and
// waits for it, calls `act` with that window once it is up, and answers what
// `open` answers.
template <class T, class Open>
auto WithModal(Open &&open, const std::function<void(T &)> &act, int deadlineMs = kModalDeadlineMs) {
  TModalWatch watch(
      QString::fromLatin1(T::staticMetaObject.className()),
      [](QWidget &w) { return qobject_cast<T *>(&w) != nullptr; },
      [act](QWidget &w) { act(*qobject_cast<T *>(&w)); }, deadlineMs);
  return std::forward<Open>(open)();
}

// The same for a window the test already holds.
template <class Open>
auto WithModal(QWidget &window, Open &&open, const std::function<void()> &act,
               int deadlineMs = kModalDeadlineMs) {
  TModalWatch watch(
      window.objectName().isEmpty() ? QString::fromLatin1(window.metaObject()->className())
                                    : window.objectName(),
      [&window](QWidget &w) { return &w == &window; }, [act](QWidget &) { act(); }, deadlineMs);
  return std::forward<Open>(open)();
}

// While it lives, every modal window that opens is noted and closed at
// once: a call that must show none returns all the same, and the test says
// which opened.
class TUnwantedModals {
 public:
  TUnwantedModals();
  TUnwantedModals(const TUnwantedModals &) = delete;
  TUnwantedModals &operator=(const TUnwantedModals &) = delete;
  // The windows that opened (DescribeWindow), in order.
  const QStringList &Seen() const { return FSeen; }

 private:
  QTimer FTimer;
  QStringList FSeen;
};

// Closes a modal window the way its user's Escape would (a dialog is
// rejected), and hides one that refuses.
void CloseModal(QWidget &window);

// Class, name, title (and a message box's text) of a window, for messages.
QString DescribeWindow(const QWidget &window);
