#pragma once
// In-place editors of the details panel's values: a line edit for texts and
// a date-time editor for dates. What is typed goes into the panel's model
// only; nothing is written to the file.
//
// Keys in an editor: Enter ends the edit, Escape cancels it; Up and Down
// without Shift, Ctrl or Alt end the edit and move the tree's current row
// (in a date editor only while its calendar is closed).
//
// Thread contract: GUI thread only.

#include <QDateTime>
#include <QStyledItemDelegate>

// Edit kinds of a row.
enum TPropertyKind { pkReadOnly = 0, pkText = 1, pkDateTime = 6 };

// The item data roles the panel's model keeps per value cell.
enum TPropertyRole {
  KindRole = Qt::UserRole + 1,  // TPropertyKind
  ChangedRole,                  // 1 once edited
};

// Dates as the user's locale writes them (short form, four-digit year,
// seconds kept), and back; an empty or unreadable text gives an invalid date.
QString UserDateTimeFormat();
QString UserDateTimeText(const QDateTime &value);
QDateTime UserDateTimeFromText(const QString &text);

class TPropertyEditLink : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Texts longer than this are cut when an edit ends.
  static constexpr int kMaxText = 1024;

  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const override;
  void setEditorData(QWidget *editor, const QModelIndex &index) const override;
  void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
  void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const override;
  // The text an editor holds now (empty for an empty date).
  static QString EditorText(const QWidget *editor);
  // A cell whose text is cut shows it whole in its tool tip.
  bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                 const QModelIndex &index) override;

 protected:
  bool eventFilter(QObject *object, QEvent *event) override;
};
