#include "U_LazyViewer.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <cmath>

#include "C_ZELExplorerListview.h"
#include "F_Image.h"
#include "F_Lumivue_Main.h"
#include "F_Options.h"
#include "U_Localiser.h"
#include "WindowPlacement.h"

TLazyViewer::TLazyViewer(TfrmMain *main, IViewerSettings &settings, std::function<TFormTonwise *()> tonwise)
    : FMain(main), FSettings(settings), FTonwise(std::move(tonwise)), FListHost(main) {
  QObject::connect(main, &TfrmMain::ItemSelected, main,
                   [this](const QString &path, bool isFolder) { Selected(path, isFolder); });
  // The viewer's place in the list ("5/109") follows the list's changes.
  const QAbstractItemModel *list = main->ExplorerListview->Model();
  const auto listChanged = [this] {
    if (FViewer) FViewer->UpdatePosition();
  };
  QObject::connect(list, &QAbstractItemModel::rowsInserted, main, listChanged);
  QObject::connect(list, &QAbstractItemModel::rowsRemoved, main, listChanged);
  QObject::connect(list, &QAbstractItemModel::rowsMoved, main, listChanged);
  QObject::connect(list, &QAbstractItemModel::layoutChanged, main, listChanged);
  QObject::connect(list, &QAbstractItemModel::modelReset, main, listChanged);
  QObject::connect(main, &TfrmMain::OpenFileRequested, main, [this](const QString &file) { Open(file); });
  // The command worker's results that concern the viewer.
  QObject::connect(
      main, &TfrmMain::FileRotated, main,
      [this](const QString &file) {
        if (FViewer && FViewer->isImageDisplayed(file)) FViewer->LoadImage(true);
      },
      Qt::QueuedConnection);
  // The stars show a rating ahead of its write: the stored one comes back
  // whether the write worked or not.
  const auto showStoredRating = [this](const QString &file, int rate) {
    if (FViewer && FViewer->isImageDisplayed(file)) FViewer->rbRate->SetRate(rate);
  };
  QObject::connect(main, &TfrmMain::FileRated, main, showStoredRating, Qt::QueuedConnection);
  QObject::connect(main, &TfrmMain::FileRateFailed, main, showStoredRating, Qt::QueuedConnection);
  QObject::connect(
      main, &TfrmMain::FileCommented, main,
      [this](const QString &file, const QString &) {
        if (FViewer && FViewer->isImageDisplayed(file)) FViewer->UpdateView();
      },
      Qt::QueuedConnection);
  // The options dialog's OK: the viewer takes the new values, and the
  // dialog's two switches that only the viewer reads.
  main->ViewerWindow = [this]() -> QWidget * { return FViewer; };
  main->OnOptionsApplied = [this](TFrmOptions &options) {
    if (!FViewer) return;
    FViewer->EnableLayers = options.cb_layers->isChecked();
    FViewer->UpdatePreview = options.cb_updatepreview->isChecked();
    FViewer->btFilter->setToolTip(options.FilterHint());
    FViewer->UpdateView();
    FViewer->update();
    if (!options.cb_debugmode->isChecked()) FViewer->StatusBar1->hide();
  };
}

TLazyViewer::~TLazyViewer() {
  Free();
  if (FMain) {
    FMain->ViewerWindow = nullptr;
    FMain->OnOptionsApplied = nullptr;
  }
}

TfrmImage *TLazyViewer::Get() {
  if (FViewer) return FViewer;
  FViewer = new TfrmImage(&FSettings);
  FViewer->setAttribute(Qt::WA_QuitOnClose, false);
  FViewer->SetHost(&FListHost);
  FViewer->SetTonwiseSource(FTonwise);
  // A window made after the localiser started takes the language now.
  if (FMain->Localizer->started()) FMain->Localizer->bind_window(FViewer);
  // The options that steer the viewer (until the options dialog is made
  // they hold the viewer's defaults), and the theme.
  if (TFrmOptions *options = FMain->FrmOptionsIfMade()) {
    FViewer->EnableLayers = options->cb_layers->isChecked();
    FViewer->UpdatePreview = options->cb_updatepreview->isChecked();
  }
  FMain->ApplyFormTheme(FViewer);
  ReportStartEvent(QStringLiteral("viewer created"));
  return FViewer;
}

void TLazyViewer::Selected(const QString &path, bool isFolder) {
  if (FViewer && !path.isEmpty() && !isFolder) FViewer->SetMyItem(path);
}

QSize TLazyViewer::ViewerSize(QSize stored, const QRect &area) {
  if (stored.width() <= 0 || stored.height() <= 0)
    return {int(std::lround(area.width() * 0.8)), int(std::lround(area.height() * 0.8))};
  return stored.boundedTo(area.size());
}

QRect TLazyViewer::ViewerBounds(QSize stored, const QMargins &frame, QSize minimum, const QRect &owner,
                                const QRect &area) {
  return PlacedOver(ViewerSize(stored, area).expandedTo(minimum), frame, owner, area);
}

void TLazyViewer::Open(const QString &file) {
  TfrmImage *viewer = Get();
  // The stored place is kept for the settings, but a hidden viewer comes
  // over the main window: a place stored on a monitor that is gone, or a
  // size no screen has, must not decide where it shows.
  if (!viewer->isVisible() && FMain) {
    const QScreen *screen = FMain->screen() ? FMain->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      const QSize stored(FSettings.Value(QStringLiteral("FullviewWidth")).toInt(),
                         FSettings.Value(QStringLiteral("FullviewHeight")).toInt());
      viewer->resize(ViewerSize(stored, screen->availableGeometry()));
      PlaceOver(*viewer, *FMain);
    }
  }
  viewer->Execute(QFileInfo(file).absoluteFilePath());
}

void TLazyViewer::Free() {
  if (!FViewer) return;
  FViewer->StoreBounds();
  FViewer->SetHost(nullptr);
  delete FViewer;
  FViewer = nullptr;
}
