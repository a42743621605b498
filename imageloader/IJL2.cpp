#include "IJL2.h"

#include <sys/stat.h>

#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <chrono>
#include <new>

#include "AbandonableCall.h"
#include "CustomLog.h"
#include "NamedLock.h"
#include "PixelBudget.h"
#include "RegularFile.h"
#include "TiffView.h"
#include "U_XmpData.h"
#include "ZELFileMetaData.h"
#include "ZELJpegDecoder.h"

namespace {

constexpr quint32 kTagExifIfd = 34665;
constexpr int kMaxEntries = 128;

// One directory as lines; reports the Exif directory's offset.
void WalkIfd(const TTiffView &tiff, quint32 ifd, QStringList &list, quint32 *exifIfd) {
  if (ifd == 0) return;
  quint32 count = 0;
  if (!tiff.U16(ifd, count) || count > kMaxEntries) return;
  for (quint32 i = 0; i < count; ++i) {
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
        const quint64 at = n <= 4 ? e + 8 : field;
        if (!tiff.Fits(at, n)) break;
        QByteArray text;
        for (quint32 k = 0; k < n; ++k)
          if (quint8(tiff.Data(at)[k]) >= 32) text += tiff.Data(at)[k];
        value = QString::fromLatin1(text);
        break;
      }
      case 3:
      case 4: {
        const quint64 size = type == 3 ? 2 : 4;
        if (type == 4 && n <= 1) {
          value = QString::number(field);
          break;
        }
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
    if (app0.size() != 16 || quint8(app0[0]) != 0 || quint8(app0[1]) != 16) return false;
    marker = read(2);
    offset = 18;
  }
  if (marker != QByteArray("\xFF\xE1", 2)) return false;
  const QByteArray lengthBytes = read(2);
  if (lengthBytes.size() != 2) return false;
  const int length = (quint8(lengthBytes[0]) << 8) | quint8(lengthBytes[1]);
  if (length < 2 + 6 + 8) return false;
  // The segment bounds every later read.
  QByteArray payload = read(length - 2);
  if (payload.size() != length - 2 || !payload.startsWith(QByteArray("Exif\0\0", 6))) return false;
  TTiffView tiff(payload.data() + 6, payload.size() - 6);
  tiff.SetLittleEndian(!(payload[6] == 'M' && payload[7] == 'M'));
  quint32 magic = 0, ifd0 = 0;
  if (!tiff.U16(2, magic) || magic != 42 || !tiff.U32(4, ifd0)) return false;
  quint32 exifIfd = 0;
  WalkIfd(tiff, ifd0, list, &exifIfd);
  if (exifIfd == 0) return false;
  quint32 entries = 0, ifd1 = 0;
  if (!tiff.U16(ifd0, entries) || !tiff.U32(quint64(ifd0) + 2 + 12 * quint64(entries), ifd1) || ifd1 == 0)
    return false;
  WalkIfd(tiff, exifIfd, list, nullptr);
  WalkIfd(tiff, ifd1, list, nullptr);
  return true;
}

}  // namespace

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

TZELMutex::~TZELMutex() = default;

void TZELMutex::lock() {
  {
    std::unique_lock hold(FLocalMutex);
    FLocalFree.wait(hold, [this] { return !FLocalHeld; });
    FLocalHeld = true;
  }
  if (FMutex) FMutex->lock();
}

void TZELMutex::unlock() {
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
        UnlockLocal();
        return false;
      }
  }
  if (!CallCancelled()) return true;
  unlock();
  return false;
}

// ---------------------------------------------------------------------------
// TZELIJL2Loader

namespace {

// A JPEG file's bytes, read into memory. Never mapped: another program may
// cut the file short or rewrite it while it is read (a save in place, a copy
// over it), and touching a page of a mapping past the file's new end ends
// the process (SIGBUS) where a read just comes back short. The head (up to
// and with the header of the first scan) is read first: it is all that the
// picture's size or an EXIF thumbnail needs. A file whose size or times of
// change are not the same after the read as before it changed meanwhile,
// and its read fails with that reason.
class TFileBytes {
 public:
  explicit TFileBytes(std::unique_ptr<QFile> file) : FFile(std::move(file)) {
    if (!FFile) return;
    FStated = FFile->handle() >= 0 && ::fstat(FFile->handle(), &FBefore) == 0;
    FSize = FStated ? qint64(FBefore.st_size) : FFile->size();
  }
  bool IsOpen() const { return bool(FFile); }
  qint64 FileSize() const { return FSize; }
  const QString &Error() const { return FError; }
  const QByteArray &Bytes() const { return FData; }
  const uint8_t *Data() const { return reinterpret_cast<const uint8_t *>(FData.constData()); }

  // The head as above; less when the file ends first, or the walk of its
  // segments stops on damaged data or at the bound of a head.
  bool ReadHead() {
    for (qint64 want = kFirstHead;; want *= 2) {
      if (!ReadUpTo(std::min(want, kMaxHead))) return false;
      const TJpegLayout layout = JpegLayout(FData);
      if (layout.ScanStart >= 0) {
        // The scan's header, its length after its marker.
        const qint64 length = layout.ScanStart + 4;
        if (length > FData.size() && !ReadUpTo(length)) return false;
        if (length > FData.size()) return true;
        return ReadUpTo(layout.ScanStart + 2 +
                        ((quint8(FData[length - 2]) << 8) | quint8(FData[length - 1])));
      }
      if (!layout.Damaged || FEnd || FData.size() >= kMaxHead) return true;
    }
  }

  // The whole file, refused above the bytes the pixel budget allows (the
  // decode holds them with the picture); false with the reason.
  bool ReadAll() {
    if (!FFile) return false;
    if (!WithinPixelBudgetMemory(
            FSize, QStringLiteral("a JPEG file of %1 MB").arg((FSize + (1 << 20) - 1) >> 20), &FError))
      return false;
    if (!ReadUpTo(FSize)) return false;
    if (FData.size() < FSize) return Changed();
    // One byte more: a file that grew.
    char more = 0;
    if (FFile->read(&more, 1) != 0) return Changed();
    struct stat after {};
    if (FStated &&
        (::fstat(FFile->handle(), &after) != 0 || after.st_size != FBefore.st_size ||
         after.st_mtim.tv_sec != FBefore.st_mtim.tv_sec || after.st_mtim.tv_nsec != FBefore.st_mtim.tv_nsec ||
         after.st_ctim.tv_sec != FBefore.st_ctim.tv_sec || after.st_ctim.tv_nsec != FBefore.st_ctim.tv_nsec))
      return Changed();
    return true;
  }

 private:
  static constexpr qint64 kFirstHead = qint64(64) << 10;
  static constexpr qint64 kMaxHead = qint64(64) << 20;

  // Reads on until the buffer holds size bytes or the file ends.
  bool ReadUpTo(qint64 size) {
    if (!FFile) return false;
    qsizetype have = FData.size();
    if (size <= have || FEnd) return true;
    try {
      FData.resize(qsizetype(size));
    } catch (const std::bad_alloc &) {
      FError = QStringLiteral("no memory for the file's %1 MB").arg(size >> 20);
      FData.clear();
      return false;
    }
    while (have < size) {
      const qint64 n = FFile->read(FData.data() + have, size - have);
      if (n < 0) {
        FError = QStringLiteral("cannot read the file: %1").arg(FFile->errorString());
        FData.clear();
        return false;
      }
      if (n == 0) {
        FEnd = true;
        break;
      }
      have += qsizetype(n);
    }
    FData.truncate(have);
    return true;
  }

  bool Changed() {
    FError = QStringLiteral("the file changed while it was read");
    FData.clear();
    return false;
  }

  std::unique_ptr<QFile> FFile;
  QByteArray FData;
  qint64 FSize = 0;
  bool FEnd = false;
  bool FStated = false;
  struct stat FBefore {};
  QString FError;
};

const QByteArray kExifSignature("Exif\0\0", 6);

}  // namespace

std::unique_ptr<QFile> TZELIJL2Loader::OpenFile(const QString &filename) const {
  auto file = std::make_unique<QFile>(filename);
  return OpenRegularFile(*file) ? std::move(file) : nullptr;
}

bool TZELIJL2Loader::IsValidFormat(const QString &filename) {
  return HasFileExtension(filename, {".JPG", ".JPEG", ".JPS"});
}

int TZELIJL2Loader::PreviewDenominator(int width, int height) {
  return ReducedDecodeDenominator(width, height, LM_PREVIEW);
}

QByteArray TZELIJL2Loader::ExifThumbnail(const uchar *data, qint64 size) {
  if (!data || size < 4) return {};
  const QByteArray stream = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
  for (const TJpegSegment &s : JpegLayout(stream).Segments) {
    if (s.Marker != kMarkerApp1 || !JpegPayloadStartsWith(stream, s, kExifSignature)) continue;
    // The TIFF structure of this segment bounds every read.
    const qsizetype start = qsizetype(s.Offset) + 2 + kExifSignature.size();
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
      if (e.Type == 3 ? !tiff.U16(e.Offset + 8, v) : !tiff.U32(e.Offset + 8, v)) continue;
      if (e.Tag == 513) offset = v;
      if (e.Tag == 514) length = v;
    }
    if (length < 4 || !tiff.Fits(offset, length)) return {};
    const char *thumb = tiff.Data(offset);
    if (quint8(thumb[0]) != 0xFF || quint8(thumb[1]) != 0xD8 || quint8(thumb[2]) != 0xFF) return {};
    return QByteArray(thumb, qsizetype(length));
  }
  return {};
}

E_LOAD_RESULT TZELIJL2Loader::LoadFromValidFile(TBitmap32 &bitmap, const QString &filename,
                                                E_LOAD_MODE LoadMode) {
  LoaderDebugLog(
      QStringLiteral("ZELIJL2Loader: Loading \"%1\" (%2)").arg(filename, LoadModeToText(LoadMode)));
  if (int(LoadMode) < 0 || int(LoadMode) > 4) return LOAD_ERROR;
  TFileBytes file(OpenFile(filename));
  if (!file.IsOpen()) return LOAD_ERROR;
  const auto failed = [&](const QString &error) {
    // Given up by its caller (another picture, a window closed): the file
    // was not judged, and nothing went wrong.
    if (CallCancelled()) {
      LoaderDebugLog(QStringLiteral("ZELIJL2Loader: Loading of \"%1\" given up").arg(filename));
      return LOAD_ABANDONED;
    }
    LoaderDebugLog(QStringLiteral("ZELIJL2Loader: Loading failed"));
    // The chain reports a refusal by the pixel budget, once for all loaders.
    if (!error.isEmpty() && error != PixelBudgetRefusal())
      AddLog(LK_ERROR, QStringLiteral("Cannot load %1: %2").arg(filename, error));
    return LOAD_ERROR;
  };
  if (LoadMode == LM_THUMBNAIL || LoadMode == LM_EXCLUSIVE_THUMBNAIL) {
    // The embedded thumbnail whatever size is wished for (a caller that
    // needs a larger one asks for a preview), from the file's head alone.
    if (!file.ReadHead()) return failed(file.Error());
    const QByteArray &head = file.Bytes();
    const QByteArray thumb = ExifThumbnail(reinterpret_cast<const uchar *>(head.constData()), head.size());
    TJpegHeaderInfo info;
    if (!thumb.isEmpty() && TZELJpegDecoder::ReadHeader(file.Data(), size_t(head.size()), info)) {
      OfferFileHead(filename, head.constData(), head.size());
      if (TZELJpegDecoder::DecodeThumbnail(reinterpret_cast<const uint8_t *>(thumb.constData()),
                                           size_t(thumb.size()), bitmap))
        return LOAD_SUCCESS;
    }
    // Without a usable embedded one, a reduced decode.
  }
  if (!file.ReadAll()) return failed(file.Error());
  const uint8_t *data = file.Data();
  const size_t size = size_t(file.Bytes().size());
  TJpegHeaderInfo info;
  if (!TZELJpegDecoder::ReadHeader(data, size, info)) return LOAD_ERROR;
  // The chain's metadata comes from these bytes too.
  OfferFileHead(filename, file.Bytes().constData(), qint64(size));
  const int denominator = ReducedDecodeDenominator(info.Width, info.Height, LoadMode);
  QString error;
  if (TZELJpegDecoder::Decode(data, size, denominator, bitmap, &error)) return LOAD_SUCCESS;
  return failed(error);
}

E_LOAD_RESULT TZELIJL2Loader::LoadMetaDataFromValidFile(TZELMetaData &MetaData, const QString &filename,
                                                        TMetaDataType &MetaDataType) {
  TZELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  E_LOAD_RESULT result = LOAD_ERROR;
  if (MetaDataType & mtImage) {
    TFileBytes file(OpenFile(filename));
    // The limits of the reader this loader has always had.
    if (file.FileSize() < 65 || file.FileSize() > 67108863 || !file.ReadHead()) return LOAD_ERROR;
    TJpegHeaderInfo info;
    if (TZELJpegDecoder::ReadHeader(file.Data(), size_t(file.Bytes().size()), info)) {
      MetaData.ImageData().FWidth = info.Width;
      MetaData.ImageData().FHeight = info.Height;
      MetaDataType &= TMetaDataType(~mtImage);
    }
    result = LOAD_INCOMPLETE;
  }
  if (MetaDataType & mtOrientation) {
    QStringList lines;
    qint32 offset = 0;
    if (const std::unique_ptr<QFile> file = OpenFile(filename)) {
      const bool complete = ReadJpegExifTags(file.get(), lines, offset);
      // The reader answers false for a block without IFD1 (no thumbnail),
      // though IFD0's orientation was read: it counts all the same.
      bool found = false;
      for (const QString &line : lines)
        if (line.startsWith(QLatin1String("$112="))) {
          found = true;
          const int value = line.mid(5).toInt();
          if (value >= 1 && value <= 8) MetaData.ExifData().FOrientation = value;
        }
      if (complete || found) MetaDataType &= TMetaDataType(~mtOrientation);
    }
  }
  return result;
}
