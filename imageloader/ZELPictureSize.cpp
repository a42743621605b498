#include "ZELPictureSize.h"

#include <QSize>

#include "FileSource.h"
#include "ZELExifAdapter.h"
#include "ZELJpeg2000.h"
#include "ZELMagick.h"
#include "ZELQtImageIO.h"
#include "ZELRawDecoder.h"
#include "ZELWicLoader.h"

namespace {

// Enough of a file's start to tell its format.
constexpr qint64 kSniffBytes = 4096;

bool Sized(int w, int h, int &width, int &height) {
  if (w <= 0 || h <= 0) return false;
  width = w;
  height = h;
  return true;
}

}  // namespace

bool FilePictureSize(const QString &fileName, TFileSource &file, int &width, int &height) {
  int w = 0, h = 0;
  // A raw file's first directory is a preview that Qt's TIFF reader would
  // take for the picture: only LibRaw's word counts.
  if (IsRawFileName(fileName))
    return TZELRawDecoder::Size(fileName, false, w, h) && Sized(w, h, width, height);
  const QSize qt = QtImageSize(fileName);
  if (qt.isValid()) return Sized(qt.width(), qt.height(), width, height);
  if (!file.IsOpen()) return false;
  // The libraries read the headers they need where they lie.
  const QByteArray head = file.Read(0, kSniffBytes);
  if (IsHeifData(head.left(64))) return HeifInfo(file, w, h) && Sized(w, h, width, height);
  if (IsJpeg2000Data(head)) return Jpeg2000Size(file, w, h) && Sized(w, h, width, height);
  const QString coder = SniffMagickCoder(head, fileName);
  return !coder.isEmpty() && MagickPing(file, coder, w, h) && Sized(w, h, width, height);
}

void TakePictureSize(const QString &fileName, TFileSource &file, TZELMetaData &m, TMetaDataType &kinds) {
  int width = 0, height = 0;
  bool known = false;
  if (kinds & mtImage) {
    known = FilePictureSize(fileName, file, width, height);
    if (known) {
      m.ImageData().FWidth = width;
      m.ImageData().FHeight = height;
      kinds &= TMetaDataType(~mtImage);
    }
  }
  int mainWidth = 0, mainHeight = 0;
  if (!TZELExifAdapter::MainImageSize(m.ExifList, mainWidth, mainHeight)) return;
  // The raw file's picture is the one it develops into, as a loader of the
  // chain may have read it already.
  if (IsRawFileName(fileName)) {
    if (!known && m.ImageData().FWidth > 0 && m.ImageData().FHeight > 0) {
      width = m.ImageData().FWidth;
      height = m.ImageData().FHeight;
      known = true;
    }
    if (known || TZELRawDecoder::Size(fileName, false, width, height)) {
      mainWidth = width;
      mainHeight = height;
    }
  }
  m.ExifData().FImageWidth = mainWidth;
  m.ExifData().FImageHeight = mainHeight;
}
