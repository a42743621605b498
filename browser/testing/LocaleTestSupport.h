#pragma once
// A test language for a started localiser: every text, from the windows and
// from the code, becomes "FR:" + its original, written as a locale file in
// folder and selected.

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "U_Localiser.h"

// Starts loc on folder (no auto-load) and selects the "FR:" language; false
// when it could not be selected.
inline bool SelectTestLanguage(TLocaliser &loc, const QString &folder) {
  loc.folder_origin = SP_ABSOLUTE;
  loc.folder_name = folder;
  loc.set_auto_load(false);
  loc.Start();
  for (TStored_Strings *store :
       {static_cast<TStored_Strings *>(&loc.in_code), static_cast<TStored_Strings *>(&loc.in_comps)})
    for (int i = 0; i < store->Count(); ++i) {
      store->Item(i)->set_locale("FR:" + store->Item(i)->original());
      store->Item(i)->set_locale_rev(store->Item(i)->revision());
    }
  const QString file = loc.Generate_translation_file(1036);
  loc.clear_localisation();
  loc.HotLanguageSwitch();
  return loc.locale_files.Select(QFileInfo(file).fileName());
}

// Starts loc on folder (no auto-load) and selects the one test language
// file that SelectTestLanguage wrote there before, as a program selects the
// language a translator made from its original strings; false when none
// could be selected.
inline bool SelectWrittenTestLanguage(TLocaliser &loc, const QString &folder) {
  loc.folder_origin = SP_ABSOLUTE;
  loc.folder_name = folder;
  loc.set_auto_load(false);
  loc.Start();
  const QStringList files = QDir(folder).entryList({loc.file_prefix + QStringLiteral("*.ini")}, QDir::Files);
  return files.size() == 1 && loc.locale_files.Select(files.first());
}
