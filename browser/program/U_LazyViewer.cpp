#include "U_LazyViewer.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QStatusBar>
#include <QToolButton>

#include "C_ZELExplorerListview.h"
#include "F_Image.h"
#include "F_Lumivue_Main.h"
#include "F_Options.h"
#include "U_Localiser.h"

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

void TLazyViewer::Open(const QString &file) {
  TfrmImage *viewer = Get();
  const QRect bounds(FSettings.Value(QStringLiteral("FullviewLeft")).toInt(),
                     FSettings.Value(QStringLiteral("FullviewTop")).toInt(),
                     FSettings.Value(QStringLiteral("FullviewWidth")).toInt(),
                     FSettings.Value(QStringLiteral("FullviewHeight")).toInt());
  if (!viewer->isVisible() && bounds.width() > 0 && bounds.height() > 0) viewer->setGeometry(bounds);
  viewer->Execute(QFileInfo(file).absoluteFilePath());
}

void TLazyViewer::Free() {
  if (!FViewer) return;
  FViewer->StoreBounds();
  FViewer->SetHost(nullptr);
  delete FViewer;
  FViewer = nullptr;
}
