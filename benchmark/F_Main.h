#pragma once
// Tallyscan's window: pick a folder, the load function and what to load,
// press Load, and every file of the folder is loaded once through the loader
// chain while the memo lists each file's load time, then the total. The run
// is the GUI thread's; the loads run meanwhile one after another on one
// thread that lives as long as the window, so that Cancel and the close
// answer at once and each load costs what it costs in a plain loop (a load
// given up ends alone on that thread, and the next load gets a new one).
//
// Timing: each file's figure is the time of the load call alone (taken right
// before and right after it), in whole milliseconds, rounded; the total runs
// from the start of the file search to the last file. Both come from a
// monotonic clock the window is given (steady_clock unless a test steps its
// own). The settings of a run are read once as it starts.
//
// Thread contract: GUI thread only.

#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "TBitmap32.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TAbandonableWorker;
class TCancelFlag;
class TBrowseFolder;
class TZELMetaData;

using TBenchClock = std::function<std::chrono::steady_clock::time_point()>;

// Registers the loaders the window times, in their order: the JPEG library
// loader, the default loader (TZELGDIPLoader), the CR2 loader, the
// wide-format loader and the format-pack loader (ZELLoaderOrders.h), the
// first and the fourth in Tallyscan's build (U_TallyscanLoaders.h).
// RegisterTallyscanLoaders does it once per process (a
// second call does nothing; the window's creation calls it), Add... every
// time it is called.
void RegisterTallyscanLoaders();
void AddTallyscanLoaders();

class TfrmMain : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmMain(TBenchClock Clock = {}, QWidget *parent = nullptr);
  ~TfrmMain() override;

  // Controls, named as their objectNames.
  QLineEdit *edPath;
  QPushButton *Button2;
  QCheckBox *ckRecursive;
  QComboBox *cbFunc;
  QLabel *lbLevel;
  QComboBox *cbLevel;
  QComboBox *cbMode;
  QLabel *lbLastIteration;
  QCheckBox *ckLoadImage;
  QCheckBox *ckMetaData;
  QCheckBox *ckSystem;
  QCheckBox *ckImage;
  QCheckBox *ckZEL;
  QCheckBox *ckExif;
  QCheckBox *ckIptc;
  QCheckBox *ckXMP;
  QPushButton *Button3;
  QPushButton *Button4;
  QPushButton *btLoad;
  QPushButton *btCancel;
  QPushButton *btClearCache;
  QProgressBar *ProgressBar1;
  QPlainTextEdit *Memo1;
  TBrowseFolder *BrowseFolder1;

  // Handlers.
  void btLoadClick();
  void btCancelClick();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void ckLoadImageClick();
  void ckMetaDataClick();
  void cbFuncChange();
  void cbLevelChange();
  void btClearCacheClick();

  // The six kind boxes, in mask order (mtSystem first).
  std::vector<QCheckBox *> KindBoxes() const;
  bool Running() const { return FRunning; }
  // The last run's duration in seconds, 0 before the first.
  double LastIteration() const { return FLastIteration; }
  // The last run's files and the exact time of each load call, in order
  // (as many times as files loaded).
  const QStringList &Files() const { return FFiles; }
  const std::vector<std::chrono::nanoseconds> &FileTimes() const { return FFileTimes; }

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  void FormClose();
  void AddLine(const QString &line);
  void AppendToLastLine(const QString &text);
  void MemoChanged();
  // Shows what was added to the memo since it last showed.
  void ShowMemoText();
  void LogOption(const QString &name, bool checked);
  void Inform(const QString &text, unsigned icon);

  TBenchClock FClock;
  // What the memo does not show yet: the rest of its last line, then whole
  // lines. Redoing the memo's layout for every quick load would cost the run
  // more than the loads, so it is done at most once a frame.
  QString FMemoTail;
  QStringList FMemoLines;
  QTimer *FMemoTimer;
  // Shared with the load in progress, which may be left to end alone.
  std::shared_ptr<TBitmap32> FBitmap;
  std::shared_ptr<TZELMetaData> FMetaData;
  QStringList FFiles;
  std::vector<std::chrono::nanoseconds> FFileTimes;
  double FLastIteration = 0;
  bool FCancel = false;
  // Raised by Cancel and the close: the load in progress is given up.
  std::shared_ptr<TCancelFlag> FRunCancel;
  // Where the loads run.
  std::unique_ptr<TAbandonableWorker> FLoads;
  bool FRunning = false;
};
