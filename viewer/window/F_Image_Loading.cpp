// The viewer's window, loading and showing: the item shown, the loader's and
// filter's results, the picture drawn into the control.
#include "F_Image.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_Filterer.h"
#include "U_FullViewLoader.h"
#include "U_ImageLayer.h"
#include "U_UnicodeUtils.h"
#include "U_ZelMP.h"
#include "U_ZelPictureBase.h"
#include "Various_utils_Qt.h"

namespace {

QColor ColorFromSetting(int value) {
  // 0x00BBGGRR; system colours fall back to black.
  if (value < 0) return Qt::black;
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------- items

TViewerItem TfrmImage::CurrentItem(bool *found) const {
  const int index = FHost && !FMyItemPath.isEmpty() ? FHost->IndexOf(FMyItemPath) : -1;
  if (found) *found = index >= 0;
  if (index < 0) {
    TViewerItem item;
    item.Path = FMyItemPath;
    return item;
  }
  return FHost->Item(index);
}

bool TfrmImage::Execute(const QString &path) {
  if (path.isEmpty()) return false;
  if (FHost) FHost->AddRecentCurrentFolder();
  // Opening the picture shown loads it again.
  SwitchTo(path, true);
  if (!UniFileExists(path)) return false;
  show();
  raise();
  activateWindow();
  return true;
}

void TfrmImage::SetMyItem(const QString &path) {
  SwitchTo(path, false);
}

void TfrmImage::SwitchTo(const QString &path, bool forceLoad) {
  Tchrono.Start();
  if (FModified && Setting("PromptToSave").toBool() &&
      UniMessageBox(localise_in_code(QStringLiteral("The image has been modified. Do you want to save your changes?")),
                    QStringLiteral("Tenvaro Lumivue"), MB_YESNO | MB_ICONQUESTION) == IDYES)
    SaveImage(false);
  // The crop and black-and-white state belong to the picture left.
  CancelCrop();
  FCropRect = {};
  FDisplayWidth = FDisplayHeight = 0;
  FCropped = false;
  FTonwiseUsed = false;
  if (path.isEmpty()) return;
  FMyItemPath = path;
  FModified = false;
  LoadImage(forceLoad);
}

bool TfrmImage::isImageDisplayed(const QString &filename) const {
  return !FMyItemPath.isEmpty() && FMyItemPath == filename;
}

void TfrmImage::LoadImage(bool ForceLoad) {
  if (FMyItemPath.isEmpty()) return;
  const TViewerItem item = CurrentItem();
  if (EnableLayers && item.Path != FDisplayedBitmapFilename && !item.IsFolder) {
    const QString loading = localise_in_code(QStringLiteral("Loading"));
    if (LoadLayer->Text() != loading) LoadLayer->SetText(loading);
    LoadLayer->SetVisible(true);
    PlaceArrowButtons();
  }
  lbStatus->hide();
  btFilter->setChecked(FBitmapFilterer->PerfectlyClearBitmapFilterEnabled() ||
                       FBitmapFilterer->ZELHistogramStretchFilterEnabled());
  btRedeyes->setChecked(FBitmapFilterer->FotoNationRedEyeBitmapFilterEnabled());
  UpdatePosition();
  if (ForceLoad) FBitmapLoader->SetFilename(QString());
  FBitmapLoader->SetFilename(FMyItemPath);
}

void TfrmImage::UpdatePosition() {
  if (FMyItemPath.isEmpty()) return;
  const int index = FHost ? FHost->IndexOf(FMyItemPath) : -1;
  ImgNum = index >= 0 ? ImageNumber(index, [this](int i) { return FHost->IsFolder(i); }) : 0;
  ImgCount = FHost ? FHost->FileCount() : 0;
  const QString shown = index >= 0 ? FHost->Item(index).DisplayName : QString();
  const QString name = shown.isEmpty() ? PathFileName(FMyItemPath) : shown;
  setWindowTitle(SafeFormat(QStringLiteral("%s | %d/%d"), {IsolatedText(TitleText(name)), ImgNum, ImgCount}));
}

bool TfrmImage::InitFilters() {
  const bool autoApply = Setting("AutoApplyFilters").toBool();
  const int filterType = Setting("FilterType").toInt();
  FBitmapFilterer->SetPerfectlyClearBitmapFilterEnabled(autoApply && filterType == 1);
  FBitmapFilterer->SetZELHistogramStretchFilterEnabled(autoApply && filterType == 2);
  FBitmapFilterer->SetFotoNationRedEyeBitmapFilterEnabled(autoApply);
  return autoApply;
}

// ---------------------------------------------------------------- results

void TfrmImage::WMImageLoaded(const QString &name, std::shared_ptr<const TBitmap32> bitmap) {
  bool found = false;
  const TViewerItem item = CurrentItem(&found);
  if (FMyItemPath.isEmpty() || !found || item.Path != name || !bitmap) return;
  FLatestResult = bitmap;
  FDisplayedBitmapFilename = name;
  RebuildDisplayed();
  // A pass runs, and reports, only when a filter could be switched on: the
  // automatic filters may name a correction whose library is missing. With
  // none, nothing is due for this picture, also not from a filter switched
  // by hand on the one before.
  InitFilters();
  SetFiltering(FBitmapFilterer->Enabled());
  // Always handed over (with every filter off the thread does nothing), so
  // that a filter switched on by hand works on this picture.
  FBitmapFilterer->SetBitmapToFilter(bitmap, name);
  imImage->BeginUpdate();
  btFilter->setChecked(FBitmapFilterer->PerfectlyClearBitmapFilterEnabled() ||
                       FBitmapFilterer->ZELHistogramStretchFilterEnabled());
  btRedeyes->setChecked(FBitmapFilterer->FotoNationRedEyeBitmapFilterEnabled());
  if (item.MetaData) rbRate->SetRate(item.MetaData->Rating());
  ShowDisplayedBitmap();
  ShowComment(Setting("FullViewShowComments").toBool());
  ShowExifInfo(Setting("FullViewShowExif").toBool());
  if (EnableLayers) LoadLayer->SetVisible(false);
  PlaceArrowButtons();
  imImage->EndUpdate();
  imImage->Changed();
  if (UpdatePreview) {
    BmpThumb = FDisplayedBitmap;
    if (FHost) FHost->UpdateDetails(name, BmpThumb);
  }
  Tchrono.Stop();
  lbTiming->setText(QString::number(Tchrono.GetChronoResult(3)) + QStringLiteral("s"));
  emit PictureShown(name);
  if (IsDebugModeLoop) {
    if (ImgNum == ImgCount)
      ToggleLoop();
    else
      NextImage(1);
  }
}

void TfrmImage::WMImageFailed(const QString &name) {
  if (FMyItemPath.isEmpty() || name != FMyItemPath) return;
  FDisplayedBitmapFilename = name;
  if (FDisplayedBitmap) {
    // A new black picture: the old one may still be drawn or shared.
    auto black = std::make_shared<TBitmap32>(FDisplayedBitmap->Width(), FDisplayedBitmap->Height());
    black->Clear(Color32(0, 0, 0));
    FDisplayedBitmap = std::move(black);
  }
  // Nothing of the picture left stays with this file: not its pixels (for
  // a crop or the black-and-white converter), nor its overlays.
  FLatestResult.reset();
  FUnconverted.reset();
  imImage->Bitmap().SetSize(0, 0);
  imImage->Changed();
  LoadLayer->SetText(localise_in_code(QStringLiteral("Error loading")));
  // No picture: the arrows go to the sides, clear of the message.
  PlaceArrowButtons();
  ShowComment(Setting("FullViewShowComments").toBool());
  ShowExifInfo(Setting("FullViewShowExif").toBool());
  // No picture, so no pass for it: a filtering of the one before ends here.
  SetFiltering(false);
  Tchrono.Stop();
  emit LoadFailed(name);
}

void TfrmImage::WMImageFiltered(const QString &name, std::shared_ptr<const TBitmap32> bitmap) {
  if (!FMyItemPath.isEmpty() && name == FMyItemPath) {
    if (bitmap) {
      FLatestResult = bitmap;
      FDisplayedBitmapFilename = name;
      RebuildDisplayed();
      imImage->BeginUpdate();
      ShowDisplayedBitmap();
      imImage->EndUpdate();
      if (EnableLayers) LoadLayer->SetVisible(false);
      PlaceArrowButtons();
    }
    SetFiltering(false);
  } else {
    // A result for a picture left: the overlay waits for the current
    // picture's load or pass, the cursor does not.
    imImage->unsetCursor();
    SetWorking(false);
  }
}

void TfrmImage::SetFiltering(bool on) {
  if (on) {
    const QString applying = localise_in_code(QStringLiteral("Applying Filter"));
    if (FilterLayer->Text() != applying) FilterLayer->SetText(applying);
    FilterLayer->SetVisible(EnableLayers);
    imImage->setCursor(Qt::WaitCursor);
  } else {
    FilterLayer->SetVisible(false);
    imImage->unsetCursor();
    SetWorking(false);
  }
}

// ---------------------------------------------------------------- drawing

void TfrmImage::ShowDisplayedBitmap() {
  if (FDisplayedBitmap && FDisplayedBitmap->Height() > 0) {
    const TBitmap32 &src = *FDisplayedBitmap;
    const QSize picture(src.Width(), src.Height());
    const QSize control = imImage->size();
    TBitmap32 &view = imImage->Bitmap();
    if (ShouldFit(Setting("FitImageToScreen").toBool(), Setting("ReduceOnly").toBool(), picture, control)) {
      const QSize target = FitSize(picture, control);
      view.SetSize(target.width(), target.height());
      if (!view.Empty()) {
        TZelPictureBase s, d;
        Bitmap32ToPicture(src, s);
        Bitmap32ToPicture(view, d);
        TZelScaler scaler(s, d, EScaler(Setting("Interpolation").toInt()), 1, GlobalMP());
        scaler.scale();
      }
    } else {
      view.Assign(src);
    }
    view.MasterAlpha = 255;
    view.DrawMode = dmOpaque;
    imImage->Changed();
    if (CropLayer) CropLayer->Resized();
  }
  const int index = ScalerListIndex(FScalerList, EScaler(Setting("Interpolation").toInt()));
  if (index >= 0) cbInterpolation->setCurrentIndex(index);
}

void TfrmImage::NoImage() {
  imImage->Bitmap().Clear(0xFF000000 | (imImage->Color().rgb() & 0xFFFFFF));
  lbStatus->setText(localise_in_code(QStringLiteral("No image to display")));
  lbStatus->show();
  imImage->repaint();
}

void TfrmImage::UpdateView() {
  imImage->BeginUpdate();
  imImage->SetColor(ColorFromSetting(Setting("BackColor").toInt()));
  const bool fit = Setting("FitImageToScreen").toBool(), reduceOnly = Setting("ReduceOnly").toBool();
  imImage->SetScaleMode(!fit || reduceOnly ? smNormal : smResize);
  const TViewerItem item = CurrentItem();
  const bool showComments = Setting("FullViewShowComments").toBool();
  const bool showExif = Setting("FullViewShowExif").toBool();
  if (EnableLayers && item.MetaData) {
    if (CommentLayer->Text() != item.MetaData->Comment && showComments)
      ShowComment(true);
    else if (CommentLayer->Visible() != showComments)
      ShowComment(showComments);
  }
  if (ExifLayer->Visible() != showExif) ShowExifInfo(showExif);
  SetFullScreen(Setting("FullScreen").toBool());
  // The correction kind may have changed: its button joins or leaves the
  // toolbar's row now, in its place.
  PlaceToolbar();
  imImage->Changed();
  imImage->EndUpdate();
}
