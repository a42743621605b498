#include "ZELFileMetaData.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "RegularFile.h"
#include "U_FileAccessMutex.h"
#include "ZELExifAdapter.h"
#include "ZELMetaStream.h"
#include "ZELPictureSize.h"
#include "ZELWicLoader.h"

namespace {

// Files other than JPEG are read whole for their EXIF: directories of TIFF
// and raw files may lie anywhere in them.
constexpr qsizetype kMaxWholeRead = qsizetype(512) << 20;

const QByteArray kExifSignature("Exif\0\0", 6);

bool IsJpegHead(const QByteArray &data) {
  return data.size() >= 2 && quint8(data[0]) == 0xFF && quint8(data[1]) == 0xD8;
}

thread_local TFileHeadScope *CurrentHeadScope = nullptr;
std::atomic<bool> ShareFileHead{true};

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

// The thread's buffer of its last head, taken again for the next file once
// nothing refers to that head any more: a new 64 KiB block for each file
// costs more than reading a camera JPEG's head (each large block sends the
// allocator through all its small free blocks). Kept up to kMaxSpareHead.
thread_local QByteArray SpareHead;
constexpr qsizetype kMaxSpareHead = qsizetype(256) << 10;

// Reads the file's head in as few reads as it takes: a JPEG up to the start
// of its picture data, any other file whole (up to kMaxWholeRead).
class THeadReader {
 public:
  explicit THeadReader(const QString &fileName) : FFile(fileName), FFd(FFile.Handle()) {}
  bool IsOpen() const { return FFd >= 0; }

  // Reads n bytes at offset; false unless all of them are there.
  bool ReadAt(qint64 offset, qint64 n, QByteArray &out) const {
    if (offset < 0 || n < 0 || n > kMaxWholeRead) return false;
    out.resize(qsizetype(n));
    qsizetype have = 0;
    while (have < n) {
      const ssize_t got = ::pread(FFd, out.data() + have, size_t(n - have), off_t(offset + have));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      have += got;
    }
    return true;
  }
  // Up to n bytes from the start; false only on a read error.
  bool ReadSome(qint64 n, QByteArray &out) const {
    out.resize(qsizetype(n));
    qsizetype have = 0;
    while (have < n) {
      const ssize_t got = ::pread(FFd, out.data() + have, size_t(n - have), off_t(have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      have += got;
    }
    out.truncate(have);
    return true;
  }
  qint64 FileSize() const {
    const off_t size = ::lseek(FFd, 0, SEEK_END);
    return size < 0 ? -1 : qint64(size);
  }

  bool Read(QByteArray &head, bool &jpeg, bool wholeOther) {
    if (SpareHead.isDetached() && SpareHead.capacity() > 0) {
      FData.swap(SpareHead);
      FData.truncate(0);
    }
    const bool read = ReadHead(jpeg, wholeOther);
    if (read) head = FData;
    if (FData.capacity() <= kMaxSpareHead) SpareHead = FData;
    return read;
  }

 private:
  bool ReadHead(bool &jpeg, bool wholeOther) {
    if (!Fill(qsizetype(64) << 10)) return false;
    jpeg = IsJpegHead(FData);
    if (!jpeg) {
      if (!wholeOther) return true;
      while (!FEnd)
        if (FData.size() >= kMaxWholeRead || !Fill(std::min<qint64>(FData.size() * 2, kMaxWholeRead))) return false;
      return true;
    }
    for (;;) {
      const TJpegLayout layout = JpegLayout(FData);
      if (layout.ScanStart >= 0) {
        FData.truncate(layout.ScanStart);
        break;
      }
      // The walk ran out of bytes: more of the file, unless it has none.
      if (FEnd || !layout.Damaged || FData.size() >= kMaxWholeRead ||
          !Fill(std::min<qint64>(FData.size() * 2, kMaxWholeRead)))
        break;
    }
    return true;
  }

  // Reads until the buffer holds `size` bytes or the file ends.
  bool Fill(qint64 size) {
    qsizetype have = FData.size();
    FData.resize(qsizetype(size));
    while (have < FData.size()) {
      const ssize_t n = ::read(FFd, FData.data() + have, size_t(FData.size() - have));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) {
        FEnd = true;
        break;
      }
      have += n;
    }
    FData.truncate(have);
    return true;
  }

  TRegularFile FFile;
  int FFd;
  QByteArray FData;
  bool FEnd = false;
};

// The frame header's size: SOF0 to SOF15 but DHT, JPG and DAC.
bool JpegFrameSize(const QByteArray &head, const TJpegLayout &layout, int &width, int &height) {
  for (const TJpegSegment &s : layout.Segments) {
    if (s.Marker < 0xC0 || s.Marker > 0xCF || s.Marker == 0xC4 || s.Marker == 0xC8 || s.Marker == 0xCC) continue;
    if (s.Length < 8) return false;
    const auto *p = reinterpret_cast<const uchar *>(head.constData() + s.Offset);
    height = (p[3] << 8) | p[4];
    width = (p[5] << 8) | p[6];
    return width > 0 && height > 0;
  }
  return false;
}

// FotoStation keeps its records after the end of the picture, each closed
// by a footer: the record's type (1 for IPTC datasets), its length with the
// footer, and a signature. The records are walked from the end of the file;
// the IPTC datasets of the first of type 1, empty when there is none.
QByteArray FotoStationIptc(const THeadReader &reader, qint64 headSize) {
  constexpr qint64 kFooter = 10;
  constexpr quint32 kSignature = 0xA1B2C3D4;
  constexpr int kMaxRecords = 16;
  constexpr qint64 kMaxIptc = qint64(1) << 20;
  qint64 end = reader.FileSize();
  for (int i = 0; i < kMaxRecords && end - kFooter >= headSize; ++i) {
    QByteArray footer;
    if (!reader.ReadAt(end - kFooter, kFooter, footer)) break;
    const auto *f = reinterpret_cast<const uchar *>(footer.constData());
    const quint32 type = qFromBigEndian<quint16>(f), length = qFromBigEndian<quint32>(f + 2);
    if (qFromBigEndian<quint32>(f + 6) != kSignature || length < kFooter || qint64(length) > end - headSize) break;
    if (type == 1) {
      QByteArray iptc;
      if (qint64(length) - kFooter > kMaxIptc || !reader.ReadAt(end - length, qint64(length) - kFooter, iptc))
        break;
      return iptc;
    }
    end -= length;
  }
  return {};
}

void TakeExif(TZELMetaData &m, TMetaDataType &kinds, bool want) {
  if (m.ExifList.Count() == 0) return;
  m.SetHasEXIF(true);
  for (int i = 0; i < m.ExifList.Count(); ++i) m.FillExifData(&m.ExifList.At(i));
  if (want) kinds &= TMetaDataType(~mtExif);
  const qint32 orientation = m.ExifData().FOrientation;
  if ((kinds & mtOrientation) && orientation >= 1 && orientation <= 8) {
    m.SetOrientation(quint32(orientation));
    kinds &= TMetaDataType(~mtOrientation);
  }
}

bool ReadFileMetaData(const QString &fileName, TZELMetaData &m, TMetaDataType &kinds, QString *error,
                      TFileHeadScope *scope) {
  const TFileAccessHandle lock = BeginFileRead(fileName);
  const QString refusal = RegularFileRefusal(fileName);
  if (!refusal.isEmpty()) return Fail(error, refusal);
  const QFileInfo info(fileName);
  if (kinds & mtSystem) {
    TSystemData &system = m.SystemData();
    system.FDateCreated = info.birthTime();  // empty where the file system keeps none
    system.FDateAccessed = info.lastRead();
    system.FDateModified = info.lastModified();
    system.FSize = info.size();
    kinds &= TMetaDataType(~mtSystem);
  }
  if (kinds & mtZEL) {
    TStreamStatus status;
    if (TZELMetaStream(fileName).load(m, &status)) kinds &= TMetaDataType(~mtZEL);
  }
  const TMetaDataType inFile = mtImage | mtExif | mtOrientation | mtIPTC | mtICC | mtXMP;
  if (!(kinds & inFile)) return true;

  const bool wantExif = kinds & (mtExif | mtOrientation);
  QByteArray head;
  bool jpeg = false, whole = false;
  std::optional<THeadReader> reader;
  if (scope && !scope->Head.isEmpty() && (IsJpegHead(scope->Head) || scope->Whole || !wantExif)) {
    head = scope->Head;
    jpeg = IsJpegHead(head);
    whole = scope->Whole;
  } else {
    reader.emplace(fileName);
    if (!reader->IsOpen() || !reader->Read(head, jpeg, wantExif))
      return Fail(error,
                  QStringLiteral("cannot read %1: %2").arg(fileName, QString::fromLocal8Bit(strerror(errno))));
    whole = !jpeg && wantExif;
    if (scope) {
      scope->Head = head;
      scope->Whole = whole;
    }
  }

  if (jpeg) {
    const TJpegLayout layout = JpegLayout(head);
    int width = 0, height = 0;
    if ((kinds & mtImage) && JpegFrameSize(head, layout, width, height)) {
      m.ImageData().FWidth = width;
      m.ImageData().FHeight = height;
      kinds &= TMetaDataType(~mtImage);
    }
    if (wantExif) {
      for (const TJpegSegment &s : layout.Segments)
        if (s.Marker == kMarkerApp1 && JpegPayloadStartsWith(head, s, kExifSignature)) {
          TZELExifAdapter::DecodeTiffBlock(head.constData() + s.Offset + 2, s.Length - 2, m.ExifList);
          break;
        }
      TakeExif(m, kinds, kinds & mtExif);
    }
    if ((kinds & mtIPTC) && m.IptcData.ReadIptcFromJpeg(head)) kinds &= TMetaDataType(~mtIPTC);
    if (kinds & mtIPTC) {
      if (!reader) reader.emplace(fileName);
      if (reader->IsOpen() && m.IptcData.ReadIptcDatasets(FotoStationIptc(*reader, head.size())))
        kinds &= TMetaDataType(~mtIPTC);
    }
    if ((kinds & mtICC) && m.IccProfile.ReadIccFromJpeg(head)) kinds &= TMetaDataType(~mtICC);
    if (kinds & mtXMP) {
      bool found = m.XmpData.LoadXmpFromJpgStream(head);
      if (!found) {
        const QString sidecar = TXmpData::SidecarName(fileName);
        found = QFileInfo::exists(sidecar) && m.XmpData.LoadXmpFile(sidecar);
      }
      if (found) kinds &= TMetaDataType(~mtXMP);
    }
    return true;
  }

  if (wantExif) {
    TZELExifAdapter::DecodeFileData(head, m.ExifList);
    // The EXIF library may be built without HEIF; libheif hands its block
    // over, and its picture comes already turned, as the HEIF loader's does.
    int width = 0, height = 0;
    QByteArray heifTiff;
    const bool heif = m.ExifList.Count() == 0 && IsHeifData(head) && HeifInfo(head, width, height, &heifTiff);
    if (heif) TZELExifAdapter::DecodeTiffBlock(heifTiff, m.ExifList);
    TakeExif(m, kinds, kinds & mtExif);
    if (heif) {
      m.ExifData().FOrientation = 0;
      m.SetOrientation(0);
    }
  }
  // The size the loaders give, and the EXIF size of a file whose first
  // directory is a preview.
  TakePictureSize(fileName, head, whole, m, kinds);
  if (kinds & mtXMP) {
    const QString sidecar = TXmpData::SidecarName(fileName);
    if (QFileInfo::exists(sidecar) && m.XmpData.LoadXmpFile(sidecar)) kinds &= TMetaDataType(~mtXMP);
  }
  return true;
}

}  // namespace

bool LoadFileMetaData(const QString &fileName, TZELMetaData &m, TMetaDataType &kinds, QString *error) {
  TFileHeadScope *scope = TFileHeadScope::For(fileName);
  if (!scope) return ReadFileMetaData(fileName, m, kinds, error, nullptr);
  // Kinds this file was found to lack are not looked for again.
  const TMetaDataType skipped = TMetaDataType(kinds & scope->Missing);
  TMetaDataType asked = TMetaDataType(kinds & ~skipped);
  bool ok = true;
  if (asked) {
    const TMetaDataType before = asked;
    ok = ReadFileMetaData(fileName, m, asked, error, scope);
    if (ok) scope->Missing = TMetaDataType(scope->Missing | (before & asked & kFileMetaDataKinds));
  }
  kinds = TMetaDataType(asked | skipped);
  return ok;
}

TFileHeadScope::TFileHeadScope(const QString &fileName) : FileName(fileName), FOuter(CurrentHeadScope) {
  CurrentHeadScope = this;
}

TFileHeadScope::~TFileHeadScope() {
  CurrentHeadScope = FOuter;
}

TFileHeadScope *TFileHeadScope::For(const QString &fileName) {
  for (TFileHeadScope *scope = CurrentHeadScope; scope; scope = scope->FOuter)
    if (scope->FileName == fileName) return scope;
  return nullptr;
}

QByteArray FileLeadingBytes(const QString &fileName, qsizetype n) {
  if (n <= 0) return {};
  n = std::min(n, kMaxWholeRead);
  if (const TFileHeadScope *scope = TFileHeadScope::For(fileName))
    if (scope->Head.size() >= n || (scope->Whole && !scope->Head.isEmpty())) return scope->Head.left(n);
  const THeadReader reader(fileName);
  QByteArray bytes;
  if (!reader.IsOpen() || !reader.ReadSome(n, bytes)) return {};
  return bytes;
}

void SetChainSharesFileHead(bool on) {
  ShareFileHead.store(on, std::memory_order_relaxed);
}

bool ChainSharesFileHead() {
  return ShareFileHead.load(std::memory_order_relaxed);
}

void OfferFileHead(const QString &fileName, const char *data, qint64 size) {
  TFileHeadScope *scope = TFileHeadScope::For(fileName);
  if (!scope || !scope->Head.isEmpty() || !data || size <= 0 || size > kMaxWholeRead) return;
  const QByteArray bytes = QByteArray::fromRawData(data, qsizetype(size));
  if (!IsJpegHead(bytes)) {
    scope->Head = QByteArray(data, qsizetype(size));
    scope->Whole = true;
    return;
  }
  // A JPEG whose walk does not reach the picture data is left to the reader.
  const TJpegLayout layout = JpegLayout(bytes);
  if (layout.ScanStart > 0) scope->Head = QByteArray(data, qsizetype(layout.ScanStart));
}
