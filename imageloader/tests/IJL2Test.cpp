// The JPEG loader's unit: the line-form EXIF reader and the named mutex.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QtEndian>
#include <atomic>
#include <thread>

#include "IJL2.h"
#include "JpegFixtures.h"

namespace {

// A TIFF body in the given order: IFD0 with `ifd0` entries and the Exif
// pointer, an Exif directory, then IFD1; each entry's value field is 4 raw
// bytes already in the right order.
struct TEntry {
  quint16 Tag, Type;
  quint32 Count;
  QByteArray Value;  // 4 bytes, or the out-of-line data
};

QByteArray Word(bool big, quint16 v) {
  QByteArray b(2, '\0');
  big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
  return b;
}
QByteArray Long(bool big, quint32 v) {
  QByteArray b(4, '\0');
  big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
  return b;
}

// IFD0 at 8, then the Exif directory, then IFD1, then out-of-line values.
QByteArray Tiff(bool big, const QList<TEntry> &ifd0, const QList<TEntry> &exif, const QList<TEntry> &ifd1,
                bool withIfd1 = true) {
  const quint32 ifd0At = 8;
  const quint32 exifAt = ifd0At + 2 + 12 * quint32(ifd0.size() + 1) + 4;
  const quint32 ifd1At = exifAt + 2 + 12 * quint32(exif.size()) + 4;
  quint32 dataAt = ifd1At + 2 + 12 * quint32(ifd1.size()) + 4;
  QByteArray data;
  auto dir = [&](const QList<TEntry> &entries, bool pointer, quint32 next) {
    QByteArray out = Word(big, quint16(entries.size() + (pointer ? 1 : 0)));
    for (const TEntry &e : entries) {
      out += Word(big, e.Tag) + Word(big, e.Type) + Long(big, e.Count);
      if (e.Value.size() <= 4) {
        out += e.Value + QByteArray(4 - e.Value.size(), '\0');
      } else {
        out += Long(big, dataAt + quint32(data.size()));
        data += e.Value;
      }
    }
    if (pointer) out += Word(big, 34665) + Word(big, 4) + Long(big, 1) + Long(big, exifAt);
    return out + Long(big, next);
  };
  QByteArray body = (big ? QByteArray("MM") : QByteArray("II")) + Word(big, 42) + Long(big, ifd0At);
  body += dir(ifd0, true, withIfd1 ? ifd1At : 0);
  body += dir(exif, false, 0);
  body += dir(ifd1, false, 0);
  return body + data;
}

QByteArray JpegWithExif(const QByteArray &tiff, bool app0 = false, int app0Length = 16) {
  QByteArray out("\xFF\xD8", 2);
  if (app0) {
    QByteArray jfif("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
    jfif.resize(app0Length - 2, '\0');
    out += Segment(0xE0, jfif);
  }
  return out + Segment(0xE1, QByteArray("Exif\0\0", 6) + tiff) + QByteArray("\xFF\xD9", 2);
}

QStringList Lines(const QByteArray &jpeg, bool *found = nullptr, qint32 *offset = nullptr) {
  QByteArray copy = jpeg;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QStringList list;
  qint32 off = -1;
  const bool ok = ReadJpegExifTags(&buffer, list, off);
  EXPECT_EQ(buffer.pos(), 0);
  if (found) *found = ok;
  if (offset) *offset = off;
  return list;
}

TEST(ReadJpegExifTagsLines, Table) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    const QByteArray orientation = big ? QByteArray("\0\6", 2) : QByteArray("\6\0", 2);
    const QByteArray tiff =
        Tiff(big,
             {{0x0112, 3, 1, orientation},
              {0x010F, 2, 6, QByteArray("Ca\x01non\0", 7).left(6)},
              {0x0213, 3, 3, Word(big, 1) + Word(big, 2) + Word(big, 65535)},
              {0x011A, 5, 1, QByteArray(8, '\1')}},
             {{0x8827, 4, 1, Long(big, 400)}, {0x9000, 7, 4, QByteArray("0230")},
              {0xA002, 4, 2, Long(big, 7) + Long(big, 9)}},
             {{0x0201, 4, 1, Long(big, 1234)}});
    bool found = false;
    qint32 offset = -1;
    const QStringList lines = Lines(JpegWithExif(tiff), &found, &offset);
    EXPECT_TRUE(found);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(lines, QStringList({"$112=6", "$10F=Canon", "$213=1,2,65535", "$11A=", "$8827=400", "$9000=",
                                  "$A002=7,9", "$201=1234"}));
    // After a 16-byte APP0 the offset is 18; another length answers false.
    EXPECT_EQ(Lines(JpegWithExif(tiff, true), &found, &offset).first(), "$112=6");
    EXPECT_TRUE(found);
    EXPECT_EQ(offset, 18);
    Lines(JpegWithExif(tiff, true, 18), &found);
    EXPECT_FALSE(found);
    // No IFD1: false, the lines of IFD0 stay.
    const QStringList partial = Lines(JpegWithExif(Tiff(big, {{0x0112, 3, 1, orientation}}, {}, {}, false)), &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(partial, QStringList({"$112=6"}));
  }
}

TEST(ReadJpegExifTagsLines, EntryCountsAndBounds) {
  // 128 entries are read (less the Exif pointer), 129 are not.
  for (int n : {127, 128}) {
    QList<TEntry> entries;
    for (int i = 0; i < n; ++i) entries.append({quint16(0x100 + i), 3, 1, QByteArray("\1\0", 2)});
    bool found = false;
    const QStringList lines = Lines(JpegWithExif(Tiff(false, entries, {}, {{0x0201, 4, 1, Long(false, 1)}})), &found);
    EXPECT_TRUE(found == (n == 127));
    EXPECT_EQ(lines.size(), n == 127 ? 128 : 0);
  }
  // Counts and offsets that leave the segment read as empty values.
  const QByteArray tiff = Tiff(false,
                               {{0x010F, 2, 0xFFFFFFFF, Long(false, 0x7FFFFFFF)},
                                {0x0213, 3, 0x40000000, Long(false, 8)},
                                {0xA002, 4, 0xFFFFFFFF, Long(false, 0xFFFFFFF0)}},
                               {}, {{0x0201, 4, 1, Long(false, 1)}});
  bool found = false;
  EXPECT_EQ(Lines(JpegWithExif(tiff), &found), QStringList({"$10F=", "$213=", "$A002=", "$201=1"}));
  EXPECT_TRUE(found);
  // Damaged starts.
  for (const QByteArray &bad : {QByteArray(), QByteArray("\xFF\xD8", 2), QByteArray("\xFF\xD8\xFF\xE1\x00", 5),
                                QByteArray("\xFF\xD8\xFF\xDB\x00\x04\0\0", 8), SmallJpeg()}) {
    Lines(bad, &found);
    EXPECT_FALSE(found);
  }
}

TEST(ZELMutex, ExcludesThreadsOfOneObjectAndObjectsOfOneName) {
  for (bool shared : {true, false}) {
    TZELMutex one(QStringLiteral("zel-test-mutex"));
    std::atomic<int> inside{0}, worst{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::unique_ptr<TZELMutex> own;
        if (!shared) own = std::make_unique<TZELMutex>(QStringLiteral("zel-test-mutex-%1").arg(0));
        TZELMutex &m = shared ? one : *own;
        for (int i = 0; i < 50; ++i) {
          m.lock();
          worst = std::max(worst.load(), ++inside);
          std::this_thread::yield();
          --inside;
          m.unlock();
        }
        (void)t;
      });
    for (auto &th : threads) th.join();
    EXPECT_EQ(worst.load(), 1);
  }
}

}  // namespace
