/*
 * Supplies the base behaviour of the image loaders and the helpers they share. The public entry
 * points check the name and turn exceptions into result codes, then call virtual methods whose
 * defaults mostly refuse, so a loader overrides just what it supports. SaveToFile and
 * UpdateMetaDataToFile go to their hooks without a format check. The helpers choose how far a
 * decoder may shrink a picture, create folders, match extensions and keep a failure reason for
 * each thread.
 */
#include "ZELImageLoader.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CustomLog.h"
#include "MetaDataUpdate.h"
#include "SafeFileWrite.h"
#include "ZELImageLoaderFactory.h"

TZELImageLoader::~TZELImageLoader() = default;

// The answer is LOAD_ERROR even when the system data was filled in; success shows in the cleared
// mtSystem bit. A missing file leaves the bit set.
E_LOAD_RESULT TZELImageLoader::LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                         TMetaDataType &MetaDataType) {
  if (MetaDataType & mtSystem) {
    const QFileInfo info(filename);
    if (info.exists()) {
      TSystemData &data = MetaData.SystemData();
      // Not every file system records a birth time; then the date stays empty.
      data.FDateCreated = info.birthTime();
      data.FDateAccessed = info.lastRead();
      data.FDateModified = info.lastModified();
      data.FSize = info.size();
      MetaDataType &= TMetaDataType(~mtSystem);
    }
  }
  return LOAD_ERROR;
}

E_LOAD_RESULT TZELImageLoader::UpdateMetaDataToValidFile(TZELMetaData &MetaData, const QString &filename,
                                                         QString *error) {
  QString why;
  const bool stored = UpdateFileMetaData(
      filename,
      [&MetaData](TZELMetaData &m, QString *) {
        // Only the interest, the comment and the four rating values are copied. Whatever else m
        // holds stays as it is, so other changes in MetaData are not stored by this call.
        m.SetInterest(MetaData.Interest());
        m.Comment = MetaData.Comment;
        m.ExifData().FRating = MetaData.ExifData().FRating;
        m.ExifData().FMsRating = MetaData.ExifData().FMsRating;
        m.XmpData.SetXmpRating(MetaData.XmpData.XmpRating());
        m.XmpData.SetMSPhotoRating(MetaData.XmpData.MSPhotoRating());
        return true;
      },
      &why);
  if (stored) return LOAD_SUCCESS;
  AddLog(LK_ERROR, QStringLiteral("Metadata not written: ") + why);
  // error may be null, so the reason is collected in why and logged in either case.
  if (error) *error = why;
  return LOAD_ERROR;
}

bool TZELImageLoader::IsValidFormat(const QString &) {
  return false;
}

// A separate hook, so a loader can read metadata from files whose pictures it does not decode.
bool TZELImageLoader::IsMetaDataValidFormat(const QString &filename) {
  return IsValidFormat(filename);
}

E_LOAD_RESULT TZELImageLoader::SaveToStream(const TBitmap32 &, TZELMetaData *, QIODevice &) {
  return LOAD_ERROR;
}

// The name is ignored and the format is whatever SaveToStream writes. A loader that writes several
// formats has to override this, as TZELGDIPLoader does.
E_LOAD_RESULT TZELImageLoader::SaveToNamedStream(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                                 QIODevice &stream, const QString &) {
  return SaveToStream(bitmap, MetaData, stream);
}

E_LOAD_RESULT TZELImageLoader::SaveThumbFile(const TBitmap32 &, const QString &, int) {
  return LOAD_ERROR;
}

E_LOAD_RESULT TZELImageLoader::LoadMetaDataFromFile(TZELMetaData *MetaData, const QString &filename,
                                                    TMetaDataType &MetaDataType) {
  try {
    if (!MetaData || !IsMetaDataValidFormat(filename)) return LOAD_INVALID_FILE_FORMAT;
    return LoadMetaDataFromValidFile(*MetaData, filename, MetaDataType);
  } catch (...) {
    // Any exception ends as a result code. Bits of MetaDataType cleared before it was thrown stay
    // cleared.
    return LOAD_INVALID_FILE_FORMAT;
  }
}

E_LOAD_RESULT TZELImageLoader::LoadThumbDBFile(TBitmap32 &, const QString &) {
  return LOAD_ERROR;
}

E_LOAD_RESULT TZELImageLoader::LoadFromValidFile(TBitmap32 &, const QString &, E_LOAD_MODE) {
  return LOAD_INVALID_FILE_FORMAT;
}

E_LOAD_RESULT TZELImageLoader::LoadFromValidStream(TBitmap32 &, QIODevice &, E_LOAD_MODE) {
  return LOAD_INVALID_FILE_FORMAT;
}

E_LOAD_RESULT TZELImageLoader::LoadBitmapFromFile(TBitmap32 *bitmap, const QString &filename,
                                                  E_LOAD_MODE LoadMode) {
  try {
    if (!bitmap || !IsValidFormat(filename)) return LOAD_INVALID_FILE_FORMAT;
    // This mode goes to LoadThumbDBFile, whose default is LOAD_ERROR, so a loader that does not
    // override it has no exclusive thumbnail.
    if (LoadMode == LM_EXCLUSIVE_THUMBNAIL) return LoadThumbDBFile(*bitmap, filename);
    return LoadFromValidFile(*bitmap, filename, LoadMode);
  } catch (...) {
    return LOAD_INVALID_FILE_FORMAT;
  }
}

E_LOAD_RESULT TZELImageLoader::SaveToFile(const TBitmap32 &bitmap, TZELMetaData *MetaData,
                                          const QString &filename) {
  // Encoding straight into the file would empty a photograph whenever a
  // loader accepts the name but cannot write it; the file is only replaced
  // once a complete encoding exists.
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  const E_LOAD_RESULT result = SaveToNamedStream(bitmap, MetaData, buffer, filename);
  buffer.close();
  // The loader's own code is passed on and the file is left alone.
  if (result != LOAD_SUCCESS) return result;
  QString error;
  if (!ReplaceFileContents(filename, encoded, &error)) {
    AddLog(LK_ERROR, QStringLiteral("Unable to save %1: %2").arg(filename, error));
    return LOAD_ERROR;
  }
  return LOAD_SUCCESS;
}

// Skips the IsValidFormat check and asks for the full view, so a thumbnail file is not reduced
// again.
E_LOAD_RESULT TZELImageLoader::LoadThumbFile(TBitmap32 &bitmap, const QString &filename) {
  return LoadFromValidFile(bitmap, filename, LM_FULLVIEW);
}

E_LOAD_RESULT TZELImageLoader::UpdateMetaDataToFile(TZELMetaData &MetaData, const QString &filename,
                                                    QString *error) {
  return UpdateMetaDataToValidFile(MetaData, filename, error);
}

// Finds how strongly a decoder may shrink a picture, at most by strongest, while enough pixels
// remain for LoadMode. Modes other than preview and thumbnail get 1, the full size.
int ReducedDecodeDenominator(int width, int height, E_LOAD_MODE LoadMode, int strongest) {
  int denominator = 1;
  switch (LoadMode) {
    case LM_PREVIEW:
    case LM_EXCLUSIVE_PREVIEW: {
      const qint64 area = qint64(PreviewTargetWidth) * PreviewTargetHeight;
      const qint64 pixels = qint64(width) * height;
      // Doubles while the next step would still leave more than the target area. With a target of
      // 2 million pixels, 50 million and a strongest of 8: 50 > 8 gives 2, 50 > 32 gives 4, and 50
      // > 128 fails, so 4 is returned. The 64-bit products keep large pictures from overflowing.
      while (denominator * 2 <= strongest && pixels > qint64(denominator * 2) * (denominator * 2) * area)
        denominator *= 2;
      return denominator;
    }
    case LM_THUMBNAIL:
    case LM_EXCLUSIVE_THUMBNAIL: {
      const int hint = ThumbnailSizeHint;
      if (hint <= 0) {
        // Without a size hint the cached thumbnail sets the need. The search starts at the
        // strongest reduction, at most 8, and halves it until the picture is large enough.
        denominator = std::min(strongest, 8);
        while (denominator > 1 && !ReducedCoversCachedThumbnail(width, height, denominator)) denominator /= 2;
        return denominator;
      }
      denominator = strongest;
      // The shorter side, rounded up, must reach the hint. For 4000x3000, a hint of 400 and a
      // strongest of 8, 3000/8 gives 375, which is too small, and 3000/4 gives 750, so 4 is
      // returned.
      while (denominator > 1 && (std::min(width, height) + denominator - 1) / denominator < hint)
        denominator /= 2;
      return denominator;
    }
    default:
      return denominator;
  }
}

bool ReducedCoversCachedThumbnail(int width, int height, int factor) {
  const qint64 boundW = ThumbsCacheWidth(), boundH = ThumbsCacheHeight();
  // With an unknown size or bound there is nothing to compare, so the reduction is allowed.
  if (width <= 0 || height <= 0 || boundW <= 0 || boundH <= 0) return true;
  // The cached thumbnail's size, as the thumbnail entry fits a picture.
  qint64 fitW = width, fitH = height;
  // A smaller picture is not enlarged, so its own size is what must be covered. For 4000x3000 in
  // 400x400, e is 10 and the fit 400x300; factor 8 leaves 500x375 and passes, factor 16 leaves
  // 250x188 and fails.
  if (width > boundW || height > boundH) {
    const double e = std::max(double(width) / double(boundW), double(height) / double(boundH));
    // A very narrow picture could round to 0 here, such as a height of 3 with e at 25, so each
    // side is at least 1.
    fitW = std::max<qint64>(1, std::llround(width / e));
    fitH = std::max<qint64>(1, std::llround(height / e));
  }
  const qint64 f = std::max(factor, 1);
  return (width + f - 1) / f >= fitW && (height + f - 1) / f >= fitH;
}

bool CreateFolderTree(const QString &path) {
  QString folder = path;
  // With a trailing slash, path() would return the folder itself as its parent; the recursion
  // would create it and the mkdir below would then fail.
  if (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  if (folder.isEmpty()) return false;
  const QFileInfo info(folder);
  if (info.isDir()) return true;
  if (info.exists()) return false;  // a file of that name is in the way
  const QString parent = QFileInfo(folder).path();
  // mkdir makes a single level, so the parents come first. The recursion ends at an existing
  // folder, at the root, which is its own parent, or at ".", the parent of a plain relative name.
  if (parent != folder && parent != QLatin1String(".") && !CreateFolderTree(parent)) return false;
  return QDir().mkdir(folder);
}

namespace {

// One reason for each thread, so loads running side by side do not overwrite each other's. It has
// to be read on the thread that set it, and it stays until it is set again or cleared there.
thread_local QString GLoadFailure;

}  // namespace

void SetLoadFailureReason(const QString &why) {
  GLoadFailure = why;
}

QString LoadFailureReason() {
  return GLoadFailure;
}

void ClearLoadFailureReason() {
  GLoadFailure.clear();
}

void LoaderDebugLog(const QString &text) {
  // Relaxed order is enough, since the flag only switches output and guards no other data. Callers
  // build their text before this test, even when logging is off.
  if (!DebugLogEnabled.load(std::memory_order_relaxed)) return;
  AddLog(LK_CRITICAL, text);
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Takes an int, so a value outside the known modes can be passed and gives "unknown".
QString LoadModeToText(int LoadMode) {
  switch (LoadMode) {
    case LM_FULLVIEW:
      return QStringLiteral("LM_FULLVIEW");
    case LM_PREVIEW:
      return QStringLiteral("LM_PREVIEW");
    case LM_THUMBNAIL:
      return QStringLiteral("LM_THUMBNAIL");
    case LM_EXCLUSIVE_PREVIEW:
      return QStringLiteral("LM_EXCLUSIVE_PREVIEW");
    case LM_EXCLUSIVE_THUMBNAIL:
      return QStringLiteral("LM_EXCLUSIVE_THUMBNAIL");
    default:
      return QStringLiteral("unknown");
  }
}

bool HasFileExtension(const QString &filename, std::initializer_list<const char *> extensions) {
  const int slash = filename.lastIndexOf(QLatin1Char('/'));
  const int dot = filename.lastIndexOf(QLatin1Char('.'));
  // A dot before the last slash belongs to a folder: "/a.b/name" has no extension. The part
  // compared begins with the dot, so the candidates must include it.
  if (dot < 0 || dot < slash) return false;
  const QStringView extension = QStringView(filename).mid(dot);
  for (const char *candidate : extensions)
    if (extension.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0) return true;
  return false;
}
