#pragma once
// The one door through which the programs read and write image files: the
// list of registered loaders and the chains that walk it (load a picture and
// any kinds of metadata, load with a placeholder on failure, load turned by
// the EXIF orientation, save, write metadata back, tell a supported file),
// plus the values of the on-disk thumbnail cache and the mapping of a file's
// path into it.
//
// Thread contract: loaders are registered by the GUI thread, normally before
// any chain runs; a chain walks a snapshot of the list, so a registration
// while chains run is safe and only seen by later chains. The chains run on
// any thread at once without a lock of their own. The thumbnail cache values
// are written by the GUI thread (settings) and read by any thread: each read
// hands out a copy taken under a lock.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ZELImageLoader.h"
#include "ZelRegistry.h"

class TZELthumbDBMenCache;

// Unit start and end, called once by each program (main, or a test fixture):
// the start creates ThumbMemCache, reads the thumbnail cache values and the
// pixel budget from "Software\zel", names the system's default time zone in
// TZ when TZ is unset (so local-time dates stop rereading the zone file;
// call it before other threads read the environment) and prepares the main
// thread's thumbnail objects; the end undoes that and frees every registered
// loader. The chains work without a start (no loader, default cache values
// until one, the pixel budget read on first use).
void StartImageLoaderFactory();
void EndImageLoaderFactory();

// Appends loader to the list, which owns it from then on; with isDefault it
// also becomes DefaultImageLoader. The third argument is unused (-1). The
// same class registered twice makes two entries.
void RegisterImageLoader(std::unique_ptr<TZELImageLoader> loader, bool isDefault = false, int reserved = -1);
// The registered loaders in registration order. The snapshot keeps them alive.
std::shared_ptr<const std::vector<std::shared_ptr<TZELImageLoader>>> ImageLoaders();
// The loader registered as default, or null. Kept alive by the caller's copy.
std::shared_ptr<TZELImageLoader> DefaultImageLoader();
// Frees every registered loader (those still in use by a running chain live
// until it ends).
void ClearImageLoaders();

// Loads the picture into bitmap (may be null) and the requested kinds of
// metadata into MetaData (may be null), walking the loaders in order until
// both are done. A missing file answers LOAD_INVALID_FILENAME and touches
// neither, and so does a name that is not valid UTF-8 (FileNameText.h).
// With a bitmap the answer is the picture's (an empty bitmap on
// failure); with metadata only, LOAD_SUCCESS when every kind was read, else
// LOAD_INCOMPLETE; with neither, LOAD_ERROR. MetaData->MetaDataType() holds
// the kinds read. A picture refused by the pixel budget is logged with the
// reason (PixelBudgetRefusal tells it to the caller too). The picture's
// answer is that of the loaders that read the file's format (a later loader
// of other formats does not replace a failure with LOAD_INVALID_FILE_FORMAT),
// and LoadFailureReason tells why the first of them failed. A load whose
// call was given up (its flag raised, CallCancelled) before a loader
// delivered answers LOAD_ABANDONED: not a failure of the file.
E_LOAD_RESULT ZELLoadImageFromFile(TBitmap32 *bitmap, TZELMetaData *MetaData, const QString &filename,
                                   E_LOAD_MODE LoadMode, TMetaDataType MetaDataType);
// ZELLoadImageFromFile; when it does not answer LOAD_SUCCESS the bitmap gets
// the "Invalid file format" placeholder and the answer is returned unchanged.
E_LOAD_RESULT LoadImageFileOrPlaceholder(TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename,
                                         const QString &DisplayText, E_LOAD_MODE LoadMode,
                                         TMetaDataType MetaDataType);
// LoadImageFileOrPlaceholder with mtOrientation added, then on success the
// bitmap turned by the EXIF orientation. MetaData may be null.
E_LOAD_RESULT LoadImageFileOriented(TBitmap32 &bitmap, const QString &filename, TZELMetaData *MetaData,
                                    const QString &DisplayText, E_LOAD_MODE LoadMode,
                                    TMetaDataType MetaDataType);
// The viewer's entry: orientation only, turned as LoadImageFileOriented does.
E_LOAD_RESULT LoadFullViewImage(TBitmap32 &bitmap, const QString &filename, const QString &DisplayText,
                                E_LOAD_MODE LoadMode);
// The first loader that accepts the name and writes it. A failed save leaves
// an existing file as it was. MetaData may be null.
E_LOAD_RESULT SaveImageFile(const TBitmap32 &bitmap, TZELMetaData *MetaData, const QString &filename);
// UpdateMetaDataToFile of each loader in turn until one succeeds;
// LOAD_INVALID_FILENAME for a missing file, LOAD_ERROR with no loader. On
// failure error gets the first loader's reason.
E_LOAD_RESULT UpdateImageMetaData(TZELMetaData &MetaData, const QString &filename, QString *error = nullptr);
// A change of a file's metadata as one step: with the file's write lock
// (U_FileAccessMutex) held throughout, loads MetaDataType through the chain,
// lets edit change the model (false cancels: LOAD_ERROR, nothing written)
// and writes it through UpdateImageMetaData. Two changes of one file, from
// threads or processes, so never start from the same old state and neither
// is lost. LOAD_INVALID_FILENAME for a missing file; LOAD_ERROR when this
// thread only reads the file (its write would be refused).
E_LOAD_RESULT ChangeImageMetaData(const QString &filename, TMetaDataType MetaDataType,
                                  const std::function<bool(TZELMetaData &)> &edit);
// An existing file whose name some loader accepts; a name that is not valid
// UTF-8 too (the chains above refuse to read it: Qt's text of such a name
// is another file's, FileNameText.h).
bool IsSupportedImageFile(const QString &filename);

// Draws the placeholder picture into bitmap: text ("Invalid file format"
// unless another is given) in red, bold 32 pt, on black, 20 pixels of margin
// around the text.
void DrawLoadPlaceholder(TBitmap32 &bitmap, const QString &text = QStringLiteral("Invalid file format"));
// Turns bitmap by an EXIF orientation (1-8). 2 and 4 mirror, 3 turns half
// way; 5 to 8 swap the sides and, like the camera's own turns, are applied
// only to a picture that arrives wider than high (one that is already high
// was turned by its loader).
void ApplyExifOrientation(TBitmap32 &bitmap, int orientation);
// The same turn whatever the picture's shape, for loaders that know the
// pixels arrive as stored.
void TurnByExifOrientation(TBitmap32 &bitmap, int orientation);
// The same into turned (another bitmap than source), sized here; an
// orientation outside 2-8 copies. False when source is empty or memory runs
// out.
bool TurnByExifOrientation(const TBitmap32 &source, TBitmap32 &turned, int orientation);

// The thumbnail cache values. ThumbPath always ends in "/".
QString ThumbPath();
// The cache folder used while "ThumbPath" names none:
// $XDG_CACHE_HOME/ZEL/ThumbsCache/.
QString DefaultThumbPath();
void SetThumbPath(const QString &value);
QString ThumbExt();
void SetThumbExt(const QString &value);
int ThumbQuality();
void SetThumbQuality(int value);
int ThumbsCacheWidth();
void SetThumbsCacheWidth(int value);
int ThumbsCacheHeight();
void SetThumbsCacheHeight(int value);
// Reads "ThumbExt", "ThumbPath" and "ThumbQuality" from "Software\zel" again
// (the unit start does it once); cache values that are refused are logged.
void ReadThumbCacheValues();

// The cache name of a file: for an absolute path, ThumbPath + the path
// without its leading "/" + ThumbExt ("/" alone gives ThumbPath + ThumbExt).
// The path is first cleaned lexically ("." and ".." resolved, repeated "/"
// joined; nothing is looked up on disk), so no name maps outside ThumbPath.
// Anything else, relative paths and names that are not valid UTF-8
// (FileNameText.h) included, gives an empty text, and so does every name
// while ThumbCacheRefusal (ThumbCacheFolder.h) refuses ThumbPath and ThumbExt.
QString ThumbCacheFileName(const QString &filename);

// The process's system-thumbnail front, null before the unit start.
TZELthumbDBMenCache *ThumbMemCache();

// Prepares and releases the calling thread's system-thumbnail objects; every
// thread that fetches system thumbnails runs InitThreadShell first.
bool InitThreadShell();
void DoneThreadShell();

void SetUpdateXmpRatings(bool Value);
void SetLoaderDebugLog(bool Value);

// A value of an existing key, else the default; never creates the key.
QString ReadRegString(TRegRoot root, const QString &key, const QString &name, const QString &def);
int ReadRegInteger(TRegRoot root, const QString &key, const QString &name, int def);
