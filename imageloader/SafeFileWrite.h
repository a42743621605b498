#pragma once
// Replacing a user's file without ever leaving it half written: the new
// content goes to a temporary file in the same folder, which takes over the
// original's permission bits, owner (where allowed) and extended attributes
// (our own per-image record among them), is flushed to disk and then renamed
// over the original. A failed step removes the temporary file and leaves the
// original as it was. A symbolic link is followed, so the link stays a link
// and its target gets the new content. Hard links to the original keep the
// old content (rename gives the name a new inode).

#include <QByteArray>
#include <QString>

// Reads a whole file, refusing files above maxSize bytes; false with a
// message on failure.
bool ReadWholeFile(const QString &fileName, QByteArray &data, QString *error = nullptr,
                   qint64 maxSize = qint64(1) << 31);

// Writes data to fileName atomically as described above. A missing file is
// created with the default permissions of a new file.
bool ReplaceFileContents(const QString &fileName, const QByteArray &data, QString *error = nullptr);
