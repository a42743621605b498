#pragma once
// Replacing a user's file without ever leaving it half written: the new
// content goes to a temporary file in the same folder, which takes over the
// original's permission bits, owner and extended attributes (our own
// per-image record among them, or its new value when the caller gives one),
// is flushed to disk and then takes the original's name. A failed step
// removes the temporary file and leaves the original as it was. A symbolic
// link is followed, so the link stays a link and its target gets the new
// content. Hard links to the original keep the old content (the name gets a
// new inode).
//
// Only the file that was read is replaced: the one the caller's write lock
// holds (BeginFileWrite, which locked it before the caller read it), else
// the one the name gave when the write began; a name that gave no file then
// is only ever created. When the name leads elsewhere by the time the new
// content is ready (another program moved, replaced or made a file there),
// the write fails with that reason and leaves every file as it is; the new
// content takes the name as a TNewFile does (NewFile.h), which checks the
// file it replaces once more in the same step. The write lock moves over to
// the new file as it takes the name. A killed writer leaves nothing behind.
//
// A file whose owner or group the user could not give back to the new
// content is refused rather than quietly taken over.

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "NewFile.h"
#include "U_FileAccessMutex.h"

// Reads a whole regular file, refusing files above maxSize bytes, pipes,
// devices and folders (RegularFile.h); false with a message on failure.
bool ReadWholeFile(const QString &fileName, QByteArray &data, QString *error = nullptr,
                   qint64 maxSize = qint64(1) << 31);

// An extended attribute the new content carries besides the copied ones
// (full name, "user." included). A file system without user attributes
// keeps none, and the replacement goes on without it.
struct TNewAttribute {
  QByteArray Name;
  QByteArray Value;
};

// Writes data to fileName atomically as described above. A missing file is
// created with the default permissions of a new file. read, when given, is
// the file as the caller read it (a sidecar read without a write lock of
// its own): the write takes only that file, unchanged, or refuses.
bool ReplaceFileContents(const QString &fileName, const QByteArray &data, QString *error = nullptr,
                         const QList<TNewAttribute> &attributes = {}, const TFileIdentity *read = nullptr);

// Writes data as a new file under the first name of candidate's series
// (candidate(0), candidate(1)..., in one folder) that is free once the
// content is whole: until then the file has no name, so a killed writer
// leaves nothing, and a name another program takes meanwhile is passed over,
// never written over. The file gets the mode of a new file and attributes.
// The name taken, or empty with the reason.
QString WriteNewFile(const std::function<QString(int n)> &candidate, const QByteArray &data,
                     QString *error = nullptr, const QList<TNewAttribute> &attributes = {});

// The message for a failed write of an extended attribute, in the user's
// terms (a full attribute area is a size limit, not a full disk).
QString AttributeWriteError(const QString &fileName, int err, qsizetype size);
