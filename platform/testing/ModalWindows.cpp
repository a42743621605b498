#include "ModalWindows.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

namespace {

// Failures the running test has recorded so far.
int FailureCount() {
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return 0;
  const ::testing::TestResult *result = test->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed();
  return failed;
}

QWidget *OpenModal() {
  QWidget *top = QApplication::activeModalWidget();
  return top && top->isVisible() ? top : nullptr;
}

}  // namespace

QString DescribeWindow(const QWidget &window) {
  QString text = QString::fromLatin1(window.metaObject()->className());
  if (!window.objectName().isEmpty()) text += QLatin1Char(' ') + window.objectName();
  text += QStringLiteral(" \"") + window.windowTitle() + QLatin1Char('"');
  if (const auto *box = qobject_cast<const QMessageBox *>(&window))
    text += QStringLiteral(": ") + box->text();
  return text;
}

void CloseModal(QWidget &window) {
  if (auto *dialog = qobject_cast<QDialog *>(&window))
    dialog->reject();
  else
    window.close();
  if (window.isVisible()) window.hide();
}

TModalWatch::TModalWatch(QString what, std::function<bool(QWidget &)> wanted,
                         std::function<void(QWidget &)> act, int deadlineMs)
    : FWhat(std::move(what)), FWanted(std::move(wanted)), FAct(std::move(act)), FDeadlineMs(deadlineMs) {
  FClock.start();
  FTimer.setInterval(5);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
  FTimer.start();
}

TModalWatch::~TModalWatch() {
  FTimer.stop();
  if (!FActed && !FTimedOut) ADD_FAILURE() << "no " << FWhat.toStdString() << " showed";
}

void TModalWatch::Poll() {
  QWidget *top = OpenModal();
  if (!FActed && top && FWanted(*top)) {
    FActed = true;
    // Acted on from a call of its own, not from this timer's: a timer does
    // not fire again while its own call runs, and the deadline below must
    // still be kept while `act` waits in a nested window.
    QTimer::singleShot(0, &FTimer, [this, window = QPointer<QWidget>(top)] {
      if (window) Act(*window);
    });
    return;
  }
  // Past the deadline nothing modal may stay open, whatever it is: the
  // call that waits for it would never return.
  if (!top || FClock.elapsed() < FDeadlineMs) return;
  if (!FTimedOut) {
    FTimedOut = true;
    ADD_FAILURE() << (FActed ? "a modal window is still open" : "no " + FWhat.toStdString() + " showed")
                  << " after " << FDeadlineMs << " ms; closing " << DescribeWindow(*top).toStdString();
  }
  CloseModal(*top);
}

void TModalWatch::Act(QWidget &window) {
  const int failures = FailureCount();
  QPointer<QWidget> guard(&window);
  FAct(window);
  if (FailureCount() != failures && guard && guard->isVisible()) CloseModal(*guard);
}

TUnwantedModals::TUnwantedModals() {
  FTimer.setInterval(5);
  QObject::connect(&FTimer, &QTimer::timeout, [this] {
    if (QWidget *top = OpenModal()) {
      FSeen << DescribeWindow(*top);
      CloseModal(*top);
    }
  });
  FTimer.start();
}
