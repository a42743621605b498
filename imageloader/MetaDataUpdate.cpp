#include "MetaDataUpdate.h"

#include <QFileInfo>

#include "SafeFileWrite.h"
#include "U_FileAccessMutex.h"
#include "U_ZELMetaData.h"
#include "ZELFileMetaData.h"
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
  TMetaDataType kinds = kFileMetaDataKinds;
  if (!LoadFileMetaData(fileName, m, kinds, error)) return false;
  m.SetMetaDataType(TMetaDataType(kFileMetaDataKinds & ~kinds));
  if (m.RecordUnreadable())
    return Fail(
        error,
        QStringLiteral("the per-image record of %1 cannot be read; it is left as it is").arg(fileName));
  const TRatings before = RatingsOf(m);
  if (!edit(m, error)) return false;
  const bool ratingsChanged = !(RatingsOf(m) == before);

  const bool ratingsInFile =
      ratingsChanged && (IsJpegFileName(fileName) || m.XmpData.External() || m.XmpData.Unreadable());
  TZELMetaStream stream(fileName);
  // Without user attributes the record is not kept, which loses nothing
  // when the file holds the rating and there is no comment; anything else
  // is refused before the first byte is written.
  const bool recordKept = stream.kept(m);
  if (!recordKept) {
    const QString why = RecordlessRefusal(fileName, m, ratingsInFile);
    if (!why.isEmpty()) return Fail(error, why);
  }
  // The file (or its sidecar) first; the new image content already carries
  // the record, and when the file fails the record is not changed either.
  if (ratingsInFile && !m.XmpData.UpdateRatings(fileName, error)) return false;
  if (!recordKept) return true;
  TStreamStatus status;
  if (stream.update(m, &status)) return true;
  if (status.Errno != 0)
    return Fail(error, AttributeWriteError(fileName, status.Errno, m.WriteToStream().size()));
  return Fail(error,
              QStringLiteral("%1: cannot store the per-image record: %2").arg(fileName, status.Message));
}
