#include "F_DeleteDlg.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

namespace {

QPixmap ThemeIcon(const char *name, QStyle::StandardPixmap fallback, const QWidget *w) {
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
  if (icon.isNull()) icon = w->style()->standardIcon(fallback);
  return icon.pixmap(32, 32);
}

}  // namespace

TfrmDeleteDlg::TfrmDeleteDlg(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmDeleteDlg"));
  setWindowTitle(QStringLiteral("Confirm File Delete"));
  imIcon = new QLabel(this);
  imIcon->setObjectName(QStringLiteral("imIcon"));
  imIcon->setFixedSize(32, 32);
  lbText = new QLabel(QStringLiteral("###"), this);
  lbText->setObjectName(QStringLiteral("lbText"));
  lbText->setWordWrap(true);
  // The question holds the file's name: text, never markup.
  lbText->setTextFormat(Qt::PlainText);
  lbText->setMinimumHeight(2 * lbText->fontMetrics().height());
  imRecycle = new QLabel(this);
  imRecycle->setObjectName(QStringLiteral("imRecycle"));
  imRecycle->setPixmap(ThemeIcon("user-trash-full", QStyle::SP_TrashIcon, this));
  imRecycle->hide();
  imDelete = new QLabel(this);
  imDelete->setObjectName(QStringLiteral("imDelete"));
  imDelete->setPixmap(ThemeIcon("edit-delete", QStyle::SP_MessageBoxWarning, this));
  imDelete->hide();
  btYes = new QPushButton(QStringLiteral("&Yes"), this);
  btYes->setObjectName(QStringLiteral("btYes"));
  btYes->setDefault(true);
  btNo = new QPushButton(QStringLiteral("&No"), this);
  btNo->setObjectName(QStringLiteral("btNo"));
  auto *top = new QHBoxLayout;
  top->addWidget(imIcon, 0, Qt::AlignTop);
  top->addWidget(lbText, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btYes);
  buttons->addWidget(btNo);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addStretch(1);
  layout->addLayout(buttons);
  FitText();
  connect(btYes, &QPushButton::clicked, this, &QDialog::accept);
  connect(btNo, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmDeleteDlg::SetIcon(bool Recycle) {
  imIcon->setPixmap((Recycle ? imRecycle : imDelete)->pixmap());
}

int TfrmDeleteDlg::TextWidthLimit() const {
  const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
  return std::max(kTextWidth, std::min(2 * kTextWidth, shown ? shown->availableGeometry().width() / 2 : 0));
}

void TfrmDeleteDlg::FitText() {
  // As wide as the question wants, within limits, and as high as it then
  // wraps to: the box fits its text.
  const int natural = lbText->fontMetrics().horizontalAdvance(lbText->text()) + 8;
  const int width = std::clamp(natural, kTextWidth, TextWidthLimit());
  lbText->setFixedWidth(width);
  lbText->setFixedHeight(std::max(2 * lbText->fontMetrics().height(), lbText->heightForWidth(width)));
  layout()->activate();
  setFixedSize(sizeHint().expandedTo(QSize(417, 110)));
}

void TfrmDeleteDlg::Prepare(const QString &Filename, bool Recycle) {
  setWindowTitle(localise_in_code(QStringLiteral("Confirm File Delete")));
  SetIcon(Recycle);
  // The name on one line (its breaks as escapes), cut in the middle where it
  // is longer than the question's line, and isolated in the sentence; the
  // whole name in the tool tip.
  const QString name = PathFileName(Filename);
  // The quotes and the question mark stand on the name's line too.
  const QFontMetrics metrics = lbText->fontMetrics();
  const int room = TextWidthLimit() - 8 - metrics.horizontalAdvance(QStringLiteral("\"\"?"));
  const QString shown = ElidedNameText(metrics, OneLineText(name), room);
  lbText->setText(SafeFormat(
      Recycle ? localise_in_code(QStringLiteral("Are you sure you want to send \"%s\" to the Trash?"))
              : localise_in_code(QStringLiteral("Are you sure you want to delete \"%s\"?")),
      {IsolatedText(shown)}));
  lbText->setToolTip(LiteralText(name));
  FitText();
}

void TfrmDeleteDlg::Prepare(int FileCount, bool Recycle) {
  setWindowTitle(FileCount < 2 ? localise_in_code(QStringLiteral("Confirm File Delete"))
                               : localise_in_code(QStringLiteral("Confirm Multiple File Delete")));
  SetIcon(Recycle);
  lbText->setText(
      SafeFormat(Recycle ? localise_in_code(QStringLiteral("Are you sure you want to send these %d files to the Trash?"))
                         : localise_in_code(QStringLiteral("Are you sure you want to delete these %d files?")),
                 {FileCount}));
  lbText->setToolTip(QString());
  FitText();
}

// The question comes over the window that asked (the main window or the
// viewer), which keeps the activation when it closes.
bool TfrmDeleteDlg::Execute(const QString &Filename, bool Recycle) {
  Prepare(Filename, Recycle);
  return ExecOverActiveWindow(*this) == QDialog::Accepted;
}

bool TfrmDeleteDlg::Execute(int FileCount, bool Recycle) {
  Prepare(FileCount, Recycle);
  return ExecOverActiveWindow(*this) == QDialog::Accepted;
}
