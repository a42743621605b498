// Turning JPEG files: the picture against jpegtran's, the metadata against
// exiftool and exiv2, the segments byte for byte, the loaders' view before and
// after, and files that must stay as they were.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <turbojpeg.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <cstdio>

#include "BombFixtures.h"
#include "FileNameText.h"
#include "IJL2.h"
#include "JpegExifBlock.h"
#include "JpegFixtures.h"
#include "SafeFileWrite.h"
#include "TestHelpers.h"
#include "U_XmpData.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegDecoder.h"
#include "ZELJpegRotate.h"

namespace {

#define REQUIRE_TOOLS(...)                                                   \
  for (const char *tool : {__VA_ARGS__})                                     \
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) \
      GTEST_SKIP() << tool << " is not installed; comparison with it not checked";

// A picture without symmetry: colour ramps with a light block near the top
// left corner, drawn on the unit square so that smaller copies (thumbnails)
// show the same picture.
std::vector<unsigned char> Pattern(int w, int h, int channels) {
  std::vector<unsigned char> p(size_t(w) * size_t(h) * size_t(channels));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      const bool mark = u > 0.1 && u < 0.35 && v > 0.1 && v < 0.3;
      const int r = mark ? 230 : int(40 + 180 * u), g = mark ? 220 : int(30 + 160 * v),
                b = mark ? 200 : int(60 + 120 * (1 - u) * v);
      unsigned char *px = &p[(size_t(y) * size_t(w) + size_t(x)) * size_t(channels)];
      if (channels == 1) {
        px[0] = (unsigned char)((r * 3 + g * 5 + b * 2) / 10);
      } else {
        px[0] = (unsigned char)r;
        px[1] = (unsigned char)g;
        px[2] = (unsigned char)b;
      }
    }
  return p;
}

QByteArray Encode(int w, int h, int subsamp, int quality, bool progressive = false) {
  const int channels = subsamp == TJSAMP_GRAY ? 1 : 3;
  const std::vector<unsigned char> pixels = Pattern(w, h, channels);
  tjhandle c = tjInitCompress();
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(c, pixels.data(), w, w * channels, h, channels == 1 ? TJPF_GRAY : TJPF_RGB,
                             &buffer, &size, subsamp, quality, progressive ? TJFLAG_PROGRESSIVE : 0);
  tjDestroy(c);
  QByteArray out =
      rc == 0 ? QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size)) : QByteArray();
  tjFree(buffer);
  return out;
}

bool WriteFile(const QString &name, const QByteArray &data) {
  QFile f(name);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString &name) {
  QByteArray data;
  ReadWholeFile(name, data);
  return data;
}

TBitmap32 Decode(const QByteArray &jpeg) {
  TBitmap32 b;
  TZELJpegDecoder::Decode(reinterpret_cast<const uint8_t *>(jpeg.constData()), size_t(jpeg.size()), 1, b);
  return b;
}

// Turns clockwise by 0, 90, 180 or 270 degrees.
TBitmap32 Turned(const TBitmap32 &src, int angle) {
  const int w = src.Width(), h = src.Height();
  const bool swap = angle == 90 || angle == 270;
  TBitmap32 out(swap ? h : w, swap ? w : h);
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) {
      int sx = x, sy = y;
      if (angle == 90) sx = y, sy = h - 1 - x;
      if (angle == 180) sx = w - 1 - x, sy = h - 1 - y;
      if (angle == 270) sx = w - 1 - y, sy = x;
      out.SetPixel(x, y, src.Pixel(sx, sy));
    }
  return out;
}

TBitmap32 Oriented(const TBitmap32 &src, int orientation) {
  TBitmap32 b;
  b.Assign(src);
  ApplyExifOrientation(b, orientation);
  return b;
}

// Peak signal to noise over the colour channels; 0 for different sizes.
double Psnr(const TBitmap32 &a, const TBitmap32 &b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Empty()) return 0;
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      for (int shift : {0, 8, 16}) {
        const double d = double((a.Pixel(x, y) >> shift) & 0xFF) - double((b.Pixel(x, y) >> shift) & 0xFF);
        sum += d * d;
      }
  const double mse = sum / (3.0 * a.Width() * a.Height());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The jpegtran arguments of the transform that shows a picture of this size
// with this orientation turned by angle, found by trying the eight on a
// small picture (the loaders' own ApplyExifOrientation does the eight
// turns and mirrors; it is given a wide picture so that it applies each).
QStringList JpegtranTransform(int orientation, int width, int height, int angle, int *index = nullptr) {
  TBitmap32 probe(3, 2);
  for (int i = 0; i < 6; ++i) probe.SetPixel(i % 3, i / 3, TColor32(i + 1));
  const int shown = orientation >= 5 && width <= height ? 1 : orientation;
  const TBitmap32 want = Turned(Oriented(probe, shown), angle);
  static const QStringList kArgs[9] = {{},
                                       {},
                                       {"-flip", "horizontal"},
                                       {"-rotate", "180"},
                                       {"-flip", "vertical"},
                                       {"-transpose"},
                                       {"-rotate", "90"},
                                       {"-transverse"},
                                       {"-rotate", "270"}};
  for (int k = 1; k <= 8; ++k) {
    const TBitmap32 got = Oriented(probe, k);
    if (got.Width() == want.Width() && got.Height() == want.Height() && Psnr(got, want) == 99) {
      if (index) *index = k;
      return kArgs[k];
    }
  }
  ADD_FAILURE() << "no transform found";
  return {};
}

// "[Group] Tag : value" lines of one file, in order, the System group left
// out.
using TTagLines = QList<std::pair<QString, QString>>;

QMap<QString, TTagLines> ExiftoolTags(const QStringList &files) {
  const TToolRun run = RunTool(
      QStringLiteral("exiftool"),
      QStringList{QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-s"), QStringLiteral("-n")} +
          files);
  QMap<QString, TTagLines> out;
  QString current = files.size() == 1 ? files[0] : QString();
  static const QRegularExpression line(QStringLiteral(R"(^\[([^\]]+)\]\s+(\S+)\s*: ?(.*)$)"));
  for (const QByteArray &raw : run.Out.split('\n')) {
    const QString text = QString::fromUtf8(raw);
    if (text.startsWith(QLatin1String("======== "))) {
      current = text.mid(9);
      continue;
    }
    const QRegularExpressionMatch m = line.match(text);
    if (!m.hasMatch() || m.captured(1) == QLatin1String("System") ||
        m.captured(1) == QLatin1String("ExifTool"))
      continue;
    out[current].append({m.captured(1) + QLatin1Char(':') + m.captured(2), m.captured(3)});
  }
  return out;
}

// exiv2 -pa: "file key type count value" lines per file.
QMap<QString, TTagLines> Exiv2Tags(const QStringList &files) {
  const TToolRun run = RunTool(QStringLiteral("exiv2"), QStringList{QStringLiteral("-pa")} + files);
  QMap<QString, TTagLines> out;
  for (const QByteArray &raw : run.Out.split('\n')) {
    QString text = QString::fromUtf8(raw);
    QString file = files.size() == 1 ? files[0] : QString();
    if (files.size() > 1) {
      const qsizetype space = text.indexOf(QLatin1Char(' '));
      if (space < 0) continue;
      file = text.left(space);
      text = text.mid(space).trimmed();
    }
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space < 0) continue;
    out[file].append({text.left(space), text.mid(space).simplified()});
  }
  return out;
}

// Compares tag lines: same tags in the same order, same values unless rule
// (tag, before, after) allows the difference.
template <typename Rule>
::testing::AssertionResult SameTagsBut(const TTagLines &before, const TTagLines &after, Rule allowed) {
  if (before.size() != after.size()) {
    QStringList a, b;
    for (const auto &l : before) a << l.first;
    for (const auto &l : after) b << l.first;
    return ::testing::AssertionFailure() << before.size() << " tags before, " << after.size() << " after:\n"
                                         << qPrintable(a.join(' ')) << "\n"
                                         << qPrintable(b.join(' '));
  }
  for (int i = 0; i < before.size(); ++i) {
    if (before[i].first != after[i].first)
      return ::testing::AssertionFailure()
             << "tag " << qPrintable(before[i].first) << " became " << qPrintable(after[i].first);
    if (before[i].second != after[i].second && !allowed(before[i].first, before[i].second, after[i].second))
      return ::testing::AssertionFailure()
             << qPrintable(before[i].first) << ": " << qPrintable(before[i].second) << " became "
             << qPrintable(after[i].second);
  }
  return ::testing::AssertionSuccess();
}

QString Value(const TTagLines &lines, const QString &tag) {
  for (const auto &l : lines)
    if (l.first == tag) return l.second;
  return {};
}

// The metadata segments (APPn, COM) of a stream.
QList<TJpegSegment> MetadataSegments(const QByteArray &stream) {
  QList<TJpegSegment> out;
  for (const TJpegSegment &s : JpegLayout(stream).Segments)
    if ((s.Marker >= 0xE0 && s.Marker <= 0xEF) || s.Marker == 0xFE) out.append(s);
  return out;
}

QByteArray Bytes(const QByteArray &stream, const TJpegSegment &s) {
  return stream.mid(s.Start(), s.End() - s.Start());
}

// The EXIF segment of after differs from before's only in the value fields
// of the orientation, the pixel dimensions and the thumbnail's length, and
// inside the old thumbnail's bytes.
::testing::AssertionResult ExifChangedOnlyWhereAllowed(QByteArray before, const QByteArray &after) {
  const QByteArray signature("Exif\0\0", 6);
  qint64 at = 0, atAfter = 0;
  int length = 0, lengthAfter = 0;
  if (!FindJpegSegment(before, 0xE1, signature, at, length) ||
      !FindJpegSegment(after, 0xE1, signature, atAfter, lengthAfter))
    return ::testing::AssertionFailure() << "EXIF segment missing";
  if (length != lengthAfter) return ::testing::AssertionFailure() << "EXIF segment changed its length";
  TJpegExifBlock block;
  if (!OpenJpegExifBlock(before, JpegLayout(before), block))
    return ::testing::AssertionFailure() << "no EXIF";
  QList<std::pair<qint64, qint64>> allowed;  // in the stream
  quint32 thumbAt = 0, thumbLength = 0;
  for (const TIfdEntry &e : block.Ifd0 + block.Exif + block.Ifd1) {
    if (e.Tag == 0x112 || e.Tag == 0xA002 || e.Tag == 0xA003 || e.Tag == 0x100 || e.Tag == 0x101 ||
        e.Tag == 0x202)
      allowed.append({block.TiffStart + e.Offset + 8, 4});
    if (e.Tag == 0x201) EntryNumber(block.Tiff, e, thumbAt);
    if (e.Tag == 0x202) EntryNumber(block.Tiff, e, thumbLength);
  }
  allowed.append({block.TiffStart + thumbAt, thumbLength});
  for (qint64 i = 0; i < length; ++i) {
    const qint64 p = at + i, q = atAfter + i;
    if (before[p] == after[q]) continue;
    bool ok = false;
    for (const auto &[start, n] : allowed) ok |= p >= start && p < start + n;
    if (!ok) return ::testing::AssertionFailure() << "EXIF byte " << i << " changed";
  }
  return ::testing::AssertionSuccess();
}

// XMP as exiftool writes it, with the orientation 1 and the sides swapped.
QByteArray ExpectedXmp(const QByteArray &packet, bool swap) {
  QString text = QString::fromUtf8(packet);
  text.replace(QRegularExpression(QStringLiteral("<tiff:Orientation>\\d</tiff:Orientation>")),
               QStringLiteral("<tiff:Orientation>1</tiff:Orientation>"));
  if (swap) {
    static const QRegularExpression w(QStringLiteral("<tiff:ImageWidth>(\\d+)</tiff:ImageWidth>")),
        l(QStringLiteral("<tiff:ImageLength>(\\d+)</tiff:ImageLength>"));
    const QString width = w.match(text).captured(1), height = l.match(text).captured(1);
    text.replace(w, QStringLiteral("<tiff:ImageWidth>%1</tiff:ImageWidth>").arg(height));
    text.replace(l, QStringLiteral("<tiff:ImageLength>%1</tiff:ImageLength>").arg(width));
  }
  return text.toUtf8();
}

QByteArray XmpPacket(const QByteArray &stream) {
  qint64 at = 0;
  int length = 0;
  if (!FindJpegSegment(stream, 0xE1, TXmpData::Identifier(), at, length)) return {};
  return stream.mid(at + 2 + TXmpData::Identifier().size(), length - 2 - TXmpData::Identifier().size());
}

QByteArray ExifThumb(const QByteArray &stream) {
  return TZELIJL2Loader::ExifThumbnail(reinterpret_cast<const uchar *>(stream.constData()), stream.size());
}

TBitmap32 View(const QString &file) {
  TBitmap32 b;
  EXPECT_EQ(LoadFullViewImage(b, file, QString(), LM_FULLVIEW), LOAD_SUCCESS) << qPrintable(file);
  return b;
}

// An APP segment no tool knows, spliced in after the EXIF segment.
const QByteArray kUnknownApp = MakeJpegSegment(0xE9, QByteArray("ZelRotateCheck\0\x01\x02\xFF\x00", 20));

QByteArray WithUnknownApp(const QByteArray &jpeg) {
  qint64 at = 0;
  int length = 0;
  QByteArray out = jpeg;
  if (FindJpegSegment(jpeg, 0xE1, QByteArray("Exif\0\0", 6), at, length))
    out.insert(at + length, kUnknownApp);
  return out;
}

struct TBase {
  const char *Name;
  int Width, Height, Subsamp;
  bool Progressive, Restart;
};

const TBase kBases[] = {
    {"aligned420", 64, 48, TJSAMP_420, false, false},   {"aligned444", 40, 24, TJSAMP_444, false, false},
    {"unaligned420", 61, 43, TJSAMP_420, false, false}, {"grey", 32, 48, TJSAMP_GRAY, false, false},
    {"progressive", 64, 32, TJSAMP_420, true, false},   {"restart", 48, 32, TJSAMP_420, false, true},
};
constexpr int kAngles[] = {90, 180, 270, -90, 450};

// The picture walked marker by marker from its first scan: where the coded
// data of each scan ends, and the metadata segments (APPn, COM) after the
// first scan, each with the number of scans before it.
struct TScanWalk {
  QList<qint64> DataEnds;
  QList<std::pair<int, QByteArray>> Segments;
};

TScanWalk WalkScans(const QByteArray &jpeg) {
  TScanWalk walk;
  const auto byte = [&](qint64 i) { return quint8(jpeg[i]); };
  qint64 i = JpegLayout(jpeg).ScanStart;
  while (i >= 0 && i + 4 <= jpeg.size() && byte(i) == 0xFF && byte(i + 1) != 0xD9) {
    const quint8 marker = byte(i + 1);
    const qint64 end = i + 2 + (qint64(byte(i + 2)) << 8 | byte(i + 3));
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
      walk.Segments.append({int(walk.DataEnds.size()), jpeg.mid(i, end - i)});
    i = end;
    if (marker != 0xDA) continue;
    // The coded data: FF only stuffed or as a restart marker.
    while (i + 1 < jpeg.size() &&
           !(byte(i) == 0xFF && byte(i + 1) != 0 && (byte(i + 1) < 0xD0 || byte(i + 1) > 0xD7)))
      ++i;
    walk.DataEnds.append(i);
  }
  return walk;
}

// jpeg with each segment put just after the coded data of the scan numbered
// (from 1).
QByteArray WithSegmentsAfterScans(const QByteArray &jpeg, const QList<std::pair<int, QByteArray>> &segments) {
  const QList<qint64> ends = WalkScans(jpeg).DataEnds;
  QByteArray out = jpeg;
  // From the back, so the places before stay where they are.
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) out.insert(ends[it->first - 1], it->second);
  return out;
}

class JpegRotate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartImageLoaderFactory();
    // The JPEG loader decodes; the next one reads the metadata.
    RegisterImageLoader(std::make_unique<TZELIJL2Loader>());
    RegisterImageLoader(std::make_unique<TZELGDIPLoader>());
  }
  static void TearDownTestSuite() { EndImageLoaderFactory(); }

  QString Path(const QString &name) const { return FDir.filePath(name); }

  // The metadata every fixture carries, written by exiftool into files in
  // one run: a Canon maker note, GPS, the EXIF thumbnail (from <name>_thumb.jpg
  // beside each file), pixel sizes in EXIF and XMP, an XMP rating and
  // orientation, IPTC keywords, an ICC profile and a comment.
  static bool AddMetadata(const QStringList &files) {
    const TToolRun run =
        RunTool(QStringLiteral("exiftool"), QStringList{"-q",
                                                        "-overwrite_original",
                                                        "-ExifByteOrder=II",
                                                        "-TagsFromFile",
                                                        "@",
                                                        "-ExifImageWidth<File:ImageWidth",
                                                        "-ExifImageHeight<File:ImageHeight",
                                                        "-XMP-tiff:ImageWidth<File:ImageWidth",
                                                        "-XMP-tiff:ImageHeight<File:ImageHeight",
                                                        "-TagsFromFile",
                                                        TestDataFile("Canon.jpg"),
                                                        "-Make",
                                                        "-Model",
                                                        "-MakerNotes",
                                                        "-ThumbnailImage<=%d%f_thumb.jpg",
                                                        "-ICC_Profile<=" + TestDataFile("ICC_Profile.icc"),
                                                        "-GPSLatitude=48.1",
                                                        "-GPSLatitudeRef=N",
                                                        "-GPSLongitude=11.5",
                                                        "-GPSLongitudeRef=E",
                                                        "-XMP:Rating=4",
                                                        "-XMP-tiff:Orientation#=1",
                                                        "-IPTC:Keywords=alpha",
                                                        "-IPTC:Keywords=beta",
                                                        "-Comment=turn me",
                                                        "-IFD0:Orientation#=1"} +
                                                files);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    return run.ExitCode == 0;
  }

  QTemporaryDir FDir;
};

// One picture of the table per test, so the pictures run side by side.
class JpegRotateTable : public JpegRotate, public ::testing::WithParamInterface<int> {};

TEST_P(JpegRotateTable, OrientationsTimesAnglesMatchJpegtranAndKeepTheMetadata) {
  ZEL_REQUIRE_TESTDATA();
  REQUIRE_TOOLS("exiftool", "exiv2", "jpegtran", "djpeg");
  const int bi = GetParam();
  const TBase &b = kBases[bi];
  // The picture with its thumbnail and metadata.
  {
    QByteArray jpeg = Encode(b.Width, b.Height, b.Subsamp, 90, b.Progressive);
    const QString file = Path(QStringLiteral("%1.jpg").arg(QLatin1String(b.Name)));
    ASSERT_TRUE(WriteFile(file, jpeg));
    if (b.Restart) {
      const TToolRun run =
          RunTool(QStringLiteral("jpegtran"), {"-restart", "1", "-outfile", file + ".r", file});
      ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
      ASSERT_TRUE(QFile::remove(file) && QFile::rename(file + ".r", file));
    }
    const int tw = std::max(8, b.Width / 4), th = std::max(8, b.Height / 4);
    ASSERT_TRUE(WriteFile(Path(QStringLiteral("%1_thumb.jpg").arg(QLatin1String(b.Name))),
                          Encode(tw, th, b.Subsamp == TJSAMP_GRAY ? TJSAMP_GRAY : TJSAMP_420, 85)));
    ASSERT_TRUE(AddMetadata({file}));
  }
  // Its eight orientations, set by exiftool in one run.
  QStringList argfile;
  QStringList originals;
  for (int o = 1; o <= 8; ++o) {
    argfile << "-overwrite_original" << QStringLiteral("-IFD0:Orientation#=%1").arg(o)
            << QStringLiteral("-XMP-tiff:Orientation#=%1").arg(o);
    const QString file = Path(QStringLiteral("%1_o%2.jpg").arg(QLatin1String(b.Name)).arg(o));
    ASSERT_TRUE(QFile::copy(Path(QStringLiteral("%1.jpg").arg(QLatin1String(b.Name))), file));
    argfile << file << "-execute";
    originals << file;
  }
  ASSERT_TRUE(WriteFile(Path("args.txt"), argfile.join('\n').toUtf8() + '\n'));
  const TToolRun set = RunTool(QStringLiteral("exiftool"), {"-q", "-@", Path("args.txt")});
  ASSERT_EQ(set.ExitCode, 0) << set.Err.constData();
  for (const QString &file : originals) ASSERT_TRUE(WriteFile(file, WithUnknownApp(ReadFile(file))));

  // Every file turned by every angle.
  int turned = 0, fallbacks = 0;
  QStringList compared;  // originals and the files turned by 90, 180, 270
  struct TCase {
    QString Original, Turned;
    int BaseIndex, Orientation, Angle;
    bool Fallback;
  };
  QList<TCase> cases;
  for (int o = 1; o <= 8; ++o) {
    const QString original = originals[o - 1];
    compared << original;
    for (const int angle : kAngles) {
      const QString file = original.chopped(4) + QStringLiteral("_a%1.jpg").arg(angle);
      ASSERT_TRUE(QFile::copy(original, file));
      const TRotateOutcome outcome = RotateJpegFile(file, angle);
      ASSERT_EQ(outcome.Result, TRotateResult::Turned)
          << qPrintable(file) << " " << qPrintable(outcome.Detail);
      ++turned;
      fallbacks += outcome.Fallback;
      const int normal = ((angle % 360) + 360) % 360;
      if (angle != normal) {
        // 450 is 90 and -90 is 270, to the byte.
        EXPECT_EQ(ReadFile(file), ReadFile(original.chopped(4) + QStringLiteral("_a%1.jpg").arg(normal)))
            << qPrintable(file);
        continue;
      }
      compared << file;
      cases.append({original, file, bi, o, angle, outcome.Fallback});
    }
  }
  std::printf("turned %d files, %d of them by encoding again\n", turned, fallbacks);
  RecordProperty("fallbacks", fallbacks);

  const QMap<QString, TTagLines> exiftool = ExiftoolTags(compared), exiv2 = Exiv2Tags(compared);
  // jpegtran's result for each picture and transform, decoded by djpeg.
  QMap<QString, QByteArray> jpegtranPixels, ourPixels;
  // What the loaders show of each original and of its EXIF thumbnail,
  // decoded once for its three turns.
  QMap<QString, TBitmap32> shownOriginals, shownThumbs;
  for (const TCase &c : cases) {
    SCOPED_TRACE(qPrintable(c.Turned));
    const TBase &base = kBases[c.BaseIndex];
    int transform = 0;
    const QStringList args = JpegtranTransform(c.Orientation, base.Width, base.Height, c.Angle, &transform);
    const bool swap = transform >= 5;
    const QByteArray before = ReadFile(c.Original), after = ReadFile(c.Turned);

    // The picture: the same as jpegtran's, or, where jpegtran cannot turn
    // it without loss, close to the turned decode.
    const QString key = QStringLiteral("%1/%2").arg(c.BaseIndex).arg(transform);
    const QString reference = Path(QStringLiteral("jpegtran_%1_%2.jpg").arg(c.BaseIndex).arg(transform));
    if (!jpegtranPixels.contains(key)) {
      const TToolRun run =
          RunTool(QStringLiteral("jpegtran"), QStringList{"-copy", "all", "-perfect"} + args +
                                                  QStringList{"-outfile", reference, c.Original});
      EXPECT_EQ(run.ExitCode != 0, c.Fallback) << "jpegtran -perfect: " << run.Err.constData();
      jpegtranPixels[key] =
          run.ExitCode == 0 ? RunTool(QStringLiteral("djpeg"), {reference}).Out : QByteArray();
    }
    // Files of one picture and transform hold the same coded picture, so one
    // of them goes to djpeg.
    const QByteArray coded = after.mid(JpegLayout(after).FirstNonAppMarker);
    if (!ourPixels.contains(key)) {
      ourPixels[key] = coded;
      if (!c.Fallback) {
        const QByteArray ours = RunTool(QStringLiteral("djpeg"), {c.Turned}).Out;
        EXPECT_FALSE(ours.isEmpty());
        EXPECT_EQ(ours, jpegtranPixels[key]) << "djpeg of ours and of jpegtran's differ";
      }
    } else {
      EXPECT_EQ(coded, ourPixels[key]);
    }

    // What the loaders show: the earlier view turned by the angle.
    if (!shownOriginals.contains(c.Original)) shownOriginals[c.Original] = View(c.Original);
    const TBitmap32 &shownBefore = shownOriginals[c.Original];
    const TBitmap32 shownAfter = View(c.Turned);
    const double psnr = Psnr(shownAfter, Turned(shownBefore, c.Angle));
    EXPECT_GE(psnr, c.Fallback ? 40.0 : 45.0);

    // The metadata as exiftool and exiv2 read it.
    const TTagLines &tagsBefore = exiftool[c.Original], &tagsAfter = exiftool[c.Turned];
    EXPECT_FALSE(tagsBefore.isEmpty());
    EXPECT_EQ(Value(tagsAfter, "IFD0:Orientation"), "1");
    EXPECT_EQ(Value(tagsAfter, "XMP-tiff:Orientation"), "1");
    EXPECT_EQ(Value(tagsAfter, "File:ImageWidth"),
              Value(tagsBefore, swap ? "File:ImageHeight" : "File:ImageWidth"));
    EXPECT_TRUE(
        SameTagsBut(tagsBefore, tagsAfter, [&](const QString &tag, const QString &, const QString &now) {
          static const QMap<QString, QString> kPairs = {{"File:ImageWidth", "File:ImageHeight"},
                                                        {"File:ImageHeight", "File:ImageWidth"},
                                                        {"ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight"},
                                                        {"ExifIFD:ExifImageHeight", "ExifIFD:ExifImageWidth"},
                                                        {"XMP-tiff:ImageWidth", "XMP-tiff:ImageHeight"},
                                                        {"XMP-tiff:ImageHeight", "XMP-tiff:ImageWidth"}};
          if (tag.endsWith(":Orientation")) return now == "1";
          if (tag == "IFD1:ThumbnailLength" || tag == "IFD1:ThumbnailImage") return true;
          if (tag == "Composite:ImageSize") {
            const QStringList wh = Value(tagsBefore, tag).split(' ');
            return swap && now == wh.value(1) + ' ' + wh.value(0);
          }
          return swap && kPairs.contains(tag) && now == Value(tagsBefore, kPairs[tag]);
        }));
    EXPECT_TRUE(SameTagsBut(
        exiv2[c.Original], exiv2[c.Turned], [&](const QString &tag, const QString &, const QString &) {
          return tag == "Exif.Image.Orientation" || tag == "Xmp.tiff.Orientation" ||
                 tag == "Exif.Thumbnail.JPEGInterchangeFormatLength" ||
                 (swap && (tag == "Exif.Photo.PixelXDimension" || tag == "Exif.Photo.PixelYDimension" ||
                           tag == "Xmp.tiff.ImageWidth" || tag == "Xmp.tiff.ImageLength"));
        }));

    // The segments: all there in order, byte for byte but for the edits.
    const QList<TJpegSegment> segmentsBefore = MetadataSegments(before),
                              segmentsAfter = MetadataSegments(after);
    ASSERT_EQ(segmentsBefore.size(), segmentsAfter.size());
    for (int i = 0; i < segmentsBefore.size(); ++i) {
      const TJpegSegment &s = segmentsBefore[i];
      if (s.Marker == 0xE1) continue;  // EXIF and XMP, checked below
      EXPECT_EQ(Bytes(before, s), Bytes(after, segmentsAfter[i])) << "segment " << i;
    }
    EXPECT_TRUE(after.contains(kUnknownApp));
    EXPECT_TRUE(ExifChangedOnlyWhereAllowed(before, after));
    EXPECT_EQ(XmpPacket(after), ExpectedXmp(XmpPacket(before), swap));

    // The EXIF thumbnail, turned like the picture, in no more bytes.
    const QByteArray thumbBefore = ExifThumb(before), thumbAfter = ExifThumb(after);
    ASSERT_FALSE(thumbAfter.isEmpty());
    EXPECT_LE(thumbAfter.size(), thumbBefore.size());
    if (!shownThumbs.contains(c.Original))
      shownThumbs[c.Original] = Oriented(Decode(thumbBefore), c.Orientation);
    const TBitmap32 &thumbShown = shownThumbs[c.Original];
    EXPECT_GE(Psnr(Decode(thumbAfter), Turned(thumbShown, c.Angle)), 30.0);
  }
  // The unaligned picture cannot be turned without loss unless its partial
  // edges stay where they are; the others always can.
  const int mcu = b.Subsamp == TJSAMP_420 ? 16 : 8;
  if (b.Width % mcu != 0 || b.Height % mcu != 0) {
    EXPECT_GT(fallbacks, 0);
  } else {
    EXPECT_EQ(fallbacks, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegRotateTable, ::testing::Range(0, int(std::size(kBases))),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return std::string(kBases[info.param].Name);
                         });

TEST_F(JpegRotate, RefusedFilesStayAsTheyWere) {
  const QByteArray good = Encode(32, 32, TJSAMP_420, 90);
  const qint64 scan = JpegLayout(good).ScanStart;
  QByteArray garbled = good;
  for (qint64 i = scan + 20; i < good.size() - 2; ++i) garbled[i] = char((i * 37) % 251);
  QByteArray badLength = good;
  badLength[4] = char(0x7F);  // the first segment runs past the end
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
  }
  struct TCase {
    const char *Name;
    QByteArray Data;
    int Angle;
    TRotateResult Result;
  } cases[] = {
      {"PNG content under a JPEG name", png, 90, TRotateResult::NotJpeg},
      {"cut short in the picture", good.left(scan + (good.size() - scan) / 2), 90, TRotateResult::Unreadable},
      {"cut short in the header", good.left(scan - 10), 90, TRotateResult::Unreadable},
      {"garbled picture data", garbled, 90, TRotateResult::Unreadable},
      {"a segment longer than the file", badLength, 270, TRotateResult::Unreadable},
      {"empty file", QByteArray(), 90, TRotateResult::NotJpeg},
      {"not a right angle", good, 45, TRotateResult::NotRightAngle},
      {"no turn at all", good, 0, TRotateResult::NotRightAngle},
      {"a full turn", good, -360, TRotateResult::NotRightAngle},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Path(QStringLiteral("refused.jpg"));
    ASSERT_TRUE(WriteFile(file, c.Data));
    const TRotateOutcome outcome = RotateJpegFile(file, c.Angle);
    EXPECT_EQ(outcome.Result, c.Result) << qPrintable(outcome.Detail);
    EXPECT_EQ(ReadFile(file), c.Data);
    const QString message = c.Result == TRotateResult::NotRightAngle
                                ? QString()
                                : QStringLiteral("Unable to rotate \"%1\"").arg(IsolatedText(file));
    EXPECT_EQ(outcome.Message, message);
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
  }
  const TRotateOutcome missing = RotateJpegFile(Path("missing.jpg"), 90);
  EXPECT_EQ(missing.Result, TRotateResult::Unreadable);
  EXPECT_FALSE(QFileInfo::exists(Path("missing.jpg")));
}

TEST_F(JpegRotate, KeepsModeAndUserAttributes) {
  REQUIRE_TOOLS("getfattr");
  const QString file = Path(QStringLiteral("kept.jpg"));
  ASSERT_TRUE(WriteFile(file, Encode(32, 16, TJSAMP_420, 90)));
  const QByteArray path = QFile::encodeName(file);
  ASSERT_EQ(::chmod(path.constData(), 0640), 0);
  const QByteArray record("<Zel Interest=\"3\"/>");
  if (::setxattr(path.constData(), "user.zel.rotate-check", record.constData(), size_t(record.size()), 0) !=
      0)
    GTEST_SKIP() << "the temporary folder keeps no user attributes";
  const TRotateOutcome outcome = RotateJpegFile(file, 90);
  ASSERT_EQ(outcome.Result, TRotateResult::Turned) << qPrintable(outcome.Detail);
  EXPECT_FALSE(outcome.Fallback);
  const TToolRun run =
      RunTool(QStringLiteral("getfattr"), {"-n", "user.zel.rotate-check", "--only-values", file});
  EXPECT_EQ(run.Out, record);
  struct stat st {};
  ASSERT_EQ(::stat(path.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  TJpegHeaderInfo info;
  const QByteArray after = ReadFile(file);
  ASSERT_TRUE(TZELJpegDecoder::ReadHeader(reinterpret_cast<const uint8_t *>(after.constData()),
                                          size_t(after.size()), info));
  EXPECT_EQ(info.Width, 16);
  EXPECT_EQ(info.Height, 32);
}

// The turned thumbnail must fit the bytes the old one had.
TEST_F(JpegRotate, ThumbnailsFitTheirOldSpace) {
  REQUIRE_TOOLS("jpegtran", "exiftool");
  const QByteArray picture = Encode(64, 48, TJSAMP_420, 90);
  // A thumbnail of unaligned size at low quality: turning it means encoding
  // it again, and at quality 92 it would not fit.
  const QByteArray rough = Encode(20, 13, TJSAMP_420, 40);
  // A tiny one with optimised tables: no turned form with the standard
  // tables fits, so it is emptied.
  ASSERT_TRUE(WriteFile(Path("tiny.jpg"), Encode(8, 8, TJSAMP_GRAY, 30)));
  const TToolRun optimise = RunTool(QStringLiteral("jpegtran"), {"-optimize", "-copy", "none", "-outfile",
                                                                 Path("tiny_opt.jpg"), Path("tiny.jpg")});
  ASSERT_EQ(optimise.ExitCode, 0);
  const QByteArray tiny = ReadFile(Path("tiny_opt.jpg"));

  const QString roughFile = Path("rough.jpg"), tinyFile = Path("tiny_thumb.jpg");
  ASSERT_TRUE(WriteFile(roughFile, WithExifThumbnail(picture, rough)));
  ASSERT_TRUE(WriteFile(tinyFile, WithExifThumbnail(picture, tiny)));
  for (const QString &file : {roughFile, tinyFile}) {
    const TRotateOutcome outcome = RotateJpegFile(file, 90);
    ASSERT_EQ(outcome.Result, TRotateResult::Turned) << qPrintable(outcome.Detail);
  }
  const QByteArray turnedRough = ExifThumb(ReadFile(roughFile));
  ASSERT_FALSE(turnedRough.isEmpty());
  EXPECT_LE(turnedRough.size(), rough.size());
  EXPECT_GE(Psnr(Decode(turnedRough), Turned(Decode(rough), 90)), 25.0);

  // Emptied: readers find no thumbnail and decode the picture instead.
  const QByteArray afterTiny = ReadFile(tinyFile);
  EXPECT_TRUE(ExifThumb(afterTiny).isEmpty());
  EXPECT_FALSE(afterTiny.contains(tiny.mid(2, 40)));
  const QMap<QString, TTagLines> tags = ExiftoolTags({tinyFile});
  EXPECT_EQ(Value(tags[tinyFile], "IFD1:ThumbnailLength"), "0");
  EXPECT_EQ(Value(tags[tinyFile], "IFD0:Orientation"), "1");
}

TEST_F(JpegRotate, SegmentsBetweenScansStayBetweenTheSameScans) {
  REQUIRE_TOOLS("jpegtran", "djpeg", "exiftool");
  // A progressive picture with a comment after its first scan, an APP5 after
  // its fourth and a comment after its last.
  const QByteArray plain = Encode(64, 32, TJSAMP_420, 90, true);
  const QList<std::pair<int, QByteArray>> between = {
      {1, MakeJpegSegment(0xFE, "after the first scan")},
      {4, MakeJpegSegment(0xE5, QByteArray("ZelScanNote\0\x01\x02\xFF", 15))},
      {10, MakeJpegSegment(0xFE, "after the last scan")}};
  const QByteArray jpeg = WithSegmentsAfterScans(plain, between);
  ASSERT_EQ(WalkScans(jpeg).Segments, between);
  const QString file = Path(QStringLiteral("progressive.jpg")),
                reference = Path(QStringLiteral("reference.jpg"));
  for (const int angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    ASSERT_TRUE(WriteFile(file, jpeg));
    const TRotateOutcome outcome = RotateJpegFile(file, angle);
    ASSERT_EQ(outcome.Result, TRotateResult::Turned) << qPrintable(outcome.Detail);
    EXPECT_FALSE(outcome.Fallback);
    EXPECT_EQ(WalkScans(ReadFile(file)).Segments, between);
    // The picture is jpegtran's.
    ASSERT_TRUE(WriteFile(file + ".in", jpeg));
    ASSERT_EQ(RunTool(QStringLiteral("jpegtran"),
                      {"-perfect", "-rotate", QString::number(angle), "-outfile", reference, file + ".in"})
                  .ExitCode,
              0);
    EXPECT_EQ(RunTool(QStringLiteral("djpeg"), {file}).Out,
              RunTool(QStringLiteral("djpeg"), {reference}).Out);
    // exiftool reads the turned file as it reads the original: both comments
    // and nothing amiss but the APP5 it does not know.
    const QStringList read = {"-a", "-G1", "-Comment", "-validate", "-warning"};
    const TToolRun ours = RunTool(QStringLiteral("exiftool"), read + QStringList{file});
    EXPECT_EQ(ours.Out, RunTool(QStringLiteral("exiftool"), read + QStringList{file + ".in"}).Out);
    EXPECT_TRUE(ours.Out.contains("after the first scan") && ours.Out.contains("after the last scan"))
        << ours.Out.constData();
  }

  // Scanned otherwise (spectral selection alone), the turned picture has no
  // scan where the comment was: the file is left as it was.
  const QString script = Path(QStringLiteral("scans.txt"));
  ASSERT_TRUE(WriteFile(script, "0,1,2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n"));
  ASSERT_TRUE(WriteFile(file + ".in", plain));
  ASSERT_EQ(RunTool(QStringLiteral("jpegtran"), {"-scans", script, "-outfile", file, file + ".in"}).ExitCode,
            0);
  const QByteArray own = WithSegmentsAfterScans(ReadFile(file), {{1, MakeJpegSegment(0xFE, "kept")}});
  ASSERT_TRUE(WriteFile(file, own));
  const TRotateOutcome refused = RotateJpegFile(file, 90);
  EXPECT_EQ(refused.Result, TRotateResult::SegmentsBetweenScans);
  EXPECT_EQ(refused.Message, QStringLiteral("Unable to rotate \"%1\"").arg(IsolatedText(file)));
  EXPECT_EQ(ReadFile(file), own);
}

// A thumbnail stating a side above a thumbnail's is left as it is, never
// decoded: here one of 32767 x 16 pixels in a few bytes.
TEST_F(JpegRotate, AThumbnailTooLargeForOneIsLeftAsItIs) {
  const QByteArray thumb = ArithmeticJpeg(32767, 16);
  const QString file = Path("large-thumbnail.jpg");
  ASSERT_TRUE(WriteFile(file, WithExifThumbnail(Encode(64, 48, TJSAMP_420, 90), thumb)));
  const TRotateOutcome outcome = RotateJpegFile(file, 90);
  ASSERT_EQ(outcome.Result, TRotateResult::Turned) << qPrintable(outcome.Detail);
  EXPECT_EQ(ExifThumb(ReadFile(file)), thumb);
}

// Data after the picture (a camera's appended preview) is kept, and the
// Multi-Picture entry that points at it follows it.
TEST_F(JpegRotate, KeepsAppendedPicturesAndTheirOffsets) {
  const QByteArray preview = Encode(16, 16, TJSAMP_420, 80);
  // MPF: "MPF\0", TIFF header, an IFD with the entry list (tag B002).
  QByteArray mpf("MPF\0II*\0\x08\0\0\0", 12);
  auto u16 = [&](quint16 v) { mpf.append(char(v & 0xFF)).append(char(v >> 8)); };
  auto u32 = [&](quint32 v) {
    u16(quint16(v & 0xFFFF));
    u16(quint16(v >> 16));
  };
  u16(1);
  u16(0xB002);
  u16(7);
  u32(32);
  u32(8 + 2 + 12 + 4);  // the entries follow the directory
  u32(0);
  const qsizetype entries = mpf.size();
  mpf += QByteArray(32, '\0');
  QByteArray jpeg = WithSegments(Encode(48, 32, TJSAMP_420, 90), {MakeJpegSegment(0xE2, mpf)});
  qint64 at = 0;
  int length = 0;
  ASSERT_TRUE(FindJpegSegment(jpeg, 0xE2, QByteArray("MPF\0", 4), at, length));
  const qint64 header = at + 2 + 4, mainSize = jpeg.size();
  auto put = [&](QByteArray &stream, qint64 pos, quint32 v) { qToLittleEndian(v, stream.data() + pos); };
  const qint64 list = at + 2 + entries;
  put(jpeg, list + 4, quint32(mainSize));
  put(jpeg, list + 16 + 4, quint32(preview.size()));
  put(jpeg, list + 16 + 8, quint32(mainSize - header));
  jpeg += preview;

  const QString file = Path("mpf.jpg");
  ASSERT_TRUE(WriteFile(file, jpeg));
  const TRotateOutcome outcome = RotateJpegFile(file, 90);
  ASSERT_EQ(outcome.Result, TRotateResult::Turned) << qPrintable(outcome.Detail);
  const QByteArray after = ReadFile(file);
  ASSERT_TRUE(after.endsWith(preview));
  ASSERT_TRUE(FindJpegSegment(after, 0xE2, QByteArray("MPF\0", 4), at, length));
  const qint64 newHeader = at + 2 + 4, newList = at + 2 + entries;
  const qint64 newMain = after.size() - preview.size();
  EXPECT_EQ(qFromLittleEndian<quint32>(after.constData() + newList + 4), quint32(newMain));
  EXPECT_EQ(qFromLittleEndian<quint32>(after.constData() + newList + 16 + 8), quint32(newMain - newHeader));
  EXPECT_EQ(Decode(after.left(newMain)).Width(), 32);
}

// Pictures the lossless turn cannot take: through the YCbCr planes (4:2:2
// becoming 4:4:0), through pixels where the planes are padded, and CMYK,
// whose Adobe segment then comes from the encoder.
TEST_F(JpegRotate, FallbackKeepsPictureSubsamplingAndSegments) {
  struct TCase {
    const char *Name;
    int Width, Height, Subsamp, Format;
    int Angle, TurnedSubsamp;
  } cases[] = {
      {"4:2:2 through planes", 62, 42, TJSAMP_422, TJPF_RGB, 90, TJSAMP_440},
      {"4:2:0 through planes", 62, 44, TJSAMP_420, TJPF_RGB, 180, TJSAMP_420},
      {"4:2:0 with padded planes", 61, 43, TJSAMP_420, TJPF_RGB, 270, TJSAMP_420},
      {"grey", 45, 30, TJSAMP_GRAY, TJPF_GRAY, 90, TJSAMP_GRAY},
      {"CMYK", 45, 30, TJSAMP_444, TJPF_CMYK, 90, TJSAMP_444},
  };
  const QByteArray comment = MakeJpegSegment(0xFE, "kept as it is");
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const int channels = tjPixelSize[c.Format];
    std::vector<unsigned char> pixels = Pattern(c.Width, c.Height, std::min(channels, 3));
    if (c.Format == TJPF_CMYK) {
      std::vector<unsigned char> cmyk(size_t(c.Width) * c.Height * 4);
      for (size_t i = 0; i < cmyk.size() / 4; ++i)
        for (int k = 0; k < 4; ++k) cmyk[i * 4 + k] = k < 3 ? pixels[i * 3 + k] : 40;
      pixels = cmyk;
    }
    tjhandle h = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(h, pixels.data(), c.Width, c.Width * channels, c.Height, c.Format, &buffer, &size,
                          c.Subsamp, 95, 0),
              0);
    tjDestroy(h);
    const QByteArray jpeg = WithSegments(QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size)),
                                         {comment, kUnknownApp});
    tjFree(buffer);
    const QString file = Path(QStringLiteral("fallback.jpg"));
    ASSERT_TRUE(WriteFile(file, jpeg));
    const TRotateOutcome outcome = RotateJpegFile(file, c.Angle);
    ASSERT_EQ(outcome.Result, TRotateResult::Turned) << qPrintable(outcome.Detail);
    EXPECT_TRUE(outcome.Fallback);
    const QByteArray after = ReadFile(file);

    h = tjInitDecompress();
    int w = 0, ht = 0, subsamp = -1, colorspace = -1;
    ASSERT_EQ(tjDecompressHeader3(h, reinterpret_cast<const unsigned char *>(after.constData()),
                                  (unsigned long)after.size(), &w, &ht, &subsamp, &colorspace),
              0);
    tjDestroy(h);
    EXPECT_EQ(subsamp, c.TurnedSubsamp);
    EXPECT_EQ(w, c.Angle == 180 ? c.Width : c.Height);
    EXPECT_GE(Psnr(Decode(after), Turned(Decode(jpeg), c.Angle)), 40.0);

    // The segments before the picture, in order; CMYK's Adobe segment is
    // the encoder's, and says YCCK now.
    QList<QByteArray> kept, now;
    for (const TJpegSegment &s : MetadataSegments(jpeg))
      if (s.Marker != 0xEE) kept << Bytes(jpeg, s);
    bool adobe = false;
    for (const TJpegSegment &s : MetadataSegments(after)) {
      if (s.Marker == 0xEE) {
        adobe = true;
        EXPECT_EQ(quint8(after[s.Offset + 2 + 11]), 2) << "Adobe colour transform";
        continue;
      }
      now << Bytes(after, s);
    }
    EXPECT_EQ(now, kept);
    EXPECT_EQ(adobe, c.Format == TJPF_CMYK);
  }
}
}  // namespace
