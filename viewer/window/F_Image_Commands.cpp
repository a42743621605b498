// The viewer's window, its commands: the walk through the list, the popup
// and the keys, the debug bar, and the editing buttons (filters, turns,
// rating, delete, slideshow, black and white, save).
#include "F_Image.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include "BWForm.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "SafeFileWrite.h"
#include "U_Filterer.h"
#include "U_ImageLayer.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"

// ---------------------------------------------------------------- navigation

void TfrmImage::NextImage(int Direction) {
  // Runs before the checks, so a pending crop selection is dropped even when no other picture can
  // be reached.
  CancelCrop();
  if (!FHost || FMyItemPath.isEmpty()) return;
  const int current = FHost->IndexOf(FMyItemPath);
  if (current < 0) return;  // the item left the list
  // The lambda lets the walk recognise folders. A negative result, or the current index again,
  // leaves the selection alone.
  const int next = NextImageIndex(FHost->ItemCount(), current, Direction,
                                  [this](int i) { return FHost->IsFolder(i); });
  if (next < 0 || next == current) return;
  FHost->SelectItem(next);
}

// A click acts as whichever arrow is visible, the left one winning. With neither visible it does
// nothing.
void TfrmImage::ImageClick() {
  if (btArrowLeft->isVisible())
    NextImage(-1);
  else if (btArrowRight->isVisible())
    NextImage(1);
}

// ImgNum and ImgCount come from UpdatePosition, so they describe the last known place in the list.
// At 1 of 5, Previous is off and Next is on; at 5 of 5 it is the reverse. An item not in the list
// has ImgNum 0, which turns Previous off.
void TfrmImage::PopupAboutToShow() {
  mnuPrevious->setEnabled(ImgNum > 1);
  mnuNext->setEnabled(ImgNum < ImgCount);
  mnuFullscreen->setChecked(FFullScreen);
}

void TfrmImage::contextMenuEvent(QContextMenuEvent *event) {
  SpTBXPopupMenu1->popup(event->globalPos());
}

// Returns true when the key was used. Down goes back like Left, and Up goes forward like Right.
bool TfrmImage::HandleKeyDown(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      NextImage(-1);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Right:
      NextImage(1);
      return true;
    default:
      return false;
  }
}

// One table serves both halves of a key stroke: eventFilter asks it with act false on the press,
// to know whether to swallow the key, and lets it act on the release. Each case must therefore
// give the same answer in both modes, or a control would get half a stroke.
bool TfrmImage::HandleKeyUp(int key, Qt::KeyboardModifiers modifiers, bool act) {
  // Without act: only whether the key would do something now.
  const bool picture = !imImage->Bitmap().Empty();
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // With no operation pending, Enter returns false and stays available to the focused control.
      if (!FOpPending || !act) return FOpPending;
      btApplyOpClick();
      return true;
    case Qt::Key_Delete:
      if (act) btDeleteClick();
      return true;
    case Qt::Key_Escape:
      if (!act) return true;
      // The first Escape only drops the pending crop; it takes another one to close the window.
      if (FOpPending)
        CancelCrop();
      else
        close();
      return true;
    case Qt::Key_F11:
      if (act) SetFullScreen(!FFullScreen);
      return true;
    case Qt::Key_0:
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
      // The main keyboard's digits only: the keypad's are left to the focused control.
      if (modifiers & Qt::KeypadModifier) return false;
      if (!act) return true;
      // The digit key codes are consecutive, so Key_3 - Key_0 gives a rate of 3. It has to be set
      // before rbRateClick, which reads the rate back from the control.
      rbRate->SetRate(key - Qt::Key_0);
      Beep();
      KeyTimer->start();
      rbRateClick();
      return true;
    case Qt::Key_R:
      // Without a picture this gives false in both modes, so the key passes on to the focused
      // control.
      if (!picture || !act) return picture;
      if (modifiers & Qt::AltModifier)
        btCWClick();
      else
        btCCWClick();
      Beep();
      return true;
    case Qt::Key_B:
      if (!picture || !act) return picture;
      btFilterClick();
      // The toolbar stays up long enough to show the filter button's state.
      KeyTimer->start();
      Beep();
      return true;
    case Qt::Key_C:
      if (!picture || !act) return picture;
      // The flipped value is stored first and then read back. WMImageLoaded reads the same
      // setting, so the choice also holds for the pictures that follow.
      SetSetting("FullViewShowComments", !Setting("FullViewShowComments").toBool());
      ShowComment(Setting("FullViewShowComments").toBool());
      return true;
    case Qt::Key_X:
      if (!picture || !act) return picture;
      SetSetting("FullViewShowExif", !Setting("FullViewShowExif").toBool());
      ShowExifInfo(Setting("FullViewShowExif").toBool());
      return true;
    default:
      return false;
  }
}

bool TfrmImage::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return QWidget::eventFilter(watched, event);
  // Key preview: the window sees the keys of every control in it before the
  // control does (the interpolation box of the debug bar may have the focus).
  const auto *target = qobject_cast<QWidget *>(watched);
  // Menus and dialogs are windows of their own, so their keys are left alone here.
  if (!target || target->window() != this) return QWidget::eventFilter(watched, event);
  auto *ke = static_cast<QKeyEvent *>(event);
  try {
    // Arrows act on the press (held down they repeat); the rest on the
    // release, once per key stroke, and only when this window had the
    // press: the Escape that closes a menu releases here. A key the window
    // acts on never reaches the focused control.
    if (type == QEvent::KeyPress) {
      // The modifiers are kept as they were at the press. If Alt is let go before R, the release
      // still counts as Alt+R and turns clockwise.
      if (!ke->isAutoRepeat()) FKeysDown.insert(ke->key(), ke->modifiers());
      // HandleKeyDown may act here; HandleKeyUp is only asked whether the key will be used on
      // release.
      return HandleKeyDown(ke->key()) || HandleKeyUp(ke->key(), ke->modifiers(), false);
    }
    // A held key also sends repeated releases. They are swallowed or passed on like the press, but
    // neither act nor remove the entry from FKeysDown.
    if (ke->isAutoRepeat()) return HandleKeyUp(ke->key(), ke->modifiers(), false);
    if (!FKeysDown.contains(ke->key())) return false;
    // take() removes the entry while returning its modifiers, so a second release without a new
    // press does nothing.
    return HandleKeyUp(ke->key(), FKeysDown.take(ke->key()));
  } catch (const std::exception &e) {
    // An exception must not travel up through Qt's event dispatch, so it ends here as a warning
    // and the key counts as used.
    qWarning("viewer: key handler failed: %s", e.what());
    return true;
  }
}

// ---------------------------------------------------------------- debug bar

void TfrmImage::ChooseSize(int index) {
  if (index < 0 || index >= DebugSizes().size()) return;
  const QSize s = DebugSizes()[index];
  // Held true across the calls below, since a resize can deliver its event before the call
  // returns.
  FResizing = true;
  // Qt does not resize a window below its minimum, so the first two sizes lower it where needed.
  // std::min never raises it: a minimum width of 400 becomes 320 for a width of 320, but stays 400
  // for one of 640.
  if (index <= 1) setMinimumSize(std::min(minimumWidth(), s.width()), std::min(minimumHeight(), s.height()));
  // The status bar's height comes on top, so the chosen size is left for the rest of the window:
  // 600 with a visible bar of 22 makes 622.
  resize(s.width(), s.height() + (StatusBar1->isVisible() ? StatusBar1->sizeHint().height() : 0));
  SizeGroup->actions()[index]->setChecked(true);
  FResizing = false;
}

// Starts or ends a timed run through the list. Only the first step is taken here; WMImageLoaded
// then calls NextImage after each picture, and calls this method again at the last one to stop the
// run.
void TfrmImage::ToggleLoop() {
  IsDebugModeLoop = !IsDebugModeLoop;
  if (IsDebugModeLoop) {
    TchronoLoop.Start();
    mnuLoop->setText(QStringLiteral("Stop Loop"));
    NextImage(1);
  } else {
    TchronoLoop.Stop();
    // Replaces the time of the last single picture, which WMImageLoaded has just shown, with that
    // of the whole run.
    lbTiming->setText(QString::number(TchronoLoop.GetChronoResult(3)) + QStringLiteral("s"));
    mnuLoop->setText(QStringLiteral("Start Loop"));
  }
}

void TfrmImage::InterpolationChanged(int index) {
  // Stored before the redraw because ShowDisplayedBitmap takes the scaler from this setting, not
  // from a parameter.
  SetSetting("Interpolation", int(ScalerAtListIndex(FScalerList, index)));
  // The view is only a copy drawn from FDisplayedBitmap, so clearing it loses no picture data. It
  // happens before the clock starts and is not part of the time shown.
  imImage->Bitmap().Clear(0);
  TZelQueryPerformanceCounter chrono;
  chrono.Start();
  ShowDisplayedBitmap();
  chrono.Stop();
  lbTiming->setText(QString::number(chrono.GetChronoResult(3)) + QStringLiteral("s"));
}

// Saves the pixels as drawn in the control, scaled with the chosen interpolation, and without
// metadata.
void TfrmImage::SaveDebugScreenshot() {
  if (!FHost || FMyItemPath.isEmpty() || imImage->Bitmap().Empty()) return;
  const QFileInfo info(FMyItemPath);
  // For "/p/a.b.jpg" in an 800 by 600 control this gives "/p/a.b__800x600_" followed by the
  // interpolation's name. Only the last suffix is removed, and no new one is added.
  const QString proposed =
      SafeFormat(QStringLiteral("%s__%dx%d_%s"), {info.path() + QLatin1Char('/') + info.completeBaseName(),
                                                   imImage->width(), imImage->height(), cbInterpolation->currentText()});
  const QString name = FHost->ScreenshotSaveName(FHost->CurrentFolder(), proposed);
  if (name.isEmpty()) return;
  if (SaveImageFile(imImage->Bitmap(), nullptr, name) != LOAD_SUCCESS)
    UniMessageBox(localise_in_code(QStringLiteral("The picture could not be saved.")),
                  QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONERROR);
}

// ---------------------------------------------------------------- editing

void TfrmImage::SetWorking(bool on) {
  // Qt keeps override cursors on a stack, so each set needs exactly one restore. This check makes
  // repeated calls harmless; SetFiltering(false) calls here whether or not work was going on.
  if (on == FWorking) return;
  FWorking = on;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    imImage->setCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
    imImage->unsetCursor();
  }
}

void TfrmImage::SetTonwise(TFormTonwise *form) {
  // The form is held by plain pointer and must outlive its use here. A null form becomes an empty
  // source, which turns the menu entry off.
  SetTonwiseSource(form ? std::function<TFormTonwise *()>([form] { return form; }) : nullptr);
}

void TfrmImage::SetTonwiseSource(std::function<TFormTonwise *()> source) {
  FTonwise = std::move(source);
  mnuTonwise->setEnabled(FTonwise != nullptr);
}

void TfrmImage::UpdateWidgets() {
  for (QToolButton *b : {btSave, btFilter, btCW, btCCW, btRedeyes, btDelete, btPlay, btApplyOp}) b->setEnabled(true);
  // Tests the setting as btFilterClick does, so the tip names the correction a click would switch.
  btFilter->setToolTip(Setting("FilterType").toInt() == 1
                           ? localise_in_code(QStringLiteral("Perfectly Clear Automatic Correction"))
                           : localise_in_code(QStringLiteral("Repair or enhance pictures automatically")));
  mnuTonwise->setEnabled(FTonwise != nullptr);
  FormResize();
}

// Derives the picture to show from FLatestResult in fixed stages: crop, then FUnconverted, then
// the optional conversion into FDisplayedBitmap. The bitmaps are shared and const, so a stage that
// changes pixels makes a new one. It runs after a load, a filter result and an applied crop, and
// does not draw; ShowDisplayedBitmap must follow.
void TfrmImage::RebuildDisplayed() {
  if (!FLatestResult) return;
  std::shared_ptr<const TBitmap32> shown = FLatestResult;
  if (FCropped) {
    // The crop is kept in the pixels of the uncropped picture; a result of
    // another size (a reload) takes it scaled.
    TCropBox r = FCropRect;
    const int w = FLatestResult->Width(), h = FLatestResult->Height();
    // FDisplayWidth and FDisplayHeight are the size the crop was made in. A crop starting at 1000
    // in a picture 4000 wide starts at 500 when the result is 2000 wide.
    if (FDisplayWidth > 0 && FDisplayHeight > 0 && (w != FDisplayWidth || h != FDisplayHeight))
      r = ScaleCrop(r, double(w) / FDisplayWidth, double(h) / FDisplayHeight);
    r = ClampCrop(r, w, h);
    // If clamping leaves nothing of the crop, the whole picture is shown.
    if (r.Width() > 0) {
      auto cropped = std::make_shared<TBitmap32>(r.Width(), r.Height());
      for (int y = 0; y < r.Height(); ++y)
        std::copy_n(FLatestResult->ScanLine(r.Top + y) + r.Left, r.Width(), cropped->ScanLine(y));
      shown = std::move(cropped);
    }
  }
  // Kept from before the conversion, so that mnuTonwiseClick can offer a new choice or go back to
  // it.
  FUnconverted = shown;
  if (FTonwiseUsed && FTonwise) {
    auto converted = std::make_shared<TBitmap32>();
    // A conversion that fails or comes out empty leaves the unconverted picture on show.
    if (FTonwise()->compute(shown.get(), converted.get()) && !converted->Empty()) shown = std::move(converted);
  }
  FDisplayedBitmap = std::move(shown);
}

void TfrmImage::btApplyOpClick() {
  if (CropLayer && FDisplayedBitmap && !imImage->Bitmap().Empty()) {
    const TCropRect layer = CropLayer->CropRect();
    const TBitmap32 &view = imImage->Bitmap();
    // Factors from view to picture pixels. With a picture 4000 wide shown at 1000, a is 4 and a
    // selection edge at 100 lies at 400. They need the view as it is now, before the redraw below.
    const double a = double(FDisplayedBitmap->Width()) / view.Width();
    const double d = double(FDisplayedBitmap->Height()) / view.Height();
    TCropBox r = ScaleCrop({layer.Left, layer.Top, layer.Right, layer.Bottom}, a, d);
    r = ClampCrop(r, FDisplayedBitmap->Width(), FDisplayedBitmap->Height());
    if (r.Width() > 0) {
      // FDisplayedBitmap is already cut in this case, so its pixel 0 is FCropRect.Left. With a
      // first crop at 500, a second from 100 to 300 becomes 600 to 800. The reference size stays
      // that of the first crop.
      if (FCropped) {
        // A crop of the cropped picture: composed into the first one, in
        // the uncropped picture's pixels.
        r = {FCropRect.Left + r.Left, FCropRect.Top + r.Top, FCropRect.Left + r.Right, FCropRect.Top + r.Bottom};
      } else if (FLatestResult) {
        FDisplayWidth = FLatestResult->Width();
        FDisplayHeight = FLatestResult->Height();
      }
      FCropRect = r;
      FCropped = true;
      FModified = true;
    }
    CancelCrop();
    RebuildDisplayed();
    imImage->BeginUpdate();
    ShowDisplayedBitmap();
    // The EXIF lines name the size of the picture in memory, which the crop
    // changed.
    if (ExifLayer->Visible()) ShowExifInfo(true);
    imImage->EndUpdate();
    imImage->Changed();
  }
  UpdateWidgets();
}

// Shared end of the filter buttons, called once the filter's state has changed. With a filter on,
// the wait state set here lasts until WMImageFiltered gets the result and ends it.
void TfrmImage::FilterSwitched() {
  const bool any = FBitmapFilterer->Enabled();
  SetFiltering(any);
  if (any) {
    SetWorking(true);
    FBitmapFilterer->Update();
  } else {
    // Every filter off: the unfiltered load again, without a pass; only
    // when it is this item's.
    QString name;
    std::shared_ptr<const TBitmap32> unfiltered = FBitmapFilterer->BitmapToFilter(&name);
    // Sent through the event queue, it takes the same path as a real filter result, including the
    // name check there in case the item changes first. The lambda's shared pointer keeps the
    // pixels alive until then.
    if (unfiltered && name == FMyItemPath)
      QMetaObject::invokeMethod(
          this, [this, name, unfiltered] { WMImageFiltered(name, unfiltered); }, Qt::QueuedConnection);
  }
  UpdateWidgets();
}

void TfrmImage::btFilterClick() {
  if (imImage->Bitmap().Empty()) return;
  bool on;
  if (Setting("FilterType").toInt() == 1) {
    FBitmapFilterer->SetPerfectlyClearBitmapFilterEnabled(!FBitmapFilterer->PerfectlyClearBitmapFilterEnabled());
    // Read back rather than assumed: a filter whose library is missing may not switch on, and the
    // button must show the real state.
    on = FBitmapFilterer->PerfectlyClearBitmapFilterEnabled();
  } else {
    FBitmapFilterer->SetZELHistogramStretchFilterEnabled(!FBitmapFilterer->ZELHistogramStretchFilterEnabled());
    on = FBitmapFilterer->ZELHistogramStretchFilterEnabled();
  }
  btFilter->setChecked(on);
  FilterSwitched();
}

void TfrmImage::btRedeyesClick() {
  if (imImage->Bitmap().Empty()) return;
  // Switched on its own, whatever the state of the correction behind btFilter.
  FBitmapFilterer->SetFotoNationRedEyeBitmapFilterEnabled(!FBitmapFilterer->FotoNationRedEyeBitmapFilterEnabled());
  btRedeyes->setChecked(FBitmapFilterer->FotoNationRedEyeBitmapFilterEnabled());
  FilterSwitched();
}

// The turn is requested from the host by path; nothing in the window's own bitmaps changes here.
// Positive degrees are clockwise.
void TfrmImage::btCWClick() {
  if (FHost && !imImage->Bitmap().Empty() && !FMyItemPath.isEmpty()) FHost->RotateImage(FMyItemPath, 90);
}

void TfrmImage::btCCWClick() {
  if (FHost && !imImage->Bitmap().Empty() && !FMyItemPath.isEmpty()) FHost->RotateImage(FMyItemPath, -90);
}

void TfrmImage::rbRateClick() {
  if (FHost && !imImage->Bitmap().Empty() && !FMyItemPath.isEmpty()) FHost->RateItem(FMyItemPath, rbRate->Rate());
}

void TfrmImage::btDeleteClick() {
  if (!FHost || FMyItemPath.isEmpty()) return;
  const int current = FHost->IndexOf(FMyItemPath);
  if (current < 0) return;
  // The file to show next: the nearest before, else the nearest after.
  QString next;
  if (FHost->FileCount() > 1) {
    for (int i = current - 1; i >= 0 && next.isEmpty(); --i)
      if (!FHost->IsFolder(i)) next = FHost->Item(i).Path;
    for (int i = current + 1; i < FHost->ItemCount() && next.isEmpty(); ++i)
      if (!FHost->IsFolder(i)) next = FHost->Item(i).Path;
  }
  // If the delete does not go through, the window stays on its picture.
  if (!FHost->DeleteItem(FMyItemPath)) return;
  // Stays -1 when no other file was left or the chosen one has gone too; the window then closes.
  const int index = next.isEmpty() ? -1 : FHost->IndexOf(next);
  if (index >= 0)
    FHost->SelectItem(index);
  else
    close();
}

void TfrmImage::btPlayClick() {
  if (FMyItemPath.isEmpty()) return;
  if (!QFileInfo(SlidoraPath).isFile()) {
    UniMessageBox(localise_in_code(QStringLiteral("Cant find slidora!")), QStringLiteral("Tenvaro Lumivue"),
                  MB_OK | MB_ICONERROR);
    return;
  }
  // One argument per value: a folder with spaces or quotes arrives whole.
  QStringList arguments{QFileInfo(FMyItemPath).absolutePath()};
  if (FFullScreen) arguments << QStringLiteral("FullScreen=true");
  // Started detached, so the slideshow keeps running after the viewer closes.
  if (!QProcess::startDetached(SlidoraPath, arguments))
    UniMessageBox(SafeFormat(localise_in_code(QStringLiteral("The slideshow could not be started: %s")),
                             {IsolatedText(SlidoraPath)}),
                  QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONERROR);
}

void TfrmImage::mnuTonwiseClick() {
  if (!FTonwise || !FUnconverted || FUnconverted->Empty()) return;
  // The chooser works on the unconverted picture, which it only reads; its
  // result comes into a picture of its own.
  const std::shared_ptr<const TBitmap32> source = FUnconverted;
  auto result = std::make_shared<TBitmap32>();
  FTonwiseUsed = FTonwise()->Execute(source.get(), result.get(),
                                   localise_in_code(QStringLiteral(
                                       "Tonwise - Click to select - Double click to edit - Close window to keep selected")),
                                   0x808080);
  // While FTonwiseUsed is set, RebuildDisplayed and SaveImageToFile run compute again on their own
  // pixels; the result here serves only the display.
  if (FTonwiseUsed && !result->Empty()) {
    FDisplayedBitmap = std::move(result);
    FModified = true;
  } else {
    // Without a usable result an earlier conversion is dropped as well, and the unconverted
    // picture returns.
    FTonwiseUsed = false;
    FDisplayedBitmap = FUnconverted;
  }
  imImage->BeginUpdate();
  ShowDisplayedBitmap();
  imImage->EndUpdate();
  imImage->Changed();
  imImage->repaint();
}

void TfrmImage::btSaveClick() {
  if (FDisplayedBitmap && FDisplayedBitmap->Width() != 0) SaveImage(false);
}

// Saves the item shown and reports the outcome through the return value and the Saved signal,
// which carries the new path, or an empty string after a failed save. The pixels are not taken
// from the screen; SaveImageToFile builds them from the source file.
bool TfrmImage::SaveImage(bool focusSaved) {
  Q_UNUSED(focusSaved);
  const QString source = FMyItemPath;
  if (source.isEmpty() || !UniFileExists(source)) {
    UpdateWidgets();
    return false;
  }
  SetWorking(true);
  const QString extension = SaveExtension(Setting("SaveFormat").toInt());
  const QString folder =
      SaveFolderFor(source, Setting("SaveInSameFolder").toBool(), Setting("SaveFolder").toString());
  QString target, error;
  if (extension.isEmpty()) {
    error = SafeFormat(localise_in_code(QStringLiteral("The save format %d is unknown.")),
                       {Setting("SaveFormat").toInt()});
  } else {
    // The name is given only to the whole picture, the first free one then:
    // a file that appears under a name meanwhile is never written over.
    const QString base = QFileInfo(source).completeBaseName();
    // n is the number of the attempt, from which each candidate name is made.
    target = SaveImageToFile(
        source, [&](int n) { return SaveTargetCandidate(folder, base, extension, n); }, &error);
  }
  // An unknown format and a failed write both end here; the error text decides, not the target.
  if (!error.isEmpty()) {
    // Ends the wait cursor before the message box, which the user has to click.
    SetWorking(false);
    UniMessageBox(SafeFormat(localise_in_code(QStringLiteral("The picture was not saved. %s")), {error}),
                  QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONERROR);
    UpdateWidgets();
    emit Saved(QString());
    return false;
  }
  // Cleared only after success, so SwitchTo still offers to save after a failure.
  FModified = false;
  if (target == source) {
    LoadImage(true);
  } else if (FHost && QFileInfo(target).path() == QFileInfo(source).path()) {
    FHost->RestoreSelectedFile(target);
  }
  if (FHost) FHost->RefreshFolder(QFileInfo(target).path());
  SetWorking(false);
  UpdateWidgets();
  emit Saved(target);
  return true;
}

// Reads the source again, repeats the crop, filters and conversion on it, then writes it in the
// format given by the candidate's suffix. On failure it returns an empty string and fills error.
QString TfrmImage::SaveImageToFile(const QString &source, const std::function<QString(int n)> &candidate,
                                   QString *error) {
  const bool filtering = FBitmapFilterer->Enabled();
  // The overlays are drawn at once (no pending events run inside a save).
  auto showLayers = [this](bool filter, bool save) {
    if (!EnableLayers) return;
    FilterLayer->SetVisible(filter);
    SaveLayer->SetText(localise_in_code(QStringLiteral("Saving")));
    SaveLayer->SetVisible(save);
    imImage->repaint();
  };
  showLayers(filtering, !filtering);
  // Hides the overlays on every way out, including the early returns and an exception.
  struct THide {
    std::function<void()> f;
    ~THide() { f(); }
  } hide{[&] { showLayers(false, false); }};

  TZELMetaData meta;
  TBitmap32 bitmap;
  // Every kind of metadata comes along, so the copy keeps it all.
  if (LoadImageFileOriented(bitmap, source, &meta, QString(), LM_FULLVIEW, kMetaDataAllKinds | mtICC) != LOAD_SUCCESS ||
      bitmap.Empty()) {
    *error = SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not be read again.")),
                        {IsolatedText(source)});
    return QString();
  }
  // Filters and converter work on full-size pictures and may throw. Caught here, the failure
  // becomes an error text, and SaveImage can still end its wait state.
  try {
    if (FCropped) {
      TCropBox r = FCropRect;
      if (FDisplayWidth > 0 && FDisplayHeight > 0 &&
          (bitmap.Width() != FDisplayWidth || bitmap.Height() != FDisplayHeight))
        r = ScaleCrop(r, double(bitmap.Width()) / FDisplayWidth, double(bitmap.Height()) / FDisplayHeight);
      r = ClampCrop(r, bitmap.Width(), bitmap.Height());
      // Unlike the display, which falls back to the whole picture, a save stops here rather than
      // write something other than the crop asked for.
      if (r.Width() <= 0) {
        *error = localise_in_code(QStringLiteral("The crop lies outside the picture."));
        return QString();
      }
      TBitmap32 cropped(r.Width(), r.Height());
      for (int y = 0; y < r.Height(); ++y)
        std::copy_n(bitmap.ScanLine(r.Top + y) + r.Left, r.Width(), cropped.ScanLine(y));
      bitmap = std::move(cropped);
    }
    // Works in place and is finished on return, so the conversion below gets the filtered pixels.
    FBitmapFilterer->Filter(bitmap);
    if (FTonwiseUsed && FTonwise) {
      TBitmap32 converted;
      if (FTonwise()->compute(&bitmap, &converted) && !converted.Empty()) bitmap = std::move(converted);
    }
  } catch (const std::exception &e) {
    *error = QString::fromLocal8Bit(e.what());
    return QString();
  }
  showLayers(false, true);

  // The picture is written upright: its orientation is 1, whatever the
  // source said; the writer puts the new size in the EXIF dimensions.
  meta.ExifData().FOrientation = 1;
  meta.SetOrientation(1);
  TZELGDIPLoader writer;
  // Used for the suffix and the error messages; the name really written may be a later candidate.
  const QString first = candidate(0);
  const QString ext = QFileInfo(first).suffix().toLower();
  // The encoders capture bitmap, meta and writer by reference, so they may be called only while
  // this function runs.
  std::function<E_LOAD_RESULT(QIODevice &)> encode;
  if (ext == QLatin1String("bmp")) {
    encode = [&](QIODevice &s) { return writer.SaveToBmpStream(bitmap, &meta, s, -1); };
  } else if (ext == QLatin1String("jpg")) {
    // Without a rating the EXIF fields keep what was read from the source. Otherwise both are set,
    // one in stars and one in percent, so that they agree.
    if (meta.Interest() > 0) {
      meta.ExifData().FRating = meta.Interest();
      meta.ExifData().FMsRating = RatingStarsToPercent(meta.Interest());
    }
    encode = [&](QIODevice &s) { return writer.SaveToJpgStream(bitmap, &meta, s, 90, -1); };
  } else if (ext == QLatin1String("gif")) {
    encode = [&](QIODevice &s) { return writer.SaveToGifStream(bitmap, &meta, s); };
  } else if (ext == QLatin1String("png")) {
    encode = [&](QIODevice &s) { return writer.SaveToPngStream(bitmap, &meta, s); };
  } else {
    *error = SafeFormat(localise_in_code(QStringLiteral("\"%s\" has no known picture format.")),
                        {IsolatedText(first)});
    return QString();
  }
  const QString target = writer.SaveToFreeName(candidate, &meta, encode);
  if (target.isEmpty())
    *error =
        SafeFormat(localise_in_code(QStringLiteral("\"%s\" could not be written.")), {IsolatedText(first)});
  return target;
}
