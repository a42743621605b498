#pragma once
// The "OK" and "Cancel" row of the browser's small dialogs: named btOK and
// btCancel for the localiser, OK the default button, right-aligned.
//
// Thread contract: GUI thread only.

#include <QHBoxLayout>
#include <QPushButton>

class QWidget;

// Makes the two buttons (children of owner) and answers their row.
inline QHBoxLayout *OkCancelRow(QWidget *owner, QPushButton *&ok, QPushButton *&cancel) {
  ok = new QPushButton(QStringLiteral("OK"), owner);
  ok->setObjectName(QStringLiteral("btOK"));
  ok->setDefault(true);
  cancel = new QPushButton(QStringLiteral("Cancel"), owner);
  cancel->setObjectName(QStringLiteral("btCancel"));
  auto *row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}
