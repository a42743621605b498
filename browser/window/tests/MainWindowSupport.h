#pragma once
// Shared by the main window's tests: a started window, and message boxes
// answered (and their texts kept) while a test runs.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <memory>

#include "F_Lumivue_Main.h"
#include "TestHelpers.h"

// Shows a window and waits for its first activation.
inline std::unique_ptr<TfrmMain> Started(const QStringList &arguments = {}) {
  auto w = std::make_unique<TfrmMain>(arguments);
  w->show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->Initialized(); }, kExpectedWithinMs));
  return w;
}

// Answers every message box that opens with the button Answer (the default
// button where the box has no such one) and keeps its text, as long as it
// lives.
class TBoxAnswerer {
 public:
  TBoxAnswerer() {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        Texts << box->text();
        QAbstractButton *button = box->button(QMessageBox::StandardButton(Answer));
        if (!button) button = static_cast<QAbstractButton *>(box->defaultButton());
        if (button)
          button->click();
        else
          box->reject();
      }
    });
    FTimer.start();
  }
  QStringList Texts;
  int Answer = QMessageBox::Ok;

 private:
  QTimer FTimer;
};
