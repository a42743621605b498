/*
 * Edits property values in the cells of a view, as plain text or as a date and time. The model
 * holds both kinds as text; the three date functions fix one format for showing and reading it, so
 * a date written by the editor can be read back. The view calls createEditor, then setEditorData,
 * and on commit setModelData, which stores the text and marks the cell as changed. An empty date
 * travels as an empty string in the model and as a fixed early date in the editor.
 */
#include "MetadataEditors.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

namespace {

// The value a date editor holds when it is empty: shown as a blank.
const QDateTime &EmptyDate() {
  static const QDateTime value(QDate(100, 1, 1), QTime(0, 0));
  return value;
}

}  // namespace

// The short format of the user's locale, with a full year and seconds, as two digits would lose
// the century. For example, "dd/MM/yy HH:mm" becomes "dd/MM/yyyy HH:mm:ss". The search respects
// case, so the month "MM" is not taken for minutes.
QString UserDateTimeFormat() {
  QString format = QLocale().dateTimeFormat(QLocale::ShortFormat);
  if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  if (!format.contains(QLatin1Char('s'))) format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
  return format;
}

QString UserDateTimeText(const QDateTime &value) {
  return value.isValid() ? QLocale().toString(value, UserDateTimeFormat()) : QString();
}

// Blank text gives an invalid date, as does text that does not match the format. Callers must test
// isValid.
QDateTime UserDateTimeFromText(const QString &text) {
  if (text.trimmed().isEmpty()) return {};
  return QLocale().toDateTime(text.trimmed(), UserDateTimeFormat());
}

QWidget *TPropertyEditLink::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                         const QModelIndex &index) const {
  switch (index.data(KindRole).toInt()) {
    case pkText: {
      auto *edit = new QLineEdit(parent);
      edit->setFrame(false);
      return edit;
    }
    case pkDateTime: {
      auto *edit = new QDateTimeEdit(parent);
      edit->setDisplayFormat(UserDateTimeFormat());
      edit->setCalendarPopup(true);
      // Qt shows the special text while the editor stands at its minimum, so the minimum must be
      // EmptyDate. The text is a space because an empty one would switch this off.
      edit->setMinimumDateTime(EmptyDate());
      edit->setSpecialValueText(QStringLiteral(" "));
      return edit;
    }
    default:
      // Without an editor the cell cannot be edited; other kinds are read-only in this way.
      return nullptr;
  }
}

void TPropertyEditLink::setEditorData(QWidget *editor, const QModelIndex &index) const {
  const QString value = index.data(Qt::EditRole).toString();
  if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
    edit->setText(value);
  } else if (auto *date = qobject_cast<QDateTimeEdit *>(editor)) {
    // An empty value stays empty rather than becoming some date.
    const QDateTime parsed = UserDateTimeFromText(value);
    date->setDateTime(parsed.isValid() ? parsed : EmptyDate());
  }
}

QString TPropertyEditLink::EditorText(const QWidget *editor) {
  if (auto *edit = qobject_cast<const QLineEdit *>(editor)) return edit->text();
  // The reverse of setEditorData: the placeholder date turns back into an empty string and never
  // reaches the model.
  if (auto *date = qobject_cast<const QDateTimeEdit *>(editor))
    return date->dateTime() == EmptyDate() ? QString() : UserDateTimeText(date->dateTime());
  return {};
}

void TPropertyEditLink::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const {
  const QString text = EditorText(editor).left(kMaxText);
  // An unchanged value is not written, so just opening and closing an editor does not mark the
  // cell as changed. The text is cut to kMaxText first, so that the comparison sees what would be
  // stored.
  if (text == index.data(Qt::EditRole).toString()) return;
  model->setData(index, text, Qt::EditRole);
  model->setData(index, 1, ChangedRole);
}

void TPropertyEditLink::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                             const QModelIndex &) const {
  // The cell's rectangle, within the column (the date editor may be taller).
  QRect r = option.rect;
  // Only the height may grow: a 20 pixel row with an editor that wants 26 gets 26, at the width of
  // the cell.
  r.setHeight(std::max(r.height(), editor->sizeHint().height()));
  editor->setGeometry(r);
}

bool TPropertyEditLink::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) {
  // A cell with a tooltip of its own keeps it. The rest of the method shows the full text, but
  // only where it is cut off.
  if (event->type() != QEvent::ToolTip || !view || index.data(Qt::ToolTipRole).isValid())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  const QStyle *style = view->style();
  const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view);
  // The style's text margins, as it draws the text.
  const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, &cell, view) + 1);
  // With a focus margin of 2 the margins come to 6, so in 100 pixels of room a text up to 94 wide
  // counts as fully shown and any old tip is hidden.
  if (cell.text.isEmpty() || cell.fontMetrics.horizontalAdvance(cell.text) <= room.width() - margins) {
    QToolTip::hideText();
    return true;
  }
  // As plain text: a value never turns into markup.
  QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(cell.text), view->viewport(), option.rect);
  return true;
}

// Plain Up and Down store the value, close the editor and move on in the view. With Shift, Ctrl or
// Alt, or while the calendar is open, the keys keep their usual meaning.
bool TPropertyEditLink::eventFilter(QObject *object, QEvent *event) {
  auto *editor = qobject_cast<QWidget *>(object);
  if (editor && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    const bool upDown = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down;
    const bool plain = !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    auto *date = qobject_cast<QDateTimeEdit *>(editor);
    const bool calendarOpen = date && date->calendarWidget() && date->calendarWidget()->isVisible();
    if (upDown && plain && !calendarOpen) {
      auto *view = qobject_cast<QAbstractItemView *>(parent());
      emit commitData(editor);
      emit closeEditor(editor, QAbstractItemDelegate::NoHint);
      // Posted, not sent, so the view handles the key after the editor has been closed. Qt's event
      // queue takes ownership of the new event.
      if (view) QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, key->key(), Qt::NoModifier));
      return true;
    }
  }
  return QStyledItemDelegate::eventFilter(object, event);
}
