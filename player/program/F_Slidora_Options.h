#pragma once
// The player's options: the language.
//
// Thread contract: GUI thread only.

#include <QDialog>

class QPushButton;
class QTabWidget;
class TLocaleListBox;
class TLocaliser;

class TfrmOptions : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmOptions(TLocaliser *localiser, QWidget *parent = nullptr);

  QTabWidget *PageControl = nullptr;
  QWidget *ts_Language = nullptr;
  TLocaleListBox *LocaleListBox = nullptr;
  QPushButton *bt_Ok = nullptr;
  QPushButton *bt_Cancel = nullptr;
};
