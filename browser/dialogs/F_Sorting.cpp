/*
 * Builds a small window with a centred, wrapping message above a default OK button, which closes
 * it without handing back a choice.
 */
#include "F_Sorting.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TFrmSorting::TFrmSorting(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmSorting"));
  setWindowTitle(QStringLiteral("Sorting"));
  lb_sorting = new QLabel(QStringLiteral("Sorting picture list"), this);
  lb_sorting->setObjectName(QStringLiteral("lb_sorting"));
  lb_sorting->setAlignment(Qt::AlignCenter);
  lb_sorting->setWordWrap(true);
  bt_OK = new QPushButton(QStringLiteral("OK"), this);
  bt_OK->setObjectName(QStringLiteral("bt_OK"));
  bt_OK->setDefault(true);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(lb_sorting, 1);
  layout->addWidget(bt_OK, 0, Qt::AlignHCenter);
  setMinimumSize(240, 100);
  // Hiding leaves the dialog and its widgets alive, so the same object can be shown again.
  connect(bt_OK, &QPushButton::clicked, this, &QDialog::hide);
}
