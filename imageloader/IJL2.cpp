/*
 * Loads JPEG pictures and thumbnails, reads their size and orientation, and provides a lock that
 * works across threads and processes. A load opens the file through OpenFile, reads its head, then
 * decodes either the embedded thumbnail or the picture itself, and asks the TJpegFile at the end
 * whether the file changed meanwhile. The metadata path opens the file separately and takes the
 * orientation from the text lines that ReadJpegExifTags builds. The lock takes an in-process flag
 * first and the named lock second, and gives them back in the reverse order.
 */
#include "IJL2.h"

#include <sys/stat.h>

#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <chrono>
#include <new>

#include "AbandonableCall.h"
#include "CustomLog.h"
#include "FileSource.h"
#include "NamedLock.h"
#include "PixelBudget.h"
#include "RegularFile.h"
#include "TiffView.h"
#include "U_XmpData.h"
#include "ZELFileMetaData.h"
#include "ZELJpegDecoder.h"

namespace {

constexpr quint32 kTagExifIfd = 34665;
// A directory that claims more entries than this is skipped whole, not cut to the first 128.
constexpr int kMaxEntries = 128;

// One directory as lines; reports the Exif directory's offset.
void WalkIfd(const TTiffView &tiff, quint32 ifd, QStringList &list, quint32 *exifIfd) {
  if (ifd == 0) return;
  quint32 count = 0;
  if (!tiff.U16(ifd, count) || count > kMaxEntries) return;
  for (quint32 i = 0; i < count; ++i) {
    // A directory is a 2-byte count followed by 12-byte entries: with ifd 8, entry 2 starts at 8 +
    // 2 + 24 = 34. The 64-bit sum cannot wrap for an ifd near the 32-bit limit, so the reader's
    // bounds check sees the true position.
    const quint64 e = quint64(ifd) + 2 + 12 * quint64(i);
    quint32 tag = 0, type = 0, n = 0, field = 0;
    // Entries past the end of the segment are not there.
    if (!tiff.U16(e, tag) || !tiff.U16(e + 2, type) || !tiff.U32(e + 4, n) || !tiff.U32(e + 8, field)) return;
    if (tag == kTagExifIfd) {
      if (exifIfd) *exifIfd = field;
      continue;
    }
    QString value;
    switch (type) {
      case 2: {
        // Values of up to four bytes stand in the entry itself, at its last four bytes; longer
        // ones stand where field points. A text of 4 bytes is read at e + 8, one of 5 at field.
        const quint64 at = n <= 4 ? e + 8 : field;
        if (!tiff.Fits(at, n)) break;
        QByteArray text;
        // Control bytes are dropped, the closing NUL among them. The cast to quint8 keeps Latin-1
        // letters from 128 up, which would be negative as signed chars.
        for (quint32 k = 0; k < n; ++k)
          if (quint8(tiff.Data(at)[k]) >= 32) text += tiff.Data(at)[k];
        value = QString::fromLatin1(text);
        break;
      }
      case 3:
      case 4: {
        const quint64 size = type == 3 ? 2 : 4;
        // A single LONG was already read as field. A count of 0 comes this way too and gives the
        // number in field.
        if (type == 4 && n <= 1) {
          value = QString::number(field);
          break;
        }
        // Two SHORTs (4 bytes) are inline, three (6 bytes) are not. Even a single SHORT is read
        // again at its place rather than taken from field: in big-endian data it fills the first
        // two bytes, so a 6 would appear in field as 0x00060000.
        const quint64 at = n * size <= 4 ? e + 8 : field;
        if (!tiff.Fits(at, quint64(n) * size)) break;
        QStringList values;
        for (quint32 k = 0; k < n; ++k) {
          quint32 v = 0;
          if (type == 3)
            tiff.U16(at + 2 * quint64(k), v);
          else
            tiff.U32(at + 4 * quint64(k), v);
          values << QString::number(v);
        }
        value = values.join(QLatin1Char(','));
        break;
      }
      default:
        break;
    }
    // The tag is written in upper-case hex without padding, so an orientation of 6 becomes
    // "$112=6", the form LoadMetaDataFromValidFile looks for. An entry whose value could not be
    // read still gets its line, with nothing after the "=".
    list << QStringLiteral("$%1=%2").arg(QString::number(tag, 16).toUpper(), value);
  }
}

bool ReadExifLines(QIODevice *stream, QStringList &list, qint32 &offset) {
  auto read = [&](qint64 n) { return stream->read(n); };
  if (read(2) != QByteArray("\xFF\xD8", 2)) return false;
  QByteArray marker = read(2);
  if (marker == QByteArray("\xFF\xE0", 2)) {
    // Only a plain 16-byte JFIF segment may stand before the EXIF block.
    const QByteArray app0 = read(16);
    // The segment's length counts its own two bytes, so these 16 bytes are the length and 14 bytes
    // of content, and the next read starts at the following marker.
    if (app0.size() != 16 || quint8(app0[0]) != 0 || quint8(app0[1]) != 16) return false;
    marker = read(2);
    offset = 18;
  }
  if (marker != QByteArray("\xFF\xE1", 2)) return false;
  const QByteArray lengthBytes = read(2);
  if (lengthBytes.size() != 2) return false;
  const int length = (quint8(lengthBytes[0]) << 8) | quint8(lengthBytes[1]);
  // The least that can hold anything: the length field (2), the Exif signature (6) and a TIFF
  // header (8). It also makes the byte-order look at payload[6] and payload[7] stay inside the
  // payload.
  if (length < 2 + 6 + 8) return false;
  // The segment bounds every later read.
  QByteArray payload = read(length - 2);
  if (payload.size() != length - 2 || !payload.startsWith(QByteArray("Exif\0\0", 6))) return false;
  TTiffView tiff(payload.data() + 6, payload.size() - 6);
  // Anything but "MM" is taken as little-endian. The check of the magic number below catches a
  // wrong order, since 42 read the other way round is 10752.
  tiff.SetLittleEndian(!(payload[6] == 'M' && payload[7] == 'M'));
  quint32 magic = 0, ifd0 = 0;
  if (!tiff.U16(2, magic) || magic != 42 || !tiff.U32(4, ifd0)) return false;
  quint32 exifIfd = 0;
  // IFD0's lines go into the list before the checks that may still return false, and the
  // orientation reader relies on finding them there.
  WalkIfd(tiff, ifd0, list, &exifIfd);
  if (exifIfd == 0) return false;
  quint32 entries = 0, ifd1 = 0;
  // The offset of IFD1 follows the last entry of IFD0: with ifd0 8 and 10 entries it is read at 8
  // + 2 + 120 = 130.
  if (!tiff.U16(ifd0, entries) || !tiff.U32(quint64(ifd0) + 2 + 12 * quint64(entries), ifd1) || ifd1 == 0)
    return false;
  WalkIfd(tiff, exifIfd, list, nullptr);
  WalkIfd(tiff, ifd1, list, nullptr);
  return true;
}

}  // namespace

// A false result does not mean an empty list: lines gathered before the reader gave up stay in it,
// and offset may already be 18.
bool ReadJpegExifTags(QIODevice *stream, QStringList &list, qint32 &offset) {
  offset = 0;
  list.clear();
  if (!stream || !stream->isReadable() || !stream->seek(0)) return false;
  const bool found = ReadExifLines(stream, list, offset);
  stream->seek(0);
  return found;
}

TZELMutex::TZELMutex(const QString &name) {
  if (!name.isEmpty()) FMutex = std::make_unique<TNamedLock>(name.toStdString());
}

// Defined here, where TNamedLock is a complete type, because the header only declares it and
// unique_ptr needs the full type to delete it.
TZELMutex::~TZELMutex() = default;

// FLocalMutex guards the flag and is let go before the wait for the named lock, so a thread stuck
// on another process does not block others from checking the flag.
void TZELMutex::lock() {
  {
    std::unique_lock hold(FLocalMutex);
    FLocalFree.wait(hold, [this] { return !FLocalHeld; });
    FLocalHeld = true;
  }
  if (FMutex) FMutex->lock();
}

void TZELMutex::unlock() {
  // The named lock goes first. Were the flag cleared before it, another thread could reach FMutex
  // while this one still held it.
  if (FMutex) FMutex->unlock();
  UnlockLocal();
}

void TZELMutex::UnlockLocal() {
  {
    std::lock_guard hold(FLocalMutex);
    FLocalHeld = false;
  }
  FLocalFree.notify_all();
}

bool TZELMutex::LockUnlessCancelled() {
  constexpr auto kSlice = std::chrono::milliseconds(50);
  {
    std::unique_lock hold(FLocalMutex);
    if (FLocalHeld) {
      const TCallWaiting waiting;
      // The wait ends as soon as the flag is free; otherwise the cancel flag is looked at every 50
      // ms. Giving up here leaves FLocalHeld alone, since it belongs to the thread that holds the
      // lock.
      while (!FLocalFree.wait_for(hold, kSlice, [this] { return !FLocalHeld; }))
        if (CallCancelled()) return false;
    }
    FLocalHeld = true;
  }
  // A lock file that cannot be opened holds nobody back, as lock() goes on
  // without it.
  if (FMutex && !FMutex->try_lock() && FMutex->Opened()) {
    const TCallWaiting waiting;
    while (!FMutex->try_lock_for(int(kSlice.count())) && FMutex->Opened())
      if (CallCancelled()) {
        // The named lock was not obtained, so just the local flag is given back; unlock() would
        // release both.
        UnlockLocal();
        return false;
      }
  }
  // The cancel flag may have been raised during the last slice, so it is checked again with both
  // locks taken, and both are released if it was.
  if (!CallCancelled()) return true;
  unlock();
  return false;
}

// ---------------------------------------------------------------------------
// TZELIJL2Loader

namespace {

// The length is given because the signature ends in two NULs, at which a plain C string would stop
// after "Exif".
const QByteArray kExifSignature("Exif\0\0", 6);

}  // namespace

TJpegFile::TJpegFile(const QString &fileName) : FSource(std::make_unique<TFileSource>(fileName)) {
  struct stat st {};
  // The facts are taken from the open handle, not the name, so Changed() later compares the same
  // file even if the name has come to mean another.
  FStated = FSource->IsOpen() && ::fstat(FSource->Handle(), &st) == 0;
  FSize = FSource->Size();
  FModified[0] = st.st_mtim.tv_sec;
  FModified[1] = st.st_mtim.tv_nsec;
  FChanged[0] = st.st_ctim.tv_sec;
  FChanged[1] = st.st_ctim.tv_nsec;
}

TJpegFile::~TJpegFile() = default;

bool TJpegFile::IsOpen() const {
  return FSource->IsOpen();
}

// Without facts from the opening there is nothing to compare, so the answer is false. An fstat
// that fails now counts as a change. The status-change time also shows a rewrite after which the
// modification time was set back.
bool TJpegFile::Changed() const {
  struct stat st {};
  if (!FStated) return false;
  return ::fstat(FSource->Handle(), &st) != 0 || qint64(st.st_size) != FSize ||
         st.st_mtim.tv_sec != FModified[0] || st.st_mtim.tv_nsec != FModified[1] ||
         st.st_ctim.tv_sec != FChanged[0] || st.st_ctim.tv_nsec != FChanged[1];
}

std::unique_ptr<TJpegFile> TZELIJL2Loader::OpenFile(const QString &filename) const {
  return std::make_unique<TJpegFile>(filename);
}

bool TZELIJL2Loader::IsValidFormat(const QString &filename) {
  return HasFileExtension(filename, {".JPG", ".JPEG", ".JPS"});
}

int TZELIJL2Loader::PreviewDenominator(int width, int height) {
  return ReducedDecodeDenominator(width, height, LM_PREVIEW);
}

QByteArray TZELIJL2Loader::ExifThumbnail(const uchar *data, qint64 size) {
  if (!data || size < 4) return {};
  // No copy is made: the array views the caller's bytes, which must stay valid during the call.
  const QByteArray stream = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
  for (const TJpegSegment &s : JpegLayout(stream).Segments) {
    if (s.Marker != kMarkerApp1 || !JpegPayloadStartsWith(stream, s, kExifSignature)) continue;
    // The TIFF structure of this segment bounds every read.
    const qsizetype start = qsizetype(s.Offset) + 2 + kExifSignature.size();
    // constData() matters here, as data() would detach the array and copy the whole head. The cast
    // only suits the view's pointer type; these bytes are the caller's and must not be written
    // through it.
    TTiffView tiff(const_cast<char *>(stream.constData()) + start, qsizetype(s.End()) - start);
    quint32 ifd0 = 0, count = 0, ifd1 = 0;
    if (!tiff.Open(ifd0) || !tiff.U16(ifd0, count) || !tiff.U32(quint64(ifd0) + 2 + 12 * quint64(count), ifd1) ||
        ifd1 == 0)
      return {};
    QList<TIfdEntry> entries;
    if (!ReadIfd(tiff, ifd1, entries)) return {};
    quint32 offset = 0, length = 0;
    for (const TIfdEntry &e : entries) {
      if (e.Count != 1 || (e.Type != 3 && e.Type != 4)) continue;
      quint32 v = 0;
      // The value is read by its own type, so a big-endian SHORT comes out right, as in WalkIfd.
      if (e.Type == 3 ? !tiff.U16(e.Offset + 8, v) : !tiff.U32(e.Offset + 8, v)) continue;
      if (e.Tag == 513) offset = v;
      if (e.Tag == 514) length = v;
    }
    // A missing length stays 0 and is refused here, and the minimum of 4 covers the three bytes
    // looked at below. A missing offset stays 0, which is the TIFF header and fails the test for a
    // JPEG start.
    if (length < 4 || !tiff.Fits(offset, length)) return {};
    const char *thumb = tiff.Data(offset);
    if (quint8(thumb[0]) != 0xFF || quint8(thumb[1]) != 0xD8 || quint8(thumb[2]) != 0xFF) return {};
    // A deep copy, so the thumbnail outlives the data it was found in.
    return QByteArray(thumb, qsizetype(length));
  }
  return {};
}

E_LOAD_RESULT TZELIJL2Loader::LoadFromValidFile(TBitmap32 &bitmap, const QString &filename,
                                                E_LOAD_MODE LoadMode) {
  LoaderDebugLog(
      QStringLiteral("ZELIJL2Loader: Loading \"%1\" (%2)").arg(filename, LoadModeToText(LoadMode)));
  if (int(LoadMode) < 0 || int(LoadMode) > 4) return LOAD_ERROR;
  const std::unique_ptr<TJpegFile> file = OpenFile(filename);
  if (!file || !file->IsOpen()) return LOAD_ERROR;
  TFileSource &source = file->Source();
  // Common exit for failures once the file is open: it empties the bitmap, so no half-decoded
  // picture is left, and tells a load given up from a failed one. An error of the source replaces
  // the decoder's message, which may be a mere consequence of it.
  const auto failed = [&](QString error) {
    bitmap.Delete();
    // Given up by its caller (another picture, a window closed): the file
    // was not judged, and nothing went wrong.
    if (CallCancelled() || source.Stopped()) {
      LoaderDebugLog(QStringLiteral("ZELIJL2Loader: Loading of \"%1\" given up").arg(filename));
      return LOAD_ABANDONED;
    }
    LoaderDebugLog(QStringLiteral("ZELIJL2Loader: Loading failed"));
    if (source.Failed()) error = source.Error();
    // The chain reports a refusal by the pixel budget, once for all loaders.
    if (!error.isEmpty() && error != PixelBudgetRefusal())
      AddLog(LK_ERROR, QStringLiteral("Cannot load %1: %2").arg(filename, error));
    return LOAD_ERROR;
  };
  // Asked after decoding, since the pixels may mix bytes from before and after a change; such a
  // bitmap is thrown away even though the decoder was content.
  const auto unchanged = [&] {
    return file->Changed() ? failed(QStringLiteral("the file changed while it was read")) : LOAD_SUCCESS;
  };
  // The head (up to and with the first scan's header) tells the picture's
  // size, holds an EXIF thumbnail and is the chain's metadata.
  const QByteArray head = TZELJpegDecoder::ReadHead(source);
  // Must come before the header is parsed: a head cut short by a stop would otherwise be reported
  // as a bad picture instead of LOAD_ABANDONED.
  if (source.Stopped() || source.Failed()) return failed(source.Error());
  TJpegHeaderInfo info;
  if (!TZELJpegDecoder::ReadHeader(reinterpret_cast<const uint8_t *>(head.constData()), size_t(head.size()),
                                   info))
    return LOAD_ERROR;
  OfferFileHead(filename, head.constData(), head.size());
  if (LoadMode == LM_THUMBNAIL || LoadMode == LM_EXCLUSIVE_THUMBNAIL) {
    // The embedded thumbnail whatever size is wished for (a caller that
    // needs a larger one asks for a preview).
    const QByteArray thumb = ExifThumbnail(reinterpret_cast<const uchar *>(head.constData()), head.size());
    if (!thumb.isEmpty() &&
        TZELJpegDecoder::DecodeThumbnail(reinterpret_cast<const uint8_t *>(thumb.constData()),
                                         size_t(thumb.size()), bitmap))
      return unchanged();
    // Without a usable embedded one, a reduced decode.
  }
  const int denominator = ReducedDecodeDenominator(info.Width, info.Height, LoadMode);
  QString error;
  if (!TZELJpegDecoder::Decode(source, denominator, bitmap, &error, 0, -1, head)) return failed(error);
  return unchanged();
}

// Kinds that were answered are cleared from MetaDataType; a bit still set afterwards tells the
// caller that this kind is still wanted.
E_LOAD_RESULT TZELIJL2Loader::LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                        TMetaDataType &MetaDataType) {
  TZELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  E_LOAD_RESULT result = LOAD_ERROR;
  if (MetaDataType & mtImage) {
    const std::unique_ptr<TJpegFile> file = OpenFile(filename);
    // The limits of the reader this loader has always had.
    if (!file || !file->IsOpen() || file->Source().Size() < 65 || file->Source().Size() > 67108863)
      return LOAD_ERROR;
    TJpegHeaderInfo info;
    if (TZELJpegDecoder::ReadHeader(file->Source(), info)) {
      MetaData.ImageData().FWidth = info.Width;
      MetaData.ImageData().FHeight = info.Height;
      MetaDataType &= TMetaDataType(~mtImage);
    }
    // Returned whether or not the header could be read; the mtImage bit tells the two apart.
    result = LOAD_INCOMPLETE;
  }
  if (MetaDataType & mtOrientation) {
    QStringList lines;
    qint32 offset = 0;
    if (const std::unique_ptr<TJpegFile> file = OpenFile(filename); file && file->IsOpen()) {
      TFileSourceDevice device(file->Source());
      const bool complete = ReadJpegExifTags(&device, lines, offset);
      // The reader answers false for a block without IFD1 (no thumbnail),
      // though IFD0's orientation was read: it counts all the same.
      bool found = false;
      for (const QString &line : lines)
        if (line.startsWith(QLatin1String("$112="))) {
          found = true;
          // Skips the five characters of "$112=", so "$112=6" gives 6. Empty or joined values such
          // as "1,2" convert to 0 and are not stored, though the tag still counts as found.
          const int value = line.mid(5).toInt();
          if (value >= 1 && value <= 8) MetaData.ExifData().FOrientation = value;
        }
      // A complete read without an orientation line settles the question as well: the file has
      // none, and FOrientation is left as it was.
      if (complete || found) MetaDataType &= TMetaDataType(~mtOrientation);
    }
  }
  return result;
}
