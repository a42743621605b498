#include "ZELQtImageIO.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Bitmap32Image.h"

namespace {

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

bool SizeAllowed(const QSize &size) {
  return size.width() > 0 && size.height() > 0 && size.width() <= TBitmap32::kMaxSide &&
         size.height() <= TBitmap32::kMaxSide &&
         qint64(size.width()) * size.height() <= TBitmap32::kMaxPixels;
}

}  // namespace

void RaiseQtAllocationLimit() {
  static std::once_flag once;
  std::call_once(once, [] { QImageReader::setAllocationLimit(int(TBitmap32::kMaxPixels * 4 >> 20)); });
}

bool ReadQtImage(QImageReader &reader, TBitmap32 &bitmap, QString *error) {
  RaiseQtAllocationLimit();
  reader.setAutoTransform(false);
  if (!reader.canRead()) return Fail(error, QStringLiteral("no image reader knows this content"));
  const QSize header = reader.size();
  // A header that states a size must be within the cap; readers that cannot
  // tell before decoding are held by the allocation limit.
  if (header.isValid() && !SizeAllowed(header))
    return Fail(error, QStringLiteral("the picture is %1 x %2 pixels, more than can be loaded")
                           .arg(header.width())
                           .arg(header.height()));
  QImage image;
  if (!reader.read(&image) || image.isNull()) return Fail(error, reader.errorString());
  if (!SizeAllowed(image.size())) return Fail(error, QStringLiteral("the picture's size is not usable"));
  if (image.format() != QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32);
  if (image.isNull()) return Fail(error, QStringLiteral("out of memory"));
  TBitmap32 result;
  if (!result.SetSize(image.width(), image.height())) return Fail(error, QStringLiteral("out of memory"));
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(result.ScanLine(y), image.constScanLine(y), size_t(image.width()) * 4);
  bitmap = std::move(result);
  return true;
}

bool ReadQtImageData(const QByteArray &data, TBitmap32 &bitmap, QString *error, const QByteArray &format) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setDecideFormatFromContent(format.isEmpty());
  return ReadQtImage(reader, bitmap, error);
}

QSize QtImageSize(const QString &fileName) {
  QImageReader reader(fileName);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  return reader.size();
}

bool WriteQtImage(const TBitmap32 &bitmap, const char *format, float dpi, QByteArray &out, QString *error) {
  if (bitmap.Empty()) return Fail(error, QStringLiteral("empty picture"));
  QImage view = Bitmap32AsQImage(bitmap);
  if (dpi > -1) {
    const int dpm = int(std::lround(double(dpi) / 0.0254));
    view.setDotsPerMeterX(dpm);
    view.setDotsPerMeterY(dpm);
  }
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(view)) return Fail(error, writer.errorString());
  buffer.close();
  out = encoded;
  return true;
}
