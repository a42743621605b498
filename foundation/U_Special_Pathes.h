#pragma once
// Full paths from a folder kind, a sub folder and a file name; the log and
// the localiser place their files with it.
//
// Thread contract: free functions, callable from any thread.

#include <QString>

enum Tspecial_Path : int {
  SP_NONE,             // the current folder
  SP_EXELOCATION,      // the program's folder
  SP_MYDOCUMENTS,      // the user's documents folder
  SP_COMMONDOCUMENTS,  // the folder the user shares with others (~/Public)
  SP_APPDATA,          // ~/.local/share
  SP_COMMONAPPDATA,    // the first machine-wide data folder ($XDG_DATA_DIRS)
  SP_WINDOWS,          // the operating system's own data ("/usr/share")
  SP_SYSTEM,           // the system library folder
  SP_ABSOLUTE,         // no base: the sub folder is a full path
};

// Base folder of kind + "/" + subFolder + "/" + fileName, without doubled
// separators. Empty for an unknown kind, and when the base folder cannot be
// determined (so a file is never placed relative to wherever the program
// happens to run).
QString SpecialPath(Tspecial_Path kind, const QString &subFolder, const QString &fileName);

// fileName with text inserted before the extension of its file name
// ("crash.log" + "_PID12" = "crash_PID12.log"), appended when the file name has
// no extension. Dots in folder names do not count.
QString InsertBeforeExtension(const QString &fileName, const QString &text);
