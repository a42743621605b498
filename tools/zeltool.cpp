// zeltool: the metadata of image files from the command line, for scripts
// and tests.
//   zeltool meta FILE           the metadata model as one JSON object, with
//                               every EXIF tag and its directory
//   zeltool rate FILE STARS     sets the rating (-1 to 5) as the photo browser does,
//                               following its "Update rating in EXIF/XMP
//                               metadata" setting as the user stored it
//   zeltool comment FILE TEXT   sets the comment of the per-image record
//   zeltool rotate FILE ANGLE   turns a JPEG file by 90, 180 or 270 degrees
//                               (clockwise; negative: counter-clockwise) as
//                               the photo browser does (exit 0 only when
//                               turned; "re-encoded" on standard output when
//                               it could not be done without loss)
//   zeltool load ... / thumb ...  through the loader chain (ZeltoolLoad.h)
//   zeltool --help              the commands, on standard output
// Exit status 0 on success; otherwise 1 (2 for wrong use) with one line on
// standard error. A wait for a file that another program uses is said on
// standard error as it goes (U_FileAccessMutex.h).

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringConverter>
#include <cstdio>

#include <tiffio.h>

#include "AbandonableCall.h"
#include "FileNameText.h"
#include "MetaDataUpdate.h"
#include "U_FileAccessMutex.h"
#include "U_LumivueData.h"
#include "U_ZELMetaData.h"
#include "ZELExifAdapter.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELJpegRotate.h"
#include "ZELMetaStream.h"
#include "ZeltoolLoad.h"

namespace {

const char kHelp[] =
    "zeltool: the metadata of one image file, read and written as the photo browser does.\n"
    "\n"
    "  zeltool meta FILE             the metadata model as one JSON object\n"
    "  zeltool rate FILE STARS       sets the rating (-1 to 5): XMP, EXIF and the file's own record\n"
    "  zeltool comment FILE TEXT     sets the comment of the file's own record\n"
    "  zeltool rotate FILE ANGLE     turns a JPEG by ANGLE 90, 180 or 270 degrees clockwise, or\n"
    "                                -90, -180 or -270 counter-clockwise (\"re-encoded\" when it\n"
    "                                could not be done without loss)\n"
    "  zeltool load [--mode M] [--kinds N] FILE [OUT.png]\n"
    "                                loads through the browser's loaders (JSON: result, size,\n"
    "                                kinds, orientation); M a load mode: fullview (the default),\n"
    "                                preview, thumbnail, exclusive_preview, exclusive_thumbnail\n"
    "                                or its number 0 to 4; N the metadata kinds as a number\n"
    "                                (default 63)\n"
    "  zeltool thumb FILE SIZE [OUT.png]\n"
    "                                the browser's thumbnail: turned, fitted within SIZE x SIZE\n"
    "  zeltool --help                this text\n"
    "\n"
    "Exit status 0 on success, 1 when the file could not be read or written, 2 for wrong use.\n"
    "A wait of more than a second for a file that another program uses is said on standard error;\n"
    "a file another program keeps locked is read without its lock after a few seconds, and not\n"
    "written.\n";

int Fail(const QString &message, int status = 1) {
  std::fprintf(stderr, "zeltool: %s\n", qPrintable(OneLineText(message)));
  return status;
}

// Says on standard error what a wait for a file is about (the tool has no
// other way to show it), each thing once, on one line: a name or a
// program's name with escapes or line breaks in it reaches the terminal
// escaped, as the final refusal does.
void SayWait(const QString &path, TFileAccessWaitEvent event, const QString &holder) {
  static QSet<QString> said;
  const QString shown = FileNameForDisplay(path);
  QString text;
  switch (event) {
    case TFileAccessWaitEvent::WaitsForSuite:
      text = QStringLiteral("waiting for %1, which another program of the suite is reading or changing")
                 .arg(IsolatedText(shown));
      break;
    case TFileAccessWaitEvent::WaitsForOtherProgram:
      text = holder.isEmpty() ? QStringLiteral("waiting for %1, which another program has locked")
                                    .arg(IsolatedText(shown))
                              : QStringLiteral("waiting for %1, which another program has locked (%2)")
                                    .arg(IsolatedText(shown), holder);
      break;
    case TFileAccessWaitEvent::ReadsWithoutLock:
      text = FileHeldElsewhereText(shown, holder) + QStringLiteral("; read without its lock");
      break;
    case TFileAccessWaitEvent::GivesUp:
      return;  // the refusal says it
  }
  if (said.contains(text)) return;
  said.insert(text);
  std::fprintf(stderr, "zeltool: %s\n", qPrintable(OneLineText(text)));
}

QString IptcText(const QByteArray &value) {
  // IPTC text is UTF-8 in current files and Latin-1 in many old ones.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(value);
  return utf8.hasError() ? QString::fromLatin1(value) : text;
}

// Everything this build reads of a file: file facts, size, EXIF with its
// directories, IPTC, ICC, XMP (embedded or sidecar) and the per-image
// record; the kinds found are kept as the model's metadata type.
bool LoadMetaData(const QString &fileName, TZELMetaData &m, QString &error) {
  const TMetaDataType requested = kMetaDataAllKinds | mtOrientation | mtICC;
  TMetaDataType kinds = requested;
  if (!LoadFileMetaData(fileName, m, kinds, &error)) return false;
  m.SetMetaDataType(requested & TMetaDataType(~kinds));
  return true;
}

QJsonArray ExifJson(const TExifList &list) {
  QJsonArray tags;
  for (int i = 0; i < list.Count(); ++i) {
    const TExifTag &t = list.At(i);
    tags.append(QJsonObject{{QStringLiteral("tag"), t.TagId},
                            {QStringLiteral("directory"), ExifIfdName(t.Directory)},
                            {QStringLiteral("type"), ExifTiffTypeName(t.TiffType)},
                            {QStringLiteral("length"), t.Length},
                            {QStringLiteral("value"), ExifTagValueText(t)}});
  }
  return tags;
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
      {QStringLiteral("width"), m.ImageData().FWidth},
      {QStringLiteral("height"), m.ImageData().FHeight},
      {QStringLiteral("exif"), ExifJson(m.ExifList)},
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
  QString error;
  const bool done = UpdateFileMetaData(
      fileName,
      [stars](TZELMetaData &m, QString *) {
        m.SetRating(stars);
        return true;
      },
      &error);
  return done ? 0 : Fail(error);
}

int Comment(const QString &fileName, const QString &text) {
  QString error;
  const bool done = UpdateFileMetaData(
      fileName,
      [&text](TZELMetaData &m, QString *) {
        m.Comment = text;
        return true;
      },
      &error);
  return done ? 0 : Fail(error);
}

int Rotate(const QString &fileName, const QString &angleText) {
  // One quarter, half or three-quarter turn, either way round: an angle
  // past a whole turn is taken for a slip rather than turned modulo 360.
  bool ok = false;
  const int angle = angleText.toInt(&ok);
  if (!ok || angle == 0 || angle % 90 != 0 || angle < -270 || angle > 270)
    return Fail(QStringLiteral("ANGLE must be 90, 180 or 270 degrees clockwise, or -90, -180 or -270 "
                               "counter-clockwise; nothing written"),
                2);
  const TRotateOutcome outcome = RotateJpegFile(fileName, angle);
  switch (outcome.Result) {
    case TRotateResult::Turned:
      std::puts(outcome.Fallback ? "turned, re-encoded" : "turned");
      return 0;
    default:
      return Fail(outcome.Message + QStringLiteral(": ") + outcome.Detail);
  }
}

// A file name as the system gave it. Names that are not valid UTF-8 cannot
// be carried through the text-based file layer without changing them, which
// would address some other file (or none): such a name is refused with that
// reason.
bool FileNameArgument(const char *bytes, QString &name, QString &error) {
  name = FileNameFromBytes(QByteArray(bytes));
  if (IsTextFileName(name)) return true;
  error = NotTextFileNameError(name);
  return false;
}

int RunCommand(int argc, char *argv[], const QStringList &args) {
  // Changes of one file by this tool, the photo browser or another copy of
  // the tool take turns.
  FileAccessMutexEnabled = true;
  SetFileAccessWaitNotice(SayWait);
  const QString usage = QStringLiteral(
      "usage: zeltool meta FILE | rate FILE STARS | comment FILE TEXT | rotate FILE ANGLE | load [--mode M] "
      "[--kinds N] FILE "
      "[OUT.png] | thumb FILE SIZE [OUT.png]");
  if (args.isEmpty()) return Fail(usage, 2);
  const QString &command = args[0];
  if (args.size() == 1 && (command == QLatin1String("--help") || command == QLatin1String("-h") ||
                           command == QLatin1String("help"))) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == QLatin1String("load") || command == QLatin1String("thumb")) {
    // Every argument after the command may name a file (the picture, the
    // PNG written): none may stand for another one.
    QString name, error;
    for (int i = 2; i < argc; ++i)
      if (!FileNameArgument(argv[i], name, error)) return Fail(error);
    // The TIFF library (under Qt's TIFF reader, which also sniffs raw files)
    // writes its complaints about odd files to standard error; the tool's
    // answer is its JSON or its one line, and the load result says what went
    // wrong.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    // So do Qt's image plugins (a damaged PNG, a TIFF cut short), through
    // Qt's warnings.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
      if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(OneLineText(message)));
    });
    RegisterToolLoaders();
    return command == QLatin1String("load") ? LoadCommand(args.mid(1)) : ThumbCommand(args.mid(1));
  }
  const bool known = (command == QLatin1String("meta") && args.size() == 2) ||
                     (command == QLatin1String("rate") && args.size() == 3) ||
                     (command == QLatin1String("comment") && args.size() == 3) ||
                     (command == QLatin1String("rotate") && args.size() == 3);
  if (!known || argc != int(args.size()) + 1) return Fail(usage, 2);
  QString file, error;
  if (!FileNameArgument(argv[2], file, error)) return Fail(error);
  if (command == QLatin1String("meta")) return Meta(file);
  // Where ratings go is the photo browser's setting, so that the tool and
  // the browser write a file alike.
  TLumivueData settings;
  settings.Load();
  SetUpdateXmpRatings(settings.UpdateExifXmpRating);
  if (command == QLatin1String("rate")) return Rate(file, args[2]);
  if (command == QLatin1String("rotate")) return Rotate(file, args[2]);
  return Comment(file, args[2]);
}

}  // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  KeepMessagesOnOneLine();
  const int result = RunCommand(argc, argv, app.arguments().mid(1));
  // The threads the command started (the worker pool's) end before the
  // tool's statics do.
  EndProcessIfCallsLeftBehind(result);
  return result;
}
