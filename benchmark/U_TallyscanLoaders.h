#pragma once
// Tallyscan's build of two loaders, registered under the class names of the
// loaders they are built from (TallyscanLoaderClasses): the JPEG loader
// takes .jpg and .jpeg names only (a .jps goes to the common-format loader)
// and opens its files through the file stream of U_SpannedFileStream (with
// its rules of sharing; the bytes are then read where they lie), and the
// wide-format loader itself turns a picture whose EXIF orientation is 6 or
// 8 a quarter turn, through a temporary bitmap with the cubic resampler of
// GR32_ResamplersExt (camera raw pictures come developed upright already).
// The timings Tallyscan shows include that work.
//
// Thread contract: as the loaders they are built from.

#include <QString>
#include <map>

#include "IJL2.h"
#include "ZELLoaderOrders.h"
#include "ZELiemLoader.h"

class TTallyscanJpegLoader : public TZELIJL2Loader {
 public:
  bool IsValidFormat(const QString &filename) override;

 protected:
  std::unique_ptr<TJpegFile> OpenFile(const QString &filename) const override;
};

class TTallyscanWideLoader : public TZELiemLoader {
 public:
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &filename, E_LOAD_MODE LoadMode) override;
};

// The loader classes by name (ZELLoaderOrders.h), with Tallyscan's two.
std::map<QString, TLoaderMaker> TallyscanLoaderClasses();
