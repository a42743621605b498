#pragma once
// Small JPEG streams made in the tests.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "U_XmpData.h"

// "FF D8 'Exif' 00" style text to bytes: hex pairs, and quoted ASCII.
inline QByteArray Bytes(const char *text) {
  QByteArray out;
  const QByteArray t(text);
  for (qsizetype i = 0; i < t.size();) {
    if (t[i] == '\'') {
      const qsizetype end = t.indexOf('\'', i + 1);
      out += t.mid(i + 1, end - i - 1);
      i = end + 1;
    } else if (QChar(t[i]).isSpace()) {
      ++i;
    } else {
      out += QByteArray::fromHex(t.mid(i, 2));
      i += 2;
    }
  }
  return out;
}

inline QByteArray Segment(quint8 marker, const QByteArray &payload) {
  return MakeJpegSegment(marker, payload);
}

// A real, decodable JPEG as Qt writes it (SOI, APP0 JFIF, DQT, ...), 16x16
// unless asked.
inline QByteArray SmallJpeg(int width = 16, int height = 16) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 16, y * 16, 128));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return data;
}

// The stream with segments inserted right after SOI and its APP0.
inline QByteArray WithSegments(QByteArray jpeg, const QList<QByteArray> &segments) {
  qint64 place = 2;
  const TJpegLayout layout = JpegLayout(jpeg);
  if (!layout.Segments.isEmpty() && layout.Segments.first().Marker == 0xE0)
    place = layout.Segments.first().End();
  QByteArray all;
  for (const QByteArray &s : segments) all += s;
  jpeg.insert(place, all);
  return jpeg;
}

// The stream without its APP0 segment.
inline QByteArray WithoutApp0(QByteArray jpeg) {
  const TJpegLayout layout = JpegLayout(jpeg);
  for (const TJpegSegment &s : layout.Segments)
    if (s.Marker == 0xE0) return jpeg.remove(s.Start(), s.End() - s.Start());
  return jpeg;
}

// The segments of a stream a writer may rewrite: EXIF and XMP APP1.
inline bool IsRatingSegment(const QByteArray &stream, const TJpegSegment &s) {
  return s.Marker == kMarkerApp1 && (JpegPayloadStartsWith(stream, s, QByteArray("Exif\0\0", 6)) ||
                                     JpegPayloadStartsWith(stream, s, TXmpData::Identifier()));
}

// Every segment of before that touched does not name is in after, byte for
// byte and in the same order, and so is everything from the start of scan
// (or after the last segment) to the end.
template <typename Touched>
::testing::AssertionResult UntouchedOutside(const QByteArray &before, const QByteArray &after,
                                            Touched touched) {
  const TJpegLayout a = JpegLayout(before), b = JpegLayout(after);
  auto kept = [](const QByteArray &stream, const TJpegLayout &layout, Touched &isTouched) {
    QList<QByteArray> list;
    for (const TJpegSegment &s : layout.Segments)
      if (!isTouched(stream, s)) list.append(stream.mid(s.Start(), s.End() - s.Start()));
    return list;
  };
  auto tail = [](const QByteArray &stream, const TJpegLayout &layout) {
    if (layout.ScanStart >= 0) return stream.mid(layout.ScanStart);
    return stream.mid(layout.Segments.isEmpty() ? 2 : layout.Segments.last().End());
  };
  const QList<QByteArray> keptBefore = kept(before, a, touched), keptAfter = kept(after, b, touched);
  if (keptBefore != keptAfter)
    return ::testing::AssertionFailure() << "untouched segments differ: " << keptBefore.size() << " before, "
                                         << keptAfter.size() << " after";
  if (tail(before, a) != tail(after, b)) return ::testing::AssertionFailure() << "the scan data differ";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult OnlyRatingSegmentsChanged(const QByteArray &before,
                                                            const QByteArray &after) {
  return UntouchedOutside(before, after, IsRatingSegment);
}

// Runs a tool from the system with an argument list; empty program path when
// the tool is not installed.
struct TToolRun {
  bool Found = false;
  int ExitCode = -1;
  QByteArray Out, Err;
};
inline TToolRun RunTool(const QString &program, const QStringList &args) {
  TToolRun run;
  const QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) return run;
  run.Found = true;
  QProcess p;
  p.start(path, args);
  p.waitForFinished(60000);
  run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.Out = p.readAllStandardOutput();
  run.Err = p.readAllStandardError();
  return run;
}
