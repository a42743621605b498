#pragma once
// The list through which the user picks the program's language: one row per
// locale file of a localiser, with the language's flag and its display text.
// Clicking a row selects that file, which applies the language at once and
// records it for the next start. The list keeps itself in step with the
// localiser as one of its registered language choices.
//
// Thread contract: a widget; GUI thread only.

#include <QListWidget>
#include <QPointer>
#include <QStyledItemDelegate>

#include "U_Localiser.h"

class TLocaleListBox : public QListWidget, public ILanguageChoice {
  Q_OBJECT
  Q_PROPERTY(int flag_margin READ flag_margin WRITE set_flag_margin)
  Q_PROPERTY(int text_margin READ text_margin WRITE set_text_margin)

 public:
  static constexpr int kRowHeight = 32;

  explicit TLocaleListBox(QWidget *parent = nullptr);
  ~TLocaleListBox() override;

  TLocaliser *localiser() const { return FLocaliser; }
  void set_localiser(TLocaliser *localiser);
  int flag_margin() const { return Fflag_margin; }
  // Kept so that a flag is at least 12 pixels high.
  void set_flag_margin(int value);
  int text_margin() const { return Ftext_margin; }
  void set_text_margin(int value);

  TLocale_file *FileAt(int row) const;
  int RowOf(const TLocale_file *file) const;
  void AddLocale(TLocale_file *file);
  void RemoveLocale(TLocale_file *file);

  // Where a row's flag and text go; the flag box is empty when the file has
  // no flag picture.
  void RowLayout(const QRect &row, TLocale_file *file, QRect &flagBox, QRect &textBox) const;

  // ILanguageChoice
  void locale_notif(TLocaliser *sender, Tlocalenotification notification, TLocale_file *file) override;
  void clear_choices() override { clear(); }
  void localiser_destroyed(TLocaliser *localiser) override;

 private:
  void Click();
  void SelectRowQuietly(int row);

  QPointer<TLocaliser> FLocaliser;
  int Fflag_margin = 2;
  int Ftext_margin = 6;
  bool FInClick = false;
};

// Draws a row of a TLocaleListBox: background, flag, text.
class TLocaleItemDelegate : public QStyledItemDelegate {
 public:
  explicit TLocaleItemDelegate(TLocaleListBox *list) : QStyledItemDelegate(list), FList(list) {}
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

 private:
  TLocaleListBox *FList;
};
