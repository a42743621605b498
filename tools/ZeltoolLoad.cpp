/*
 * Carries out zeltool's load and thumb commands: checks the arguments, runs the loader chain,
 * optionally writes a PNG and prints a JSON summary. Arguments and file type are checked before
 * any loading, so wrong use ends with status 2 and a file that cannot be loaded with 1, through
 * Fail. Neither command registers loaders, so RegisterToolLoaders has to run first. The PNG is
 * written before the JSON is printed, which leaves standard output empty when writing fails.
 */
#include "ZeltoolLoad.h"

#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cstdio>
#include <iterator>
#include <thread>

#include "Bitmap32Image.h"
#include "FileNameText.h"
#include "PixelBudget.h"
#include "RegularFile.h"
#include "U_AllResamplers.h"
#include "ZELFileMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"

namespace {

// Returns the status it is given, so that callers can report and leave in one statement.
int Fail(const QString &message, int status = 1) {
  std::fprintf(stderr, "zeltool: %s\n", qPrintable(OneLineText(message)));
  return status;
}

// Indexed by the value of E_LOAD_RESULT, so the order must follow that enum.
const char *const kResultNames[] = {
    "LOAD_ERROR",    "LOAD_SUCCESS", "LOAD_INCOMPLETE", "LOAD_INVALID_FILENAME", "LOAD_INVALID_FILE_FORMAT",
    "LOAD_ABANDONED"};
// Entry n names bit n of the metadata mask; KindNames relies on there being eight.
const char *const kKindNames[] = {"system", "image", "zel", "exif", "iptc", "xmp", "orientation", "icc"};

// The unsigned comparison also catches negative values; a result outside the table is printed as
// its number.
QString ResultName(E_LOAD_RESULT result) {
  return unsigned(result) < std::size(kResultNames) ? QString::fromLatin1(kResultNames[result])
                                                    : QString::number(int(result));
}

// A failed load's line: why, in words, and the chain's answer.
int LoadFailed(const QString &file, E_LOAD_RESULT result, E_LOAD_MODE mode = LM_FULLVIEW) {
  // The order of the checks matters: a budget refusal explains the failure better than the result
  // code, so it is asked for first.
  const QString refusal = PixelBudgetRefusal();
  if (!refusal.isEmpty())
    return Fail(
        (RefusedForBound() ? QStringLiteral("%1: %2") : QStringLiteral("%1 is over the pixel budget: %2"))
            .arg(file, refusal));
  // That mode reads the thumbnail a file carries and nothing else: a
  // picture of a format the loaders read failed for the want of one.
  if (mode == LM_EXCLUSIVE_THUMBNAIL && IsSupportedImageFile(file))
    return Fail(QStringLiteral("%1 holds no embedded thumbnail that a loader reads; the mode "
                               "exclusive_thumbnail loads nothing else")
                    .arg(file));
  // The reason of the loader that knew the format.
  const QString reason = LoadFailureReason();
  // The loader's reason is used for LOAD_ERROR alone; other results are told by their format
  // sentence or their bare name.
  switch (result) {
    case LOAD_ERROR:
      if (!reason.isEmpty())
        return Fail(QStringLiteral("%1 could not be decoded: %2 (LOAD_ERROR)").arg(file, reason));
      return Fail(QStringLiteral("%1 could not be decoded (LOAD_ERROR)").arg(file));
    case LOAD_INVALID_FILE_FORMAT:
      return Fail(QStringLiteral("%1 is of no format a loader reads (LOAD_INVALID_FILE_FORMAT)").arg(file));
    default:
      return Fail(QStringLiteral("%1: %2").arg(file, ResultName(result)));
  }
}

// A file that is no regular file (missing, a folder, a pipe, a device) is
// said for what it is before any loader sees it.
bool PictureFile(const QString &file, int &status) {
  // status is written only on refusal, so the caller's value stands when this returns true.
  const QString refusal = RegularFileRefusal(file);
  if (refusal.isEmpty()) return true;
  status = Fail(refusal);
  return false;
}

// The picture written is PNG: a name that says another format is refused
// before anything is loaded.
bool PngName(const QString &out, int &status) {
  if (out.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return true;
  // Status 2, as the fault lies in the argument and not in the picture.
  status = Fail(QStringLiteral("%1: the picture is written as PNG, so OUT must end in .png").arg(out), 2);
  return false;
}

// Lists names from the lowest bit up: a mask of 5 has bits 0 and 2 and gives "system" and "zel".
QJsonArray KindNames(TMetaDataType kinds) {
  QJsonArray names;
  for (int bit = 0; bit < 8; ++bit)
    if (kinds & (1u << bit)) names.append(QString::fromLatin1(kKindNames[bit]));
  return names;
}

// Takes a number or a name in any case, with or without its three-character prefix: "1", "preview"
// and "LM_PREVIEW" mean the same. A number out of range is refused without trying the names, and
// mode stays unchanged on failure.
bool ParseMode(const QString &text, E_LOAD_MODE &mode) {
  bool isNumber = false;
  const int number = text.toInt(&isNumber);
  if (isNumber) {
    if (number < LM_FULLVIEW || number > LM_EXCLUSIVE_THUMBNAIL) return false;
    mode = E_LOAD_MODE(number);
    return true;
  }
  for (int m = LM_FULLVIEW; m <= LM_EXCLUSIVE_THUMBNAIL; ++m) {
    const QString name = LoadModeToText(m);
    if (text.compare(name, Qt::CaseInsensitive) == 0 || text.compare(name.mid(3), Qt::CaseInsensitive) == 0) {
      mode = E_LOAD_MODE(m);
      return true;
    }
  }
  return false;
}

QString UnknownModeText(const QString &text) {
  QStringList modes;
  for (int m = LM_FULLVIEW; m <= LM_EXCLUSIVE_THUMBNAIL; ++m)
    modes << QStringLiteral("%1 (%2)").arg(LoadModeToText(m).mid(3).toLower()).arg(m);
  // The three texts are filled in by one arg call, so a "%2" typed by the user is not taken for a
  // placeholder.
  return QStringLiteral(
             "unknown load mode \"%1\"; the modes are %2 and %3, also written as LM_FULLVIEW and so on")
      .arg(text, modes.mid(0, modes.size() - 1).join(QLatin1String(", ")), modes.last());
}

// Writes the bitmap as PNG, replacing OUT only once the whole file is written.
bool WritePng(const TBitmap32 &bitmap, const QString &out, QString &error) {
  // QSaveFile collects the data in a temporary file; leaving without a commit drops it and keeps
  // an existing OUT as it was.
  QSaveFile file(out);
  if (!file.open(QIODevice::WriteOnly)) {
    error = QStringLiteral("%1: %2").arg(out, file.errorString());
    return false;
  }
  QImageWriter writer(&file, "png");
  // The commit must follow a successful write; the short circuit keeps a half-written picture from
  // replacing OUT.
  if (!writer.write(Bitmap32AsQImage(bitmap)) || !file.commit()) {
    error = QStringLiteral("%1: %2").arg(out, writer.errorString());
    return false;
  }
  return true;
}

// QJsonObject keeps its keys sorted, so the output does not follow the order in which the callers
// list them.
void PrintJson(const QJsonObject &object) {
  std::fputs(QJsonDocument(object).toJson(QJsonDocument::Indented).constData(), stdout);
}

}  // namespace

// The tests compare the registered classes and their order with a fixed list, so a change to
// ZeltoolLoaderOrder has to be made there too.
void RegisterToolLoaders() {
  RegisterLoaderOrder(ZeltoolLoaderOrder());
}

// Options may stand before, between or after the file names, and a repeated one takes its last
// value. An option that is the last word has no value and counts as a file name.
int LoadCommand(const QStringList &args) {
  const QString usage = QStringLiteral("usage: zeltool load [--mode M] [--kinds N] FILE [OUT.png]");
  E_LOAD_MODE mode = LM_FULLVIEW;
  TMetaDataType kinds = kMetaDataAllKinds;
  QStringList rest;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--mode") && i + 1 < args.size()) {
      // ParseMode's argument has already advanced i, so args[i] in the message is the refused
      // value.
      if (!ParseMode(args[++i], mode)) return Fail(UnknownModeText(args[i]), 2);
    } else if (args[i] == QLatin1String("--kinds") && i + 1 < args.size()) {
      bool ok = false;
      const uint value = args[++i].toUInt(&ok);
      // Eight kinds make eight bits, hence 255 as the highest mask; toUInt itself refuses negative
      // numbers.
      if (!ok || value > 255) return Fail(QStringLiteral("--kinds takes a number from 0 to 255"), 2);
      kinds = TMetaDataType(value);
    } else {
      rest << args[i];
    }
  }
  if (rest.isEmpty() || rest.size() > 2) return Fail(usage, 2);
  const QString &file = rest[0];
  int status = 0;
  // OUT is checked first, so a missing FILE with a wrong OUT name answers 2, not 1. Whichever
  // check fails has set status.
  if ((rest.size() == 2 && !PngName(rest[1], status)) || !PictureFile(file, status)) return status;
  TBitmap32 bitmap;
  TZELMetaData meta;
  const E_LOAD_RESULT result = ZELLoadImageFromFile(&bitmap, &meta, file, mode, kinds);
  // Anything but LOAD_SUCCESS counts as failure, LOAD_INCOMPLETE included.
  if (result != LOAD_SUCCESS) return LoadFailed(file, result, mode);
  // The kinds Lumivue's loaders leave, from the file's own metadata reader.
  if (const TMetaDataType left = TMetaDataType(kinds & ~meta.MetaDataType())) {
    // A copy, because left is needed after the call to tell which kinds were added. With kinds 255
    // and 2 already read, left is 253; if 252 are still missing afterwards, 253 & ~252 = 1 is
    // added and the mask becomes 3.
    TMetaDataType missing = left;
    LoadFileMetaData(file, meta, missing);
    meta.SetMetaDataType(TMetaDataType(meta.MetaDataType() | (left & ~missing)));
  }
  if (rest.size() == 2) {
    QString error;
    if (!WritePng(bitmap, rest[1], error)) return Fail(error);
  }
  PrintJson({{QStringLiteral("file"), file},
             {QStringLiteral("result"), ResultName(result)},
             {QStringLiteral("mode"), LoadModeToText(mode)},
             {QStringLiteral("width"), bitmap.Width()},
             {QStringLiteral("height"), bitmap.Height()},
             {QStringLiteral("kinds"), KindNames(meta.MetaDataType())},
             {QStringLiteral("imageWidth"), meta.ImageData().FWidth},
             {QStringLiteral("imageHeight"), meta.ImageData().FHeight},
             {QStringLiteral("orientation"), meta.ExifData().FOrientation}});
  return 0;
}

int ThumbCommand(const QStringList &args) {
  if (args.size() < 2 || args.size() > 3)
    return Fail(QStringLiteral("usage: zeltool thumb FILE SIZE [OUT.png]"), 2);
  const QString &file = args[0];
  bool ok = false;
  const int size = args[1].toInt(&ok);
  if (!ok || size < 1 || size > 65536)
    return Fail(QStringLiteral("SIZE must be a number from 1 to 65536"), 2);
  int status = 0;
  if ((args.size() == 3 && !PngName(args[2], status)) || !PictureFile(file, status)) return status;

  // As the browser's list asks: a loader that can decode small decodes no
  // smaller than the thumbnail needs.
  ThumbnailSizeHint = size;
  TBitmap32 bitmap;
  TZELMetaData meta;
  E_LOAD_MODE mode = LM_THUMBNAIL;
  E_LOAD_RESULT result = LoadImageFileOriented(bitmap, file, &meta, QString(), mode, mtImage);
  if (result == LOAD_SUCCESS && std::max(bitmap.Width(), bitmap.Height()) < size) {
    // The thumbnail is smaller than asked for: a preview is big enough.
    TBitmap32 preview;
    // Kept apart from meta, so the orientation printed at the end stays that of the first load.
    TZELMetaData previewMeta;
    if (LoadImageFileOriented(preview, file, &previewMeta, QString(), LM_PREVIEW, mtImage) == LOAD_SUCCESS &&
        std::max(preview.Width(), preview.Height()) > std::max(bitmap.Width(), bitmap.Height())) {
      bitmap = std::move(preview);
      mode = LM_PREVIEW;
    }
  }
  // result is still the first load's: a preview that fails or is no larger leaves the thumbnail in
  // use and is no error.
  if (result != LOAD_SUCCESS) return LoadFailed(file, result);

  const int w = bitmap.Width(), h = bitmap.Height();
  // Pictures are only ever reduced; one that already fits keeps its size, even if smaller than
  // asked for.
  if (w > size || h > size) {
    // Fitted within size x size, the longer side exactly size.
    const int fitW = w >= h ? size : std::max(1, int((qint64(w) * size + h / 2) / h));
    // Adding half the divisor rounds to nearest: 120 x 80 at size 60 gives (80 * 60 + 60) / 120 =
    // 40. A very narrow picture would round to 0, so the shorter side is at least 1. The 64-bit
    // product avoids overflow with large sizes.
    const int fitH = w >= h ? std::max(1, int((qint64(h) * size + w / 2) / w)) : size;
    TBitmap32 fitted(fitW, fitH);
    // hardware_concurrency may answer 0 when the number is unknown.
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    if (fitted.Empty() || !ResizeWholeBitmap32(bitmap, fitted, SCALER_ZEL_LINEAR, nullptr, threads))
      return Fail(QStringLiteral("%1: the thumbnail cannot be scaled").arg(file));
    bitmap = std::move(fitted);
  }
  if (args.size() == 3) {
    QString error;
    if (!WritePng(bitmap, args[2], error)) return Fail(error);
  }
  // mode names the load whose pixels were used, and width and height are those after fitting.
  PrintJson({{QStringLiteral("file"), file},
             {QStringLiteral("result"), ResultName(result)},
             {QStringLiteral("mode"), LoadModeToText(mode)},
             {QStringLiteral("width"), bitmap.Width()},
             {QStringLiteral("height"), bitmap.Height()},
             {QStringLiteral("orientation"), meta.ExifData().FOrientation}});
  return 0;
}
