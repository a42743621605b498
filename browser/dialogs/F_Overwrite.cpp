#include "F_Overwrite.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFrmOverwrite::TFrmOverwrite(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmOverwrite"));
  setWindowTitle(QStringLiteral("FrmOverwrite"));
  setModal(true);
  Label1 = new QLabel(QStringLiteral("Do you want to overwrite?"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Button2 = new QPushButton(QStringLiteral("Yes"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button1 = new QPushButton(QStringLiteral("Cancel"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);  // the safe answer takes Enter
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button2);
  buttons->addWidget(Button1);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addStretch(1);
  layout->addLayout(buttons);
  // A dialog border: the size is fixed, never below the layout's needs.
  setFixedSize(sizeHint().expandedTo(QSize(299, 78)));
  connect(Button2, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(Button1, &QPushButton::clicked, this, [this] { done(mrCancel); });
}
