#pragma once
// The base of every image loader: one class per file format (or library)
// that decodes files into a TBitmap32 and reads their metadata into a
// TZELMetaData, plus the answer codes and load modes they all speak.
//
// Thread contract: a loader keeps no state between calls. One instance per
// class is registered (ZELImageLoaderFactory.h) and called from the GUI
// thread and from worker threads at the same time, so an override keeps its
// per-call data on the stack or guards it. The unit's two switches are atomic
// and may be flipped by the GUI thread while any thread reads them.

#include <QIODevice>
#include <QString>
#include <atomic>

#include "TBitmap32.h"
#include "U_ZELMetaData.h"

enum E_LOAD_RESULT {
  LOAD_ERROR = 0,                // nothing done, or the operation failed
  LOAD_SUCCESS = 1,              // the request was satisfied
  LOAD_INCOMPLETE = 2,           // part of it (metadata: some kinds remain)
  LOAD_INVALID_FILENAME = 3,     // the file does not exist
  LOAD_INVALID_FILE_FORMAT = 4,  // not this loader's file, no target, or an exception
  // Given up: the call was abandoned (its cancel flag, CallCancelled(), was
  // raised) before the file was decoded, so nothing is known of the file.
  // Not a failure of the file: ask for it again when it is wanted again.
  LOAD_ABANDONED = 5,
};

enum E_LOAD_MODE {
  LM_FULLVIEW = 0,             // the whole picture at full size
  LM_PREVIEW = 1,              // for the screen; may be reduced (never below the preview target)
  LM_THUMBNAIL = 2,            // small; an embedded thumbnail or a strongly reduced decode
  LM_EXCLUSIVE_PREVIEW = 3,    // as LM_PREVIEW
  LM_EXCLUSIVE_THUMBNAIL = 4,  // the loader's system thumbnail (LoadThumbDBFile)
};

// The size reduced preview decodes aim at; never changes.
inline constexpr int PreviewTargetWidth = 1920;
inline constexpr int PreviewTargetHeight = 1200;

// The size the calling thread wants thumbnails at (LM_THUMBNAIL), 0 for no
// wish: a loader that can decode at a reduced scale then takes the smallest
// scale whose shorter side still reaches it. A file's embedded thumbnail is
// taken whatever its size (a caller that needs more asks for a preview).
// Thread-local, so one thread's list cells do not change another's decodes.
inline thread_local int ThumbnailSizeHint = 0;

// How much a loader that can decode at 1/2, 1/4 ... 1/strongest of the size
// (a power of two) reduces a width x height picture in a mode: not at all at
// full view; for previews as far as the picture stays well above the preview
// target; for thumbnails with a size wish (ThumbnailSizeHint) the strongest
// whose shorter side still reaches it, without one the strongest up to 1/8
// whose picture still covers a cached thumbnail (ReducedCoversCachedThumbnail).
int ReducedDecodeDenominator(int width, int height, E_LOAD_MODE LoadMode, int strongest = 8);

// Whether a width x height picture reduced by factor (each side divided,
// rounded up) still covers the thumbnail the cache keeps of it: the picture
// fitted within ThumbsCacheWidth x ThumbsCacheHeight, a smaller one kept at
// its own size. A thumbnail without a size wish is reduced no further.
bool ReducedCoversCachedThumbnail(int width, int height, int factor);

// When true, a rating change also goes into the pictures' own EXIF and XMP
// and into their sidecars (UpdateFileMetaData; SetUpdateXmpRatings).
inline std::atomic<bool> UpdateRatingsEnabled{false};
// When true, LoaderDebugLog writes its lines (SetLoaderDebugLog).
inline std::atomic<bool> DebugLogEnabled{false};

class TZELImageLoader {
 public:
  TZELImageLoader() = default;
  TZELImageLoader(const TZELImageLoader &) = delete;
  TZELImageLoader &operator=(const TZELImageLoader &) = delete;
  virtual ~TZELImageLoader();

  // Fills the requested kinds it can read and removes them from MetaDataType.
  // The base fills mtSystem from the file system (when the file is there) and
  // answers LOAD_ERROR all the same: the chain judges metadata by the kinds
  // that remain.
  virtual E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                  TMetaDataType &MetaDataType);
  // Stores MetaData's interest, comment and EXIF and XMP ratings as
  // UpdateFileMetaData does (MetaDataUpdate.h), all or nothing: LOAD_ERROR,
  // with the reason in error and the log, leaves the file, its sidecar and
  // its record as they were. Holds the file's write lock while it writes
  // (LOAD_ERROR when this thread only reads the file).
  virtual E_LOAD_RESULT UpdateMetaDataToValidFile(TZELMetaData &MetaData, const QString &filename,
                                                  QString *error = nullptr);
  // Whether this loader reads the file, by its name (the extension with the
  // dot, compared without regard to case). The base accepts nothing.
  virtual bool IsValidFormat(const QString &filename);
  virtual bool IsMetaDataValidFormat(const QString &filename);
  // Encodes bitmap (and metadata, where the format carries it) into stream.
  // MetaData may be null. The base writes nothing and answers LOAD_ERROR.
  virtual E_LOAD_RESULT SaveToStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &stream);
  // SaveToStream for a file of that name; loaders that write several
  // formats choose by it. The base answers SaveToStream.
  virtual E_LOAD_RESULT SaveToNamedStream(const TBitmap32 &bitmap, TZELMetaData *MetaData, QIODevice &stream,
                                          const QString &filename);
  virtual E_LOAD_RESULT SaveThumbFile(const TBitmap32 &bitmap, const QString &filename, int quality);
  // The guarded entry to LoadMetaDataFromValidFile: a null MetaData or a name
  // IsMetaDataValidFormat refuses answers LOAD_INVALID_FILE_FORMAT with the
  // set unchanged; an exception answers the same (kinds already removed stay
  // removed).
  virtual E_LOAD_RESULT LoadMetaDataFromFile(TZELMetaData *MetaData, const QString &filename,
                                             TMetaDataType &MetaDataType);
  // The system's thumbnail of the file, where the loader has one.
  virtual E_LOAD_RESULT LoadThumbDBFile(TBitmap32 &bitmap, const QString &filename);
  // Decodes a file IsValidFormat accepted, sizing bitmap. May throw.
  virtual E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE LoadMode);
  virtual E_LOAD_RESULT LoadFromValidStream(TBitmap32 &bitmap, QIODevice &stream, E_LOAD_MODE LoadMode);

  // Whether the chain of ZELLoadImageFromFile asks this loader for metadata.
  // A loader that reads only what decoding needs (the JPEG-library loader)
  // answers false: for a file it accepts, the chain asks the one-file reader
  // (ZELFileMetaData.h) in its place.
  virtual bool ChainAsksMetaData() const { return true; }

  // Guarded: a null bitmap or a refused name answers LOAD_INVALID_FILE_FORMAT
  // without calling anything; LM_EXCLUSIVE_THUMBNAIL goes to LoadThumbDBFile,
  // every other mode to LoadFromValidFile; an exception answers
  // LOAD_INVALID_FILE_FORMAT.
  E_LOAD_RESULT LoadBitmapFromFile(TBitmap32 *bitmap, const QString &filename, E_LOAD_MODE LoadMode);
  // Encodes through SaveToNamedStream into memory and replaces the file atomically
  // only when that answered LOAD_SUCCESS: a refused or failed save leaves an
  // existing file as it was (extended attributes included) and creates none.
  // Does not test IsValidFormat (the save chain does). A failed replace
  // answers LOAD_ERROR. Exceptions of the loader reach the caller.
  E_LOAD_RESULT SaveToFile(const TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename);
  // Reads back one of the program's own cached thumbnails: LoadFromValidFile
  // at full view, no format test and no guard.
  E_LOAD_RESULT LoadThumbFile(TBitmap32 &bitmap, const QString &filename);
  E_LOAD_RESULT UpdateMetaDataToFile(TZELMetaData &MetaData, const QString &filename,
                                     QString *error = nullptr);
};

// Creates path and its missing parents, outermost first. True when the
// folder exists afterwards; an empty path answers false.
bool CreateFolderTree(const QString &path);

// Why the calling thread's last decode failed, in words (LibRaw's "Input/
// output error", a format's "the content does not match the name"), for the
// chain to report: a loader that tried the file and failed says why; the
// chain keeps the reason of the first loader that tried it.
void SetLoadFailureReason(const QString &why);
QString LoadFailureReason();
void ClearLoadFailureReason();

// With DebugLogEnabled: adds text to the application log (LK_CRITICAL) and
// writes it to stderr. Otherwise nothing.
void LoaderDebugLog(const QString &text);

// "LM_FULLVIEW" ... "LM_EXCLUSIVE_THUMBNAIL", "unknown" for other values.
QString LoadModeToText(int LoadMode);

// Whether the file name ends in one of the extensions (with the dot),
// compared without regard to case; the loaders' usual IsValidFormat.
bool HasFileExtension(const QString &filename, std::initializer_list<const char *> extensions);
