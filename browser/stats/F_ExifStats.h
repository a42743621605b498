#pragma once
// The EXIF statistics dialog (in the module liblumivue_stats.so with Qt
// Charts, see U_ExifStatsModule.h): counts, over the supported pictures of a
// folder, how often each value of 21 properties occurs (apertures, exposure
// times, cameras, hours...), and shows the counts as a grouped list, as a bar
// chart of one property at a time and as a text report to copy or save.
//
// Thread contract: the dialog is GUI-thread only. The analysis runs on a
// worker thread (TExifStatsWorker) that reaches the dialog only through
// queued calls; Close, a new analysis and the destructor stop it and wait.

#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <functional>
#include <memory>

#include "U_ExifStats.h"

class QBarCategoryAxis;
class QBarSet;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;

class TfrmExifStats : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmExifStats(QWidget *parent = nullptr);
  ~TfrmExifStats() override;

  // Whether lb_debug shows; asked on each showing.
  std::function<bool()> DebugMode;
  // Asks for the report's file; empty cancels. A save dialog by default.
  std::function<QString()> AskSaveFileName;
  // Run on the worker thread after each file read; empty by default. Taken
  // when an analysis starts.
  std::function<void()> AfterEachFile;

  // Analyze: checks the path and starts the analysis.
  void Start();
  bool Analyzing() const { return FWorker && FWorker->Running() && !FDone; }
  // Stops a running analysis and waits for its thread.
  void StopAnalysis();
  // The report's lines, as Copy and Save write them.
  QStringList BuildReport() const;
  void CopyReport();
  bool SaveReport(const QString &fileName);
  // Fills the chart from the group whose header is category.
  void ShowCategory(const QString &category);
  const QList<TExifStatsGroupItems> &Groups() const { return FGroups; }
  const QStringList &Files() const { return FFiles; }

  QLineEdit *ed_Path;
  QLabel *lb_Path;
  QPushButton *bt_Browse;
  QPushButton *bt_Start;
  QCheckBox *cb_Subfolders;
  QCheckBox *cb_Filter;
  QTabWidget *PageControl1;
  QWidget *ts_Properties;
  QWidget *ts_Chart;
  QTreeWidget *lv_Properties;
  QPushButton *bt_Copy;
  QPushButton *bt_Save;
  QProgressBar *ProgressBar1;
  QComboBox *cb_Category;
  QPushButton *bt_ResetChart;
  QChartView *ExifChart;
  QPushButton *bt_Close;
  QLabel *lb_debug;

 signals:
  // After each analysis, on the GUI thread.
  void AnalysisFinished();

 protected:
  void showEvent(QShowEvent *event) override;
  void done(int result) override;
  // The list's tooltips: a value the list cuts, whole and as plain text.
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void Reset();
  void Finished(const TExifStatsWorker::TResult &result);
  void ShowGroups();
  void BarHovered(bool status, int index);
  // The bar labels' slant and size for the room the chart has: upright
  // where the widest fits its bar, else turned on end, each a point smaller
  // as far as it takes; what fits nowhere is cut by the chart.
  void FitBarLabels();

  std::unique_ptr<TExifStatsWorker> FWorker;
  quint64 FGeneration = 0;
  bool FDone = true;
  QElapsedTimer FTimer;
  QStringList FFiles;
  QList<TExifStatsGroupItems> FGroups;
  QChart *FChart;
  QBarSet *FBarSet = nullptr;
  int FBarTotal = 0;
  QBarCategoryAxis *FBarAxis = nullptr;
  QFont FBarFont;  // the labels' own font, before any fitting
};

// The module's entry points (U_ExifStatsModule).
// A new dialog owned by parent; debugMode says whether lb_debug shows.
extern "C" Q_DECL_EXPORT QDialog *LumivueStatsCreateWindow(QWidget *parent,
                                                           const std::function<bool()> &debugMode);
// The folder the dialog offers to analyse.
extern "C" Q_DECL_EXPORT void LumivueStatsSetFolder(QDialog *window, const QString &folder);
