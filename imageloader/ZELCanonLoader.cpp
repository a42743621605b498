/*
 * Loads a CR2 either by developing its raw data or by decoding one of the JPEGs stored in it; the
 * load mode chooses. Both ways read the TIFF directories into a TCr2Layout, which holds the places
 * of the JPEGs and the orientation the decoded pixels are turned by. Pixels are built in a local
 * bitmap and moved into the caller's as the last step, so a load that fails on the way leaves the
 * caller's bitmap as it was. Metadata joins the base class's answer, the raw picture's size and a
 * filtered copy of the file's tags. CanonLock is held around all of this except the base class's
 * part.
 */
#include "ZELCanonLoader.h"

#include <algorithm>
#include <mutex>

#include "FileSource.h"
#include "IJL2.h"
#include "TiffView.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"
#include "ZELRawDecoder.h"
#include "ZELiemLoader.h"

namespace {

// All CR2 work of the process, one at a time; a call given up while it
// waits goes without.
TZELMutex CanonLock;

// Where the CR2 keeps its JPEGs: the preview as IFD0's strip, the thumbnail
// as IFD1's JPEG interchange stream.
struct TCr2Layout {
  // Stays 1 when the tag is absent or the directories cannot be read, and 1 turns nothing.
  quint32 Orientation = 1;
  // 0 stands for "not found": WithinFile refuses an offset or length of 0, so a missing JPEG ends
  // as LOAD_ERROR.
  quint64 PreviewOffset = 0, PreviewLength = 0;
  quint64 ThumbOffset = 0, ThumbLength = 0;
};

// The directories lie at the file's start; what is read of it bounds the walk.
constexpr qint64 kHeadBytes = 256 * 1024;

// False only when the header or IFD0 cannot be read. A CR2 without a readable IFD1 still succeeds,
// its thumbnail fields left at 0, so the preview and the orientation remain usable.
bool ReadLayout(TFileSource &file, TCr2Layout &layout) {
  QByteArray head = file.Read(0, kHeadBytes);
  TTiffView tiff(head.data(), head.size());
  quint32 ifd0 = 0;
  QList<TIfdEntry> entries;
  if (!tiff.Open(ifd0) || !ReadIfd(tiff, ifd0, entries)) return false;
  for (const TIfdEntry &e : entries) {
    quint32 v = 0;
    if (!EntryNumber(tiff, e, v)) continue;
    if (e.Tag == 274) layout.Orientation = v;
    if (e.Tag == 273) layout.PreviewOffset = v;
    if (e.Tag == 279) layout.PreviewLength = v;
  }
  quint32 ifd1 = 0;
  entries.clear();
  // The link to the next directory follows the entries: 2 bytes of count, then 12 bytes an entry.
  // With IFD0 at 16 and 17 entries it is read at 16 + 2 + 204 = 222; a link of 0 ends the chain.
  quint32 count = 0;
  tiff.U16(ifd0, count);
  if (tiff.U32(quint64(ifd0) + 2 + 12 * quint64(count), ifd1) && ifd1 != 0 && ReadIfd(tiff, ifd1, entries)) {
    for (const TIfdEntry &e : entries) {
      quint32 v = 0;
      if (!EntryNumber(tiff, e, v)) continue;
      if (e.Tag == 513) layout.ThumbOffset = v;
      if (e.Tag == 514) layout.ThumbLength = v;
    }
  }
  return true;
}

// Whether an embedded JPEG lies within the file.
bool WithinFile(const TFileSource &file, quint64 offset, quint64 length) {
  const quint64 size = quint64(file.Size());
  // Written as a subtraction because offset + length could wrap. In a file of 1000 bytes, offset
  // 900 leaves room for 100.
  return offset != 0 && length != 0 && offset <= size && length <= size - offset;
}

// What LibRaw's full develop reports, in the log's words.
void LogLibRawError(int code) {
  if (code != 0) LoaderDebugLog(QStringLiteral("ZELCanonLoader: Error %1").arg(code));
}

// The CR2's own turn; other values leave the pixels as stored.
void TurnByOrientation(TBitmap32 &bitmap, quint32 orientation) {
  if (orientation == 3 || orientation == 6 || orientation == 8)
    TurnByExifOrientation(bitmap, int(orientation));
}

// The embedded JPEG, decoded where it lies in the file.
E_LOAD_RESULT LoadEmbedded(TBitmap32 &bitmap, const QString &filename, bool thumbnail, int maxSide) {
  TFileSource file(filename);
  TCr2Layout layout;
  // The layout is indispensable here, as it alone says where the JPEG lies.
  if (!file.IsOpen() || !ReadLayout(file, layout)) return LOAD_ERROR;
  const quint64 offset = thumbnail ? layout.ThumbOffset : layout.PreviewOffset,
                length = thumbnail ? layout.ThumbLength : layout.PreviewLength;
  if (!WithinFile(file, offset, length)) return LOAD_ERROR;
  // 0 means no limit. Otherwise the header is read first, so an oversized picture is refused
  // before its pixels are decoded: at 256, 160 x 120 passes and 320 x 240 does not.
  if (maxSide > 0) {
    TJpegHeaderInfo info;
    if (!TZELJpegDecoder::ReadHeader(file, info, nullptr, qint64(offset), qint64(length))) return LOAD_ERROR;
    if (info.Width > maxSide || info.Height > maxSide) return LOAD_ERROR;
  }
  TBitmap32 result;
  QString error;
  if (!TZELJpegDecoder::Decode(file, 1, result, &error, qint64(offset), qint64(length))) {
    LoaderDebugLog(QStringLiteral("ZELCanonLoader: %1").arg(error));
    return LOAD_ERROR;
  }
  TurnByOrientation(result, layout.Orientation);
  bitmap = std::move(result);
  return LOAD_SUCCESS;
}

// Develops unturned, then turns by the CR2's orientation. The layout serves only for that, so a
// failed ReadLayout is let pass and the picture stays as stored instead of being lost.
E_LOAD_RESULT LoadDeveloped(TBitmap32 &bitmap, const QString &filename) {
  TCr2Layout layout;
  {
    TFileSource file(filename);
    if (file.IsOpen()) ReadLayout(file, layout);
  }
  TBitmap32 result;
  int width = 0, height = 0, code = 0;
  QString error;
  if (!TZELRawDecoder::DevelopUnturned(filename, &result, width, height, code, &error)) {
    LogLibRawError(code);
    // With code 0 LogLibRawError stays silent, so the reason is in the text; either way one line
    // is logged.
    if (code == 0) LoaderDebugLog(QStringLiteral("ZELCanonLoader: %1").arg(error));
    return LOAD_ERROR;
  }
  TurnByOrientation(result, layout.Orientation);
  bitmap = std::move(result);
  return LOAD_SUCCESS;
}

// The text before the first NUL, since ASCII tags are stored with a terminator, and without blanks
// at its ends.
QString TagText(const TExifTag &tag) {
  QByteArray bytes = tag.Value.toByteArray();
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return QString::fromUtf8(bytes).trimmed();
}

// The tags the camera's shooting data is read from, as the CR2 stores them.
constexpr qint32 kShootingTags[] = {271,   272,   306,   36867, 274,   34855, 33437,
                                    37378, 37377, 37386, 41987, 40961, 37385, 41990};
// The lens: EXIF's lens model, else the Canon maker note's.
constexpr qint32 kExifLensModel = 42036;
constexpr qint32 kCanonLensModel = 0x0095;
constexpr qint32 kExposureProgram = 34850;

// Copies the shooting tags into MetaData's list, lets FillExifFromImageEn derive the fields from
// them, then sets the camera model's prefix, the lens and the exposure program. These come last so
// that they have the final word over the derived fields.
void FillExif(TZELMetaData &MetaData, const TExifList &all) {
  TExifList &list = MetaData.ExifList;
  list.Clear();
  QString lens, makerLens;
  int exposureProgram = -1;
  for (int i = 0; i < all.Count(); ++i) {
    const TExifTag &tag = all.At(i);
    // Maker notes number their tags by a scheme of their own, so they are kept away from the EXIF
    // numbers tested below.
    if (tag.Directory == eiMakerNote) {
      if (tag.TagId == kCanonLensModel && tag.TagType == TExifTagType::ettASCII) makerLens = TagText(tag);
      continue;
    }
    if (tag.Directory != eiIfd0 && tag.Directory != eiExif) continue;
    if (tag.TagId == kExifLensModel) lens = TagText(tag);
    if (tag.TagId == kExposureProgram && tag.Value.canConvert<qint64>()) exposureProgram = tag.Value.toInt();
    if (std::find(std::begin(kShootingTags), std::end(kShootingTags), tag.TagId) != std::end(kShootingTags))
      tag.AssignTo(list.Add());
  }
  FillExifFromImageEn(MetaData);
  TExifData &e = MetaData.ExifData();
  // The prefix is added once: "X1" becomes "Canon X1", "Canon X1" stays, and an empty model stays
  // empty.
  if (!e.FCameraModel.isEmpty() && !e.FCameraModel.startsWith(QLatin1String("Canon ")))
    e.FCameraModel = QStringLiteral("Canon ") + e.FCameraModel;
  if (lens.isEmpty()) lens = makerLens;
  if (!lens.isEmpty()) e.FLensName = lens;
  if (exposureProgram >= 0) e.FExposureProgram = exposureProgram;
}

}  // namespace

bool TZELCanonLoader::IsValidFormat(const QString &filename) {
  return HasFileExtension(filename, {".CR2"});
}

E_LOAD_RESULT TZELCanonLoader::LoadFromValidFile(TBitmap32 &bitmap, const QString &filename,
                                                 E_LOAD_MODE LoadMode) {
  // True means the lock is held already, so the guard adopts it and only sees to the unlocking on
  // every way out, exceptions included.
  if (!CanonLock.LockUnlessCancelled()) return LOAD_ERROR;
  std::lock_guard<TZELMutex> lock(CanonLock, std::adopt_lock);
  LoaderDebugLog(
      QStringLiteral("ZELCanonLoader: Loading \"%1\" (%2)").arg(filename, LoadModeToText(LoadMode)));
  try {
    switch (LoadMode) {
      case LM_FULLVIEW:
      case LM_EXCLUSIVE_PREVIEW:
        return LoadDeveloped(bitmap, filename);
      case LM_PREVIEW:
        return LoadEmbedded(bitmap, filename, false, 0);
      case LM_THUMBNAIL:
        return LoadEmbedded(bitmap, filename, true, 0);
      case LM_EXCLUSIVE_THUMBNAIL:
        return LoadEmbedded(bitmap, filename, true, kMaxSystemThumbnail);
    }
  } catch (const std::exception &e) {
    LoaderDebugLog(QStringLiteral("ZELCanonLoader: Exception when loading \"%1\" (%2) - %3")
                       .arg(filename, LoadModeToText(LoadMode), QString::fromLocal8Bit(e.what())));
  }
  return LOAD_ERROR;
}

E_LOAD_RESULT TZELCanonLoader::LoadThumbDBFile(TBitmap32 &bitmap, const QString &filename) {
  return LoadFromValidFile(bitmap, filename, LM_EXCLUSIVE_THUMBNAIL);
}

// Clears the bit of each kind it has filled, so the bits left tell the caller what is still
// wanting. The return value speaks of the EXIF part alone.
E_LOAD_RESULT TZELCanonLoader::LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                         TMetaDataType &MetaDataType) {
  TZELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  E_LOAD_RESULT result = LOAD_ERROR;
  if (!CanonLock.LockUnlessCancelled()) return result;
  std::lock_guard<TZELMutex> lock(CanonLock, std::adopt_lock);
  try {
    if (MetaDataType & mtImage) {
      int width = 0, height = 0, code = 0;
      // Called without a bitmap, for the width and height only; they are those of the unturned
      // picture.
      if (TZELRawDecoder::DevelopUnturned(filename, nullptr, width, height, code)) {
        MetaData.ImageData().FWidth = width;
        MetaData.ImageData().FHeight = height;
        MetaDataType &= TMetaDataType(~mtImage);
      } else {
        LogLibRawError(code);
      }
    }
    if (MetaDataType & (mtExif | mtOrientation)) {
      // The file's tags go into a scratch object first, so that only FillExif's choice of them
      // reaches MetaData.
      TZELMetaData scratch;
      TMetaDataType kinds = mtExif;
      LoadFileMetaData(filename, scratch, kinds);
      FillExif(MetaData, scratch.ExifList);
      MetaDataType &= TMetaDataType(~(mtExif | mtOrientation));
      result = LOAD_INCOMPLETE;
    }
  } catch (const std::exception &e) {
    LoaderDebugLog(
        QStringLiteral("ZELCanonLoader: Exception during load - %1").arg(QString::fromLocal8Bit(e.what())));
  }
  return result;
}
