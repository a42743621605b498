#pragma once
// Small pictures made by the tests themselves and the helpers that compare
// decoded pixels with the real tools' output.

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <ostream>

#include "JpegDecodeFixtures.h"
#include "TBitmap32.h"
#include "TestHelpers.h"

// Texts and sizes in test failures as text.
inline void PrintTo(const QString &text, std::ostream *os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QSize &size, std::ostream *os) {
  *os << size.width() << " x " << size.height();
}

// ImageMagick's own convert (not a wrapper earlier in PATH).
inline QString MagickConvert() {
  return QFile::exists(QStringLiteral("/usr/bin/convert")) ? QStringLiteral("/usr/bin/convert")
                                                           : QStringLiteral("convert");
}

// The picture as the tool decodes it, 8-bit RGB (through PPM).
inline TPnm ConvertToPnm(const QString &file) {
  return ParsePnm(RunTool(MagickConvert(), {file + "[0]", "-depth", "8", "-type", "TrueColor", "ppm:-"}));
}

// A placeable Windows metafile: a filled rectangle of one colour over a
// 100 x 50 unit window (72 units per inch, so ImageMagick draws 100 x 50).
inline QByteArray SmallWmf(quint8 r, quint8 g, quint8 b) {
  QByteArray records;
  QDataStream rec(&records, QIODevice::WriteOnly);
  rec.setByteOrder(QDataStream::LittleEndian);
  const auto record = [&](quint16 function, std::initializer_list<quint16> params) {
    rec << quint32(3 + params.size()) << function;
    for (quint16 p : params) rec << p;
  };
  record(0x020B, {0, 0});                                     // SetWindowOrg
  record(0x020C, {50, 100});                                  // SetWindowExt
  record(0x02FC, {0, quint16(r | (g << 8)), quint16(b), 0});  // CreateBrushIndirect
  record(0x012D, {0});                                        // SelectObject
  record(0x041B, {50, 100, 0, 0});                            // Rectangle
  record(0x0000, {});                                         // EOF
  QByteArray wmf;
  QDataStream out(&wmf, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  const quint16 head[10] = {0xCDD7, 0x9AC6, 0, 0, 0, 100, 50, 72, 0, 0};
  quint16 checksum = 0;
  for (int i = 0; i < 10; ++i) checksum ^= head[i];
  for (int i = 0; i < 10; ++i) out << head[i];
  out << checksum;
  const quint32 words = quint32((18 + records.size()) / 2);
  out << quint16(1) << quint16(9) << quint16(0x0300) << words << quint16(1) << quint32(7) << quint16(0);
  wmf += records;
  return wmf;
}

// A DR Halo CUT picture: width, height, a reserved word, then per line a
// byte count and run-length packets (high bit: a run of one value).
inline QByteArray SmallCut(int width, int height) {
  QByteArray cut;
  QDataStream out(&cut, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::LittleEndian);
  out << quint16(width) << quint16(height) << quint16(0);
  for (int y = 0; y < height; ++y) {
    QByteArray line;
    // Left half one value, right half another: two runs and the end mark.
    const int half = width / 2;
    line.append(char(0x80 | half)).append(char(y % 2 ? 1 : 2));
    line.append(char(0x80 | (width - half))).append(char(3));
    line.append(char(0));
    out << quint16(line.size());
    out.writeRawData(line.constData(), int(line.size()));
  }
  return cut;
}
