#pragma once
// What the two correction-library bindings share: where the libraries are
// found, how one is loaded, and how a call into one is made safe.
//
// The folder is the value "Athentech" of the key "Software\ZEL" of the
// current user's settings (read only). Without it nothing is loaded; a
// folder that is not absolute is refused. What is loaded, or why not, goes
// to the log.
//
// A call runs on a private copy of the picture while the library's own
// mutex is held; the copy replaces the picture only when the call returned
// success. Anything the call throws is caught here.
//
// Thread contract: loading runs at start-up on one thread; CallOnCopy from
// any thread (serialised per library by its mutex).

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "DynamicLibrary.h"
#include "TBitmap32.h"

// The configured folder, empty when there is none.
QString CorrectionLibraryFolder();
// Loads fileName from the configured folder and binds the entries (all or
// none); null when there is no folder, it is not absolute, the file is
// missing or not a library, or an entry is missing. The outcome is logged.
std::unique_ptr<TDynamicLibrary> LoadCorrectionLibrary(const QString &fileName,
                                                       const std::vector<TDynamicLibrary::TEntry> &entries);
// Runs call on a copy of bitmap under lock; bitmap takes the copy only when
// call answers true. False when the call failed or threw.
bool CallOnCopy(std::mutex &lock, TBitmap32 &bitmap, const std::function<bool(TBitmap32 &)> &call,
                const char *what);
