#pragma once
// The user's well-known folders, from QStandardPaths (which honours the XDG
// variables), and the suite's own "ZEL" sub-folders in them.

#include <QString>

enum class TSpecialFolder {
  AppData,       // $XDG_DATA_HOME (~/.local/share): per-user program data
  LocalAppData,  // $XDG_CACHE_HOME (~/.cache): per-user data that can be rebuilt
  Temp,          // $TMPDIR or /tmp
  Pictures,      // XDG_PICTURES_DIR
  Documents,     // XDG_DOCUMENTS_DIR
  Fonts,         // ~/.local/share/fonts
};

// The folder, without a trailing "/"; empty when the system names none.
QString SpecialFolderPath(TSpecialFolder folder);

// <folder>/ZEL[/sub], created on demand; empty when it cannot be created.
QString ZelFolder(TSpecialFolder folder, const QString &sub = QString());
