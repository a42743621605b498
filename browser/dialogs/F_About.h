#pragma once
// The About box: the program's name and version, and the maker's lines.
//
// Thread contract: GUI thread only.

#include <QDialog>

class QLabel;

class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget *parent = nullptr);

  // "Version <x.y.z>" in the language in use; the label holds data and stays
  // out of the localiser, so a language change calls this.
  void UpdateVersionText();

  QLabel *lbAppName = nullptr;
  QLabel *lbVersion = nullptr;
  QLabel *lbMaker = nullptr;  // the maker's name: never translated
  QLabel *lbNote = nullptr;
};
