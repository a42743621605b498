#pragma once
// Writes thumbnails into a freedesktop thumbnail cache the way the desktops'
// thumbnailers do: a PNG named after the MD5 of the file's URI, with the
// Thumb::URI, Thumb::MTime and (optionally) Thumb::Size texts.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>

#include "ZELthumbDBMenCache.h"

inline QString ThumbName(const QString &file) {
  return QString::fromLatin1(
             QCryptographicHash::hash(ThumbnailUriOfFile(file), QCryptographicHash::Md5).toHex()) +
         QStringLiteral(".png");
}

inline quint32 Crc32(const QByteArray &data) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char ch : data) {
    crc ^= quint8(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline QByteArray BigEndian32(quint32 v) {
  QByteArray bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char(v >> (24 - 8 * i));
  return bytes;
}

// A plain tEXt chunk, as the thumbnailers of the desktops write their keys.
inline QByteArray TextChunk(const QByteArray &key, const QByteArray &value) {
  const QByteArray body = "tEXt" + key + '\0' + value;
  return BigEndian32(quint32(body.size() - 4)) + body + BigEndian32(Crc32(body));
}

// Writes a thumbnail of file into the cache folder `size` ("normal",
// "large", "fail/gnome-thumbnail-factory"...) with the given texts.
inline QString WriteThumb(const QString &cacheHome, const QString &size, const QString &file,
                          const QByteArray &uri, const QByteArray &mtime,
                          const QByteArray &fileSize = QByteArray()) {
  const QString folder = cacheHome + QStringLiteral("/thumbnails/") + size;
  QDir().mkpath(folder);
  QImage image(16, 12, QImage::Format_ARGB32);
  image.fill(QColor(10, 200, 30));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  // The texts go just before the closing IEND chunk (its last 12 bytes).
  QByteArray texts = TextChunk("Thumb::URI", uri) + TextChunk("Thumb::MTime", mtime);
  if (!fileSize.isEmpty()) texts += TextChunk("Thumb::Size", fileSize);
  png.insert(png.size() - 12, texts);
  const QString path = folder + QLatin1Char('/') + ThumbName(file);
  QFile out(path);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(png);
  return path;
}
