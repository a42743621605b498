#pragma once
// The program's side of the EXIF module (exifmodule/ExifModule.h), which
// TZELExifAdapter calls: the module is looked for on the first EXIF read or
// written, once per process, beside the program (its folder, then its "lib"
// sub-folder), then, for a program of the build tree (tests, tools), in the
// build's program folder; and stays loaded. A module that is missing, does not
// load, lacks an entry or is of another version is reported once in the
// log; every adapter call then fails with that reason.
// Thread contract: any thread may call at any time.

#include <QString>

// True when the module is loaded and bound (looking for it on the first
// call); false with the reason otherwise.
bool ExifModuleReady(QString *error = nullptr);

// For tests of a program without the module: looks only in the program's
// own folders from now on, never widening the search. False, changing
// nothing, once the module was looked for.
bool SearchExifModuleInProgramFoldersOnly();
