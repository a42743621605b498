#include "MetaDataUpdate.h"

#include <QFileInfo>

#include "SafeFileWrite.h"
#include "U_FileAccessMutex.h"
#include "U_ZELMetaData.h"
#include "ZELMetaStream.h"

namespace {

bool Fail(QString *error, const QString &message) {
  if (error) *error = message;
  return false;
}

struct TRatings {
  int Interest, Exif, ExifPercent, Xmp, MsPhoto;
  bool operator==(const TRatings &) const = default;
};

TRatings RatingsOf(const TZELMetaData &m) {
  return {m.Interest(), m.ExifData().FRating, m.ExifData().FMsRating, m.XmpData.XmpRating(),
          m.XmpData.MSPhotoRating()};
}

}  // namespace

bool LoadFileMetaData(const QString &fileName, TZELMetaData &m, QString *error) {
  TFileAccessHandle lock = BeginFileRead(fileName);
  const QFileInfo info(fileName);
  if (!info.isFile()) return Fail(error, QStringLiteral("%1: no such file").arg(fileName));
  TSystemData &system = m.SystemData();
  system.FDateCreated = info.birthTime();
  system.FDateAccessed = info.lastRead();
  system.FDateModified = info.lastModified();
  system.FSize = info.size();
  TMetaDataType kinds = mtSystem;
  if (IsJpegFileName(fileName)) {
    QByteArray head;
    if (!ReadJpegHead(fileName, head, error)) return false;
    if (ReadJpegExifTags(head, m.ExifList)) {
      m.SetHasEXIF(true);
      for (int i = 0; i < m.ExifList.Count(); ++i) m.FillExifData(&m.ExifList.At(i));
      kinds |= mtExif;
      if (m.ExifData().FOrientation > 0) {
        m.SetOrientation(quint32(m.ExifData().FOrientation));
        kinds |= mtOrientation;
      }
    }
    if (m.IptcData.ReadIptcFromJpeg(head)) kinds |= mtIPTC;
    if (m.IccProfile.ReadIccFromJpeg(head)) kinds |= mtICC;
  }
  QString xmpError;
  if (m.XmpData.LoadXmpForFile(fileName, &xmpError)) kinds |= mtXMP;
  TStreamStatus status;
  if (TZELMetaStream(fileName).load(m, &status)) kinds |= mtZEL;
  m.SetMetaDataType(kinds);
  return true;
}

bool UpdateFileMetaData(const QString &fileName, const std::function<bool(TZELMetaData &, QString *)> &edit,
                        QString *error) {
  // Write access from the start: a read lock turned into a write lock would
  // let another writer in between.
  TFileAccessHandle lock = BeginFileWrite(fileName);
  if (lock.Refused())
    return Fail(error, QStringLiteral("%1 is being read by this thread, which must end that before it changes "
                                      "the file")
                           .arg(fileName));
  TZELMetaData m;
  if (!LoadFileMetaData(fileName, m, error)) return false;
  if (m.RecordUnreadable())
    return Fail(
        error,
        QStringLiteral("the per-image record of %1 cannot be read; it is left as it is").arg(fileName));
  const TRatings before = RatingsOf(m);
  const QString commentBefore = m.Comment;
  if (!edit(m, error)) return false;
  const bool ratingsChanged = !(RatingsOf(m) == before);
  const bool commentChanged = m.Comment != commentBefore;

  // The file (or its sidecar) first; the new image content already carries
  // the record, and when the file fails the record is not changed either.
  bool ratingsInFile = false;
  if (ratingsChanged && (IsJpegFileName(fileName) || m.XmpData.External() || m.XmpData.Unreadable())) {
    if (!m.XmpData.UpdateRatings(fileName, error)) return false;
    ratingsInFile = true;
  }
  TStreamStatus status;
  if (TZELMetaStream(fileName).update(m, &status)) return true;
  // Without user attributes the record is simply not kept, which loses
  // nothing when the file holds the rating and no comment changed.
  if (status.Error == EStreamError::NotSupported) {
    if (ratingsInFile && !commentChanged) return true;
    return Fail(error,
                ratingsChanged && !ratingsInFile
                    ? QStringLiteral("%1: the file system keeps no extended attributes and the file "
                                     "type holds no rating")
                          .arg(fileName)
                    : QStringLiteral("%1: the file system keeps no extended attributes").arg(fileName));
  }
  if (status.Errno != 0)
    return Fail(error, AttributeWriteError(fileName, status.Errno, m.WriteToStream().size()));
  return Fail(error,
              QStringLiteral("%1: cannot store the per-image record: %2").arg(fileName, status.Message));
}
