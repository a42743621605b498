// XMP sidecars as the program reads and changes them: a JPEG without a
// packet of its own and a PNG, each beside a sidecar of arbitrary bytes,
// read by the one-file metadata reader, then given a new rating and comment
// through the change path (which merges the rating into the sidecar); a
// change reported as done must read back.

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include "FileStreams.h"
#include "FuzzFiles.h"
#include "MetaDataUpdate.h"
#include "U_ZELMetaData.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoader.h"

namespace {

struct THost {
  QString File;
  QByteArray Bytes;
};

QByteArray Encode(const char *format) {
  QImage image(16, 12, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format)) __builtin_trap();
  return bytes;
}

struct TScratch {
  QTemporaryDir Dir;
  QString Sidecar = Dir.filePath(QStringLiteral("photo.xmp"));
  THost Hosts[2] = {{Dir.filePath(QStringLiteral("photo.jpg")), Encode("JPEG")},
                    {Dir.filePath(QStringLiteral("photo.png")), Encode("PNG")}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TScratch scratch;
  // Ratings go into the pictures and sidecars, as Lumivue's setting has it
  // unless the user turns it off.
  UpdateRatingsEnabled = true;
  const QByteArray sidecar(reinterpret_cast<const char *>(data), qsizetype(size));
  for (const THost &host : scratch.Hosts) {
    // Each file starts as it was, with its sidecar and without a record.
    WriteFuzzFile(host.File, host.Bytes);
    RemoveFileStream(host.File, TZELMetaData::DefaultStreamName());
    WriteFuzzFile(scratch.Sidecar, sidecar);

    TZELMetaData m;
    TMetaDataType kinds = kFileMetaDataKinds;
    if (!LoadFileMetaData(host.File, m, kinds)) __builtin_trap();
    const int rating = m.Rating() % 5 + 1;
    const QString comment = QStringLiteral("changed");
    const bool changed = UpdateFileMetaData(host.File, [&](TZELMetaData &edited, QString *) {
      edited.SetRating(rating);
      edited.Comment = comment;
      return true;
    });
    if (!changed) continue;
    TZELMetaData back;
    kinds = kFileMetaDataKinds;
    if (!LoadFileMetaData(host.File, back, kinds) || back.Rating() != rating || back.Comment != comment)
      __builtin_trap();
  }
  return 0;
}
