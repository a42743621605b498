#pragma once
// Replacing a user's file without ever leaving it half written: the new
// content goes to a temporary file in the same folder, which takes over the
// original's permission bits, owner and extended attributes (our own
// per-image record among them, or its new value when the caller gives one),
// is flushed to disk and then renamed over the original. A failed step
// removes the temporary file and leaves the original as it was. A symbolic
// link is followed, so the link stays a link and its target gets the new
// content. Hard links to the original keep the old content (rename gives the
// name a new inode).
//
// The temporary file is made without a name (O_TMPFILE) where the file
// system allows, and named only for the instant before the rename, so a
// killed writer leaves nothing behind. Named temporaries are ".zel-" with a
// short hash of the target's name, whatever its length; each is locked by
// its writer while it exists, and one that no living writer holds is removed
// by the next replacement in its folder.
//
// A file whose owner or group the user could not give back to the new
// content is refused rather than quietly taken over.

#include <QByteArray>
#include <QList>
#include <QString>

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
// created with the default permissions of a new file.
bool ReplaceFileContents(const QString &fileName, const QByteArray &data, QString *error = nullptr,
                         const QList<TNewAttribute> &attributes = {});

// The message for a failed write of an extended attribute, in the user's
// terms (a full attribute area is a size limit, not a full disk).
QString AttributeWriteError(const QString &fileName, int err, qsizetype size);

// True for a name this module gives its temporary files.
bool IsReplacementTemporaryName(const QByteArray &name);
