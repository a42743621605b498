// The per-image record as a file's extended attribute: read as the loaders
// read it, then written back and read again, which must give the same
// rating and comment. The body alone also goes through the parser and the
// writer, since a body larger than the file system keeps an attribute for
// never reaches the file.

#include <QByteArray>
#include <QTemporaryDir>

#include "FileStreams.h"
#include "FuzzFiles.h"
#include "U_ZELMetaData.h"
#include "ZELMetaStream.h"

namespace {

QString HostFile() {
  static QTemporaryDir dir;
  static const QString file = [] {
    const QString name = dir.filePath(QStringLiteral("record.jpg"));
    WriteFuzzFile(name, "not a picture");
    return name;
  }();
  return file;
}

void ExpectSame(const TZELMetaData &a, const TZELMetaData &b) {
  if (a.Interest() != b.Interest() || a.Comment != b.Comment) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));

  TZELMetaData parsed;
  const bool readable = parsed.ReadFromStream(body);
  if (readable) {
    if (parsed.Interest() < TZELMetaData::kLowestInterest ||
        parsed.Interest() > TZELMetaData::kHighestInterest)
      __builtin_trap();
    TZELMetaData again;
    if (!again.ReadFromStream(parsed.WriteToStream())) __builtin_trap();  // our own record must read
    ExpectSame(parsed, again);
  }

  const QString file = HostFile();
  TZELMetaData stored;
  if (!WriteFileStream(file, stored.NTFSStreamName(), body)) return 0;
  TZELMetaData loaded;
  TZELMetaStream stream(file);
  if (!stream.load(loaded)) __builtin_trap();  // the attribute was just written
  if (loaded.RecordUnreadable() == readable) __builtin_trap();
  if (loaded.RecordUnreadable()) {
    // An unreadable record is never replaced.
    if (stream.update(loaded)) __builtin_trap();
    const auto kept = ReadFileStream(file, loaded.NTFSStreamName());
    if (!kept || *kept != body) __builtin_trap();
    return 0;
  }
  if (!stream.update(loaded)) return 0;
  TZELMetaData back;
  if (!stream.load(back) || back.RecordUnreadable()) __builtin_trap();
  ExpectSame(loaded, back);
  return 0;
}
