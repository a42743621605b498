#pragma once
// Reading all of a file's metadata that this build knows, and changing it in
// one step: the file's write lock (U_FileAccessMutex) is held from before
// the metadata is read until the last byte is written, so two changes of one
// file, in one process or in several, never work from the same old state
// and never lose each other's work. Each change is written atomically: the
// new image content carries the new per-image record when it replaces the
// old, and a change that alters nothing writes nothing.
// Thread contract: any thread; the lock serialises changes of one file.

#include <QString>
#include <functional>

class TZELMetaData;

// The one way every program rates and comments a file. Loads the file's
// metadata (LoadFileMetaData, every kind), lets edit change it (edit answers
// false with a message to cancel), and writes what changed: the per-image
// record always; changed ratings also into the file's own EXIF and XMP or
// its sidecar (ExifRatingsWritable, TXmpData::UpdateRatings) while
// UpdateRatingsEnabled is set. A comment alone touches only the record.
// Since the rating reads as the largest of its sources, a change that would
// leave a source with more stars (the setting off, or EXIF this kind of file
// cannot have written) is refused, naming the file and the source. False
// with a message when anything could not be written; what is stored then
// reads as before.
bool UpdateFileMetaData(const QString &fileName, const std::function<bool(TZELMetaData &, QString *)> &edit,
                        QString *error = nullptr);
