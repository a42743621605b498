#include "ZELFileMetaData.h"

#include <QFile>
#include <QFileInfo>

#include "SafeFileWrite.h"
#include "ZELExifAdapter.h"
#include "ZELMetaStream.h"

namespace {

// Files other than JPEG are read whole for their EXIF: directories of TIFF
// and raw files may lie anywhere in them.
constexpr qint64 kMaxWholeRead = qint64(512) << 20;

const QByteArray kExifSignature("Exif\0\0", 6);

bool Fail(QString *error, const QString &why) {
  if (error) *error = why;
  return false;
}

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

}  // namespace

bool LoadFileMetaData(const QString &fileName, TZELMetaData &m, TMetaDataType &kinds, QString *error) {
  const QFileInfo info(fileName);
  if (!info.isFile()) return Fail(error, QStringLiteral("%1: no such file").arg(fileName));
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

  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    return Fail(error, QStringLiteral("cannot open %1: %2").arg(fileName, file.errorString()));
  const bool jpeg = file.peek(2) == QByteArray("\xFF\xD8", 2);
  file.close();
  const bool wantExif = kinds & (mtExif | mtOrientation);

  if (jpeg) {
    QByteArray head;
    if (!ReadJpegHead(fileName, head, error)) return false;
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
    QByteArray data;
    if (!ReadWholeFile(fileName, data, error, kMaxWholeRead)) return false;
    TZELExifAdapter::DecodeFileData(data, m.ExifList);
    TakeExif(m, kinds, kinds & mtExif);
  }
  if (kinds & mtXMP) {
    const QString sidecar = TXmpData::SidecarName(fileName);
    if (QFileInfo::exists(sidecar) && m.XmpData.LoadXmpFile(sidecar)) kinds &= TMetaDataType(~mtXMP);
  }
  return true;
}
