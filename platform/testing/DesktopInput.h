#pragma once
// Input as a user gives it, on the X server the tests run on (the xcb
// platform): xdotool moves the real pointer and presses its buttons and keys,
// so the X server and Qt choose the window and the widget that get them, as
// they do for a user. Drags and modal windows run event loops of their own
// while the test's code waits for them, so a test drives them with a script
// of steps that goes on inside those loops.
// GUI thread only.

#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

// True on the xcb platform with xdotool installed; otherwise false with the
// reason.
bool DesktopInputAvailable(QString *why = nullptr);

// Runs xdotool with the arguments and waits for it (it talks to the X server
// alone, so no event loop is needed meanwhile); false when it failed.
bool Xdotool(const QStringList &arguments);
// The pointer to a global position (device-independent pixels).
bool XMoveTo(QPoint global);

// Steps run one after the other from a timer, each once its condition holds.
// Run() waits until the last one has acted; past the deadline it releases the
// mouse buttons and presses Escape, so that a drag or a dialog still running
// ends, and answers false with the step it waited for in Failure().
class TInputScript {
 public:
  // Once ready answers true, act (when given).
  TInputScript &Then(QString what, std::function<bool()> ready, std::function<void()> act = {});
  // At once after the step before.
  TInputScript &Do(QString what, std::function<void()> act) {
    return Then(std::move(what), {}, std::move(act));
  }
  bool Run(int deadlineMs = 30000);
  QString Failure() const { return FFailure; }

 private:
  struct TStep {
    QString What;
    std::function<bool()> Ready;
    std::function<void()> Act;
  };
  std::vector<TStep> FSteps;
  QString FFailure;
};
