// zeltool: the metadata of image files from the command line, for scripts
// and tests.
//   zeltool meta FILE           the metadata model as one JSON object
//   zeltool rate FILE STARS     sets the rating (-1 to 5) as the photo browser does
//   zeltool comment FILE TEXT   sets the comment of the per-image record
//   zeltool load ... / thumb ...  through the loader chain (ZeltoolLoad.h)
// Exit status 0 on success; otherwise 1 (2 for wrong use) with one line on
// standard error.

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringConverter>
#include <cstdio>

#include "U_ZELMetaData.h"
#include "ZELMetaStream.h"
#include "ZeltoolLoad.h"

namespace {

int Fail(const QString &message, int status = 1) {
  std::fprintf(stderr, "zeltool: %s\n",
               qPrintable(QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '))));
  return status;
}

QString IptcText(const QByteArray &value) {
  // IPTC text is UTF-8 in current files and Latin-1 in many old ones.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(value);
  return utf8.hasError() ? QString::fromLatin1(value) : text;
}

// Everything this build reads of a file: file facts, the EXIF values a
// rating needs, IPTC, ICC, XMP (embedded or sidecar) and the per-image record.
bool LoadMetaData(const QString &fileName, TZELMetaData &m, QString &error) {
  const QFileInfo info(fileName);
  if (!info.isFile()) {
    error = QStringLiteral("%1: no such file").arg(fileName);
    return false;
  }
  TSystemData &system = m.SystemData();
  system.FDateCreated = info.birthTime();
  system.FDateAccessed = info.lastRead();
  system.FDateModified = info.lastModified();
  system.FSize = info.size();
  TMetaDataType kinds = mtSystem;
  if (IsJpegFileName(fileName)) {
    QByteArray head;
    if (!ReadJpegHead(fileName, head, &error)) return false;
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

QJsonObject MetaDataJson(const QString &fileName, const TZELMetaData &m) {
  QJsonArray iptc;
  for (const TIptcSegment &s : m.IptcData.IptcSegments().Items()) {
    QJsonObject item{{QStringLiteral("dataset"), s.IptcType}, {QStringLiteral("value"), IptcText(s.Value)}};
    const QString name = TIptcData::DatasetName(s.IptcType);
    if (!name.isEmpty()) item.insert(QStringLiteral("name"), name);
    iptc.append(item);
  }
  const TExifData &exif = m.ExifData();
  return QJsonObject{
      {QStringLiteral("file"), fileName},
      {QStringLiteral("rating"), m.Rating()},
      {QStringLiteral("ratings"), QJsonObject{{QStringLiteral("interest"), m.Interest()},
                                              {QStringLiteral("xmp"), m.XmpData.XmpRating()},
                                              {QStringLiteral("microsoftPhoto"), m.XmpData.MSPhotoRating()},
                                              {QStringLiteral("exif"), exif.FRating},
                                              {QStringLiteral("exifPercent"), exif.FMsRating}}},
      {QStringLiteral("interest"), m.Interest()},
      {QStringLiteral("comment"), m.Comment},
      {QStringLiteral("orientation"), qint64(m.Orientation())},
      {QStringLiteral("hasExif"), m.HasEXIF()},
      {QStringLiteral("xmp"), QJsonObject{{QStringLiteral("present"), m.XmpData.HasXmp()},
                                          {QStringLiteral("external"), m.XmpData.External()},
                                          {QStringLiteral("unreadable"), m.XmpData.Unreadable()}}},
      {QStringLiteral("iptc"), iptc},
      {QStringLiteral("iccProfileSize"), m.IccProfile.IccData().size()},
      {QStringLiteral("size"), m.SystemData().FSize},
  };
}

int Meta(const QString &fileName) {
  TZELMetaData m;
  QString error;
  if (!LoadMetaData(fileName, m, error)) return Fail(error);
  std::fputs(QJsonDocument(MetaDataJson(fileName, m)).toJson(QJsonDocument::Indented).constData(), stdout);
  return 0;
}

int Rate(const QString &fileName, const QString &starsText) {
  bool ok = false;
  const int stars = starsText.toInt(&ok);
  if (!ok || stars < -1 || stars > 5) return Fail(QStringLiteral("STARS must be a number from -1 to 5"), 2);
  TZELMetaData m;
  QString error;
  if (!LoadMetaData(fileName, m, error)) return Fail(error);
  m.SetRating(stars);
  // The file (or its sidecar) first: when that fails the record is not
  // changed either, so the two never disagree.
  bool stored = false;
  if (IsJpegFileName(fileName) || m.XmpData.External() || m.XmpData.Unreadable()) {
    if (!m.XmpData.UpdateRatings(fileName, &error)) return Fail(error);
    stored = true;
  }
  TStreamStatus status;
  if (!TZELMetaStream(fileName).update(m, &status)) {
    // Without user attributes the record is simply not kept.
    if (status.Error != EStreamError::NotSupported)
      return Fail(QStringLiteral("%1: cannot store the rating record: %2").arg(fileName, status.Message));
    if (!stored)
      return Fail(
          QStringLiteral("%1: the file system keeps no extended attributes and the file type holds no "
                         "rating")
              .arg(fileName));
  }
  return 0;
}

int Comment(const QString &fileName, const QString &text) {
  if (!QFileInfo(fileName).isFile()) return Fail(QStringLiteral("%1: no such file").arg(fileName));
  TZELMetaData m;
  TZELMetaStream stream(fileName);
  stream.load(m);
  m.Comment = text;
  TStreamStatus status;
  if (!stream.update(m, &status)) {
    if (status.Error == EStreamError::NotSupported)
      return Fail(QStringLiteral("%1: the file system keeps no extended attributes").arg(fileName));
    return Fail(QStringLiteral("%1: cannot store the comment: %2").arg(fileName, status.Message));
  }
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const QString usage = QStringLiteral(
      "usage: zeltool meta FILE | rate FILE STARS | comment FILE TEXT | load [--mode M] [--kinds N] FILE "
      "[OUT.png] | thumb FILE SIZE [OUT.png]");
  if (args.isEmpty()) return Fail(usage, 2);
  const QString &command = args[0];
  if (command == QLatin1String("meta") && args.size() == 2) return Meta(args[1]);
  if (command == QLatin1String("rate") && args.size() == 3) return Rate(args[1], args[2]);
  if (command == QLatin1String("comment") && args.size() == 3) return Comment(args[1], args[2]);
  if (command == QLatin1String("load") || command == QLatin1String("thumb")) {
    RegisterToolLoaders([](const QString &file, TZELMetaData &m, TMetaDataType) -> TMetaDataType {
      QString error;
      return LoadMetaData(file, m, error) ? m.MetaDataType() : TMetaDataType(0);
    });
    return command == QLatin1String("load") ? LoadCommand(args.mid(1)) : ThumbCommand(args.mid(1));
  }
  return Fail(usage, 2);
}
