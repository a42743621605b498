// The main window's layout: theme, options, panels, the window on the
// screen, the docks' places, and the first activation.
#include "F_Lumivue_Main.h"
#include "F_Lumivue_Parts.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Bitmap32Image.h"
#include "C_FavoritesTree.h"
#include "C_ShellPathEditBar.h"
#include "C_ZELExplorerListview.h"
#include "CustomLog.h"
#include "C_NetUpdater.h"
#include "F_About.h"
#include "F_Comment.h"
#include "F_DeleteDlg.h"
#include "F_FileFormats.h"
#include "F_Screenshot.h"
#include "F_Sorting.h"
#include "F_allowcheckupdate.h"
#include "F_AddCollection.h"
#include "F_EditFavorite.h"
#include "F_FrameDetails.h"
#include "F_FrameToolbar.h"
#include "F_Options.h"
#include "TBXEosTheme_ZEL.h"
#include "F_Rename.h"
#include "U_FolderIcons.h"
#include "U_FolderTreeModel.h"
#include "U_HeapTrim.h"
#include "F_Overwrite.h"
#include "F_Working.h"
#include "LocaliseInCode.h"
#include "ThumbCacheFolder.h"
#include "U_GlobalHotKey.h"
#include "U_ScreenShot.h"
#include "U_CommandLine.h"
#include "U_CameraLink.h"
#include "U_CommandNames.h"
#include "U_Companions.h"
#include "U_ImageFileList.h"
#include "U_Localiser.h"
#include "U_OpenWith.h"
#include "U_ExifStatsModule.h"
#include "U_PrintModule.h"
#include "U_ProgramModule.h"
#include "U_SystemUtils.h"
#include "U_TreeScrollKeeper.h"
#include "U_UnicodeUtils.h"
#include "U_ZELMetaData.h"
#include "Various_utils_Qt.h"
#include "ZELGDIPLoader.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"

namespace {

Qt::DockWidgetArea AreaOfDock(const QString &name) {
  if (name == QLatin1String("tbd_left")) return Qt::LeftDockWidgetArea;
  if (name == QLatin1String("tbd_right")) return Qt::RightDockWidgetArea;
  return Qt::NoDockWidgetArea;
}

QString DockOfArea(Qt::DockWidgetArea area) {
  switch (area) {
    case Qt::LeftDockWidgetArea:
      return QStringLiteral("tbd_left");
    case Qt::RightDockWidgetArea:
      return QStringLiteral("tbd_right");
    default:
      return QString();
  }
}

}  // namespace

void TfrmMain::SetTheme(bool Black, int Stage) {
  if (Stage == 0 || Stage == 2) {
    SetToolbarTheme(Black ? kEosThemeName : kDefaultThemeName);
    // After the switch, so that the default look takes the platform's colours.
    FTheme = MainThemeColors(Black, QApplication::palette());
    QPalette tree = Treeview1->palette();
    tree.setColor(QPalette::Inactive, QPalette::Highlight, FTheme.TreeUnfocusedSelection);
    tree.setColor(QPalette::Inactive, QPalette::HighlightedText, FTheme.FontColor);
    Treeview1->setPalette(tree);
    for (QWidget *shape : {Shape1, Shape2}) {
      QPalette pen = shape->palette();
      pen.setColor(QPalette::Window, FTheme.SeparatorPen);
      shape->setPalette(pen);
    }
    if (Black)
      ShellPathEditBar1->SetMenuLook(&DrawPathBarMenuItem, FTheme.SeparatorPen);
    else
      ShellPathEditBar1->SetMenuLook(nullptr, QColor());
    ShellPathEditBar1->SetButtonDraw(
        [this](QPainter &canvas, const QRect &rect, TPathBarButtonState state, TPathBarPart part) {
          ShellPathEditBar1ButtonDraw(canvas, rect, state, part);
        });
    ApplyFormTheme(this);
  }
  if (Stage == 1 || Stage == 2) ApplyThemeColors();
}

void TfrmMain::ShellPathEditBar1ButtonDraw(QPainter &canvas, const QRect &rect, TPathBarButtonState state,
                                           TPathBarPart part) {
  PathBarButtonDraw(canvas, rect, state, part, FTheme.Black, ShellPathEditBar1->palette().color(QPalette::WindowText),
                    ShellPathEditBar1->style(), ShellPathEditBar1);
}

void TfrmMain::ApplyFormTheme(QWidget *Form) {
  ApplyFormThemeColors(Form, FTheme);
}

void TfrmMain::ApplyThemeColors() {
  auto paint = [this](QWidget *w) {
    QPalette pal = w->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) pal.setColor(role, FTheme.BgColor);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      SetThemeTextColor(pal, role, FTheme.FontColor);
    w->setPalette(pal);
  };
  if (FFrameToolbar) FFrameToolbar->SetColor(FTheme.BgColor, FTheme.FormColor, FTheme.FontColor);
  if (FFrameDetails) {
    paint(FFrameDetails);
    if (FFrameDetails->VirtualStringTree_Metadata) paint(FFrameDetails->VirtualStringTree_Metadata);
  }
  paint(ShellPathEditBar1);
  for (QWidget *w : QApplication::topLevelWidgets()) ApplyDialogTheme(w);
  if (ViewerWindow) ApplyFormTheme(ViewerWindow());
}

void TfrmMain::ApplyDialogTheme(QWidget *window) {
  // The dialogs that take the theme colours, found by their class; the
  // others keep the platform's look.
  static const char *const dialogs[] = {"TFrmSorting",   "TFrm_AllowCheckUpdate", "TfrmSimpleRename",
                                        "TfrmRename",    "TFrmOverwrite",         "TFrmWorking",
                                        "TfrmDeleteDlg", "TfrmFileFormats",       "TfrmAbout"};
  const char *name = window->metaObject()->className();
  if (std::none_of(std::begin(dialogs), std::end(dialogs), [name](const char *d) { return qstrcmp(d, name) == 0; }))
    return;
  ApplyFormTheme(window);
  if (qstrcmp(name, "TfrmRename") == 0)
    for (const char *flow : {"FlowPanel1", "FlowPanel2"})
      if (auto *panel = window->findChild<QWidget *>(QString::fromLatin1(flow))) {
        QPalette pal = panel->palette();
        pal.setColor(QPalette::Window, FTheme.BgColor);
        panel->setPalette(pal);
      }
}

bool TfrmMain::ShowOptions(const QString &page) {
  TFrmOptions *options = FrmOptions();
  options->SetPage(page);
  if (options->ShowModal() != QDialog::Accepted) return false;
  ApplySortSettings();
  if (OnOptionsApplied) OnOptionsApplied(*options);
  ApplyPanelSettings();
  FFrameToolbar->UpdateToolbar();
  // Folders leave the list or come back; a lower count of recent folders
  // takes effect now.
  ExplorerListview->SetShowFolders(!FData->HideFolders);
  CheckMaxRecentFolders();
  // The thumbnail store and the metadata cache as at start.
  SetThumbInterpolation(FData->ThumbInterpolation);
  ExplorerListview->SetStoreThumbnails(FData->StoreThumbnails);
  TMetaDataManager &meta = ExplorerListview->MetaDataManager();
  meta.Enabled = FData->LoadMetadata;
  meta.AutoLoad = FData->StoreMetadata;
  meta.AutoSave = FData->StoreMetadata;
  meta.StorageRepositoryFolder = FData->ZELThumbsCachePath;
  ExplorerListview->LoadAllMetadata();
  SetLoaderDebugLog(FData->DebugMode);
  return true;
}

void TfrmMain::UpdateCodeTexts() {
  const QString units[SIZE_UNIT_COUNT] = {
      localise_in_code(QStringLiteral("byte")), localise_in_code(QStringLiteral("KB")),
      localise_in_code(QStringLiteral("MB")), localise_in_code(QStringLiteral("GB")),
      localise_in_code(QStringLiteral("TB"))};
  for (int i = 0; i < SIZE_UNIT_COUNT; ++i) SetSizeUnitName(i, units[i]);
  FNewFolderName = localise_in_code(QStringLiteral("New Folder"));
  if (FFrameDetails) FFrameDetails->UpdateCodeTexts();
  if (FInitialized && !FCameraPresent && !FCameraConnecting)
    StatusPanels[2]->setText(localise_in_code(QStringLiteral(" No Camera connected")));
  if (FAbout) FAbout->UpdateVersionText();
}

void TfrmMain::LocalizerLocaleFileChanged() {
  UpdateCodeTexts();
  SetTheme(FData->BlackTheme, 2);
}

void TfrmMain::CheckImageLoaders() {
  QStringList notes;
  const TLoaderOrder order = CheckedLumivueLoaderOrder(FData->Loaders, notes);
  for (const QString &note : notes) Log->AddLog(LK_WARNING, note);
  RegisterLoaderOrder(order);
}

void TfrmMain::ApplySortSettings() {
  for (int i = 0; i < 7; ++i) Item(QString::fromLatin1(kSortItems[i]))->setChecked(FData->SortMode == i);
  const bool ordered = FData->SortMode != 0;
  Item("mnuAscending")->setEnabled(ordered);
  Item("mnuDescending")->setEnabled(ordered);
  Item("mnuAscending")->setChecked(FData->SortAscending);
  Item("mnuDescending")->setChecked(!FData->SortAscending);
  Item("mnuFoldersPanel")->setChecked(FData->TreeviewPanel);
  Item("mnuFavPanel")->setChecked(FData->FavoritesPanel);
  Item("mnuDetailsPanel")->setChecked(FData->DetailPanel);
  Item("mnuDisplayAfterShooting")->setChecked(FData->DisplayPhotoAfterShooting);
  const TMySortType type = TMySortType(std::clamp(int(FData->SortMode), 0, 6));
  const TEasySortDirection direction = FData->SortAscending ? esdAscending : esdDescending;
  TMySortManager &sort = ExplorerListview->Sort();
  if (sort.SortType() != type || sort.SortDirection() != direction) {
    sort.SetSortType(type);
    sort.SetSortDirection(direction);
  }
}

void TfrmMain::ApplyPanelSettings() {
  tbxFolders->setVisible(FData->TreeviewPanel);
  tbxFavorites->setVisible(FData->FavoritesPanel);
  tbxDetails->setVisible(FData->DetailPanel);
  ShellPathEditBar1->SetAutoNext(FData->ShellbarAutoNext);
  ShellPathEditBar1->SetAutoPopup(FData->ShellbarAutoPopup);
  ShellPathEditBar1->SetShowIcons(FData->ShellbarShowIcons);
  ShellPathEditBar1->LeaveEditMode();
}

void TfrmMain::PanelMenuClick(const char *setting) {
  const QString name = QString::fromLatin1(setting);
  FData->SetValue(name, !Setting(name).toBool());
  ApplySortSettings();
  ApplyPanelSettings();
}

std::vector<TfrmMain::TPanel> TfrmMain::Panels() const {
  return {{tbxFolders, "TreeviewPanel", Qt::LeftDockWidgetArea},
          {tbxFavorites, "FavoritesPanel", Qt::LeftDockWidgetArea},
          {tbxDetails, "DetailPanel", Qt::RightDockWidgetArea}};
}

QRect TfrmMain::FitToWorkArea(const QRect &window, const QRect &workArea) {
  QRect r = window;
  r.setWidth(std::min(window.width(), workArea.width()));
  if (workArea.height() < window.height()) {
    r.moveTop(workArea.top());
    r.setHeight(workArea.height());
    r.moveLeft(workArea.left() + (workArea.width() - r.width()) / 2);
  }
  return r;
}

QRect TfrmMain::HeldFloatingPlace(const QRect &stored, const QList<QRect> &workAreas, const QRect &home) {
  QRect area = home;
  for (const QRect &a : workAreas)
    if (a.contains(stored.center())) {
      area = a;
      break;
    }
  QRect held(stored.topLeft(), stored.size().boundedTo(area.size()));
  held.moveLeft(std::clamp(held.left(), area.left(), area.left() + area.width() - held.width()));
  held.moveTop(std::clamp(held.top(), area.top(), area.top() + area.height() - held.height()));
  return held;
}

void TfrmMain::FitWindow() {
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
  const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect frame = frameGeometry();
  const QRect fitted = FitToWorkArea(frame, s->availableGeometry());
  if (fitted == frame) return;
  // Frame to client: the window manager's borders stay what they are.
  const QMargins borders(geometry().left() - frame.left(), geometry().top() - frame.top(),
                         frame.right() - geometry().right(), frame.bottom() - geometry().bottom());
  setGeometry(fitted.marginsRemoved(borders));
}

void TfrmMain::ApplyDockLayout() {
  struct TPlaced {
    TPanel Panel;
    Qt::DockWidgetArea Area;
    int Pos;
  };
  FApplyingLayout = true;
  const auto applied = qScopeGuard([this] { FApplyingLayout = false; });
  // Stored sizes and places are held to the screens' work areas: an edited
  // or damaged store (a panel of 40000 x 40000) must not make a window the
  // size of no screen, nor put one where no screen shows it.
  const QScreen *homeScreen = screen() ? screen() : QGuiApplication::primaryScreen();
  const QRect home = homeScreen ? homeScreen->availableGeometry() : QRect(0, 0, 800, 600);
  QList<QRect> workAreas;
  for (const QScreen *s : QGuiApplication::screens()) workAreas << s->availableGeometry();
  const auto held = [this](const QString &name, int value, int most) {
    if (value <= most) return value;
    Log->AddLog(LK_WARNING,
                QStringLiteral("Setting %1: the stored value %2 is larger than the screen's work area, "
                               "%3 is used")
                    .arg(name)
                    .arg(value)
                    .arg(most));
    return most;
  };
  const auto size = [&](const QString &name, bool wide) {
    return held(name, Setting(name).toInt(), wide ? home.width() / 2 : home.height());
  };
  std::vector<TPlaced> placed;
  for (const TPanel &p : Panels()) {
    const QString pre = QString::fromLatin1(p.Prefix);
    const Qt::DockWidgetArea area = AreaOfDock(Setting(pre + "CurrentDock").toString());
    placed.push_back({p, area, Setting(pre + "DockPos").toInt()});
  }
  // Docked panels in each area in the order of their positions.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const TPlaced &a, const TPlaced &b) { return a.Pos < b.Pos; });
  for (const TPlaced &p : placed) {
    removeDockWidget(p.Panel.Dock);
    // A panel that names no dock floats; its home is its usual side.
    addDockWidget(p.Area == Qt::NoDockWidgetArea ? p.Panel.DefaultArea : p.Area, p.Panel.Dock, Qt::Vertical);
  }
  for (const TPlaced &p : placed) {
    const QString pre = QString::fromLatin1(p.Panel.Prefix);
    QDockWidget *d = p.Panel.Dock;
    const bool floating = Setting(pre + "Floating").toBool() || p.Area == Qt::NoDockWidgetArea;
    d->setFloating(floating);
    if (floating) {
      const QRect stored(Setting(pre + "X").toInt(), Setting(pre + "Y").toInt(),
                         Setting(pre + "Width").toInt(), Setting(pre + "Height").toInt());
      const QRect place =
          HeldFloatingPlace(stored.isValid() ? stored : QRect(stored.topLeft(), d->size()), workAreas, home);
      if (place != stored && stored.isValid())
        Log->AddLog(
            LK_WARNING,
            QStringLiteral("Setting %1: the stored place %2,%3 %4x%5 does not fit the screens' work area, "
                           "%6,%7 %8x%9 is used")
                .arg(pre)
                .arg(stored.x())
                .arg(stored.y())
                .arg(stored.width())
                .arg(stored.height())
                .arg(place.x())
                .arg(place.y())
                .arg(place.width())
                .arg(place.height()));
      if (stored.isValid()) d->resize(place.size());
      d->move(place.topLeft());
    }
    d->setVisible(Setting(pre).toBool());
    // A floating panel was docked only while this layout was being made: it
    // goes back to its stored split size.
    if (floating) {
      FDockedSizes.remove(d);
      FSplitSizes[d] = QSize(size(pre + "SplitWidth", true), size(pre + "SplitHeight", false));
    } else {
      FDockedSizes[d] = d->size();
      FSplitSizes.remove(d);
    }
    // Hidden from the start: shown, it takes its stored height.
    FHiddenHeights.remove(d);
    if (!floating && d->isHidden()) {
      const int split = Setting(pre + "SplitHeight").toInt();
      if (split > 0) FHiddenHeights[d] = split;
    }
  }
  // Docked sizes: the width of each side, the height of each panel in its stack.
  for (const Qt::DockWidgetArea area : {Qt::LeftDockWidgetArea, Qt::RightDockWidgetArea}) {
    QList<QDockWidget *> wide, tall;
    QList<int> widths, heights;
    for (const TPlaced &p : placed) {
      QDockWidget *d = p.Panel.Dock;
      if (d->isFloating() || d->isHidden() || dockWidgetArea(d) != area) continue;
      const QString pre = QString::fromLatin1(p.Panel.Prefix);
      const int w = size(pre + "Width", true);
      const int split = size(pre + "SplitHeight", false);
      const int h = split > 0 ? split : size(pre + "Height", false);
      if (w > 0) {
        wide << d;
        widths << w;
      }
      if (h > 0) {
        tall << d;
        heights << h;
      }
    }
    if (!wide.isEmpty()) resizeDocks(wide, widths, Qt::Horizontal);
    if (!tall.isEmpty()) resizeDocks(tall, heights, Qt::Vertical);
  }
}

void TfrmMain::StoreDockLayout() {
  for (const TPanel &p : Panels()) {
    const QString pre = QString::fromLatin1(p.Prefix);
    QDockWidget *d = p.Dock;
    FData->SetValue(pre, !d->isHidden());
    const bool floating = d->isFloating();
    FData->SetValue(pre + "CurrentDock", floating ? QString() : DockOfArea(dockWidgetArea(d)));
    FData->SetValue(pre + "Floating", floating);
    FData->SetValue(pre + "Height", d->height());
    FData->SetValue(pre + "Width", d->width());
    if (floating) {
      FData->SetValue(pre + "X", d->x());
      FData->SetValue(pre + "Y", d->y());
    }
    // The split size is the docked size: a floating panel keeps the one it
    // had when last docked, else the stored one; one that was never docked
    // stores its floating size.
    QSize split = floating ? FSplitSizes.value(d) : d->size();
    if (split.isEmpty())
      split = QSize(Setting(pre + "SplitWidth").toInt(), Setting(pre + "SplitHeight").toInt());
    if (split.isEmpty()) split = d->size();
    FData->SetValue(pre + "SplitHeight", split.height());
    FData->SetValue(pre + "SplitWidth", split.width());
    // Position among the visible panels of the same side, top to bottom.
    int pos = 0;
    if (!floating)
      for (const TPanel &o : Panels())
        if (o.Dock != d && !o.Dock->isFloating() && !o.Dock->isHidden() &&
            dockWidgetArea(o.Dock) == dockWidgetArea(d) && o.Dock->y() < d->y())
          ++pos;
    FData->SetValue(pre + "DockPos", pos);
  }
}

void TfrmMain::DockFloatingChanged(QDockWidget *dock, bool floating) {
  if (FApplyingLayout) return;
  if (floating) {
    // Its size while docked, before the floating window's sizes come in.
    FSplitSizes[dock] = FDockedSizes.value(dock);
    return;
  }
  // Docked again: at its split size once the dock area has taken it in
  // (the toolkit gives it a size of its own first).
  const QSize split = FSplitSizes.take(dock);
  QTimer::singleShot(0, this, [this, dock = QPointer<QDockWidget>(dock), split] {
    if (!dock || dock->isFloating() || dock->isHidden()) return;
    if (split.height() > 0) ResizeDockHeight(dock, split.height());
    if (split.width() > 0) resizeDocks({dock}, {split.width()}, Qt::Horizontal);
  });
}

void TfrmMain::DockShownOrHidden(QDockWidget *dock, bool shown) {
  if (!FInitialized || FApplyingLayout || FWindowClosing || dock->isFloating()) return;
  if (!shown) {
    // Hidden itself, not with the window (minimised, or closing).
    if (dock->isHidden()) FHiddenHeights[dock] = dock->height();
    return;
  }
  // Once the dock area has taken it in, at the height it had.
  const int height = FHiddenHeights.take(dock);
  if (height <= 0) return;
  QTimer::singleShot(0, this, [this, dock = QPointer<QDockWidget>(dock), height] {
    if (dock && !dock->isFloating() && !dock->isHidden() && dock->height() != height)
      ResizeDockHeight(dock, height);
  });
}

void TfrmMain::ResizeDockHeight(QDockWidget *dock, int height) {
  QList<QDockWidget *> docks{dock};
  QList<int> heights{height};
  // The room comes from (or goes to) the tallest other panel of its side:
  // the toolkit would otherwise spread the difference over all of them,
  // this one included.
  QDockWidget *donor = nullptr;
  for (const TPanel &p : Panels()) {
    QDockWidget *d = p.Dock;
    if (d == dock || d->isFloating() || d->isHidden() || dockWidgetArea(d) != dockWidgetArea(dock)) continue;
    if (!donor || d->height() > donor->height()) donor = d;
  }
  if (donor) {
    docks << donor;
    heights << std::max(1, donor->height() - (height - dock->height()));
  }
  resizeDocks(docks, heights, Qt::Vertical);
}

void TfrmMain::tbxResize() {
  const int limit = width() / 2 - 64;
  for (QDockWidget *d : {tbxFavorites, tbxFolders, tbxDetails})
    if (!d->isFloating() && !d->isHidden() && d->width() > limit)
      resizeDocks({d}, {std::max(limit, 0)}, Qt::Horizontal);
}

void TfrmMain::FirstActivation() {
  if (FInitialized) return;
  const TCmdLine cmd(FArguments);
  if (cmd.FindSwitch(QStringLiteral("co"))) {
    QCoreApplication::quit();
    return;
  }
  ShellPathEditBar1->SetAutoNext(FData->ShellbarAutoNext);
  ShellPathEditBar1->SetAutoPopup(FData->ShellbarAutoPopup);
  ShellPathEditBar1->SetShowIcons(FData->ShellbarShowIcons);
  Item("mnuKeepInCamera")->setChecked(FData->KeepPicturesInCamera);
  // No camera until one is connected (below, when the settings ask for it).
  StatusPanels[2]->setText(localise_in_code(QStringLiteral(" No Camera connected")));
  ApplySortSettings();
  ApplyPanelSettings();
  // The frames and dialogs exist now: they take the theme whether or not a
  // language was loaded.
  SetTheme(FData->BlackTheme, 1);

  FStartChoice = ChooseStartFolder(FArguments, FData->LastFolder);
  FFileToOpen = FStartChoice.FileToOpen;
  FitWindow();
  ApplyDockLayout();
  SetUpdateXmpRatings(FData->UpdateExifXmpRating);
  // The screenshot hot key; where the session has no global keys the stored
  // one is kept for a session that has. A stored value the screenshot
  // options do not offer (an edited store) is none, and a key another
  // program holds is said in the log: a start asks nothing.
  if (!IsOfferedHotKey(FData->ScreenshotHotkey)) {
    Log->AddLog(
        LK_WARNING,
        QStringLiteral("Setting ScreenshotHotkey: the stored value %1 is no key the screenshot options "
                       "offer, none is used")
            .arg(FData->ScreenshotHotkey));
    FData->ScreenshotHotkey = 0;
  }
  if (TGlobalHotKey::Available()) {
    FHotKeyAtStart = true;
    JvApplicationHotKey1->SetHotKey(FData->ScreenshotHotkey);
    FHotKeyAtStart = false;
  }

  // The list takes its settings before the first folder.
  TMetaDataManager &meta = ExplorerListview->MetaDataManager();
  meta.Enabled = FData->LoadMetadata;
  meta.AutoLoad = FData->StoreMetadata;
  meta.AutoSave = FData->StoreMetadata;
  meta.StorageRepositoryFolder = FData->ZELThumbsCachePath;
  ExplorerListview->SetShowHidden(FData->HiddedFiles);
  ExplorerListview->SetShowFolders(!FData->HideFolders);
  ExplorerListview->SetStoreThumbnails(FData->StoreThumbnails);
  ExplorerListview->SetCellSize(FData->ThumbSize);
  ExplorerListview->SetShowCaptions(Item("mnuShowFileName")->isChecked());
  SetThumbInterpolation(FData->ThumbInterpolation);
  if (FData->HiddedFiles) FolderModel->setFilter(FolderModel->filter() | QDir::Hidden);

  LoadFavorites();
  FInitialized = true;
  if (!FStartChoice.Folder.isEmpty()) TreeBrowseTo(FStartChoice.Folder);
  if (FData->ConnectCameraAtStartup) ConnectCamera(false);
  Log->AddLog(LK_VERBOSE, QStringLiteral("Main window ready"));
  ReportStartPhase("first_activation");
  // Once, unforced: a no-op until the machine's settings name the hosts.
  NetUpdater->CheckUpdate(false);
  FHeapTrim->Poke();
  if (FQuitAfterStart) QTimer::singleShot(0, this, &QWidget::close);
}
