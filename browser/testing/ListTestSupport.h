#pragma once
// Small fixtures for the thumbnail list's tests: JPEG files made on the spot
// and the JPEG loader registered once.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <memory>

#include "IJL2.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"

// Registers the JPEG loader unless one is there already.
inline void EnsureJpegLoader() {
  for (const auto &l : *ImageLoaders())
    if (dynamic_cast<TZELIJL2Loader *>(l.get())) return;
  RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
}

// Registers the program's own loader list, as the main window does, once.
inline bool RegisterLumivueLoaders() {
  static const bool registered =
      !RegisterLoaderOrder(LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders))).isEmpty();
  return registered;
}

// A JPEG of w x h pixels, its colour from seed, with a gradient so that
// scaled versions are not flat. Answers the path.
inline QString MakeJpeg(const QString &path, int w, int h, int seed = 0, int quality = 80) {
  QImage img(w, h, QImage::Format_RGB32);
  const QColor base = QColor::fromHsv((seed * 47) % 360, 180, 200);
  for (int y = 0; y < h; ++y) {
    auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
    for (int x = 0; x < w; ++x)
      line[x] = qRgb((base.red() + x * 64 / std::max(w, 1)) & 255, (base.green() + y * 64 / std::max(h, 1)) & 255,
                     base.blue());
  }
  img.save(path, "JPG", quality);
  return path;
}

// Runs exiftool with arguments (in place); true on success.
inline bool ExifTool(const QStringList &arguments) {
  QProcess p;
  p.start(QStringLiteral("exiftool"), QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")}
                                          << arguments);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool HaveExifTool() {
  QProcess p;
  p.start(QStringLiteral("exiftool"), {QStringLiteral("-ver")});
  return p.waitForFinished(20000) && p.exitCode() == 0;
}
