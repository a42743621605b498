/*
 * Shows a localiser's languages as rows and passes the user's choice to it, in both directions.
 * Files arrive and leave through locale_notif, and a row made current by the user goes through
 * Click to the localiser's set_selected. Either way can set off the other, so FInClick marks
 * changes made by the code itself and Click ignores them. The delegate paints each row from the
 * geometry that RowLayout works out.
 */
#include "U_locale_choice.h"

#include <QApplication>
#include <QPainter>

namespace {
constexpr int kFileRole = Qt::UserRole + 1;
}

TLocaleListBox::TLocaleListBox(QWidget *parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setItemDelegate(new TLocaleItemDelegate(this));
  connect(this, &QListWidget::currentRowChanged, this, [this] { Click(); });
}

TLocaleListBox::~TLocaleListBox() {
  // Unregisters the list, so that the localiser keeps no pointer to a dead choice.
  set_localiser(nullptr);
}

void TLocaleListBox::set_localiser(TLocaliser *localiser) {
  if (localiser == FLocaliser) return;
  if (FLocaliser) FLocaliser->UnregisterLanguageChoice(this);
  FLocaliser = localiser;
  if (FLocaliser) FLocaliser->RegisterLanguageChoice(this);
}

void TLocaleListBox::localiser_destroyed(TLocaliser *localiser) {
  if (localiser != FLocaliser) return;
  // Forgotten before clear(), so that a row change sent while the rows go finds no localiser in
  // Click.
  FLocaliser = nullptr;
  clear();
}

void TLocaleListBox::set_flag_margin(int value) {
  // With 32 pixel rows the margin is held within 0 to 10: at 10 the flag is 32 - 20 = 12 pixels
  // high.
  Fflag_margin = std::max(0, std::min(value, (kRowHeight - 12) / 2));
  viewport()->update();
}

void TLocaleListBox::set_text_margin(int value) {
  Ftext_margin = value;
  viewport()->update();
}

TLocale_file *TLocaleListBox::FileAt(int row) const {
  const QListWidgetItem *it = item(row);
  return it ? reinterpret_cast<TLocale_file *>(it->data(kFileRole).value<quintptr>()) : nullptr;
}

int TLocaleListBox::RowOf(const TLocale_file *file) const {
  for (int row = 0; file && row < count(); ++row)
    if (FileAt(row) == file) return row;
  return -1;
}

void TLocaleListBox::AddLocale(TLocale_file *file) {
  if (!file || RowOf(file) >= 0) return;
  auto *row = new QListWidgetItem(file->Display_string(), this);
  // The row keeps the bare address and does not own the file, so it must be removed before the
  // file goes away.
  row->setData(kFileRole, QVariant::fromValue(reinterpret_cast<quintptr>(file)));
}

void TLocaleListBox::RemoveLocale(TLocale_file *file) {
  const int row = RowOf(file);
  if (row < 0) return;
  const bool was = FInClick;
  FInClick = true;  // removing the current row moves the selection: no click
  delete takeItem(row);
  FInClick = was;
}

void TLocaleListBox::SelectRowQuietly(int row) {
  // The old state is put back rather than false, because this also runs inside Click when
  // set_selected notifies the list.
  const bool was = FInClick;
  FInClick = true;
  setCurrentRow(row);
  if (row < 0) clearSelection();
  FInClick = was;
}

void TLocaleListBox::locale_notif(TLocaliser *, Tlocalenotification notification, TLocale_file *file) {
  switch (notification) {
    case lnAddLocale:
      AddLocale(file);
      break;
    case lnRemoveLocale:
      RemoveLocale(file);
      break;
    case lnLocaleChange:
      SelectRowQuietly(RowOf(file));
      break;
  }
}

void TLocaleListBox::Click() {
  if (FInClick || !FLocaliser) return;
  FInClick = true;
  const int row = currentRow();
  if (row >= 0 && row < FLocaliser->locale_files.Count()) FLocaliser->locale_files.set_selected(FileAt(row));
  // A refused change puts the selection back on the language in use.
  if (FLocaliser && row >= 0 && FileAt(row) != FLocaliser->selected()) {
    setCurrentRow(RowOf(FLocaliser->selected()));
    if (!FLocaliser->selected()) clearSelection();
  }
  FInClick = false;
}

void TLocaleListBox::RowLayout(const QRect &row, TLocale_file *file, QRect &flagBox, QRect &textBox) const {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Example, left to right, a 200x32 row at 0,0 with margins 2 and 6: r starts at 2, the flag is
  // 42x28 at 4,2, r then starts at 46 and the text at 52.
  QRect r = row.adjusted(rtl ? 0 : 2, 0, rtl ? -2 : 0, 0);
  flagBox = QRect();
  const QImage *flag = file ? file->Image() : nullptr;
  if (flag && !flag->isNull()) {
    const int h = row.height() - 2 * Fflag_margin;
    const int w = h * 3 / 2;
    flagBox = QRect(r.left() + Fflag_margin, r.top() + Fflag_margin, w, h);
    if (rtl) flagBox.moveRight(r.right() - Fflag_margin);
    if (rtl)
      r.setRight(r.right() - (w + Fflag_margin));
    else
      r.setLeft(r.left() + w + Fflag_margin);
  }
  textBox = r.adjusted(Ftext_margin, 0, -Ftext_margin, 0);
}

QSize TLocaleItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  return QSize(QStyledItemDelegate::sizeHint(option, index).width(), TLocaleListBox::kRowHeight);
}

void TLocaleItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
  const bool selected = option.state & QStyle::State_Selected;
  painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
  if (index.row() >= FList->count()) return;
  TLocale_file *file = FList->FileAt(index.row());
  QRect flagBox, textBox;
  FList->RowLayout(option.rect, file, flagBox, textBox);
  // A flag box that is not empty proves that file and its image exist, so the pointer can be
  // followed here.
  if (!flagBox.isEmpty()) painter->drawImage(flagBox, *file->Image());
  painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
  painter->setFont(option.font);
  const Qt::Alignment align =
      Qt::AlignVCenter | (option.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
  painter->drawText(
      textBox, int(align) | Qt::TextSingleLine,
      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, textBox.width()));
}
