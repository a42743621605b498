#include "ZELMagick.h"

#include <Magick++.h>
#include <magick/policy.h>
#include <magick/resource_.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "CustomLog.h"
#include "ZELImageLoader.h"

namespace {

// Later entries of a policy win over earlier ones: everything is refused,
// then the allowed coders are let through again.
QByteArray SecurityPolicy() {
  QByteArray coders;
  for (const char *c : kMagickCoders) coders += (coders.isEmpty() ? "" : ",") + QByteArray(c);
  return QByteArrayLiteral(
             "<policymap>"
             "<policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>"
             "<policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>"
             "<policy domain=\"coder\" rights=\"read|write\" pattern=\"{") +
         coders +
         QByteArrayLiteral(
             "}\"/>"
             "<policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>"
             "<policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>"
             "</policymap>");
}

bool SetUp() {
  static bool ready = false;
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    MagickCore::ExceptionInfo *exception = MagickCore::AcquireExceptionInfo();
    const QByteArray policy = SecurityPolicy();
    const bool policySet =
        MagickCore::SetMagickSecurityPolicy(policy.constData(), exception) != MagickCore::MagickFalse;
    MagickCore::DestroyExceptionInfo(exception);
    using namespace MagickCore;
    SetMagickResourceLimit(MemoryResource, MagickSizeType(512) << 20);
    SetMagickResourceLimit(MapResource, MagickSizeType(1) << 30);
    SetMagickResourceLimit(DiskResource, MagickSizeType(2) << 30);
    // Pixels of one picture: the bitmap cap's quarter is ample for these
    // formats and keeps ImageMagick's 16-bit pixel cache near 2 GiB.
    SetMagickResourceLimit(AreaResource, MagickSizeType(TBitmap32::kMaxPixels / 4));
    SetMagickResourceLimit(WidthResource, MagickSizeType(TBitmap32::kMaxSide));
    SetMagickResourceLimit(HeightResource, MagickSizeType(TBitmap32::kMaxSide));
    // No time limit: ImageMagick 6 counts it from its start for the whole
    // process and ends the process when it runs out.
    // Without the policy nothing of ImageMagick runs.
    ready = policySet;
    if (!ready)
      AddLog(LK_ERROR, QStringLiteral("ImageMagick's security policy could not be set; it stays unused"));
  });
  return ready;
}

bool Allowed(const QString &coder) {
  for (const char *c : kMagickCoders)
    if (coder == QLatin1String(c)) return true;
  return false;
}

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

quint16 Le16(const QByteArray &d, int at) {
  return quint16(quint8(d[at]) | (quint8(d[at + 1]) << 8));
}

}  // namespace

QString SniffMagickCoder(const QByteArray &head, const QString &fileName) {
  const auto starts = [&](const char *sig, int at = 0) {
    const qsizetype n = qsizetype(std::strlen(sig));
    return head.size() >= at + n && std::memcmp(head.constData() + at, sig, size_t(n)) == 0;
  };
  if (starts("GIF87a") || starts("GIF89a")) return QStringLiteral("GIF");
  if (starts("8BPS")) return QStringLiteral("PSD");
  if (starts("II*\0") || starts("MM\0*")) return QStringLiteral("TIFF");
  if (starts("BM") && head.size() >= 26) return QStringLiteral("BMP");
  if (starts("\x01\xDA") && head.size() >= 512) return QStringLiteral("SGI");
  if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
      QByteArray(" \t\r\n#").contains(head[2]))
    return QStringLiteral("PNM");
  if (starts("\xD7\xCD\xC6\x9A") ||
      ((starts("\x01\x00\x09\x00") || starts("\x02\x00\x09\x00")) && head.size() >= 18 &&
       (Le16(head, 4) == 0x0300 || Le16(head, 4) == 0x0100)))
    return QStringLiteral("WMF");
  if (starts("DICM", 128)) return QStringLiteral("DCM");
  if (starts("PCD_IPI", 2048)) return QStringLiteral("PCD");
  // Formats without a signature: the name says which, the header must fit.
  // A device-independent bitmap without the file header.
  if (HasFileExtension(fileName, {".DIB"}) && head.size() >= 40 && starts("\x28\x00\x00\x00"))
    return QStringLiteral("DIB");
  if (HasFileExtension(fileName, {".PCX"}) && head.size() >= 128 && quint8(head[0]) == 0x0A &&
      QByteArray("\x00\x02\x03\x04\x05", 5).contains(head[1]) && head[2] == 1)
    return QStringLiteral("PCX");
  if (HasFileExtension(fileName, {".TGA"}) && head.size() >= 18 && quint8(head[1]) <= 1 &&
      QByteArray("\x01\x02\x03\x09\x0A\x0B", 6).contains(head[2]) && Le16(head, 12) > 0 && Le16(head, 14) > 0)
    return QStringLiteral("TGA");
  if (HasFileExtension(fileName, {".CUT"}) && head.size() >= 6 && Le16(head, 0) > 0 && Le16(head, 2) > 0 &&
      Le16(head, 4) == 0)
    return QStringLiteral("CUT");
  return {};
}

bool MagickDecode(const QByteArray &data, const QString &coder, TBitmap32 &bitmap, QString *error) {
  if (!Allowed(coder)) return Fail(error, QStringLiteral("the format %1 is not read here").arg(coder));
  if (!SetUp()) return Fail(error, QStringLiteral("ImageMagick is not available"));
  if (data.isEmpty()) return Fail(error, QStringLiteral("empty file"));
  try {
    Magick::Image image;
    image.quiet(true);
    image.subImage(0);
    image.subRange(1);
    const Magick::Blob blob(data.constData(), size_t(data.size()));
    image.read(blob, Magick::Geometry(), coder.toStdString());
    const size_t width = image.columns(), height = image.rows();
    if (width == 0 || height == 0 || width > size_t(TBitmap32::kMaxSide) ||
        height > size_t(TBitmap32::kMaxSide) || qint64(width) * qint64(height) > TBitmap32::kMaxPixels)
      return Fail(error, QStringLiteral("the picture's size is not usable"));
    TBitmap32 result;
    if (!result.SetSize(int(width), int(height))) return Fail(error, QStringLiteral("out of memory"));
    for (int y = 0; y < result.Height(); ++y)
      image.write(0, ssize_t(y), width, 1, "BGRA", Magick::CharPixel, result.ScanLine(y));
    bitmap = std::move(result);
    return true;
  } catch (const std::exception &e) {
    return Fail(error, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return Fail(error, QStringLiteral("ImageMagick failed"));
  }
}

bool MagickPing(const QByteArray &data, const QString &coder, int &width, int &height) {
  if (!Allowed(coder) || !SetUp() || data.isEmpty()) return false;
  try {
    Magick::Image image;
    image.quiet(true);
    image.subImage(0);
    image.subRange(1);
    image.magick(coder.toStdString());
    image.ping(Magick::Blob(data.constData(), size_t(data.size())));
    if (image.columns() == 0 || image.rows() == 0 || image.columns() > size_t(INT32_MAX) ||
        image.rows() > size_t(INT32_MAX))
      return false;
    width = int(image.columns());
    height = int(image.rows());
    return true;
  } catch (...) {
    return false;
  }
}

bool MagickEncodeGif(const TBitmap32 &bitmap, QByteArray &out, QString *error) {
  if (bitmap.Empty()) return Fail(error, QStringLiteral("empty picture"));
  if (!SetUp()) return Fail(error, QStringLiteral("ImageMagick is not available"));
  try {
    const size_t width = size_t(bitmap.Width()), height = size_t(bitmap.Height());
    std::vector<TColor32> pixels(width * height);
    for (int y = 0; y < bitmap.Height(); ++y)
      std::memcpy(pixels.data() + size_t(y) * width, bitmap.ScanLine(y), width * 4);
    Magick::Image image(width, height, "BGRA", Magick::CharPixel, pixels.data());
    image.quiet(true);
    image.quantizeColors(256);
    image.quantize();
    image.magick("GIF");
    Magick::Blob blob;
    image.write(&blob);
    if (blob.length() == 0) return Fail(error, QStringLiteral("GIF encoding gave nothing"));
    out = QByteArray(static_cast<const char *>(blob.data()), qsizetype(blob.length()));
    return true;
  } catch (const std::exception &e) {
    return Fail(error, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return Fail(error, QStringLiteral("ImageMagick failed"));
  }
}
