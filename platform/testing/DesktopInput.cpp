#include "DesktopInput.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include "ModalWindows.h"

bool DesktopInputAvailable(QString *why) {
  QString reason;
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    reason = QStringLiteral("needs the xcb platform");
  else if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
    reason = QStringLiteral("xdotool missing");
  if (why) *why = reason;
  return reason.isEmpty();
}

bool Xdotool(const QStringList &arguments) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), arguments);
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool XMoveTo(QPoint global) {
  return Xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

TInputScript &TInputScript::Then(QString what, std::function<bool()> ready, std::function<void()> act) {
  FSteps.push_back({std::move(what), std::move(ready), std::move(act)});
  return *this;
}

bool TInputScript::Run(int deadlineMs) {
  FFailure.clear();
  size_t next = 0;
  bool acting = false, failed = false;
  QEventLoop loop;
  QTimer timer;
  QElapsedTimer clock;
  clock.start();
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (acting) return;
    if (next >= FSteps.size() || failed) {
      loop.quit();
      return;
    }
    const TStep &step = FSteps[next];
    if (!step.Ready || step.Ready()) {
      // Acted on from a call of its own: an action may start a drag or a
      // dialog, whose loop runs inside it, and this timer must go on
      // watching the deadline meanwhile.
      acting = true;
      QTimer::singleShot(0, &timer, [&, act = step.Act] {
        ++next;
        acting = false;
        if (act) act();
      });
      return;
    }
    if (clock.elapsed() < deadlineMs) return;
    failed = true;
    FFailure = QStringLiteral("waited %1 ms for: %2").arg(deadlineMs).arg(step.What);
    // Whatever runs its own loop now must end, or this one never returns.
    Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    Xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    if (QWidget *modal = QApplication::activeModalWidget()) CloseModal(*modal);
    loop.quit();
  });
  timer.start();
  loop.exec();
  return !failed;
}
