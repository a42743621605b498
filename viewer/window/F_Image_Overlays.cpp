// The viewer's window, its overlays: the comment and EXIF lines over the
// picture, and the crop rectangle.
#include "F_Image.h"

#include <QLocale>
#include <QToolButton>
#include <cmath>

#include "LocaliseInCode.h"
#include "U_ExposureFraction.h"
#include "U_ImageLayer.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

namespace {

// A label for the EXIF lines: the words go through the localiser, the
// values are data.
QString Label(const char *text) {
  return localise_in_code(QString::fromLatin1(text));
}

void AddInfoLine(QStringList &lines, const QString &label, const QString &value) {
  if (value == QString(QChar(5)) || value.trimmed().isEmpty()) return;
  lines << label + QStringLiteral(":  ") + value.trimmed();
}

void AddInfoLine(QStringList &lines, const QString &label, const QString &format, int value) {
  if (value == 0 || value == -1) return;
  lines << label + QStringLiteral(":  ") + SafeFormat(format, {value});
}

void AddInfoLine(QStringList &lines, const QString &label, const QString &format, double value) {
  if (value == -1 || !(std::round(value * 100) / 100 > 0)) return;
  lines << label + QStringLiteral(":  ") + SafeFormat(format, {value});
}

QString DateText(const QDateTime &dt) {
  return dt.isValid() ? QLocale().toString(dt, QLocale::ShortFormat) : QString();
}

}  // namespace

// ---------------------------------------------------------------- overlays

void TfrmImage::ShowComment(bool Show) {
  if (!EnableLayers) return;
  // Without the file's metadata there is no comment of its own to show.
  const TViewerItem item = CurrentItem();
  const QString comment = item.MetaData ? item.MetaData->Comment : QString();
  if (Show && !comment.trimmed().isEmpty()) {
    CommentLayer->SetText(comment);
    CommentLayer->SetVisible(true);
  } else {
    CommentLayer->SetVisible(false);
  }
}

QStringList TfrmImage::ExifInfoLines(const QString &path, const TZELMetaData *meta, const QString &scalerName,
                                     const TBitmap32 *memory) {
  QStringList lines;
  const QString header = QStringLiteral("---------");
  AddInfoLine(lines, Label("SYSTEM"), header);
  AddInfoLine(lines, Label("Filename"), PathFileName(path));
  if (meta) {
    const TImageData &image = meta->ImageData();
    AddInfoLine(lines, Label("Dimensions"), QStringLiteral("%1x%2").arg(image.FWidth).arg(image.FHeight));
    const TSystemData &system = meta->SystemData();
    AddInfoLine(lines, Label("Created date"), DateText(system.FDateCreated));
    AddInfoLine(lines, Label("Accessed date"), DateText(system.FDateAccessed));
    AddInfoLine(lines, Label("Modified date"), DateText(system.FDateModified));
    AddInfoLine(lines, Label("File size"), SizeToText(system.FSize));
    AddInfoLine(lines, Label("TVRO"), header);
    AddInfoLine(lines, Label("Comment"), meta->Comment);
    AddInfoLine(lines, Label("EXIF"), header);
    const TExifData &exif = meta->ExifData();
    // The decoded size, the EXIF one and the one in memory each have their
    // line: they differ for an edited file, a reduced or a turned load.
    if (exif.FImageWidth > 0 && exif.FImageHeight > 0)
      AddInfoLine(lines, Label("Dimensions"), SafeFormat(QStringLiteral("%d x %d"), {exif.FImageWidth, exif.FImageHeight}));
    AddInfoLine(lines, Label("Description"), exif.FDescription);
    if (exif.FDate.isValid()) AddInfoLine(lines, Label("Date"), DateText(exif.FDate));
    AddInfoLine(lines, Label("Camera Model"), exif.FCameraModel);
    AddInfoLine(lines, Label("Software"), exif.FSoftware);
    AddInfoLine(lines, Label("Artist"), exif.FArtist);
    AddInfoLine(lines, Label("Copyright"), exif.FCopyright);
    // The f-number; a file with only the APEX aperture value gets it
    // converted (Av = 2 log2 N), since "F/" of an APEX value would mislead.
    const double fNumber = exif.FFNumber > 0 ? exif.FFNumber : exif.FAperture > 0 ? std::exp2(exif.FAperture / 2) : 0;
    AddInfoLine(lines, Label("Aperture"), QStringLiteral("F/%.1f"), fNumber);
    AddInfoLine(lines, Label("Exposure Time"), ExposureToFraction(exif.FExposureTime));
    AddInfoLine(lines, Label("Shutter Speed"), QStringLiteral("%.5f"), exif.FShutterSpeed);
    AddInfoLine(lines, Label("ISO Speed"), QStringLiteral("%d"), int(exif.FIsoSpeed));
    AddInfoLine(lines, Label("Focal Length"), QStringLiteral("%f mm"), exif.FFocalLength);
    AddInfoLine(lines, Label("Subject Distance Range"), exif.FSubjectDistanceRange);
    AddInfoLine(lines, Label("Subject Distance"), QStringLiteral("%f"), exif.FSubjectDistance);
    AddInfoLine(lines, Label("Scene Capture Type"), exif.FSceneCapture);
    AddInfoLine(lines, Label("Sharpness"), exif.FSharpness);
    AddInfoLine(lines, Label("Saturation"), exif.FSaturation);
    AddInfoLine(lines, Label("White Balance"), exif.FWhiteBalance);
    // The colour space by its name, then by its number.
    const int cs = exif.FColorSpace;
    AddInfoLine(lines, Label("Color space"),
                cs == 1        ? QStringLiteral("sRGB")
                : cs == 0xFFFF ? QStringLiteral("Uncalibrated")
                               : QStringLiteral("Unknown"),
                cs);
    AddInfoLine(lines, Label("Color space"), QStringLiteral("%d"), cs);
    if (meta->IptcData.HasIptc()) {
      const TIptcData &iptc = meta->IptcData;
      AddInfoLine(lines, Label("IPTC"), header);
      const std::pair<const char *, QByteArray> fields[] = {
          {"Title", iptc.Title()},         {"Creator", iptc.Creator()},     {"Description", iptc.Description()},
          {"Keywords", iptc.Keywords()},   {"City", iptc.City()},           {"State", iptc.State()},
          {"Country", iptc.Country()},     {"Copyright", iptc.Copyright()}, {"Source", iptc.Source()},
          {"Headline", iptc.Headline()},   {"Instructions", iptc.Instructions()},
          {"Transmission Reference", iptc.TransmissionReference()},       {"Urgency", iptc.Urgency()}};
      for (const auto &[label, value] : fields) AddInfoLine(lines, Label(label), QString::fromUtf8(value));
    }
  }
  AddInfoLine(lines, Label("image filter"), scalerName);
  if (memory) {
    AddInfoLine(lines, Label("Memory"), header);
    AddInfoLine(lines, Label("Dimensions"), SafeFormat(QStringLiteral("%d x %d"), {memory->Width(), memory->Height()}));
  }
  return lines;
}

void TfrmImage::ShowExifInfo(bool Show) {
  if (!EnableLayers) return;
  if (!Show) {
    ExifLayer->SetVisible(false);
    return;
  }
  if (FMyItemPath.isEmpty()) return;
  // The lines are always the file's own: without its metadata, what is
  // known without it; the picture in memory only while it is this file's
  // (not the one before, while this one loads or after it failed).
  const TViewerItem item = CurrentItem();
  const TBitmap32 *memory =
      FLatestResult && FDisplayedBitmapFilename == item.Path ? FDisplayedBitmap.get() : nullptr;
  const EScaler scaler = EScaler(Setting("Interpolation").toInt());
  const QString scalerName =
      scaler >= 0 && scaler < SCALER_COUNT ? QString::fromLatin1(ScalerTable[scaler].name) : QString();
  ExifLayer->BeginUpdate();
  ExifLayer->SetLines(ExifInfoLines(item.Path, item.MetaData.get(), scalerName, memory));
  ExifLayer->EndUpdate();
  ExifLayer->SetVisible(true);
}

// ---------------------------------------------------------------- crop

void TfrmImage::StartCrop() {
  if (FCropLayer || imImage->Bitmap().Empty()) {
    if (!FCropLayer) btCrop->setChecked(false);
    return;
  }
  FCropLayer = std::make_unique<TCropLayer>(imImage);
  CropLayer = FCropLayer.get();
  FOpPending = true;
  if (!btCrop->isChecked()) btCrop->setChecked(true);
}

void TfrmImage::CancelCrop() {
  FOpPending = false;
  if (FCropLayer) {
    CropLayer = nullptr;
    FCropLayer.reset();
  }
  btApplyOp->hide();
  btCancelOp->hide();
  if (btCrop->isChecked()) {
    const QSignalBlocker block(btCrop);
    btCrop->setChecked(false);
  }
}
