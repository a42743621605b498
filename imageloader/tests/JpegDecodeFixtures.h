#pragma once
// Photo-like pictures encoded by the real tools (cjpeg, ImageMagick) and
// decoded by djpeg, for the JPEG decoder's tests and the loader's.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "BitmapTestHelpers.h"
#include "TBitmap32.h"
#include "U_XmpData.h"

// Runs a tool with an argument list; its standard output, or empty on failure.
inline QByteArray RunTool(const QString &program, const QStringList &args, int *exitCode = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(10000)) return {};
  p.closeWriteChannel();
  p.waitForFinished(300000);
  if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return p.readAllStandardOutput();
}

// A binary PPM of smooth gradients, edges and grain, so every DCT
// coefficient and chroma sample matters.
inline QByteArray PhotoLikePpm(int width, int height) {
  QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
  const qsizetype header = ppm.size();
  ppm.resize(header + qsizetype(width) * height * 3);
  auto *p = reinterpret_cast<uint8_t *>(ppm.data() + header);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 28) - 8;
      const bool edge = ((x / 37) + (y / 23)) % 5 == 0;
      const int r = (x * 255) / std::max(width - 1, 1) + grain;
      const int g = (y * 255) / std::max(height - 1, 1) - grain;
      const int b = edge ? 240 : ((x + y) * 3) % 256;
      *p++ = uint8_t(std::clamp(r, 0, 255));
      *p++ = uint8_t(std::clamp(g, 0, 255));
      *p++ = uint8_t(std::clamp(b, 0, 255));
    }
  return ppm;
}

inline bool WriteFile(const QString &name, const QByteArray &data) {
  QFile f(name);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray ReadFileBytes(const QString &name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// cjpeg with the given options over a photo-like picture of that size.
inline QByteArray CjpegFixture(const QTemporaryDir &dir, int width, int height, const QStringList &options) {
  const QString ppm = dir.filePath(QStringLiteral("src-%1x%2.ppm").arg(width).arg(height));
  if (!QFile::exists(ppm) && !WriteFile(ppm, PhotoLikePpm(width, height))) return {};
  return RunTool(QStringLiteral("cjpeg"), QStringList(options) << ppm);
}

struct TPnm {
  int Width = 0, Height = 0, Channels = 0;
  QByteArray Pixels;
};

// A binary PGM or PPM with maxval 255.
inline TPnm ParsePnm(const QByteArray &data) {
  TPnm out;
  if (data.size() < 3 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return out;
  int fields[3] = {};
  qsizetype i = 2;
  for (int f = 0; f < 3; ++f) {
    while (i < data.size() && (data[i] == ' ' || data[i] == '\n' || data[i] == '\r' || data[i] == '\t')) ++i;
    int v = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9') v = v * 10 + (data[i++] - '0');
    fields[f] = v;
  }
  ++i;  // the single blank after maxval
  out.Width = fields[0];
  out.Height = fields[1];
  out.Channels = data[1] == '5' ? 1 : 3;
  out.Pixels = data.mid(i);
  if (out.Pixels.size() != qsizetype(out.Width) * out.Height * out.Channels) out = TPnm();
  return out;
}

// The largest difference of any channel between a bitmap and a PNM (-1 when
// the sizes differ); alpha must be opaque.
inline int MaxDifference(const TBitmap32 &bitmap, const TPnm &pnm) {
  if (bitmap.Width() != pnm.Width || bitmap.Height() != pnm.Height || pnm.Width == 0) return -1;
  int worst = 0;
  const auto *src = reinterpret_cast<const uint8_t *>(pnm.Pixels.constData());
  for (int y = 0; y < pnm.Height; ++y) {
    const auto *row = reinterpret_cast<const uint8_t *>(bitmap.ScanLine(y));
    for (int x = 0; x < pnm.Width; ++x, src += pnm.Channels) {
      const uint8_t r = src[0], g = src[pnm.Channels == 3 ? 1 : 0], b = src[pnm.Channels == 3 ? 2 : 0];
      worst = std::max({worst, std::abs(row[4 * x] - b), std::abs(row[4 * x + 1] - g),
                        std::abs(row[4 * x + 2] - r), 255 - row[4 * x + 3]});
    }
  }
  return worst;
}

// A minimal stream: SOF0 with the given precision and component count (no
// subsampling, the library's standard tables), and scanBytes of zero data.
inline QByteArray HeaderWith(int precision, int components, int width, int height, int scanBytes = 64) {
  QByteArray sof;
  sof += char(precision);
  sof += char(height >> 8);
  sof += char(height);
  sof += char(width >> 8);
  sof += char(width);
  sof += char(components);
  QByteArray sos;
  sos += char(components);
  for (int c = 0; c < components; ++c) {
    sof += char(c + 1);
    sof += char(0x11);
    sof += char(0);
    sos += char(c + 1);
    sos += char(0);
  }
  sos += QByteArray("\x00\x3F\x00", 3);
  QByteArray dqt(65, char(1));
  dqt[0] = 0;
  return QByteArray("\xFF\xD8", 2) + MakeJpegSegment(0xDB, dqt) + MakeJpegSegment(0xC0, sof) +
         MakeJpegSegment(0xDA, sos) + QByteArray(scanBytes, '\0') + QByteArray("\xFF\xD9", 2);
}
