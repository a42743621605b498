#pragma once
// The program's arguments as switches and values that a program queries by
// name ("co", "Format", "FullScreen"...).
//
// A switch is written "-name" or "--name", optionally with its value joined
// by "=" ("--Format=1080p"); a bare "name=value" (as one program hands
// another) is a switch too. Everything else is a value and kept exactly as
// given, so absolute paths ("/photos/a.jpg"), paths holding "=" and negative
// numbers survive. "--" ends the switches: what follows are values. Blank
// arguments are dropped.
//
// Thread contract: built on one thread, then only read.

#include <QString>
#include <QStringList>
#include <vector>

class TCmdLine {
 public:
  // The arguments of this process, the program path left out.
  TCmdLine();
  // The given arguments (without a program path).
  explicit TCmdLine(const QStringList &arguments);

  // The entries in order: switch names (without dashes) and values.
  const QStringList &Items() const { return FItems; }
  int Count() const { return int(FItems.size()); }
  const QString &operator[](int index) const { return FItems[index]; }
  bool IsSwitch(int index) const { return FSwitch[size_t(index)]; }

  // Whether a switch of that name (any case, without dashes) was given.
  bool FindSwitch(const QString &name) const { return FindSwitchIndex(name) >= 0; }
  // Index of the first such switch; -1 when none.
  int FindSwitchIndex(const QString &name) const;
  // The entry after that switch; empty when the switch is absent or last.
  QString GetSwitchParam(const QString &name) const;

 private:
  void Parse(const QStringList &arguments);
  void Add(const QString &text, bool isSwitch);

  QStringList FItems;
  std::vector<bool> FSwitch;
};
