#pragma once
// The batch rename dialog: renames every file of a folder that passes its
// filters, or the main window's selection, by search and replace, wildcards
// or a regular expression, with a live preview, named profiles and help on
// the expression syntax. The work itself is TRenameEngine's and RunRenames'.
//
// Thread contract: GUI thread only.

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <functional>

#include "U_RenameEngine.h"
#include "U_RenameProfiles.h"
#include "U_stored_props.h"

class QCheckBox;
class QDateTimeEdit;
class QDockWidget;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeView;
class TLocaliser;

// The preview rows: current and new name, size, type, date; new names that
// cannot be used on amber.
class TRenamePreviewModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Sorts the rows; the dialog then computes the names again in the new order.
  void sort(int column, Qt::SortOrder order) override;

  const QList<TTreeData> &Rows() const { return FRows; }
  QList<TTreeData> &MutableRows() { return FRows; }
  void SetRows(QList<TTreeData> rows);
  void NamesChanged();
  int SortColumn() const { return FSortColumn; }
  Qt::SortOrder SortOrder() const { return FSortOrder; }
  std::function<void()> OnSorted;

 private:
  QIcon IconOf(const TTreeData &row) const;
  QList<TTreeData> FRows;
  int FSortColumn = 0;
  Qt::SortOrder FSortOrder = Qt::AscendingOrder;
  mutable QHash<QString, QIcon> FIcons;
};

// An editable combo box whose items are data (profile names): it offers the
// localiser nothing to translate.
class TProfileComboBox : public QComboBox, public ILocalisableStrings {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  bool LocalisePublishedProperties() const override { return false; }
  bool ParseOwnedComponents() const override { return false; }
  int Count() const override { return 0; }
  QString Text(int) const override { return QString(); }
  void SetText(int, const QString &) override {}
};

enum E_HelpBalloon { HB_None, HB_Help1, HB_Help2 };

class TfrmRename : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmRename(QWidget *parent = nullptr);

  // Widgets whose texts are data, for the localiser's excluded list.
  static QStringList DataWidgetPaths();

  // The folder Path, or the given paths (the main window's selection).
  bool Execute(const QString &Path);
  bool ExecuteSelection(const QStringList &paths);
  // What Execute and ExecuteSelection do before showing; tests call these and
  // show the dialog themselves.
  void Prepare(const QString &Path);
  void PrepareSelection(const QStringList &paths);

  // Dot-files are listed only while the browser shows hidden files.
  void SetHiddenFiles(bool on) { FHiddenFiles = on; }
  // The profiles file and the shown names' language; the default is the
  // user's file and the global localiser's language, set up at first use.
  void SetupProfiles(const QString &profilesFile, const QString &defaultFile, uint32_t langCode);

  // The current inputs, as the engine takes them.
  TRenameSettings CurrentSettings() const;
  // Lists (when stale) and computes (when stale), as the timer does.
  void Refresh();
  // The run behind OK: waits for the commands queued on the files, lists
  // and computes afresh, checks, renames, reports.
  void Run();
  // The command worker's commands, queued or running, on any of paths; a
  // run waits until none is left (the worker would otherwise change a file
  // under a name the run has just given to another). Unset: there are none.
  std::function<int(const QStringList &paths)> PendingCommands;
  const TRenameReport &LastReport() const { return FLastReport; }

  TRenamePreviewModel *Model() const { return FModel; }
  E_HelpBalloon HelpBalloon() const { return FHelpBalloon; }
  QString HelpBalloonText() const;
  const TRenameProfiles &Profiles() const { return FProfiles; }

  QTabWidget *PageControl = nullptr;
  QGroupBox *gbPath = nullptr, *gbProfile = nullptr, *gbMode = nullptr, *gbCriteria = nullptr;
  QLineEdit *edPath = nullptr;
  QToolButton *btBrowse = nullptr;
  TProfileComboBox *cbProfile = nullptr;
  QToolButton *btSave = nullptr, *btDelete = nullptr;
  QLabel *lbProfileError = nullptr;
  QRadioButton *rbSearchAndReplace = nullptr, *rbWildcards = nullptr, *rbRegEx = nullptr;
  QLineEdit *edSearch = nullptr, *edReplacement = nullptr;
  QCheckBox *ckCaseSensitive = nullptr;
  QToolButton *btHelp1 = nullptr, *btHelp2 = nullptr;
  QRadioButton *rbDateAny = nullptr, *rbDateBetween = nullptr, *rbDateWithin = nullptr;
  QDateTimeEdit *dtpBetween1 = nullptr, *dtpBetween2 = nullptr;
  QLabel *lbAnd = nullptr;
  QSpinBox *seWithin = nullptr;
  QComboBox *cbWithinUnit = nullptr;
  QCheckBox *cbMinSize = nullptr, *cbMaxSize = nullptr;
  QSpinBox *seMinSize = nullptr, *seMaxSize = nullptr;
  QLabel *lbMinUnit = nullptr, *lbMaxUnit = nullptr;
  QProgressBar *pbProgress = nullptr;
  QPushButton *btOK = nullptr, *btCancel = nullptr, *btPreview = nullptr;
  QDockWidget *dkpPreview = nullptr;
  QTreeView *vstPreview = nullptr;
  QTimer *ComputeTimer = nullptr;

 protected:
  void showEvent(QShowEvent *event) override;
  // Sizes the main panel, and the dialog, for the groups now shown.
  void FitMainPanel();
  void hideEvent(QHideEvent *event) override;

 private:
  void Setup();
  void InputChange(QObject *sender);
  void SearchFiles();
  void ComputeNewNames();
  bool CheckInput();
  void PreviewClick();
  void ProfileChange();
  void SaveProfile();
  void DeleteProfile();
  void UpdateSaveButton();
  void ShowHelpBalloon(E_HelpBalloon which, bool toggle = true);
  void CloseHelpBalloon();
  void EnableFilters();
  void ShowProfileError();
  void SetGroupsEnabled(bool on);
  // Waits, showing why, while PendingCommands names the listed files; false
  // when the user cancelled. waited tells whether there was anything to wait for.
  bool WaitForCommands(bool &waited);

  QMainWindow *FDockHost = nullptr;
  QWidget *pnl_Main = nullptr;
  TRenamePreviewModel *FModel = nullptr;
  TRenameEngine FEngine;
  TRenameProfiles FProfiles;
  QString ProfilesFile;
  uint32_t FLangCode = 0;
  bool FSetupDone = false;
  bool FFilesSearched = false;
  bool FComputed = false;
  bool FComputeOk = true;
  bool FRenameSelection = false;
  bool FHiddenFiles = false;
  bool FLoadingProfile = false;
  QStringList FSelection;
  E_HelpBalloon FHelpBalloon = HB_None;
  QFrame *FBalloon = nullptr;
  QLabel *FBalloonText = nullptr;
  TRenameReport FLastReport;
};
