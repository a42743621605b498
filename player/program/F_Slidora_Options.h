#pragma once
// The player's options: the language, from the language files the
// localiser finds ("lang" beside the program); where it finds none, the
// page says so and where it looked.
//
// Thread contract: GUI thread only.

#include <QDialog>

class QLabel;
class QPushButton;
class QTabWidget;
class TLocaleListBox;
class TLocaliser;

class TfrmOptions : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmOptions(TLocaliser *localiser, QWidget *parent = nullptr);

  // Shows the note when the list is empty, hides it otherwise.
  void UpdateLanguageNote();

  QTabWidget *PageControl = nullptr;
  QWidget *ts_Language = nullptr;
  TLocaleListBox *LocaleListBox = nullptr;
  QLabel *lb_NoLanguage = nullptr;
  QPushButton *bt_Ok = nullptr;
  QPushButton *bt_Cancel = nullptr;

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  TLocaliser *FLocaliser;
};
