#include "ZELQtImageIO.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "AbandonableCall.h"
#include "Bitmap32Image.h"
#include "CustomLog.h"
#include "DynamicLibrary.h"
#include "EncodedBytes.h"
#include "FileSource.h"
#include "PixelBudget.h"
#include "ZELJpegDecoder.h"
#include "ZELQtContainers.h"
#include "ZELReducedDecode.h"

namespace {

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

bool IsThumbnail(E_LOAD_MODE LoadMode) {
  return LoadMode == LM_THUMBNAIL || LoadMode == LM_EXCLUSIVE_THUMBNAIL;
}

bool TooShort(QString *error, qint64 bytes, QSize size, const char *what = "a picture") {
  return Fail(error, QStringLiteral("%1 bytes cannot hold %2 of %3 x %4 pixels")
                         .arg(bytes)
                         .arg(QLatin1String(what))
                         .arg(size.width())
                         .arg(size.height()));
}

// Reads a little-endian or big-endian number of the head; 0 past its end.
qint64 LittleEndianAt(const QByteArray &head, int at, int bytes) {
  if (at + bytes > head.size()) return 0;
  qint64 v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | quint8(head[at + i]);
  return v;
}

qint64 BigEndianAt(const QByteArray &head, int at, int bytes) {
  if (at + bytes > head.size()) return 0;
  qint64 v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | quint8(head[at + i]);
  return v;
}

// The size the file states. A GIF's frames are drawn on its logical screen,
// which Qt's plugin reports only once it has decoded a frame; an MNG's
// frame is its header's size, of which Qt's plugin says nothing before it
// takes that frame's memory.
QSize DeclaredSize(const QByteArray &format, const QByteArray &head, QSize header) {
  if (format == "gif" && head.size() >= 10)
    return header.expandedTo(QSize(int(LittleEndianAt(head, 6, 2)), int(LittleEndianAt(head, 8, 2))));
  if (format == "mng" && head.size() >= 24 && head.mid(12, 4) == "MHDR") {
    const qint64 w = BigEndianAt(head, 16, 4), h = BigEndianAt(head, 20, 4);
    if (w > 0 && h > 0)
      return header.expandedTo(QSize(int(std::min<qint64>(w, INT_MAX)), int(std::min<qint64>(h, INT_MAX))));
  }
  return header;
}

// The fewest bytes a file of the format can hold a picture of that size in,
// where its coding has such a floor; 0 where it has none (TIFF, WebP and
// others code a flat picture in almost nothing). head: the file's first
// bytes (the whole file for JPEG, whose header may be long).
qint64 MinimumEncodedSize(const QByteArray &format, const QByteArray &head, QSize size) {
  const qint64 w = size.width(), h = size.height();
  if (format == "jpeg") {
    TJpegHeaderInfo info;
    return TZELJpegDecoder::ReadHeader(reinterpret_cast<const uint8_t *>(head.constData()),
                                       size_t(head.size()), info)
               ? info.MinimumSize
               : 0;
  }
  if (format == "png" && head.size() >= 26) {
    // Rows of samples after a filter byte each, deflated at most 1032 to 1.
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int depth = quint8(head[24]), type = quint8(head[25]);
    if (type > 6 || kChannels[type] == 0) return 0;
    return h * (1 + (w * depth * kChannels[type] + 7) / 8) / 1032;
  }
  // An LZW code has at most 12 bits and stands for at most 4096 pixels
  // (each frame's own data must hold it too: ReadGif).
  if (format == "gif") return w * h * 12 / (4096 * 8);
  // Qt's reader takes a byte from "0x" and at least one more character.
  if (format == "xbm") return h * ((w + 7) / 8) * 3;
  if (format == "bmp" && LittleEndianAt(head, 14, 4) >= 40) {
    // Plain rows only: run-length data may skip whole areas.
    const qint64 compression = LittleEndianAt(head, 30, 4);
    if (compression != 0 && compression != 3) return 0;
    return h * ((w * LittleEndianAt(head, 28, 2) + 31) / 32 * 4);
  }
  if ((format == "pbm" || format == "pgm" || format == "ppm") && head.size() >= 2) {
    switch (head[1]) {
      case '4':
        return h * ((w + 7) / 8);
      case '1':
      case '2':
      case '5':
        return w * h;
      case '3':
      case '6':
        return 3 * w * h;
      default:
        break;
    }
  }
  return 0;
}

// The first bytes of the device that the checks above read, leaving it where
// the reader has it.
QByteArray EncodedHead(QIODevice *device, const QByteArray &format) {
  const qint64 length = format == "jpeg" ? qint64(4) << 20 : 64;
  if (!device || device->isSequential()) return {};
  const qint64 at = device->pos();
  if (!device->seek(0)) return {};
  QByteArray head = device->read(length);
  device->seek(at);
  return head;
}

bool IsPngText(const char *type) {
  return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
         std::memcmp(type, "iTXt", 4) == 0;
}

// The PNG file without its text chunks, as the pieces of a TEncodedDevice;
// none when it has no text chunk. Its chunks are walked by their lengths,
// each header read where it lies; what follows a chunk cut short is kept as
// it is, for the reader to judge.
QList<TEncodedPiece> PngWithoutText(const TEncodedBytes &file) {
  QList<TEncodedPiece> pieces;
  qint64 kept = 0, chunk = 8;
  char header[8];
  while (chunk + 12 <= file.Size() && file.ReadExactAt(chunk, header, 8)) {
    const qint64 end = chunk + 12 + BigEndianAt(QByteArray::fromRawData(header, 4), 0, 4);
    if (end > file.Size()) break;
    if (IsPngText(header + 4)) {
      if (chunk > kept) pieces.append({kept, chunk - kept, {}});
      kept = end;
    }
    chunk = end;
  }
  if (pieces.isEmpty() && kept == 0) return {};
  pieces.append({kept, file.Size() - kept, {}});
  return pieces;
}

// The notices of the files being read on this thread (TTiffNoticeScope).
thread_local TTiffNoticeScope *GTiffNotices = nullptr;

// libtiff names every tag it has no definition for. The private ones (from
// 32768 on: EXIF's and GPS's pointers, TIFF/EP's, DNG's and the camera
// makers' own) fill every camera raw file and say nothing wrong with it.
bool UnknownPrivateTag(const char *text) {
  unsigned tag = 0;
  return std::sscanf(text, "Unknown field with tag %u", &tag) == 1 && tag >= 32768;
}

void TiffMessage(TLog_Kind kind, const char *module, const char *format, va_list args) {
  // A read given up on purpose ends short, and libtiff takes a valid file
  // for a broken one ("Cannot read TIFF header"): the load says it was
  // given up, and that is all.
  if (CallCancelled()) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (UnknownPrivateTag(text)) return;
  const QString where = module ? QString::fromLocal8Bit(module) : QStringLiteral("libtiff");
  const QString notice = QStringLiteral("%1: %2").arg(where, QString::fromLocal8Bit(text));
  if (GTiffNotices) {
    GTiffNotices->Add(kind, notice);
    return;
  }
  GlobalAddLog(kind, QStringLiteral("TIFF (%1): %2").arg(where, QString::fromLocal8Bit(text)));
}

// Moves the rows that lie packed (width x 4 bytes apart) at the start of
// the bitmap's memory to their places, last row first so that none is
// overwritten before it moves, and clears the bytes after each row as the
// bitmap keeps them. opaque: the rows' alpha bytes are not set yet.
void SpreadPackedRows(TBitmap32 &bitmap, bool opaque) {
  auto *bytes = reinterpret_cast<uint8_t *>(bitmap.Bits());
  const size_t packed = size_t(bitmap.Width()) * 4, stride = size_t(bitmap.Stride());
  for (int y = bitmap.Height() - 1; y >= 0; --y) {
    uint8_t *row = bytes + size_t(y) * stride;
    if (stride != packed) {
      std::memmove(row, bytes + size_t(y) * packed, packed);
      std::memset(row + packed, 0, stride - packed);
    }
    if (opaque) {
      TColor32 *pixels = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.Width(); ++x) pixels[x] |= 0xFF000000u;
    }
  }
}

}  // namespace

TTiffNoticeScope::TTiffNoticeScope(const QString &fileName) : FFileName(fileName), FOuter(GTiffNotices) {
  GTiffNotices = this;
}

TTiffNoticeScope::~TTiffNoticeScope() {
  GTiffNotices = FOuter;
  if (FCount == 0) return;
  QString line = QStringLiteral("TIFF notices for %1: %2").arg(FFileName, FFirst);
  if (FCount > 1) line += QStringLiteral(" (and %1 more)").arg(FCount - 1);
  GlobalAddLog(FKind, line);
}

void TTiffNoticeScope::Add(TLog_Kind kind, const QString &notice) {
  if (FCount++ == 0) FFirst = notice;
  if (kind == LK_WARNING) FKind = LK_WARNING;
}

bool ReadsQtFormat(const QByteArray &format) {
  return format != "mng" && format != "jng";
}

namespace {

// The format of content the suite does not read (ReadsQtFormat), by its
// signature; empty for any other.
QByteArray UnreadContent(QIODevice *device) {
  if (!device) return {};
  const QByteArray head = device->peek(8);
  if (head == QByteArray("\x8AMNG\r\n\x1A\n", 8)) return "MNG";
  if (head == QByteArray("\x8BJNG\r\n\x1A\n", 8)) return "JNG";
  return {};
}

}  // namespace

void RaiseQtAllocationLimit() {
  // The budget in bytes, as a plugin's 4-byte pixels take it: a reader
  // that states no size before it decodes (MNG's frames) is stopped there
  // instead of at twice the budget. Pictures whose plugin would hold wider
  // samples are decoded by the readers that take them as 4-byte pixels.
  const int megabytes = int(std::min<qint64>((PixelBudgetBytes() + (1 << 20) - 1) >> 20, INT_MAX));
  if (QImageReader::allocationLimit() != megabytes) QImageReader::setAllocationLimit(megabytes);
}

void RouteTiffMessagesToLog() {
  // The library is opened here and kept open, so the plugin's own opening
  // finds it with the handlers in place. Without it there is no TIFF plugin.
  static const std::unique_ptr<TDynamicLibrary> tiff = [] {
    auto library = TDynamicLibrary::LoadFirst("libtiff.so.6", TDynamicLibrary::SystemFolders());
    using THandler = void (*)(const char *, const char *, va_list);
    using TSetHandler = THandler (*)(THandler);
    TSetHandler setWarning = nullptr, setError = nullptr;
    if (library && library->BindAll({{"TIFFSetWarningHandler", reinterpret_cast<void **>(&setWarning)},
                                     {"TIFFSetErrorHandler", reinterpret_cast<void **>(&setError)}})) {
      setWarning([](const char *module, const char *format, va_list args) {
        TiffMessage(LK_VERBOSE, module, format, args);
      });
      setError([](const char *module, const char *format, va_list args) {
        TiffMessage(LK_WARNING, module, format, args);
      });
    }
    return library;
  }();
}

namespace {

// The header's size held to the size floor, then the decoders that take the
// rows as they come (ZELReducedDecode.h) where they read the file: a
// thumbnail of a format whose rows can be reduced as they are decoded never
// holds the whole picture, and no load of a picture whose samples the
// plugin would hold wider than 8 bits holds them (those decoders take the
// rows as 4-byte pixels and check what they hold). NotHandled: the plugin
// decodes it, held to the budget by *header.
TReducedResult ReadReduced(QImageReader &reader, const TEncodedBytes &bytes, QSize &header, TBitmap32 &bitmap,
                           QString *error, E_LOAD_MODE LoadMode) {
  QIODevice *device = reader.device();
  const QByteArray format = reader.format();
  const QByteArray head = EncodedHead(device, format);
  header = DeclaredSize(format, head, QtImageSize(reader));
  // A stated size must be within what the file can fill.
  if (header.isValid() && device && device->size() < MinimumEncodedSize(format, head, header)) {
    TooShort(error, device->size(), header);
    return TReducedResult::Failed;
  }
  if (IsThumbnail(LoadMode))
    return DecodesReduced(format) ? DecodeReduced(format, bytes, bitmap, error) : TReducedResult::NotHandled;
  return DecodesWideSamples(format) ? DecodeWideSamples(format, bytes, LoadMode, bitmap, error)
                                    : TReducedResult::NotHandled;
}

// The reader's decode of what it is set to, held to the pixel budget by the
// size its header states.
bool ReadWithPlugin(QImageReader &reader, const TEncodedBytes &bytes, QSize header, TBitmap32 &bitmap,
                    QString *error, E_LOAD_MODE LoadMode) {
  const QByteArray format = reader.format();
  // The stated size must be within the pixel budget as the plugin decodes
  // it (whole, unless it decodes reduced itself); readers that cannot tell
  // before decoding are held by the allocation limit.
  int denominator = 1;
  if (header.isValid()) {
    denominator = ReducedDecodeDenominator(header.width(), header.height(), LoadMode);
    const QSize reduced(TZELJpegDecoder::ScaledSide(header.width(), denominator),
                        TZELJpegDecoder::ScaledSide(header.height(), denominator));
    const QSize decoded = reader.supportsOption(QImageIOHandler::ScaledSize) ? reduced : header;
    if (!WithinPixelBudget(decoded.width(), decoded.height(), error)) return false;
    // The plugin runs libjpeg as our JPEG decoder does, so it is held to the
    // same bounds: the coefficients of several scans are held whole at any
    // scale, and every scan is a pass over the picture. The stream is read
    // for that, and counted, only within the budget.
    if (format == "jpeg") {
      if (!WithinPixelBudgetMemory(
              bytes.Size(),
              QStringLiteral("a JPEG stream of %1 MB").arg((bytes.Size() + (1 << 20) - 1) >> 20), error))
        return false;
      const QByteArray whole = bytes.ReadAll(bytes.Size());
      if (whole.isEmpty())
        return Fail(error, bytes.Stopped() ? QStringLiteral("the decode was given up")
                                           : QStringLiteral("the file cannot be read"));
      if (!TZELJpegDecoder::Admit(reinterpret_cast<const uint8_t *>(whole.constData()), size_t(whole.size()),
                                  denominator, error))
        return false;
    }
    if (denominator > 1) reader.setScaledSize(reduced);
  }
  // A plugin that decodes into a picture of the size and format it was given
  // (JPEG, PNG, TIFF and others do) writes straight into the bitmap: one
  // picture in memory instead of two. It is given packed rows at the start
  // of the bitmap's memory, as Qt's TIFF reader writes the kinds libtiff
  // turns into RGBA whatever row length the picture says (the others write
  // where it says); the rows then move out to the bitmap's longer ones.
  TBitmap32 result;
  QImage image;
  const QImage::Format native = reader.imageFormat();
  // The plugin's reads from here on are its decode's progress, from the
  // file's start again.
  RestartCallProgress();
  if (header.isValid() && !reader.scaledSize().isValid() &&
      (native == QImage::Format_RGB32 || native == QImage::Format_ARGB32)) {
    if (!result.SetSizeForOverwrite(header.width(), header.height()))
      return Fail(error, QStringLiteral("out of memory"));
    image = QImage(reinterpret_cast<uchar *>(result.Bits()), result.Width(), result.Height(),
                   qsizetype(result.Width()) * 4, native);
  }
  if (!reader.read(&image) || image.isNull()) {
    const QString why = bytes.Stopped() ? QStringLiteral("the decode was given up") : reader.errorString();
    image = QImage();
    result.Delete();
    // Qt's TIFF reader has a picture only where libtiff's picture reader
    // makes one, which leaves out 16-bit CMYK; the reader of reduced TIFF
    // thumbnails reads it, at the size the mode asks for.
    if (format == "tiff" && header.isValid() && !bytes.Stopped()) {
      const TReducedResult read =
          DecodeReducedTiff(bytes, bitmap, error, TReducedRequest{false, LoadMode, denominator});
      if (read != TReducedResult::NotHandled) return read == TReducedResult::Decoded;
    }
    return Fail(error, why);
  }
  // Some plugins (BMP's) give what they read of a file cut short as the
  // picture: a read given up is no picture.
  if (bytes.Stopped()) return Fail(error, QStringLiteral("the decode was given up"));
  if (!WithinPixelBudget(image.width(), image.height(), error)) return false;
  const bool inBitmap =
      !result.Empty() && image.constBits() == reinterpret_cast<const uchar *>(result.Bits());
  if (inBitmap && image.size() == header && image.bytesPerLine() == qsizetype(header.width()) * 4 &&
      (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)) {
    const bool opaque = image.format() == QImage::Format_RGB32;
    image = QImage();
    SpreadPackedRows(result, opaque);
    bitmap = std::move(result);
    return true;
  }
  // A plugin that kept the bitmap's memory under another format: its own
  // copy, before that memory goes.
  if (inBitmap) image = image.copy();
  result.Delete();
  if (!result.SetSizeForOverwrite(image.width(), image.height()))
    return Fail(error, QStringLiteral("out of memory"));
  // Converted a band of rows at a time, so the picture is never held twice
  // at 4 bytes a pixel. The rows done are the progress from here on.
  constexpr int kBandRows = 64;
  RestartCallProgress();
  for (int top = 0; top < image.height(); top += kBandRows) {
    if (CallCancelled()) return Fail(error, QStringLiteral("the decode was given up"));
    ReportCallProgress(uint64_t(top) + 1);
    const int rows = std::min(kBandRows, image.height() - top);
    QImage band(image.constScanLine(top), image.width(), rows, image.bytesPerLine(), image.format());
    band.setColorTable(image.colorTable());
    band.convertTo(QImage::Format_ARGB32);
    if (band.isNull()) return Fail(error, QStringLiteral("out of memory"));
    for (int y = 0; y < rows; ++y)
      std::memcpy(result.ScanLine(top + y), band.constScanLine(y), size_t(image.width()) * 4);
  }
  bitmap = std::move(result);
  return true;
}

// A reader of the bytes, through a device of the pieces (none: the bytes as
// they are) whose reads tell the call how far the plugin has come, for the
// format named (empty: the content decides).
struct TEncodedReaderOf {
  TEncodedReaderOf(const TEncodedBytes &bytes, const QByteArray &format, QList<TEncodedPiece> pieces = {})
      : Device(bytes, std::move(pieces)) {
    Reader.setDevice(&Device);
    Reader.setFormat(format);
    Reader.setDecideFormatFromContent(format.isEmpty());
    Reader.setAutoTransform(false);
  }
  TEncodedDevice Device;
  QImageReader Reader;
};

// The reduced decoders, else the plugin; a PNG file's text chunks are left
// out of what the plugin reads: Qt's reader keeps every text chunk whole,
// and twice more as text, so a file of a few hundred kilobytes holds
// gigabytes of it. The metadata is read from the file by readers of its own.
bool ReadThroughReader(QImageReader &reader, const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error,
                       E_LOAD_MODE LoadMode) {
  QSize header;
  switch (ReadReduced(reader, bytes, header, bitmap, error, LoadMode)) {
    case TReducedResult::Decoded:
      return true;
    case TReducedResult::Failed:
      return false;
    case TReducedResult::NotHandled:
      break;
  }
  if (reader.format() == "png") {
    if (QList<TEncodedPiece> pieces = PngWithoutText(bytes); !pieces.isEmpty()) {
      TEncodedReaderOf bare(bytes, "png", std::move(pieces));
      return ReadWithPlugin(bare.Reader, bytes, header, bitmap, error, LoadMode);
    }
  }
  return ReadWithPlugin(reader, bytes, header, bitmap, error, LoadMode);
}

// An icon file's first picture as Qt's reader takes it: a PNG file is
// decoded as one (its own header held to the floor and the budget, its
// thumbnail reduced), a bitmap held to the budget by the size its own
// header gives and to the bytes its rows need. Any other PNG file an ICNS
// file holds may be the one its reader takes first (a table of contents
// may point anywhere): each is held to the budget and its floor.
// NotHandled: the reader decodes the file.
TReducedResult ReadIcon(const QByteArray &format, const TEncodedBytes &file, TBitmap32 &bitmap,
                        QString *error, E_LOAD_MODE LoadMode) {
  const TIconPicture icon = FirstIconPicture(format, file);
  if (icon.IsPng())
    return ReadQtImageBytes(file.Range(icon.PngOffset, icon.PngSize), bitmap, error, "png", LoadMode)
               ? TReducedResult::Decoded
               : TReducedResult::Failed;
  if (icon.BitmapSize.isValid()) {
    if (!WithinPixelBudget(icon.BitmapSize.width(), icon.BitmapSize.height(), error))
      return TReducedResult::Failed;
    if (file.Size() - icon.Offset < icon.BitmapBytes) {
      TooShort(error, file.Size() - icon.Offset, icon.BitmapSize, "an icon");
      return TReducedResult::Failed;
    }
  }
  if (format == "icns") {
    for (const qint64 at : EmbeddedPngs(file)) {
      const QByteArray head = file.Read(at, 64);
      const QSize size(int(std::min<qint64>(BigEndianAt(head, 16, 4), INT_MAX)),
                       int(std::min<qint64>(BigEndianAt(head, 20, 4), INT_MAX)));
      if (!WithinPixelBudget(size.width(), size.height(), error)) return TReducedResult::Failed;
      if (file.Size() - at < MinimumEncodedSize("png", head, size)) {
        TooShort(error, file.Size() - at, size);
        return TReducedResult::Failed;
      }
    }
  }
  return TReducedResult::NotHandled;
}

// A GIF's picture is the area its frames cover on its logical screen: Qt's
// reader holds the whole screen, which a file of a few bytes can make as
// large as the budget with a frame of one pixel. Each frame's compressed
// data must hold its pixels as the floor says (the file's size would count
// comments and other blocks that fill nothing); the first frame must, later
// ones that do not are left out of the area. NotHandled: the reader decodes
// the file as it is, or *reframed (the pieces of the file with its screen
// cut to the frames' area).
TReducedResult ReadGif(const TEncodedBytes &file, QList<TEncodedPiece> &reframed, QString *error) {
  const auto filled = [](const TGifFrame &frame) {
    return frame.DataBytes >= MinimumEncodedSize("gif", {}, frame.Rect.size());
  };
  QSize screen;
  std::optional<TGifFrame> first;
  QRect area;
  const bool walked = WalkGif(file, screen, [&](const TGifFrame &frame) {
    const bool isFirst = !first;
    if (isFirst) first = frame;
    if (filled(frame))
      area |= frame.Rect;
    else if (isFirst)
      return false;  // refused below
    // Every frame is a step of the walk; a walk given up ends here.
    return !ReducedDecodeAbandoned(uint64_t(frame.DescriptorAt));
  });
  if (file.Stopped() || CallCancelled()) {
    Fail(error, QStringLiteral("the decode was given up"));
    return TReducedResult::Failed;
  }
  if (!walked) return TReducedResult::NotHandled;
  if (!first) {
    Fail(error, QStringLiteral("the GIF file holds no picture"));
    return TReducedResult::Failed;
  }
  if (!filled(*first)) {
    TooShort(error, first->DataBytes, first->Rect.size(), "a frame");
    return TReducedResult::Failed;
  }
  // Qt's reader takes a screen without width or height from the first frame.
  if (screen.width() == 0) screen.setWidth(first->Rect.right() + 1);
  if (screen.height() == 0) screen.setHeight(first->Rect.bottom() + 1);
  const QRect whole(QPoint(0, 0), screen);
  if (!first->Rect.intersects(whole)) {
    Fail(error, QStringLiteral("the first frame of the GIF file lies outside its screen"));
    return TReducedResult::Failed;
  }
  area &= whole;
  if (area != whole) reframed = GifOnArea(file, area, *first);
  return TReducedResult::NotHandled;
}

}  // namespace

bool ReadQtImageBytes(const TEncodedBytes &bytes, TBitmap32 &bitmap, QString *error, const QByteArray &format,
                      E_LOAD_MODE LoadMode) {
  RaiseQtAllocationLimit();
  RouteTiffMessagesToLog();
  TEncodedReaderOf file(bytes, format);
  QImageReader &reader = file.Reader;
  if (const QByteArray unread = UnreadContent(reader.device()); !unread.isEmpty()) {
    const QString why = QStringLiteral("%1 files are not read: the loops of their animation may never end")
                            .arg(QString::fromLatin1(unread));
    // Said as the refusal of the load, not as a format no loader knows.
    RefuseForBound(why);
    return Fail(error, why);
  }
  if (!reader.canRead())
    return Fail(error, bytes.Stopped() ? QStringLiteral("the decode was given up")
                                       : QStringLiteral("no image reader knows this content"));
  // The formats whose reader decodes more than its header states: what it
  // will decode is found from the file's own structure before the reader is
  // asked anything (asking an animated WebP's size takes its canvas).
  const QByteArray decided = reader.format();
  if (decided == "webp") {
    // libwebp through the decoder that reads the file in slices: a still
    // picture or an animation's first frame on its canvas, reduced as the
    // mode asks.
    const QSize size = QtImageSize(reader);
    const int factor = IsThumbnail(LoadMode) || !size.isValid()
                           ? (IsThumbnail(LoadMode) ? 0 : 1)
                           : ReducedDecodeDenominator(size.width(), size.height(), LoadMode);
    return DecodeWebp(bytes, factor, bitmap, error) == TReducedResult::Decoded;
  }
  if (decided != "gif" && decided != "ico" && decided != "cur" && decided != "icns")
    return ReadThroughReader(reader, bytes, bitmap, error, LoadMode);
  TReducedResult result = TReducedResult::NotHandled;
  QList<TEncodedPiece> reframed;
  if (decided == "gif")
    result = ReadGif(bytes, reframed, error);
  else
    result = ReadIcon(decided, bytes, bitmap, error, LoadMode);
  if (result != TReducedResult::NotHandled) return result == TReducedResult::Decoded;
  if (reframed.isEmpty()) return ReadThroughReader(reader, bytes, bitmap, error, LoadMode);
  TEncodedReaderOf inner(bytes, decided, std::move(reframed));
  return inner.Reader.canRead() ? ReadThroughReader(inner.Reader, bytes, bitmap, error, LoadMode)
                                : Fail(error, QStringLiteral("no image reader knows this content"));
}

bool ReadQtImageFile(const QString &fileName, TBitmap32 &bitmap, QString *error, const QByteArray &format,
                     E_LOAD_MODE LoadMode) {
  TFileSource source(fileName);
  if (!source.IsOpen()) return Fail(error, source.Error());
  return ReadQtImageBytes(TEncodedBytes(source), bitmap, error, format, LoadMode);
}

bool ReadQtImageData(const QByteArray &data, TBitmap32 &bitmap, QString *error, const QByteArray &format,
                     E_LOAD_MODE LoadMode) {
  return ReadQtImageBytes(TEncodedBytes(data), bitmap, error, format, LoadMode);
}

QSize QtImageSize(QImageReader &reader) {
  if (!UnreadContent(reader.device()).isEmpty()) return QSize();
  // Qt's WebP reader takes an animation's whole canvas when asked its size.
  if (reader.format() == "webp") {
    const QSize canvas = WebpAnimationCanvas(EncodedHead(reader.device(), "webp"));
    if (canvas.isValid()) return canvas;
  }
  // Qt's PNG reader reads every chunk before the picture's data to tell its
  // size, text chunks inflated whole among them: the header says it.
  if (reader.format() == "png") {
    const QByteArray head = EncodedHead(reader.device(), "png");
    if (head.size() >= 24 && head.mid(12, 4) == "IHDR") {
      const qint64 w = BigEndianAt(head, 16, 4), h = BigEndianAt(head, 20, 4);
      if (w > 0 && h > 0 && w <= INT_MAX && h <= INT_MAX) return QSize(int(w), int(h));
    }
  }
  return reader.size();
}

QSize QtImageSize(const QString &fileName) {
  RouteTiffMessagesToLog();
  TFileSource source(fileName);
  if (!source.IsOpen()) return QSize();
  TFileSourceDevice device(source);
  QImageReader reader(&device);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  return UnreadContent(&device).isEmpty() && reader.canRead() ? QtImageSize(reader) : QSize();
}

bool WriteQtImage(const TBitmap32 &bitmap, const char *format, float dpi, QByteArray &out, QString *error) {
  if (bitmap.Empty()) return Fail(error, QStringLiteral("empty picture"));
  QImage view = Bitmap32AsQImage(bitmap);
  if (dpi > -1) {
    const int dpm = int(std::lround(double(dpi) / 0.0254));
    view.setDotsPerMeterX(dpm);
    view.setDotsPerMeterY(dpm);
  }
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(view)) return Fail(error, writer.errorString());
  buffer.close();
  out = encoded;
  return true;
}
