#include "ZELFileMetaData.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <atomic>
#include <cstring>
#include <optional>

#include "CustomLog.h"
#include "FileSource.h"
#include "RegularFile.h"
#include "U_FileAccessMutex.h"
#include "ZELExifAdapter.h"
#include "ZELMetaStream.h"
#include "ZELPictureSize.h"
#include "ZELWicLoader.h"

namespace {

// The first read of a file: a camera JPEG's whole head, and more than any
// other format's sniffing and first headers take.
constexpr qsizetype kFirstRead = qsizetype(64) << 10;
// A JPEG's head is read up to its picture data, at most this much.
constexpr qsizetype kMaxJpegHead = qsizetype(64) << 20;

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
// of its picture data, any other file's first kFirstRead bytes (its
// metadata is read where it lies, TZELExifAdapter::DecodeFile).
class THeadReader {
 public:
  explicit THeadReader(TFileSource &source) : FSource(source) {}

  // False when a read failed or was given up (the source says why).
  bool Read(QByteArray &head, bool &jpeg) {
    if (SpareHead.isDetached() && SpareHead.capacity() > 0) {
      FData.swap(SpareHead);
      FData.truncate(0);
    }
    const bool read = ReadHead(jpeg);
    if (read) head = FData;
    if (FData.capacity() <= kMaxSpareHead) SpareHead = FData;
    return read;
  }
  // The head read is the whole file.
  bool Whole() const { return FEnd && !FCut; }

 private:
  bool ReadHead(bool &jpeg) {
    if (!Fill(kFirstRead)) return false;
    jpeg = IsJpegHead(FData);
    if (!jpeg) return true;
    for (;;) {
      const TJpegLayout layout = JpegLayout(FData);
      if (layout.ScanStart >= 0) {
        FCut = layout.ScanStart < FData.size();
        FData.truncate(layout.ScanStart);
        return true;
      }
      // The walk ran out of bytes: more of the file, unless it has none.
      if (FEnd || !layout.Damaged || FData.size() >= kMaxJpegHead) return true;
      if (!Fill(std::min<qint64>(FData.size() * 2, kMaxJpegHead))) return false;
    }
  }

  // Reads until the buffer holds `size` bytes or the file ends.
  bool Fill(qint64 size) {
    const qsizetype have = FData.size();
    FData.resize(qsizetype(size));
    const qint64 got = FSource.ReadAt(have, FData.data() + have, size - have);
    FData.truncate(have + qsizetype(got));
    if (got == size - have) return true;
    if (FSource.Stopped() || FSource.Failed()) return false;
    FEnd = true;
    return true;
  }

  TFileSource &FSource;
  QByteArray FData;
  bool FEnd = false, FCut = false;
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
QByteArray FotoStationIptc(TFileSource &source, qint64 headSize) {
  constexpr qint64 kFooter = 10;
  constexpr quint32 kSignature = 0xA1B2C3D4;
  constexpr int kMaxRecords = 16;
  constexpr qint64 kMaxIptc = qint64(1) << 20;
  qint64 end = source.Size();
  for (int i = 0; i < kMaxRecords && end - kFooter >= headSize; ++i) {
    const QByteArray footer = source.Read(end - kFooter, kFooter);
    if (footer.size() != kFooter) break;
    const auto *f = reinterpret_cast<const uchar *>(footer.constData());
    const quint32 type = qFromBigEndian<quint16>(f), length = qFromBigEndian<quint32>(f + 2);
    if (qFromBigEndian<quint32>(f + 6) != kSignature || length < kFooter || qint64(length) > end - headSize) break;
    if (type == 1) {
      if (qint64(length) - kFooter > kMaxIptc) break;
      const QByteArray iptc = source.Read(end - length, qint64(length) - kFooter);
      if (iptc.size() != qint64(length) - kFooter) break;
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
  TFileAccessHandle lock;
  if (!BeginPictureRead(fileName, lock))
    return Fail(error, QStringLiteral("the read of %1 was given up while it waited for the file").arg(fileName));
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
  bool jpeg = false;
  // Opened when the file is read: a scope's head may answer alone.
  std::optional<TFileSource> source;
  const auto file = [&]() -> TFileSource & {
    if (!source) source.emplace(fileName);
    return *source;
  };
  if (scope && !scope->Head.isEmpty()) {
    head = scope->Head;
    jpeg = IsJpegHead(head);
  } else {
    THeadReader reader(file());
    if (!source->IsOpen() || !reader.Read(head, jpeg)) return Fail(error, source->Error());
    if (scope) {
      scope->Head = head;
      scope->Whole = reader.Whole();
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
    if ((kinds & mtIPTC) && file().IsOpen() &&
        m.IptcData.ReadIptcDatasets(FotoStationIptc(file(), head.size())))
      kinds &= TMetaDataType(~mtIPTC);
    if ((kinds & mtICC) && m.IccProfile.ReadIccFromJpeg(head)) kinds &= TMetaDataType(~mtICC);
    if (kinds & mtXMP) {
      bool found = m.XmpData.LoadXmpFromJpgStream(head);
      if (!found) {
        const QString sidecar = TXmpData::SidecarName(fileName);
        found = QFileInfo::exists(sidecar) && m.XmpData.LoadXmpFile(sidecar);
      }
      if (found) kinds &= TMetaDataType(~mtXMP);
    }
    // A trailer read given up leaves the answer short: not the file's.
    if (source && source->Stopped()) return Fail(error, source->Error());
    return true;
  }

  if (wantExif) {
    // Only the headers and directories the library asks for are read.
    TFileSource &s = file();
    QString why;
    if (!TZELExifAdapter::DecodeFile(s, m.ExifList, &why, head) && (!s.IsOpen() || s.Stopped() || s.Failed()))
      return Fail(error, why);
    // The EXIF library may be built without HEIF; libheif hands its block
    // over, and its picture comes already turned, as the HEIF loader's does.
    int width = 0, height = 0;
    QByteArray heifTiff;
    bool heif = false;
    if (m.ExifList.Count() == 0 && IsHeifData(head)) {
      // libheif reads the boxes it needs where they lie.
      heif = HeifInfo(s, width, height, &heifTiff);
      if (s.Stopped() || s.Failed()) return Fail(error, s.Error());
    }
    if (heif) TZELExifAdapter::DecodeTiffBlock(heifTiff, m.ExifList);
    TakeExif(m, kinds, kinds & mtExif);
    if (heif) {
      m.ExifData().FOrientation = 0;
      m.SetOrientation(0);
    }
  }
  // The size the loaders give, and the EXIF size of a file whose first
  // directory is a preview.
  TakePictureSize(fileName, file(), m, kinds);
  if (kinds & mtXMP) {
    const QString sidecar = TXmpData::SidecarName(fileName);
    if (QFileInfo::exists(sidecar) && m.XmpData.LoadXmpFile(sidecar)) kinds &= TMetaDataType(~mtXMP);
  }
  return true;
}

}  // namespace

bool BeginPictureRead(const QString &fileName, TFileAccessHandle &lock) {
  lock = BeginFileRead(fileName);
  if (lock.Cancelled()) return false;
  if (lock.HeldElsewhere() && lock.FirstHeldElsewhere())
    GlobalAddLog(LK_WARNING, FileHeldElsewhereText(fileName, lock.Holder()) +
                                 QStringLiteral(": it is read without waiting for it any longer"));
  return true;
}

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
  n = std::min(n, kMaxJpegHead);
  if (const TFileHeadScope *scope = TFileHeadScope::For(fileName))
    if (scope->Head.size() >= n || (scope->Whole && !scope->Head.isEmpty())) return scope->Head.left(n);
  TFileSource source(fileName);
  return source.Read(0, n);
}

void SetChainSharesFileHead(bool on) {
  ShareFileHead.store(on, std::memory_order_relaxed);
}

bool ChainSharesFileHead() {
  return ShareFileHead.load(std::memory_order_relaxed);
}

void OfferFileHead(const QString &fileName, const char *data, qint64 size) {
  TFileHeadScope *scope = TFileHeadScope::For(fileName);
  if (!scope || !scope->Head.isEmpty() || !data || size <= 0) return;
  const QByteArray bytes = QByteArray::fromRawData(data, qsizetype(std::min<qint64>(size, kMaxJpegHead)));
  if (!IsJpegHead(bytes)) {
    // Its metadata is read where it lies: the head serves the sniffing.
    scope->Head = QByteArray(data, qsizetype(std::min<qint64>(size, kFirstRead)));
    scope->Whole = size <= kFirstRead;
    return;
  }
  // A JPEG whose walk does not reach the picture data is left to the reader.
  const TJpegLayout layout = JpegLayout(bytes);
  if (layout.ScanStart > 0) scope->Head = QByteArray(data, qsizetype(layout.ScanStart));
}
