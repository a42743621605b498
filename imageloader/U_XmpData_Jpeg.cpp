// The JPEG marker walker and the helpers the segment writers share.

#include <QBuffer>
#include <QFile>

#include "RegularFile.h"
#include "U_UnicodeUtils.h"
#include "U_XmpData.h"

namespace {

// Bytes of a memory stream or a seekable device, read by position.
class TByteSource {
 public:
  explicit TByteSource(const QByteArray &data) : FData(&data) {}
  explicit TByteSource(QIODevice *device) : FDevice(device) {}

  qint64 Size() const { return FData ? FData->size() : FDevice->size(); }
  bool Read(qint64 pos, char *out, qint64 n) const {
    // Subtracting n from the size, rather than adding it to pos, keeps a huge pos from
    // overflowing. A block that would cross the end is refused whole and out stays untouched.
    if (pos < 0 || n < 0 || pos > Size() - n) return false;
    if (FData) {
      std::memcpy(out, FData->constData() + pos, size_t(n));
      return true;
    }
    // This moves the device's own position, so whoever reads on after a walk must seek first, as
    // ReadJpegHead does.
    return FDevice->seek(pos) && FDevice->read(out, n) == n;
  }
  int Byte(qint64 pos) const {
    char c;
    // Without the cast a byte 0xFF would become -1 where char is signed and look like a failed
    // read.
    return Read(pos, &c, 1) ? quint8(c) : -1;
  }
  int Word(qint64 pos) const {
    char c[2];
    return Read(pos, c, 2) ? (quint8(c[0]) << 8) | quint8(c[1]) : -1;
  }

 private:
  const QByteArray *FData = nullptr;
  QIODevice *FDevice = nullptr;
};

// These markers have no length field, so Walk must step over the marker alone; otherwise it would
// take the bytes that follow for a length.
bool IsStandalone(int marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

enum class EWalk { Continue, Stop };

// Walks from SOI to the start of scan. visit(marker, lengthPos, length) is
// called for every complete segment with a length; the walk resumes after
// the segment whatever visit read.
template <typename Visit>
TJpegLayout Walk(const TByteSource &src, Visit visit) {
  TJpegLayout layout;
  if (src.Byte(0) != 0xFF || src.Byte(1) != 0xD8) return layout;
  layout.IsJpeg = true;
  const qint64 size = src.Size();
  qint64 pos = 2;
  for (;;) {
    if (pos >= size) return layout;  // a header without a scan ends here
    if (src.Byte(pos) != 0xFF) {
      layout.Damaged = true;
      return layout;
    }
    const qint64 markerStart = pos;
    int marker = 0xFF;
    // Several 0xFF bytes may stand before a marker code; markerStart stays on the first of them
    // while pos moves on to the code.
    while (marker == 0xFF) {
      marker = src.Byte(++pos);
      if (marker < 0) {
        layout.Damaged = true;
        return layout;
      }
    }
    ++pos;
    const bool app = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
    // Tested before the exits below, so SOS or end of image is recorded too when no other such
    // marker came first.
    if (!app && !IsStandalone(marker) && layout.FirstNonAppMarker < 0) layout.FirstNonAppMarker = markerStart;
    if (IsStandalone(marker)) continue;
    if (marker == kMarkerSos) {
      layout.ScanStart = markerStart;
      return layout;
    }
    if (marker == 0xD9) return layout;  // end of image
    const int length = src.Word(pos);
    // The length counts its own two bytes, so it cannot be below 2, and a field cut off by the end
    // of the data arrives here as -1. A length field at 4 that holds 16 puts the next marker at
    // 20.
    if (length < 2 || pos + length > size) {
      layout.Damaged = true;
      return layout;
    }
    const TJpegSegment segment{quint8(marker), pos, length};
    layout.Segments.append(segment);
    if (visit(segment) == EWalk::Stop) return layout;
    pos += length;
  }
}

// The first match wins. offset is the position of the length field, so the payload starts two
// bytes later; without a match offset and length keep their old values. An empty signature matches
// on the marker alone.
bool Find(const TByteSource &src, quint8 marker, const QByteArray &signature, qint64 &offset, int &length) {
  bool found = false;
  QByteArray head(signature.size(), Qt::Uninitialized);
  Walk(src, [&](const TJpegSegment &s) {
    if (s.Marker != marker) return EWalk::Continue;
    if (!signature.isEmpty()) {
      // The length is compared first, so that the signature is not read across the end of a short
      // segment into the next one.
      if (s.Length - 2 < signature.size() || !src.Read(s.Offset + 2, head.data(), head.size()) ||
          head != signature)
        return EWalk::Continue;
    }
    offset = s.Offset;
    length = s.Length;
    found = true;
    return EWalk::Stop;
  });
  return found;
}

}  // namespace

bool FindJpegSegment(QIODevice *stream, quint8 marker, const QByteArray &signature, qint64 &offset,
                     int &length) {
  if (!stream || !stream->isOpen() || stream->isSequential()) return false;
  return Find(TByteSource(stream), marker, signature, offset, length);
}

bool FindJpegSegment(const QByteArray &stream, quint8 marker, const QByteArray &signature, qint64 &offset,
                     int &length) {
  return Find(TByteSource(stream), marker, signature, offset, length);
}

TJpegLayout JpegLayout(const QByteArray &stream) {
  return Walk(TByteSource(stream), [](const TJpegSegment &) { return EWalk::Continue; });
}

QByteArray JpegSegmentPayload(const QByteArray &stream, const TJpegSegment &segment) {
  return stream.mid(segment.Offset + 2, segment.Length - 2);
}

bool JpegPayloadStartsWith(const QByteArray &stream, const TJpegSegment &segment,
                           const QByteArray &signature) {
  return segment.Length - 2 >= signature.size() &&
         QByteArrayView(stream).sliced(segment.Offset + 2, signature.size()) == signature;
}

// The stream with the given segments taken out and replacement put where the
// first of them was.
QByteArray JpegReplaceSegments(const QByteArray &stream, const QList<TJpegSegment> &old,
                               const QByteArray &replacement) {
  // The segments must be in stream order and must not overlap, because pos only moves forward.
  // Bytes between them are kept; with an empty list replacement is not inserted at all.
  QByteArray out;
  out.reserve(stream.size() + replacement.size());
  qsizetype pos = 0;
  for (int i = 0; i < old.size(); ++i) {
    out += QByteArrayView(stream).sliced(pos, old[i].Start() - pos);
    if (i == 0) out += replacement;
    pos = old[i].End();
  }
  out += QByteArrayView(stream).sliced(pos);
  return out;
}

// Where a new metadata segment goes when none of its kind exists.
qint64 JpegPlaceBeforeDqt(const TJpegLayout &layout) {
  for (const TJpegSegment &s : layout.Segments)
    if (s.Marker == kMarkerDqt) return s.Start();
  return -1;
}

// On false the stream is unchanged. On true the offsets in layout and old may no longer fit it, so
// a further edit needs a new JpegLayout.
bool JpegPutSegments(QByteArray &stream, const TJpegLayout &layout, const QList<TJpegSegment> &old,
                     const QByteArray &segments) {
  if (!old.isEmpty()) {
    stream = JpegReplaceSegments(stream, old, segments);
    return true;
  }
  const qint64 place = JpegPlaceBeforeDqt(layout);
  if (place < 0) return false;
  stream.insert(place, segments);
  return true;
}

QByteArray MakeJpegSegment(quint8 marker, const QByteArray &payload) {
  // The 16-bit length field includes itself: 65533 + 2 = 65535 is the most it can state. A payload
  // of 300 bytes gives 302, stored as 01 2E.
  if (payload.size() > 65533) return {};
  const int length = int(payload.size()) + 2;
  QByteArray out;
  out.reserve(length + 2);
  out.append(char(0xFF)).append(char(marker)).append(char(length >> 8)).append(char(length & 0xFF));
  out.append(payload);
  return out;
}

bool ReadJpegHead(const QString &fileName, QByteArray &head, QString *error) {
  QFile file(fileName);
  if (!OpenRegularFile(file, error)) return false;
  const TByteSource src(&file);
  qint64 end = 0;
  const TJpegLayout layout = Walk(src, [&](const TJpegSegment &s) {
    // Kept up to date for each segment, so a file that breaks off before its scan still yields
    // everything up to its last complete segment.
    end = s.End();
    return EWalk::Continue;
  });
  if (layout.ScanStart >= 0) end = layout.ScanStart;
  if (!layout.IsJpeg) end = 0;
  if (!file.seek(0)) {
    if (error) *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
    return false;
  }
  head = file.read(end);
  if (head.size() != end) {
    if (error) *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
    return false;
  }
  return true;
}

bool IsJpegFileName(const QString &fileName) {
  const QString ext = PathExtension(fileName, true).toUpper();
  return ext == QLatin1String("JPG") || ext == QLatin1String("JPEG");
}
