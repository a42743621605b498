#include "ZELMetaStream.h"

#include <algorithm>

#include "SimpleXml.h"
#include "U_FileAccessMutex.h"
#include "U_ZELMetaData.h"

namespace {
// Records are a few hundred bytes; a huge attribute is not ours.
constexpr qsizetype kMaxRecordSize = 1 << 20;
}  // namespace

QByteArray TZELMetaData::WriteToStream() const {
  QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ZELMetaData Interest=\"");
  text += QString::number(FInterest) + QLatin1String("\" Comment=\"") + XmlEscape(Comment, true) +
          QLatin1String("\"/>\r\n");
  return text.toUtf8();
}

bool TZELMetaData::ReadFromStream(const QByteArray &body) {
  TXmlDocument doc;
  if (body.size() > kMaxRecordSize || !doc.Load(body)) return false;
  const TXmlNode *root = doc.Root();
  if (root->Name() != QLatin1String("ZELMetaData")) return false;
  bool found = false;
  const QString interest = root->Attribute(QStringLiteral("Interest"), &found);
  int value = 0;
  if (found) {
    bool ok = false;
    value = interest.trimmed().toInt(&ok);
    if (!ok) return false;  // both values stay as they were
    value = std::clamp(value, kLowestInterest, kHighestInterest);
  }
  FInterest = value;
  Comment = root->Attribute(QStringLiteral("Comment"));
  return true;
}

bool TZELMetaStream::update(TZELMetaData &metaData, TStreamStatus *status) {
  if (metaData.RecordUnreadable()) {
    if (status) {
      *status = TStreamStatus{};
      status->Error = EStreamError::Other;
      status->Message = QStringLiteral("the record there cannot be read; it is left as it is");
    }
    return false;
  }
  metaData.WriteExifToFile(FFileName);
  const QByteArray body = metaData.WriteToStream();
  // A record that says the same already is not written again.
  TStreamStatus current;
  const auto existing = ReadFileStream(FFileName, metaData.NTFSStreamName(), &current);
  if (existing && *existing == body) {
    if (status) *status = TStreamStatus{};
    return true;
  }
  if (!WriteFileStream(FFileName, metaData.NTFSStreamName(), body, status)) return false;
  FileAccessTakeOwnAttributeChange(FFileName);
  return true;
}

bool TZELMetaStream::kept(const TZELMetaData &metaData) const {
  TStreamStatus status;
  ReadFileStream(FFileName, metaData.NTFSStreamName(), &status);
  return status.Error != EStreamError::NotSupported;
}

QString RecordlessRefusal(const QString &fileName, const TZELMetaData &metaData, bool ratingsInFile) {
  if (!metaData.Comment.isEmpty())
    return QStringLiteral("%1: the file system keeps no extended attributes, where comments are stored")
        .arg(fileName);
  if (metaData.Interest() > 0 && !ratingsInFile)
    return QStringLiteral(
               "%1: the file system keeps no extended attributes, and the rating is not written into the "
               "file itself")
        .arg(fileName);
  return QString();
}

bool TZELMetaStream::load(TZELMetaData &metaData, TStreamStatus *status) {
  const auto body = ReadFileStream(FFileName, metaData.NTFSStreamName(), status);
  if (body) metaData.SetRecordUnreadable(!metaData.ReadFromStream(*body));
  metaData.ReadExifFromFile(FFileName);
  return body.has_value();
}
