/*
 * Hosts a picture view and the dockable settings panel in one modal dialog. Opening it calls the
 * panel's FormShow, which sizes the window and starts the first replay; closing it calls FormClose
 * before the modal loop ends. In between, a resized view asks the panel for a new fit, and docking
 * or floating the panel narrows or widens the window by its width.
 */
#include "BWFullImageForm.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "BWSettingsForm.h"
#include "C_Image32.h"
#include "U_UnicodeUtils.h"

TfrmFullImage::TfrmFullImage(TFrmSettings *settings, QWidget *parent) : QDialog(parent), FSettings(settings) {
  setObjectName(QStringLiteral("frmFullImage"));
  setWindowTitle(QStringLiteral("Full view - You can undock the settings panel"));
  setMinimumSize(450, 550);
  setSizeGripEnabled(true);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FMain = new QMainWindow(this);
  // A QMainWindow is a top-level window by default; these flags make it an ordinary child, used
  // here for its dock areas.
  FMain->setWindowFlags(Qt::Widget);
  layout->addWidget(FMain);
  IFullView = new TImage32(FMain);
  IFullView->setObjectName(QStringLiteral("IFullView"));
  IFullView->SetScaleMode(smNormal);
  FMain->setCentralWidget(IFullView);
  FSettings->setParent(FMain);
  FMain->addDockWidget(Qt::RightDockWidgetArea, FSettings);
  FMain->resizeDocks({FSettings}, {kDockWidth}, Qt::Horizontal);
  FSettings->setFullImage(this);
  connect(FSettings, &QDockWidget::topLevelChanged, this, [this](bool floating) { DockChanged(floating); });
  connect(IFullView, &TImage32::Resized, this, [this] { FSettings->EnhanceImageResize(SCALER_ZEL_LANCZOS); });
}

int TfrmFullImage::Execute() {
  return ExecOverActiveWindow(*this);
}

void TfrmFullImage::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  isResizing = true;
  FSettings->FormShow();
  if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
    move(s->geometry().center() - QPoint(width() / 2, height() / 2));
  inWidth = width();
  inHeight = height();
  isResizing = false;
}

void TfrmFullImage::resizeEvent(QResizeEvent *event) {
  QDialog::resizeEvent(event);
  // Sizes this window asked for itself arrive late on some platforms: only
  // the user's resizes move the docked width.
  if (isResizing || width() == FAskedWidth) return;
  FAskedWidth = -1;
  // inWidth is the docked width: a floating window dragged to 800 is remembered as 1060.
  inWidth = isDocked ? width() : width() + kDockWidth;
}

void TfrmFullImage::DockChanged(bool floating) {
  isResizing = true;
  if (floating) {
    isDocked = false;
    // A docked width of 1000 becomes 740. Keeping the asked width lets resizeEvent recognise it
    // even after isResizing is cleared.
    FAskedWidth = std::max(inWidth - kDockWidth, minimumWidth());
    resize(FAskedWidth, height());
  } else {
    isDocked = true;
    FAskedWidth = inWidth;
    resize(inWidth, height());
    FMain->resizeDocks({FSettings}, {kDockWidth}, Qt::Horizontal);
  }
  isResizing = false;
}

void TfrmFullImage::done(int r) {
  // Must precede QDialog::done: the chooser replays the preset as soon as Execute returns.
  FSettings->FormClose();
  QDialog::done(r);
}
