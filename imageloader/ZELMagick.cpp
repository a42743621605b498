#include "ZELMagick.h"

#include <cstring>
#include <mutex>

#include "CustomLog.h"
#include "FileSource.h"
#include "ZELDecoderModule.h"
#include "ZELImageLoader.h"

namespace {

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

namespace {

// The module with ImageMagick set up, or nullptr with the reason. A set-up
// that fails is logged once.
const TDecoderTable *Magick(QString *error) {
  const TDecoderTable *module = DecoderModule(error);
  if (!module) return nullptr;
  static bool ready = false;
  static std::once_flag once;
  std::call_once(once, [module] {
    QString why;
    ready = module->MagickReady(&why);
    if (!ready) AddLog(LK_ERROR, QStringLiteral("%1; ImageMagick stays unused").arg(why));
  });
  if (!ready) {
    Fail(error, QStringLiteral("ImageMagick is not available"));
    return nullptr;
  }
  return module;
}

}  // namespace

namespace {

bool Decode(TDecoderReader &reader, const QString &coder, TBitmap32 &bitmap, QString *error) {
  if (!Allowed(coder)) return Fail(error, QStringLiteral("the format %1 is not read here").arg(coder));
  if (reader.Size() <= 0) return Fail(error, QStringLiteral("empty file"));
  const TDecoderTable *module = Magick(error);
  if (!module) return false;
  TBitmapFrameSink sink;
  if (!module->MagickDecode(reader, coder.toLatin1().constData(), sink, error)) return false;
  bitmap = std::move(sink.Bitmap);
  return true;
}

bool Ping(TDecoderReader &reader, const QString &coder, int &width, int &height) {
  if (!Allowed(coder) || reader.Size() <= 0) return false;
  const TDecoderTable *module = Magick(nullptr);
  return module && module->MagickPing(reader, coder.toLatin1().constData(), width, height);
}

}  // namespace

bool MagickDecode(TFileSource &file, const QString &coder, TBitmap32 &bitmap, QString *error) {
  if (!file.IsOpen()) return Fail(error, file.Error());
  TFileSourceReader reader(file);
  if (Decode(reader, coder, bitmap, error)) return true;
  // A read that failed says more than what ImageMagick made of it.
  if (file.Failed() && !file.Stopped()) Fail(error, file.Error());
  return false;
}

bool MagickDecode(const QByteArray &data, const QString &coder, TBitmap32 &bitmap, QString *error) {
  TByteArrayReader reader(data);
  return Decode(reader, coder, bitmap, error);
}

bool MagickPing(TFileSource &file, const QString &coder, int &width, int &height) {
  TFileSourceReader reader(file);
  return file.IsOpen() && Ping(reader, coder, width, height);
}

bool MagickPing(const QByteArray &data, const QString &coder, int &width, int &height) {
  TByteArrayReader reader(data);
  return Ping(reader, coder, width, height);
}

bool MagickEncodeGif(const TBitmap32 &bitmap, QByteArray &out, QString *error) {
  if (bitmap.Empty()) return Fail(error, QStringLiteral("empty picture"));
  const TDecoderTable *module = Magick(error);
  if (!module) return false;
  return module->MagickEncodeGif(reinterpret_cast<const uint8_t *>(bitmap.Bits()), bitmap.Width(),
                                 bitmap.Height(), bitmap.Stride(), out, error);
}
