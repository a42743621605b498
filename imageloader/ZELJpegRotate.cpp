#include "ZELJpegRotate.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "CustomLog.h"
#include "FileNameText.h"
#include "JpegExifBlock.h"
#include "LocaliseInCode.h"
#include "PixelBudget.h"
#include "SafeFileWrite.h"
#include "TiffView.h"
#include "U_FileAccessMutex.h"
#include "U_XmpData.h"
#include "Various_utils_Qt.h"
#include "ZELJpegDecoder.h"
#include "ZELJpegEncoder.h"

namespace {

constexpr int kFallbackQuality = 92;
constexpr quint32 kTagOrientation = 0x112, kTagImageWidth = 0x100, kTagImageLength = 0x101,
                  kTagPixelX = 0xA002, kTagPixelY = 0xA003, kTagThumbOffset = 0x201, kTagThumbLength = 0x202,
                  kTagMpEntry = 0xB002;
const QByteArray kExifSignature("Exif\0\0", 6);
const QByteArray kMpfSignature("MPF\0", 4);

// ---------------------------------------------------------------------------
// The eight transforms as matrices on centred coordinates (x right, y down):
// a source point s lands at M * s.

struct TMat {
  int A, B, C, D;
  bool operator==(const TMat &o) const { return A == o.A && B == o.B && C == o.C && D == o.D; }
};

// Indexed by TJXOP_*.
constexpr std::array<TMat, TJ_NUMXOP> kOps = {{
    {1, 0, 0, 1},    // none
    {-1, 0, 0, 1},   // mirror left-right
    {1, 0, 0, -1},   // mirror top-bottom
    {0, 1, 1, 0},    // transpose
    {0, -1, -1, 0},  // transverse
    {0, -1, 1, 0},   // quarter turn clockwise
    {-1, 0, 0, -1},  // half turn
    {0, 1, -1, 0},   // quarter turn counter-clockwise
}};

TMat Multiply(const TMat &l, const TMat &r) {
  return {l.A * r.A + l.B * r.C, l.A * r.B + l.B * r.D, l.C * r.A + l.D * r.C, l.C * r.B + l.D * r.D};
}

int OpOf(const TMat &m) {
  for (int i = 0; i < TJ_NUMXOP; ++i)
    if (kOps[size_t(i)] == m) return i;
  return TJXOP_NONE;
}

bool SwapsSides(int op) {
  return kOps[size_t(op)].A == 0;
}

// The turn the loaders give a picture of this size for its orientation.
int OrientationOp(int orientation, int width, int height) {
  static constexpr int kByOrientation[9] = {TJXOP_NONE,   TJXOP_NONE,       TJXOP_HFLIP,
                                            TJXOP_ROT180, TJXOP_VFLIP,      TJXOP_TRANSPOSE,
                                            TJXOP_ROT90,  TJXOP_TRANSVERSE, TJXOP_ROT270};
  if (orientation < 1 || orientation > 8) return TJXOP_NONE;
  if (orientation >= 5 && width <= height) return TJXOP_NONE;  // arrives already turned
  return kByOrientation[orientation];
}

const char *OpName(int op) {
  static constexpr const char *kNames[TJ_NUMXOP] = {"none",       "mirror",    "flip",       "transpose",
                                                    "transverse", "rotate 90", "rotate 180", "rotate 270"};
  return kNames[op];
}

// The transform moves partial MCUs at an edge to a place where they cannot
// stay partial: libjpeg's rule for a perfect transform.
bool IsPerfect(int op, int width, int height, int mcuWidth, int mcuHeight) {
  const bool wholeWidth = width % mcuWidth == 0, wholeHeight = height % mcuHeight == 0;
  switch (op) {
    case TJXOP_HFLIP:
    case TJXOP_ROT270:
      return wholeWidth;
    case TJXOP_VFLIP:
    case TJXOP_ROT90:
      return wholeHeight;
    case TJXOP_TRANSVERSE:
    case TJXOP_ROT180:
      return wholeWidth && wholeHeight;
    default:
      return true;
  }
}

// The subsampling of the turned picture: 4:2:2 and 4:4:0 trade places when
// the sides swap; -1 when TurboJPEG has no name for the result.
int TurnedSubsampling(int subsamp, int op) {
  if (!SwapsSides(op)) return subsamp;
  switch (subsamp) {
    case TJSAMP_422:
      return TJSAMP_440;
    case TJSAMP_440:
      return TJSAMP_422;
    case TJSAMP_411:
      return -1;
    default:
      return subsamp;
  }
}

// Copies a picture of width x height pixels of pixelSize bytes through the
// transform; dst holds the turned picture.
void TurnPixels(const unsigned char *src, int width, int height, int srcStride, unsigned char *dst,
                int dstStride, int pixelSize, int op) {
  const TMat m = kOps[size_t(op)];
  const bool swap = SwapsSides(op);
  const int outWidth = swap ? height : width, outHeight = swap ? width : height;
  // The inverse of M is its transpose: a destination point d comes from
  // s = (A dx + C dy, B dx + D dy), shifted from centred to corner
  // coordinates.
  const int stepX = m.A * pixelSize + m.B * srcStride, stepY = m.C * pixelSize + m.D * srcStride;
  const int x0 = ((width - 1) - m.A * (outWidth - 1) - m.C * (outHeight - 1)) / 2;
  const int y0 = ((height - 1) - m.B * (outWidth - 1) - m.D * (outHeight - 1)) / 2;
  for (int y = 0; y < outHeight; ++y) {
    const unsigned char *s =
        src + ptrdiff_t(y0) * srcStride + ptrdiff_t(x0) * pixelSize + ptrdiff_t(y) * stepY;
    unsigned char *d = dst + ptrdiff_t(y) * dstStride;
    switch (pixelSize) {
      case 1:
        for (int x = 0; x < outWidth; ++x, s += stepX) d[x] = *s;
        break;
      default:
        for (int x = 0; x < outWidth; ++x, s += stepX, d += pixelSize) std::memcpy(d, s, size_t(pixelSize));
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// TurboJPEG handles and buffers that free themselves.

struct THandleFree {
  void operator()(void *h) const {
    if (h) tjDestroy(h);
  }
};
using THandle = std::unique_ptr<void, THandleFree>;

QByteArray TakeBuffer(unsigned char *buffer, unsigned long size) {
  QByteArray out(reinterpret_cast<const char *>(buffer), qsizetype(size));
  tjFree(buffer);
  return out;
}

QString TjError(void *handle) {
  return QString::fromLocal8Bit(tjGetErrorStr2(handle));
}

struct TPicture {
  int Width = 0, Height = 0, Subsamp = -1, Colorspace = -1;
  bool Progressive = false;
};

bool ReadPicture(const QByteArray &stream, TPicture &p, QString &why) {
  THandle h(tjInitDecompress());
  if (!h) {
    why = QStringLiteral("the JPEG library could not start");
    return false;
  }
  if (tjDecompressHeader3(h.get(), reinterpret_cast<const unsigned char *>(stream.constData()),
                          (unsigned long)stream.size(), &p.Width, &p.Height, &p.Subsamp,
                          &p.Colorspace) != 0) {
    why = TjError(h.get());
    return false;
  }
  for (const TJpegSegment &s : JpegLayout(stream).Segments)
    if (s.Marker == 0xC2 || s.Marker == 0xC6 || s.Marker == 0xCA || s.Marker == 0xCE) p.Progressive = true;
  return true;
}

// The lossless turn; the result's own header segments (SOI, JFIF, ...)
// included.
bool TransformLossless(const QByteArray &stream, int op, bool progressive, QByteArray &out, QString &why) {
  THandle h(tjInitTransform());
  if (!h) {
    why = QStringLiteral("the JPEG library could not start");
    return false;
  }
  tjtransform xform{};
  xform.op = op;
  xform.options = TJXOPT_PERFECT | TJXOPT_COPYNONE | (progressive ? TJXOPT_PROGRESSIVE : 0);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  if (tjTransform(h.get(), reinterpret_cast<const unsigned char *>(stream.constData()),
                  (unsigned long)stream.size(), 1, &buffer, &size, &xform, TJFLAG_STOPONWARNING) != 0) {
    why = TjError(h.get());
    tjFree(buffer);
    return false;
  }
  out = TakeBuffer(buffer, size);
  return true;
}

// Decodes, turns and encodes again at quality, in the same subsampling.
bool TransformByDecoding(const QByteArray &stream, const TPicture &p, int op, int quality, QByteArray &out,
                         QString &why) {
  THandle d(tjInitDecompress()), c(tjInitCompress());
  if (!d || !c) {
    why = QStringLiteral("the JPEG library could not start");
    return false;
  }
  const auto *data = reinterpret_cast<const unsigned char *>(stream.constData());
  const auto size = (unsigned long)stream.size();
  const bool swap = SwapsSides(op);
  const int encodeFlags = p.Progressive ? TJFLAG_PROGRESSIVE : 0;
  unsigned char *buffer = nullptr;
  unsigned long outSize = 0;
  const int turnedSubsamp = TurnedSubsampling(p.Subsamp, op);
  // Planes padded to a whole chroma sample would carry their padding to the
  // far side and shift the chroma siting: those pictures go through pixels.
  const bool whole = p.Subsamp >= 0 && p.Width % (tjMCUWidth[p.Subsamp] / 8) == 0 &&
                     p.Height % (tjMCUHeight[p.Subsamp] / 8) == 0;
  const bool planar =
      whole && turnedSubsamp >= 0 && (p.Colorspace == TJCS_YCbCr || p.Colorspace == TJCS_GRAY);
  if (planar) {
    // The YCbCr planes turn as they are: no colour conversion and no second
    // chroma subsampling on the way.
    const int planes = p.Subsamp == TJSAMP_GRAY ? 1 : 3;
    const int outWidth = swap ? p.Height : p.Width, outHeight = swap ? p.Width : p.Height;
    std::vector<std::vector<unsigned char>> in(static_cast<size_t>(planes)),
        turned(static_cast<size_t>(planes));
    unsigned char *inPtr[3] = {}, *turnedPtr[3] = {};
    int inStride[3] = {}, turnedStride[3] = {};
    for (int i = 0; i < planes; ++i) {
      const int w = tjPlaneWidth(i, p.Width, p.Subsamp), h = tjPlaneHeight(i, p.Height, p.Subsamp);
      const int tw = tjPlaneWidth(i, outWidth, turnedSubsamp),
                th = tjPlaneHeight(i, outHeight, turnedSubsamp);
      if (w <= 0 || h <= 0 || tw != (swap ? h : w) || th != (swap ? w : h)) {
        why = QStringLiteral("the picture's planes cannot be turned");
        return false;
      }
      in[size_t(i)].resize(size_t(w) * size_t(h));
      turned[size_t(i)].resize(size_t(tw) * size_t(th));
      inPtr[i] = in[size_t(i)].data();
      turnedPtr[i] = turned[size_t(i)].data();
      inStride[i] = w;
      turnedStride[i] = tw;
    }
    if (tjDecompressToYUVPlanes(d.get(), data, size, inPtr, p.Width, inStride, p.Height,
                                TJFLAG_STOPONWARNING) != 0) {
      why = TjError(d.get());
      return false;
    }
    for (int i = 0; i < planes; ++i) {
      const int w = inStride[i], h = int(in[size_t(i)].size() / size_t(w));
      TurnPixels(inPtr[i], w, h, w, turnedPtr[i], turnedStride[i], 1, op);
    }
    if (tjCompressFromYUVPlanes(c.get(), const_cast<const unsigned char **>(turnedPtr), outWidth,
                                turnedStride, outHeight, turnedSubsamp, &buffer, &outSize, quality,
                                encodeFlags) != 0) {
      why = TjError(c.get());
      tjFree(buffer);
      return false;
    }
    out = TakeBuffer(buffer, outSize);
    return true;
  }
  const int format = p.Colorspace == TJCS_CMYK || p.Colorspace == TJCS_YCCK ? TJPF_CMYK
                     : p.Colorspace == TJCS_GRAY                            ? TJPF_GRAY
                                                                            : TJPF_RGB;
  const int pixelSize = tjPixelSize[format];
  const int width = p.Width, height = p.Height;
  std::vector<unsigned char> pixels(size_t(width) * size_t(height) * size_t(pixelSize)),
      turned(pixels.size());
  if (tjDecompress2(d.get(), data, size, pixels.data(), width, width * pixelSize, height, format,
                    TJFLAG_STOPONWARNING) != 0) {
    why = TjError(d.get());
    return false;
  }
  const int outWidth = swap ? height : width, outHeight = swap ? width : height;
  TurnPixels(pixels.data(), width, height, width * pixelSize, turned.data(), outWidth * pixelSize, pixelSize,
             op);
  const int subsamp = turnedSubsamp >= 0 ? turnedSubsamp : p.Subsamp;
  if (tjCompress2(c.get(), turned.data(), outWidth, outWidth * pixelSize, outHeight, format, &buffer,
                  &outSize, subsamp, quality, encodeFlags) != 0) {
    why = TjError(c.get());
    tjFree(buffer);
    return false;
  }
  out = TakeBuffer(buffer, outSize);
  return true;
}

// ---------------------------------------------------------------------------
// Stream layout

bool IsMetadata(quint8 marker) {
  return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// One scan of a picture: its shape (the components and the spectral and
// approximation bounds its header names, not its tables), where its coded
// data ends, and the metadata segments (APPn, COM) between it and the next
// scan, as [start, end) of the stream.
struct TScan {
  QByteArray Shape;
  qint64 DataEnd = 0;
  QList<std::pair<qint64, qint64>> Metadata;
};

// The scans of a picture, and where the picture ends: just after its EOI, or
// the stream's end when there is none.
struct TScans {
  QList<TScan> Scans;
  qint64 End = 0;
  bool HasMetadata() const {
    return std::any_of(Scans.begin(), Scans.end(), [](const TScan &s) { return !s.Metadata.isEmpty(); });
  }
  bool SameShapes(const TScans &other) const {
    return Scans.size() == other.Scans.size() &&
           std::equal(Scans.begin(), Scans.end(), other.Scans.begin(),
                      [](const TScan &a, const TScan &b) { return a.Shape == b.Shape; });
  }
};

// Walks the picture from its first scan. Entropy-coded data holds FF only
// stuffed (FF 00) or as a restart marker; any other marker between scans has
// a length.
TScans WalkScans(const QByteArray &stream, const TJpegLayout &layout) {
  const auto *p = reinterpret_cast<const quint8 *>(stream.constData());
  const qint64 size = stream.size();
  TScans out;
  out.End = size;
  qint64 pos = layout.ScanStart;
  while (pos >= 0 && pos + 4 <= size) {
    // pos is at a marker with a length (SOS, a table or metadata between scans).
    const quint8 marker = p[pos + 1];
    const qint64 next = pos + 2 + ((qint64(p[pos + 2]) << 8) | p[pos + 3]);
    if (marker != kMarkerSos) {
      if (IsMetadata(marker) && !out.Scans.isEmpty() && next <= size)
        out.Scans.last().Metadata.append({pos, next});
      pos = next;
      if (pos + 2 > size || p[pos] != 0xFF) return out;
      if (p[pos + 1] == 0xD9) {
        out.End = pos + 2;
        return out;
      }
      continue;
    }
    TScan scan;
    // Ns, then a component and its tables for each, then Ss, Se, Ah and Al.
    const qint64 header = pos + 4, count = header < size ? p[header] : 0;
    for (qint64 i = 0; i < count && header + 1 + 2 * i < std::min(next, size); ++i)
      scan.Shape.append(char(p[header + 1 + 2 * i]));
    if (header + 1 + 2 * count + 3 <= std::min(next, size))
      scan.Shape.append(reinterpret_cast<const char *>(p + header + 1 + 2 * count), 3);
    pos = next;
    for (;;) {
      const void *ff = pos < size ? std::memchr(p + pos, 0xFF, size_t(size - pos)) : nullptr;
      if (!ff || static_cast<const quint8 *>(ff) + 1 >= p + size) {
        scan.DataEnd = size;
        out.Scans.append(scan);
        return out;
      }
      pos = static_cast<const quint8 *>(ff) - p;
      const quint8 m = p[pos + 1];
      if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) {
        pos += m == 0xFF ? 1 : 2;
        continue;
      }
      scan.DataEnd = pos;
      out.Scans.append(scan);
      if (m == 0xD9) {
        out.End = pos + 2;
        return out;
      }
      break;  // a marker between scans
    }
  }
  return out;
}

// The coded picture of turned (walked as turnedScans) with the metadata
// segments that lay between the scans of original put between the same
// scans; the two pictures' scans have the same shapes.
QByteArray WithMetadataBetweenScans(const QByteArray &turned, const TScans &turnedScans,
                                    const QByteArray &original, const TScans &originalScans) {
  QByteArray out;
  qint64 copied = 0;
  for (qsizetype i = 0; i < turnedScans.Scans.size(); ++i) {
    const qint64 end = turnedScans.Scans[i].DataEnd;
    out += QByteArrayView(turned).sliced(copied, end - copied);
    for (const auto &[start, stop] : originalScans.Scans[i].Metadata)
      out += QByteArrayView(original).sliced(start, stop - start);
    copied = end;
  }
  out += QByteArrayView(turned).sliced(copied);
  return out;
}

bool IsAdobe(const QByteArray &stream, const TJpegSegment &s) {
  return s.Marker == 0xEE && JpegPayloadStartsWith(stream, s, QByteArray("Adobe", 5));
}

// ---------------------------------------------------------------------------
// The EXIF edits

// The EXIF thumbnail turned to fit space bytes: the lossless turn when it is
// perfect and fits, else encoded again with Huffman tables of its own, at
// falling quality and then at falling size. Empty when nothing fits.
QByteArray TurnThumbnail(const QByteArray &thumb, int op, qint64 space, QString &how) {
  TPicture p;
  QString why;
  if (!ReadPicture(thumb, p, why)) {
    how = QStringLiteral("left as it was (it cannot be read: %1)").arg(why);
    return thumb;
  }
  if (p.Width > TZELJpegDecoder::kMaxThumbnailSide || p.Height > TZELJpegDecoder::kMaxThumbnailSide) {
    how = QStringLiteral("left as it was (%1 x %2 pixels is too large for a thumbnail)")
              .arg(p.Width)
              .arg(p.Height);
    return thumb;
  }
  // Only the coding segments are kept: a thumbnail's own metadata would
  // take the space a turned thumbnail may need.
  auto coding = [](const QByteArray &jpeg) {
    const TJpegLayout layout = JpegLayout(jpeg);
    return layout.FirstNonAppMarker > 2 ? jpeg.left(2) + jpeg.mid(layout.FirstNonAppMarker) : jpeg;
  };
  QByteArray out;
  if (p.Subsamp >= 0 && IsPerfect(op, p.Width, p.Height, tjMCUWidth[p.Subsamp], tjMCUHeight[p.Subsamp]) &&
      TransformLossless(thumb, op, false, out, why) && coding(out).size() <= space) {
    how = QStringLiteral("turned losslessly");
    return coding(out);
  }
  for (const int scale : {1, 2, 4, 8}) {
    TBitmap32 decoded;
    if (!TZELJpegDecoder::Decode(reinterpret_cast<const uint8_t *>(thumb.constData()), size_t(thumb.size()),
                                 scale, decoded, &why, false)) {
      how = QStringLiteral("left as it was (it cannot be decoded: %1)").arg(why);
      return thumb;
    }
    const bool swap = SwapsSides(op);
    TBitmap32 turned(swap ? decoded.Height() : decoded.Width(), swap ? decoded.Width() : decoded.Height());
    if (turned.Empty()) break;
    TurnPixels(reinterpret_cast<const unsigned char *>(decoded.Bits()), decoded.Width(), decoded.Height(),
               int(decoded.Stride()), reinterpret_cast<unsigned char *>(turned.Bits()), int(turned.Stride()),
               4, op);
    for (const int quality : {kFallbackQuality, 80, 65, 50, 35, 20}) {
      if (!EncodeJpeg(turned, quality, -1, {}, out, &why, {}, true)) {
        how = QStringLiteral("left as it was (it cannot be encoded: %1)").arg(why);
        return thumb;
      }
      out = coding(out);
      if (out.size() <= space) {
        how = QStringLiteral("encoded again at quality %1%2")
                  .arg(quality)
                  .arg(scale > 1 ? QStringLiteral(", 1/%1 of its size").arg(scale) : QString());
        return out;
      }
    }
  }
  how = QStringLiteral("emptied: no turned form fits its %1 bytes").arg(space);
  return {};
}

void EditExif(QByteArray &work, const TJpegLayout &layout, int op, const QString &fileName) {
  TJpegExifBlock block;
  if (!OpenJpegExifBlock(work, layout, block)) return;
  TTiffView &tiff = block.Tiff;
  auto find = [](const QList<TIfdEntry> &entries, quint32 tag) -> const TIfdEntry * {
    for (const TIfdEntry &e : entries)
      if (e.Tag == tag) return &e;
    return nullptr;
  };
  if (const TIfdEntry *o = find(block.Ifd0, kTagOrientation)) PutEntryNumber(tiff, *o, 1);
  if (SwapsSides(op)) {
    auto swapPair = [&](const QList<TIfdEntry> &entries, quint32 tagX, quint32 tagY) {
      const TIfdEntry *x = find(entries, tagX), *y = find(entries, tagY);
      quint32 vx = 0, vy = 0;
      if (!x || !y || !EntryNumber(tiff, *x, vx) || !EntryNumber(tiff, *y, vy)) return;
      // Both or neither: a SHORT that cannot hold the other value stops it.
      if (x->Type == 3 && vy > 0xFFFF) return;
      if (y->Type == 3 && vx > 0xFFFF) return;
      PutEntryNumber(tiff, *x, vy);
      PutEntryNumber(tiff, *y, vx);
    };
    swapPair(block.Ifd0, kTagImageWidth, kTagImageLength);
    swapPair(block.Exif, kTagPixelX, kTagPixelY);
  }
  const TIfdEntry *offsetEntry = find(block.Ifd1, kTagThumbOffset),
                  *lengthEntry = find(block.Ifd1, kTagThumbLength);
  quint32 offset = 0, length = 0;
  if (op == TJXOP_NONE || !offsetEntry || !lengthEntry || !EntryNumber(tiff, *offsetEntry, offset) ||
      !EntryNumber(tiff, *lengthEntry, length) || length < 4 || !tiff.Fits(offset, length))
    return;
  const QByteArray thumb(tiff.Data(offset), qsizetype(length));
  if (!thumb.startsWith("\xFF\xD8\xFF")) return;
  QString how;
  const QByteArray turned = TurnThumbnail(thumb, op, length, how);
  if (turned.data() != thumb.data() && turned != thumb) {
    std::memcpy(tiff.MutableData(offset), turned.constData(), size_t(turned.size()));
    std::memset(tiff.MutableData(offset + quint64(turned.size())), 0,
                size_t(length - quint32(turned.size())));
    PutEntryNumber(tiff, *lengthEntry, quint32(turned.size()));
  }
  AddLog(turned.isEmpty() ? LK_WARNING : LK_VERBOSE,
         QStringLiteral("Rotate %1: EXIF thumbnail %2").arg(fileName, how));
}

// ---------------------------------------------------------------------------
// The XMP edits: text edits of the packet, so every other byte stays.

// The namespace prefixes bound to uri in the packet.
QList<QByteArray> Prefixes(const QByteArray &packet, const QByteArray &uri) {
  QList<QByteArray> out;
  for (qsizetype at = packet.indexOf(uri); at >= 0; at = packet.indexOf(uri, at + 1)) {
    // xmlns:PREFIX="uri"
    qsizetype q = at - 1;
    if (q < 0 || (packet[q] != '"' && packet[q] != '\'')) continue;
    qsizetype e = q - 1;
    while (e >= 0 && QChar(packet[e]).isSpace()) --e;
    if (e < 0 || packet[e] != '=') continue;
    --e;
    while (e >= 0 && QChar(packet[e]).isSpace()) --e;
    qsizetype b = e;
    while (b >= 0 && packet[b] != ':' && !QChar(packet[b]).isSpace() && packet[b] != '<') --b;
    if (b < 5 || packet[b] != ':' || packet.mid(b - 5, 5) != "xmlns") continue;
    const QByteArray prefix = packet.mid(b + 1, e - b);
    if (!prefix.isEmpty() && !out.contains(prefix)) out.append(prefix);
  }
  return out;
}

struct TSpan {
  qsizetype Start = -1, Length = 0;
};

// Where the values of the property prefix:name stand, as attributes
// (prefix:name="v") or as simple elements (<prefix:name>v</prefix:name>).
QList<TSpan> PropertyValues(const QByteArray &packet, const QByteArray &prefix, const QByteArray &name) {
  QList<TSpan> out;
  const QByteArray qname = prefix + ':' + name;
  for (qsizetype at = packet.indexOf(qname); at >= 0; at = packet.indexOf(qname, at + 1)) {
    const qsizetype end = at + qname.size();
    if (at == 0 || end >= packet.size()) continue;
    const char before = packet[at - 1];
    if (before == '<') {
      if (packet[end] != '>') continue;
      const qsizetype close = packet.indexOf("</" + qname + '>', end);
      if (close < 0 || packet.indexOf('<', end + 1) != close) continue;
      out.append({end + 1, close - end - 1});
    } else if (QChar(before).isSpace()) {
      qsizetype p = end;
      while (p < packet.size() && QChar(packet[p]).isSpace()) ++p;
      if (p >= packet.size() || packet[p] != '=') continue;
      ++p;
      while (p < packet.size() && QChar(packet[p]).isSpace()) ++p;
      if (p >= packet.size() || (packet[p] != '"' && packet[p] != '\'')) continue;
      const qsizetype close = packet.indexOf(packet[p], p + 1);
      if (close < 0) continue;
      out.append({p + 1, close - p - 1});
    }
  }
  return out;
}

// Replaces spans (which do not overlap) by texts.
QByteArray ReplaceSpans(const QByteArray &packet, QList<std::pair<TSpan, QByteArray>> edits) {
  std::sort(edits.begin(), edits.end(),
            [](const auto &l, const auto &r) { return l.first.Start > r.first.Start; });
  QByteArray out = packet;
  for (const auto &[span, text] : edits) out.replace(span.Start, span.Length, text);
  return out;
}

QByteArray EditXmpPacket(const QByteArray &packet, int op) {
  QList<std::pair<TSpan, QByteArray>> edits;
  const QList<QByteArray> tiff = Prefixes(packet, "http://ns.adobe.com/tiff/1.0/");
  const QList<QByteArray> exif = Prefixes(packet, "http://ns.adobe.com/exif/1.0/");
  for (const QByteArray &prefix : tiff)
    for (const TSpan &s : PropertyValues(packet, prefix, "Orientation")) edits.append({s, "1"});
  auto swapPair = [&](const QList<QByteArray> &prefixes, const QByteArray &x, const QByteArray &y) {
    for (const QByteArray &prefix : prefixes) {
      const QList<TSpan> xs = PropertyValues(packet, prefix, x), ys = PropertyValues(packet, prefix, y);
      if (xs.size() != 1 || ys.size() != 1) continue;
      edits.append({xs[0], packet.mid(ys[0].Start, ys[0].Length)});
      edits.append({ys[0], packet.mid(xs[0].Start, xs[0].Length)});
    }
  };
  if (SwapsSides(op)) {
    swapPair(tiff, "ImageWidth", "ImageLength");
    swapPair(exif, "PixelXDimension", "PixelYDimension");
  }
  return edits.isEmpty() ? packet : ReplaceSpans(packet, edits);
}

// ---------------------------------------------------------------------------
// Multi-Picture offsets: relative to the MPF header, they point past the
// first picture's end, which moves.

void MoveMpfOffsets(QByteArray &out, qint64 oldHeader, qint64 oldEnd, qint64 newEnd) {
  const TJpegLayout layout = JpegLayout(out);
  for (const TJpegSegment &s : layout.Segments) {
    if (s.Marker != kMarkerApp2 || !JpegPayloadStartsWith(out, s, kMpfSignature)) continue;
    const qint64 header = s.Offset + 2 + kMpfSignature.size();
    TTiffView tiff(out.data() + header, s.End() - header);
    quint32 ifd = 0;
    QList<TIfdEntry> entries;
    if (!tiff.Open(ifd) || !ReadIfd(tiff, ifd, entries)) return;
    for (const TIfdEntry &e : entries) {
      quint32 at = 0;
      if (e.Tag != kTagMpEntry || e.Type != 7 || e.Count % 16 != 0 || e.Count <= 4 ||
          !tiff.U32(e.Offset + 8, at) || !tiff.Fits(at, e.Count))
        continue;
      for (quint32 i = 0; i < e.Count / 16; ++i) {
        const quint32 entry = at + 16 * i;
        quint32 size = 0, offset = 0;
        tiff.U32(entry + 4, size);
        tiff.U32(entry + 8, offset);
        if (offset == 0) {
          if (qint64(size) == oldEnd) tiff.PutU32(entry + 4, quint32(newEnd));
          continue;
        }
        const qint64 absolute = oldHeader + offset;
        if (absolute < oldEnd) continue;
        tiff.PutU32(entry + 8, quint32(absolute - oldEnd + newEnd - header));
      }
    }
    return;
  }
}

qint64 MpfHeader(const QByteArray &stream, const TJpegLayout &layout) {
  for (const TJpegSegment &s : layout.Segments)
    if (s.Marker == kMarkerApp2 && JpegPayloadStartsWith(stream, s, kMpfSignature))
      return s.Offset + 2 + kMpfSignature.size();
  return -1;
}

// ---------------------------------------------------------------------------

int NormalisedAngle(int angle) {
  int a = angle % 360;
  if (a < 0) a += 360;
  return a;
}

int ExifOrientation(QByteArray &work, const TJpegLayout &layout) {
  TJpegExifBlock block;
  if (!OpenJpegExifBlock(work, layout, block)) return 1;
  for (const TIfdEntry &e : block.Ifd0) {
    quint32 v = 0;
    if (e.Tag == kTagOrientation && EntryNumber(block.Tiff, e, v) && v >= 1 && v <= 8) return int(v);
  }
  return 1;
}

}  // namespace

int JpegRotateTransform(int orientation, int width, int height, int angle) {
  static constexpr int kByAngle[4] = {TJXOP_NONE, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
  const int a = NormalisedAngle(angle);
  const int byAngle = a % 90 == 0 ? kByAngle[a / 90] : TJXOP_NONE;
  return OpOf(Multiply(kOps[size_t(byAngle)], kOps[size_t(OrientationOp(orientation, width, height))]));
}

TRotateOutcome RotateJpegFile(const QString &fileName, int angle) {
  TRotateOutcome outcome;
  const int a = NormalisedAngle(angle);
  if (a % 90 != 0 || a == 0) {
    outcome.Result = TRotateResult::NotRightAngle;
    if (a != 0)
      AddLog(LK_WARNING,
             QStringLiteral("Rotate %1: %2 degrees is not a right angle").arg(fileName).arg(angle));
    return outcome;
  }
  auto refuse = [&](TRotateResult result, const QString &why) {
    outcome.Result = result;
    outcome.Message =
        SafeFormat(localise_in_code(QStringLiteral("Unable to rotate \"%s\"")), {IsolatedText(fileName)});
    outcome.Detail = why;
    AddLog(LK_ERROR, QStringLiteral("Rotate %1: %2; the file is left as it was").arg(fileName, why));
    return outcome;
  };

  // Reading and writing under the file's write lock, so a rating written
  // meanwhile is neither lost nor overwritten.
  const TFileAccessHandle lock = BeginFileWrite(fileName);
  if (lock.Refused())
    return refuse(TRotateResult::WriteFailed, QStringLiteral("this thread is reading the file"));
  if (lock.HeldElsewhere())
    return refuse(TRotateResult::WriteFailed, FileHeldElsewhereText(fileName, lock.Holder()));
  if (lock.Cancelled())
    return refuse(TRotateResult::WriteFailed, QStringLiteral("given up while it waited for the file"));
  QByteArray original;
  QString error;
  if (!ReadWholeFile(fileName, original, &error)) return refuse(TRotateResult::Unreadable, error);
  if (!original.startsWith("\xFF\xD8\xFF"))
    return refuse(TRotateResult::NotJpeg, QStringLiteral("not JPEG content"));
  const TJpegLayout layout = JpegLayout(original);
  if (layout.Damaged || layout.ScanStart < 0 || layout.FirstNonAppMarker < 0)
    return refuse(TRotateResult::Unreadable, QStringLiteral("the JPEG header is damaged or cut short"));
  TPicture picture;
  if (!ReadPicture(original, picture, error)) return refuse(TRotateResult::Unreadable, error);
  // Either way the whole picture is held: its coefficients, or its pixels.
  if (!WithinPixelBudget(picture.Width, picture.Height, &error))
    return refuse(TRotateResult::Unreadable, error);

  QByteArray work = original;  // the metadata segments, edited in place
  const int orientation = ExifOrientation(work, layout);
  const int op = JpegRotateTransform(orientation, picture.Width, picture.Height, a);
  const TScans scans = WalkScans(original, layout);
  const qint64 pictureEnd = scans.End;
  // The coded picture goes through the library without what follows it.
  const QByteArray picturePart = QByteArray::fromRawData(original.constData(), qsizetype(pictureEnd));

  QByteArray coded;
  const int subsamp = picture.Subsamp;
  const bool perfect =
      subsamp >= 0 && IsPerfect(op, picture.Width, picture.Height, tjMCUWidth[subsamp], tjMCUHeight[subsamp]);
  if (perfect) {
    if (!TransformLossless(picturePart, op, picture.Progressive, coded, error))
      return refuse(TRotateResult::Unreadable, error);
  } else {
    outcome.Fallback = true;
    if (!TransformByDecoding(picturePart, picture, op, kFallbackQuality, coded, error))
      return refuse(TRotateResult::Unreadable, error);
  }

  const TJpegLayout codedLayout = JpegLayout(coded);
  if (codedLayout.FirstNonAppMarker < 0)
    return refuse(TRotateResult::Unreadable, QStringLiteral("no picture came out"));
  // Metadata between the scans goes between the same scans of the turned
  // picture; one scanned otherwise (the library makes its own progression)
  // has no such place, and the file is left as it was.
  if (scans.HasMetadata()) {
    const TScans turned = WalkScans(coded, codedLayout);
    if (!scans.SameShapes(turned))
      return refuse(TRotateResult::SegmentsBetweenScans,
                    QStringLiteral("it holds metadata between the scans of its picture, which has no place "
                                   "between the scans of the turned picture"));
    coded = WithMetadataBetweenScans(coded, turned, original, scans);
  }
  EditExif(work, layout, op, fileName);
  // The encoder's Adobe segment states the colour transform it used; when
  // that may differ from the original's (a picture encoded again from
  // pixels), its segment replaces the original's.
  const bool ownAdobe =
      outcome.Fallback && picture.Colorspace != TJCS_YCbCr && picture.Colorspace != TJCS_GRAY;

  QByteArray out;
  out.reserve(coded.size() + layout.ScanStart + (original.size() - pictureEnd));
  out.append("\xFF\xD8", 2);
  const QByteArray &xmpId = TXmpData::Identifier();
  for (const TJpegSegment &s : layout.Segments) {
    if (!IsMetadata(s.Marker)) continue;
    if (ownAdobe && IsAdobe(work, s)) continue;
    if (s.Marker == kMarkerApp1 && JpegPayloadStartsWith(work, s, xmpId)) {
      const QByteArray payload = JpegSegmentPayload(work, s);
      const QByteArray packet = EditXmpPacket(payload.mid(xmpId.size()), op);
      const QByteArray segment = MakeJpegSegment(kMarkerApp1, xmpId + packet);
      if (!segment.isEmpty()) {
        out += segment;
        continue;
      }
    }
    out += QByteArrayView(work).sliced(s.Start(), s.End() - s.Start());
  }
  if (ownAdobe)
    for (const TJpegSegment &s : codedLayout.Segments)
      if (IsAdobe(coded, s)) out += QByteArrayView(coded).sliced(s.Start(), s.End() - s.Start());
  out += QByteArrayView(coded).sliced(codedLayout.FirstNonAppMarker);
  const qint64 newEnd = out.size();
  out += QByteArrayView(original).sliced(pictureEnd);
  if (pictureEnd < original.size()) {
    const qint64 mpf = MpfHeader(original, layout);
    if (mpf >= 0) MoveMpfOffsets(out, mpf, pictureEnd, newEnd);
  }

  if (!ReplaceFileContents(fileName, out, &error)) return refuse(TRotateResult::WriteFailed, error);
  outcome.Result = TRotateResult::Turned;
  if (outcome.Fallback)
    AddLog(LK_INFO,
           QStringLiteral("Rotate %1: turned by %2 degrees (%3) by decoding and encoding again at quality "
                          "%4, since its size (%5 x %6) is not a whole number of MCUs")
               .arg(fileName)
               .arg(a)
               .arg(QLatin1String(OpName(op)))
               .arg(kFallbackQuality)
               .arg(picture.Width)
               .arg(picture.Height));
  else
    AddLog(LK_INFO, QStringLiteral("Rotate %1: turned by %2 degrees (%3) without loss")
                        .arg(fileName)
                        .arg(a)
                        .arg(QLatin1String(OpName(op))));
  return outcome;
}
