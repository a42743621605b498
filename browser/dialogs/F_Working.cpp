/*
 * Passes progress values to a bar through the event queue and ends the dialog when a visible bar
 * is full. SetPosition or Advance queues a value and WMWorkingPosition applies it later, comparing
 * it with the maximum set by then. FQueued ties the two steps together.
 */
#include "F_Working.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TFrmWorking::TFrmWorking(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmWorking"));
  setWindowTitle(QStringLiteral("Working"));
  pb_progress = new QProgressBar(this);
  pb_progress->setObjectName(QStringLiteral("pb_progress"));
  pb_progress->setRange(0, 100);
  pb_progress->setValue(0);
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(pb_progress);
  layout->addLayout(buttons);
  // A dialog border: the size is fixed, never below the layout's needs.
  setFixedSize(sizeHint().expandedTo(QSize(313, 79)));
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

int TFrmWorking::Max() const {
  return pb_progress->maximum();
}

void TFrmWorking::SetMax(int value) {
  pb_progress->setMaximum(value);
}

int TFrmWorking::Position() const {
  return pb_progress->value();
}

void TFrmWorking::SetPosition(int value) {
  FQueued = value;
  QMetaObject::invokeMethod(this, [this, value] { WMWorkingPosition(value); }, Qt::QueuedConnection);
  unsetCursor();
}

void TFrmWorking::Advance() {
  // Counts on from the queued value: with the bar at 3, two calls in a row queue 4 and 5, where
  // reading the bar would give 4 twice.
  SetPosition((FQueued >= 0 ? FQueued : Position()) + 1);
}

void TFrmWorking::WMWorkingPosition(int value) {
  // An older value leaves FQueued alone, because a newer one is still on its way.
  if (FQueued == value) FQueued = -1;
  pb_progress->setValue(value);
  if (value >= pb_progress->maximum() && isVisible()) done(QDialog::Accepted);
}
