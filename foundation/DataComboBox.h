#pragma once
// A drop-down list whose items are data (names, values, categories): the
// localiser finds no strings in it, so a language switch never writes old
// items back.
//
// Thread contract: GUI thread only, like any widget.

#include <QComboBox>

#include "U_stored_props.h"

class TDataComboBox : public QComboBox, public ILocalisableStrings {
 public:
  using QComboBox::QComboBox;
  int Count() const override { return 0; }
  QString Text(int) const override { return QString(); }
  void SetText(int, const QString &) override {}
};
