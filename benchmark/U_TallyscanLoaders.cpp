/*
 * Adjusts two library loaders by overriding single steps of theirs, and puts them into the loader
 * map that the library supplies.
 */
#include "U_TallyscanLoaders.h"

#include "GR32_ResamplersExt.h"
#include "U_SpannedFileStream.h"
#include "U_UniFileFunctions.h"
#include "ZELFileMetaData.h"
#include "ZELRawDecoder.h"

bool TTallyscanJpegLoader::IsValidFormat(const QString &filename) {
  return HasFileExtension(filename, {".JPG", ".JPEG"});
}

std::unique_ptr<TJpegFile> TTallyscanJpegLoader::OpenFile(const QString &filename) const {
  try {
    // The stream only tests that the file opens and closes again on return: TJpegFile is given the
    // name, not the stream.
    const TWFileStream stream(filename, fmOpenRead | fmShareDenyWrite);
    return std::make_unique<TJpegFile>(filename);
  } catch (const EFileStreamError &) {
    return nullptr;  // a load that fails
  }
}

E_LOAD_RESULT TTallyscanWideLoader::LoadFromValidFile(TBitmap32 &bitmap, const QString &filename,
                                                      E_LOAD_MODE LoadMode) {
  const E_LOAD_RESULT result = TZELiemLoader::LoadFromValidFile(bitmap, filename, LoadMode);
  if (result != LOAD_SUCCESS || IsRawFileName(filename)) return result;
  TZELMetaData meta;
  TMetaDataType kinds = mtOrientation;
  LoadFileMetaData(filename, meta, kinds);
  const int orientation = meta.ExifData().FOrientation;
  if (orientation != 6 && orientation != 8) return result;
  // The pixels move to a bitmap that outlives the resampler, which only refers to it. The
  // destination is then emptied so that Transfer takes the turned size; left at its old size, a
  // 400 by 300 picture would be scaled back into 400 by 300.
  const TBitmap32 decoded = std::move(bitmap);
  TCubicResampler resampler(decoded);
  bitmap.Delete();
  return resampler.Transfer(bitmap, orientation) ? LOAD_SUCCESS : LOAD_ERROR;
}

std::map<QString, TLoaderMaker> TallyscanLoaderClasses() {
  std::map<QString, TLoaderMaker> classes = ImageLoaderClasses();
  // Assignment replaces an entry already under this name, where insert would keep the old one.
  classes[QStringLiteral("TZELIJL2Loader")] = [] { return std::make_unique<TTallyscanJpegLoader>(); };
  classes[QStringLiteral("TZELiemLoader")] = [] { return std::make_unique<TTallyscanWideLoader>(); };
  return classes;
}
