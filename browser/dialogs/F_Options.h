#pragma once
// The options dialog: edits Lumivue's settings object page by page. The
// main window opens it on a page by the page's name (ShowOptions); OK writes
// every control back into the settings, hands the thumbnail-cache values to
// the loader framework, saves the settings at once and lets the main window
// and the viewer take the new values (the hooks below).
//
// The dialog is made on first use and reused: each showing loads the
// controls from the settings again. Widgets that hold data (the folder
// edits, the scaler and loader lists, the size caption) offer the localiser
// nothing: DataWidgetPaths names them for its excluded list.
//
// Thread contract: GUI thread only.

#include <QDialog>
#include <QStringList>
#include <functional>

#include "U_AllResamplers.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class TLocaleListBox;
class TLocaliser;
class TLumivueData;

class TFrmOptions : public QDialog {
  Q_OBJECT
 public:
  TFrmOptions(TLumivueData &data, TLocaliser *localiser, QWidget *parent = nullptr);

  // "<window>.<widget>" of every widget that shows data rather than text.
  static QStringList DataWidgetPaths();

  // Selects a page by its objectName (ts_thumbview, ts_fullview, ts_windows,
  // ts_filter, ts_camera, ts_language, ts_FileManagement); false when none
  // has that name.
  bool SetPage(const QString &pageName);
  // Loads every control from the settings, then shows the dialog modally.
  int ShowModal();
  // Loads every control from the settings (ShowModal's first half).
  void LoadControls();
  // The OK button: false, with a message shown, when a folder is refused
  // and the dialog stays open.
  bool bt_OkClick();

  // The loader list as the setting stores it, in the list's order.
  QString LoadersText() const;
  // Fills the loader list from a setting text ("name=value,...").
  void FillLoaders(const QString &loaders);
  // Moves the loader at row from to the place of the row to (a drop).
  void MoveLoader(int from, int to);
  // The viewer's filter button hint for the chosen correction kind.
  QString FilterHint() const;

  // Called during OK when "Black Theme" changed, before anything else of
  // the main window is refreshed.
  std::function<void(bool black)> OnThemeChange;
  // Called after OK has saved the settings: the main window and the viewer
  // take the new values.
  std::function<void()> OnApplied;

  // Pages.
  QTabWidget *PageControl = nullptr;
  QWidget *ts_thumbview = nullptr, *ts_fullview = nullptr, *ts_windows = nullptr, *ts_filter = nullptr,
          *ts_camera = nullptr, *ts_language = nullptr, *ts_FileManagement = nullptr;

  // Thumbnails.
  QSlider *tb_thumbsize = nullptr;
  QLabel *lb_thumbsize_info = nullptr;
  QComboBox *cb_defaultsortmode = nullptr;
  QRadioButton *rb_ascending = nullptr, *rb_descending = nullptr;
  QCheckBox *cb_rememberlastsort = nullptr;
  QLineEdit *ed_thumbdir = nullptr;
  QPushButton *bt_thumbdir = nullptr;
  QComboBox *cb_ThumbFilter = nullptr;
  QCheckBox *cb_storethumbs = nullptr, *cb_storemetadata = nullptr;
  QCheckBox *cb_hidefolders = nullptr, *cb_loadmetadata = nullptr;
  QGroupBox *gb_filefilter = nullptr;  // hidden
  QCheckBox *cb_nofilter = nullptr, *cb_jpgfilter = nullptr, *cb_rawfilter = nullptr;
  // Full view.
  QCheckBox *cb_fitimagetoscreen = nullptr, *cb_reduceonly = nullptr, *cb_fullscreen = nullptr,
            *cb_showcomments = nullptr, *cb_showexif = nullptr, *cb_loadpreview = nullptr;
  QComboBox *cb_imagefilter = nullptr;
  QCheckBox *cb_layers = nullptr, *cb_updatepreview = nullptr;  // not stored: the viewer reads them
  // Windows.
  QCheckBox *cb_folders = nullptr, *cb_favorites = nullptr, *cb_details = nullptr, *cb_operations = nullptr;
  QSpinBox *se_recentfolders = nullptr;
  QCheckBox *cb_blacktheme = nullptr;
  QCheckBox *cb_autonext = nullptr, *cb_autopopup = nullptr, *cb_showicons = nullptr;
  // Image processing.
  QCheckBox *cb_autoapply = nullptr, *cb_autosave = nullptr, *cb_createcopy = nullptr;
  QRadioButton *rb_perfectlyclear = nullptr, *rb_zelmethod = nullptr;
  QCheckBox *cb_disableopenmp = nullptr;
  QListWidget *clb_loader = nullptr;
  // Camera.
  QDoubleSpinBox *se_delay = nullptr;
  QCheckBox *cb_continuiousMode = nullptr;
  QGroupBox *gb_continuous = nullptr;
  QLabel *lb_shotevery = nullptr;
  QDoubleSpinBox *se_shotevery = nullptr;
  QCheckBox *cb_focuslast = nullptr;
  QSpinBox *se_limit = nullptr;
  QCheckBox *cb_infinitemode = nullptr;
  QCheckBox *cb_connectcamera = nullptr;
  // Language.
  TLocaleListBox *LocaleListBox1 = nullptr;
  // File management.
  QCheckBox *cb_prompttosave = nullptr;
  QComboBox *cb_saveformat = nullptr;
  QRadioButton *rb_samefolder = nullptr, *rb_folder = nullptr;
  QLineEdit *ed_SaveFolder = nullptr;
  QPushButton *bt_SaveFolder = nullptr;
  QCheckBox *cb_updaterating = nullptr, *cb_debugmode = nullptr;
  // Outside the pages, disabled: the cached thumbnails' size and format.
  QSpinBox *se_cachewidth = nullptr, *se_cacheheight = nullptr, *se_cachequality = nullptr;
  QComboBox *cb_cacheext = nullptr;
  QPushButton *bt_Ok = nullptr, *bt_Cancel = nullptr;

 private:
  void CreateThumbnailsPage();
  void CreateFullViewPage();
  void CreateWindowsPage();
  void CreateFilterPage();
  void CreateCameraPage();
  void CreateLanguagePage(TLocaliser *localiser);
  void CreateFileManagementPage();
  void CreateCacheControls(class QBoxLayout *layout);
  void StoreControls();
  void ChooseFolder(QLineEdit *edit);
  QWidget *AddPage(const char *name, const char *caption);

  TLumivueData &FData;
  TScalerList FScalers;
};
