#pragma once
// The metadata of one file from one read of its head, for loaders that have
// no reader of their own and for the command-line tool: file facts, picture
// size, EXIF (with the orientation), XMP (embedded or the sidecar), IPTC,
// ICC and the program's own per-image record.
//
// JPEG files are read up to the start of the picture data; other files are
// read whole (up to a limit) and handed to the EXIF adapter, which knows
// TIFF, the raw formats and the other containers it reads.
// The whole read happens under the file's read lock (U_FileAccessMutex), so
// it never sees one half of a change that writes the file and its sidecar or
// record; a thread that holds the file's write lock reads it as well.
// Thread contract: stateless; any thread may call at any time.

#include <QString>

#include "U_ZELMetaData.h"

// Every kind this reader knows.
inline constexpr TMetaDataType kFileMetaDataKinds =
    mtSystem | mtImage | mtZEL | mtExif | mtOrientation | mtIPTC | mtICC | mtXMP;

// Fills the kinds requested in `kinds` that the file has and removes each
// filled kind from the set, as a loader does. False (with a reason) only
// when the file cannot be read at all; a file without some kind simply
// leaves that kind in the set.
bool LoadFileMetaData(const QString &fileName, TZELMetaData &metaData, TMetaDataType &kinds,
                      QString *error = nullptr);
