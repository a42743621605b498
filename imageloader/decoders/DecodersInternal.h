#pragma once
// The module's entries, one file per library; DecodersTable.cpp gathers them.

#include "DecoderModule.h"

namespace zel_decoders {

inline bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

inline bool SizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kDecoderMaxSide && height <= kDecoderMaxSide &&
         width * height <= kDecoderMaxPixels;
}

bool MagickReady(QString *error);
bool MagickDecode(const QByteArray &data, const char *coder, TDecoderFrameSink &sink, QString *error);
bool MagickPing(const QByteArray &data, const char *coder, int &width, int &height);
bool MagickEncodeGif(const uint8_t *pixels, int width, int height, ptrdiff_t stride, QByteArray &out,
                     QString *error);

bool RawDevelop(const char *path, bool half, TDecoderFrameSink &sink, QString *error);
bool RawThumbnail(const char *path, TDecoderFrameSink &sink, TRawThumbnail &thumbnail, QString *error);
bool RawSize(const char *path, bool half, int &width, int &height, QString *error);
bool RawDevelopUnturned(const char *path, TDecoderFrameSink *sink, int &width, int &height, int &code,
                        QString *error);

bool HeifCheck(const uint8_t *head, size_t size);
void HeifDecoders(bool &hevc, bool &av1);
bool HeifDecode(const QByteArray &data, bool thumbnail, TDecoderFrameSink &sink, QString *error);
bool HeifInfo(const QByteArray &data, int &width, int &height, QByteArray *exifTiff);

}  // namespace zel_decoders
