#include "MetaDataUpdate.h"

#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "SafeFileWrite.h"
#include "U_FileAccessMutex.h"
#include "U_XmpData.h"
#include "U_ZELMetaData.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoader.h"
#include "ZELMetaStream.h"

namespace {

bool Fail(QString *error, const QString &message) {
  if (error) *error = message;
  return false;
}

// The five stored values the rating is read from, and whether the file has
// the blocks that hold the EXIF and XMP ones.
struct TRatings {
  int Interest, Exif, ExifPercent, Xmp, MsPhoto;
  bool HasExif, HasXmp;
  bool SameValues(const TRatings &o) const {
    return Interest == o.Interest && Exif == o.Exif && ExifPercent == o.ExifPercent && Xmp == o.Xmp &&
           MsPhoto == o.MsPhoto;
  }
  int ExifStars() const { return HasExif ? std::max(Exif, RatingPercentToStars(ExifPercent)) : 0; }
  int XmpStars() const { return HasXmp ? std::max(Xmp, RatingPercentToStars(MsPhoto)) : 0; }
};

TRatings RatingsOf(const TZELMetaData &m) {
  return {m.Interest(),          m.ExifData().FRating,      m.ExifData().FMsRating,
          m.XmpData.XmpRating(), m.XmpData.MSPhotoRating(), m.HasEXIF(),
          m.XmpData.HasXmp()};
}

QString StarsText(int stars) {
  return stars == 1 ? QStringLiteral("1 star") : QStringLiteral("%1 stars").arg(stars);
}

// Where a rating change goes besides the per-image record.
struct TRatingWrite {
  bool Exif = false, Xmp = false;
};

// Why a change that leaves the file's own EXIF or XMP ratings as they are
// would not read back as asked: the sources it leaves that read as more
// than `asked`, and why they stay. Empty when the change reads back.
QString KeptSourcesRefusal(const QString &fileName, const TRatings &before, int asked,
                           const TRatingWrite &written, bool external) {
  QStringList kept;
  int stays = 0;
  if (!written.Exif && before.ExifStars() > asked) {
    kept << QStringLiteral("its EXIF rating (%1)").arg(StarsText(before.ExifStars()));
    stays = before.ExifStars();
  }
  if (!written.Xmp && before.XmpStars() > asked) {
    const QString stars = StarsText(before.XmpStars());
    kept << (external ? QStringLiteral("its XMP sidecar %1 (%2)").arg(TXmpData::SidecarName(fileName), stars)
                      : QStringLiteral("its XMP rating (%1)").arg(stars));
    stays = std::max(stays, before.XmpStars());
  }
  if (kept.isEmpty()) return QString();
  const QString why = UpdateRatingsEnabled.load(std::memory_order_relaxed)
                          ? QStringLiteral("ratings are not written into the EXIF data of this kind of file")
                          : QStringLiteral(
                                "ratings go into the pictures only while \"Update rating in "
                                "EXIF/XMP metadata\" is on");
  return QStringLiteral("%1 would still read as %2: %3 would stay, since %4; nothing was changed")
      .arg(fileName, StarsText(stays), kept.join(QStringLiteral(" and ")), why);
}

}  // namespace

bool UpdateFileMetaData(const QString &fileName, const std::function<bool(TZELMetaData &, QString *)> &edit,
                        QString *error) {
  // Write access from the start: a read lock turned into a write lock would
  // let another writer in between. The sidecar is read and may be written
  // too: another program that holds it is waited for as for the picture.
  TCommandFileHolds holds;
  holds.Add(fileName, true);
  if (const QString sidecarName = TXmpData::SidecarName(fileName); QFileInfo(sidecarName).isFile())
    holds.Add(sidecarName, true);
  QString notHeld;
  if (!holds.Begin(notHeld)) return Fail(error, notHeld + QStringLiteral("; nothing was changed"));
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
  // A change of the comment alone leaves the picture and its sidecar as
  // they are.
  const bool ratingsChanged = !RatingsOf(m).SameValues(before);
  const bool inPicture = ratingsChanged && UpdateRatingsEnabled.load(std::memory_order_relaxed);
  const bool jpeg = IsJpegFileName(fileName);
  TRatingWrite written;
  written.Exif = inPicture && ExifRatingsWritable(fileName, m.ExifList);
  written.Xmp = inPicture && (jpeg || m.XmpData.External());
  // Unreadable XMP is refused by the update, which never replaces it.
  const bool ratingsInFile = written.Exif || written.Xmp || (inPicture && m.XmpData.Unreadable());

  TZELMetaStream stream(fileName);
  // Without user attributes the record is not kept, which loses nothing
  // when the file holds the rating and there is no comment; anything else
  // is refused before the first byte is written.
  const bool recordKept = stream.kept(m);
  if (!recordKept) {
    QString why = RecordlessRefusal(fileName, m, ratingsInFile);
    if (!why.isEmpty()) {
      if (m.Comment.isEmpty() && jpeg)
        why += QStringLiteral(
            " (ratings go into JPEG files while \"Update rating in EXIF/XMP metadata\" is on)");
      return Fail(error, why);
    }
  }
  // The rating is read from all its sources: one left with more stars
  // would hide the new rating, so nothing is written then.
  if (ratingsChanged) {
    const QString why = KeptSourcesRefusal(fileName, before, m.Rating(), written, m.XmpData.External());
    if (!why.isEmpty()) return Fail(error, why);
  }
  // Every target is checked before the first is written: a record that
  // the picture cannot take (a read-only file) refuses the whole change.
  if (recordKept && ::access(QFile::encodeName(fileName).constData(), W_OK) != 0)
    return Fail(error,
                QStringLiteral("cannot write %1, which holds its per-image record: %2; nothing was changed")
                    .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
  // The file (or its sidecar) first; the new image content already carries
  // the record, and when the file fails the record is not changed either.
  TSidecarUndo sidecar;
  if (ratingsInFile && !m.XmpData.UpdateRatings(fileName, error, &sidecar)) return false;
  if (!recordKept) return true;
  TStreamStatus status;
  if (stream.update(m, &status)) return true;
  // The record failed after the sidecar took the new rating: the sidecar
  // goes back, so a refused change leaves every source as it was.
  QString message =
      status.Errno != 0
          ? AttributeWriteError(fileName, status.Errno, m.WriteToStream().size())
          : QStringLiteral("%1: cannot store the per-image record: %2").arg(fileName, status.Message);
  sidecar.Restore(&message);
  return Fail(error, message);
}
