/*
 * Asks whether existing targets may be overwritten, ending with mrYes or mrCancel as the dialog's
 * result; SetTargets can add the list of affected paths and resizes the fixed-size window to fit.
 */
#include "F_Overwrite.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "FileNameText.h"

TFrmOverwrite::TFrmOverwrite(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmOverwrite"));
  setWindowTitle(QStringLiteral("FrmOverwrite"));
  setModal(true);
  Label1 = new QLabel(QStringLiteral("Do you want to overwrite?"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Targets = new QLabel(this);
  Targets->setObjectName(QStringLiteral("Targets"));
  // Plain text keeps a path containing something like <b> from being rendered as markup.
  Targets->setTextFormat(Qt::PlainText);
  Targets->hide();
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
  layout->addWidget(Targets);
  layout->addStretch(1);
  layout->addLayout(buttons);
  // A dialog border: the size is fixed, never below the layout's needs.
  setFixedSize(sizeHint().expandedTo(QSize(299, 78)));
  connect(Button2, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(Button1, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

// Each call replaces the previous list; an empty one hides the label again.
void TFrmOverwrite::SetTargets(const QStringList &targets) {
  // Long paths are shortened in the middle, where the folders are; the
  // whole paths are in the tooltip.
  const QFontMetrics metrics(Targets->font());
  QStringList lines;
  // The 560-pixel limit applies to each path separately, measured in the label's own font.
  for (const QString &target : targets) lines << metrics.elidedText(target, Qt::ElideMiddle, 560);
  Targets->setText(lines.join(QLatin1Char('\n')));
  Targets->setToolTip(LiteralText(targets.join(QLatin1Char('\n'))));
  Targets->setVisible(!targets.isEmpty());
  // The constructor measured the layout with Targets hidden, taking no space, so the fixed size
  // must be recomputed here. A hint of 580 by 70 gives 580 by 78.
  setFixedSize(sizeHint().expandedTo(QSize(299, 78)));
}
