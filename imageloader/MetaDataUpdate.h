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

// Loads the file's metadata (LoadFileMetaData, every kind), lets edit change it (edit answers false with a
// message to cancel), and writes what changed: ratings into the file or its
// sidecar and the per-image record. False with a message when anything
// could not be written; what is stored then reads as before.
bool UpdateFileMetaData(const QString &fileName, const std::function<bool(TZELMetaData &, QString *)> &edit,
                        QString *error = nullptr);
