/*
 * Counts the EXIF values found in a folder's files and shows them as a grouped list, a bar chart
 * and a text report. Start hands the folder to a worker whose callbacks post to the dialog's event
 * queue, and Finished takes the result into FFiles and FGroups. The list, the category box, the
 * chart and the report are all built from FGroups. FGeneration tells the current run's messages
 * from an earlier run's, and FDone says whether a run still holds the busy cursor. StopAnalysis
 * comes before a new run, on closing and on destruction, because the worker calls back into the
 * dialog.
 */
#include "F_ExifStats.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

#include "DataComboBox.h"
#include "LocaliseInCode.h"
#include "U_UnicodeUtils.h"
#include "UnicodeIniFile.h"
#include "Various_utils_Qt.h"

namespace {

// The bars' gradient ends in the chart's own blue.
const QColor kBarColor(0, 64, 128);

// The Count column's width at least.
constexpr int kCountWidth = 60;

// A share as the chart's marks write it: up to two decimals, then " %".
QString PercentText(double share) {
  // Rounding happens on hundredths of a percent: a share of 1/3 becomes 3333, then "33.33 %". The
  // 'g' format drops trailing zeros, so 0.5 reads "50 %" and not "50.00 %".
  return QString::number(std::round(share * 10000) / 100, 'g', 15) + QStringLiteral(" %");
}

}  // namespace

// Builds the widgets first and connects them last, then calls Reset, which touches nearly all of
// them and so must stay at the end.
TfrmExifStats::TfrmExifStats(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmExifStats"));
  setWindowTitle(QStringLiteral("EXIF Statistics"));
  setMinimumSize(450, 480);
  resize(760, 600);

  lb_Path = new QLabel(QStringLiteral("Path:"), this);
  lb_Path->setObjectName(QStringLiteral("lb_Path"));
  ed_Path = new QLineEdit(this);
  ed_Path->setObjectName(QStringLiteral("ed_Path"));
  lb_Path->setBuddy(ed_Path);
  bt_Browse = new QPushButton(QStringLiteral("..."), this);
  bt_Browse->setObjectName(QStringLiteral("bt_Browse"));
  // With auto default off here and on the buttons below, Enter keeps pressing Analyze even when
  // one of the others was used last.
  bt_Browse->setAutoDefault(false);
  bt_Browse->setMaximumWidth(32);
  bt_Start = new QPushButton(QStringLiteral("Analyze"), this);
  bt_Start->setObjectName(QStringLiteral("bt_Start"));
  bt_Start->setDefault(true);
  cb_Subfolders = new QCheckBox(QStringLiteral("Include subfolders"), this);
  cb_Subfolders->setObjectName(QStringLiteral("cb_Subfolders"));
  cb_Filter = new QCheckBox(QStringLiteral("Filter JPG if CR2 present"), this);
  cb_Filter->setObjectName(QStringLiteral("cb_Filter"));

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  // The page is made without a parent; the tab widget takes ownership in addTab further down.
  ts_Properties = new QWidget;
  ts_Properties->setObjectName(QStringLiteral("ts_Properties"));
  lv_Properties = new QTreeWidget(ts_Properties);
  lv_Properties->setObjectName(QStringLiteral("lv_Properties"));
  lv_Properties->setColumnCount(2);
  lv_Properties->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Count")});
  // The values take the width the counts leave: the list is as wide as the
  // dialog, and a value cut still shows whole in its tooltip.
  lv_Properties->header()->setStretchLastSection(false);
  lv_Properties->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Fixed stops the user from dragging the column, while ShowGroups can still set its width from
  // code.
  lv_Properties->header()->setSectionResizeMode(1, QHeaderView::Fixed);
  lv_Properties->setColumnWidth(1, kCountWidth);
  // Tooltip events go to the viewport and not to the tree itself, so eventFilter has to watch the
  // viewport.
  lv_Properties->viewport()->installEventFilter(this);
  lv_Properties->setSelectionBehavior(QAbstractItemView::SelectRows);
  lv_Properties->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lv_Properties->setUniformRowHeights(true);
  bt_Copy = new QPushButton(QStringLiteral("Copy"), ts_Properties);
  bt_Copy->setObjectName(QStringLiteral("bt_Copy"));
  bt_Copy->setAutoDefault(false);
  bt_Save = new QPushButton(QStringLiteral("Save..."), ts_Properties);
  bt_Save->setObjectName(QStringLiteral("bt_Save"));
  bt_Save->setAutoDefault(false);
  ProgressBar1 = new QProgressBar(ts_Properties);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setValue(0);
  auto *propertiesButtons = new QHBoxLayout;
  propertiesButtons->addWidget(ProgressBar1, 1);
  propertiesButtons->addWidget(bt_Copy);
  propertiesButtons->addWidget(bt_Save);
  auto *propertiesLayout = new QVBoxLayout(ts_Properties);
  propertiesLayout->addWidget(lv_Properties, 1);
  propertiesLayout->addLayout(propertiesButtons);

  ts_Chart = new QWidget;
  ts_Chart->setObjectName(QStringLiteral("ts_Chart"));
  cb_Category = new TDataComboBox(ts_Chart);
  cb_Category->setObjectName(QStringLiteral("cb_Category"));
  cb_Category->setMinimumWidth(200);
  bt_ResetChart = new QPushButton(ts_Chart);
  bt_ResetChart->setObjectName(QStringLiteral("bt_ResetChart"));
  bt_ResetChart->setToolTip(QStringLiteral("Reset chart"));
  bt_ResetChart->setAutoDefault(false);
  // A desktop without an icon theme yields a null icon, and the button has no text to fall back
  // on, hence the style's own icon.
  QIcon resetIcon = QIcon::fromTheme(QStringLiteral("zoom-original"));
  if (resetIcon.isNull()) resetIcon = style()->standardIcon(QStyle::SP_BrowserReload);
  bt_ResetChart->setIcon(resetIcon);
  // The chart view below takes ownership of the chart; FChart is only a pointer to it.
  FChart = new QChart;
  FChart->legend()->hide();
  FChart->setAnimationOptions(QChart::NoAnimation);
  ExifChart = new QChartView(FChart, ts_Chart);
  ExifChart->setObjectName(QStringLiteral("ExifChart"));
  ExifChart->setRenderHint(QPainter::Antialiasing);
  // Along the captions only: zoomed bars keep their counts from 0.
  ExifChart->setRubberBand(QChartView::HorizontalRubberBand);
  auto *chartTop = new QHBoxLayout;
  chartTop->addWidget(cb_Category);
  chartTop->addWidget(bt_ResetChart);
  chartTop->addStretch(1);
  auto *chartLayout = new QVBoxLayout(ts_Chart);
  chartLayout->addLayout(chartTop);
  chartLayout->addWidget(ExifChart, 1);
  PageControl1->addTab(ts_Properties, QStringLiteral("Properties"));
  PageControl1->addTab(ts_Chart, QStringLiteral("Chart"));

  bt_Close = new QPushButton(QStringLiteral("Close"), this);
  bt_Close->setObjectName(QStringLiteral("bt_Close"));
  bt_Close->setAutoDefault(false);
  lb_debug = new QLabel(this);
  lb_debug->setObjectName(QStringLiteral("lb_debug"));

  auto *pathRow = new QHBoxLayout;
  pathRow->addWidget(lb_Path);
  pathRow->addWidget(ed_Path, 1);
  pathRow->addWidget(bt_Browse);
  pathRow->addWidget(bt_Start);
  auto *optionsRow = new QHBoxLayout;
  optionsRow->addWidget(cb_Subfolders);
  optionsRow->addWidget(cb_Filter);
  optionsRow->addStretch(1);
  auto *bottomRow = new QHBoxLayout;
  bottomRow->addWidget(lb_debug);
  bottomRow->addStretch(1);
  bottomRow->addWidget(bt_Close);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(pathRow);
  layout->addLayout(optionsRow);
  layout->addWidget(PageControl1, 1);
  layout->addLayout(bottomRow);

  // Held in a replaceable callable, so the file question can be answered without a dialog. An
  // empty string means that nothing was chosen, and the Save button then writes nothing.
  AskSaveFileName = [this] {
    QFileDialog dialog(this, localise_in_code(QStringLiteral("Save Results")), ed_Path->text(),
                       localise_in_code(QStringLiteral("Text Files (*.txt)")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
               ? dialog.selectedFiles().first()
               : QString();
  };

  connect(bt_Start, &QPushButton::clicked, this, &TfrmExifStats::Start);
  connect(bt_Browse, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), ed_Path->text());
    if (!folder.isEmpty()) ed_Path->setText(folder);
  });
  connect(bt_Close, &QPushButton::clicked, this, &QDialog::reject);
  connect(bt_Copy, &QPushButton::clicked, this, &TfrmExifStats::CopyReport);
  connect(bt_Save, &QPushButton::clicked, this, [this] {
    const QString file = AskSaveFileName ? AskSaveFileName() : QString();
    if (!file.isEmpty()) SaveReport(file);
  });
  connect(cb_Category, &QComboBox::currentTextChanged, this, [this](const QString &text) {
    // The text also changes when the selection is lost; without an index there is no category to
    // draw.
    if (cb_Category->currentIndex() >= 0) ShowCategory(text);
  });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    // The first category is chosen only when the chart tab is opened, since Finished leaves the
    // box without a selection. Setting the index emits currentTextChanged, which draws the chart.
    // A category already chosen is kept when the user comes back to the tab.
    if (PageControl1->widget(index) == ts_Chart && cb_Category->currentIndex() < 0 &&
        cb_Category->count() > 0)
      cb_Category->setCurrentIndex(0);
  });
  // Undoing the zoom changes the range of the category axis, so the labels are fitted again
  // through rangeChanged.
  connect(bt_ResetChart, &QPushButton::clicked, this, [this] { FChart->zoomReset(); });
  connect(FChart, &QGraphicsWidget::geometryChanged, this, &TfrmExifStats::FitBarLabels);
  Reset();
}

// The worker's callbacks capture this, so its thread must have ended before the members go.
TfrmExifStats::~TfrmExifStats() {
  StopAnalysis();
}

void TfrmExifStats::showEvent(QShowEvent *event) {
  // A spontaneous show comes from the window system, for example when a minimised window is
  // restored. The results stay then; only a show asked for by the program starts from an empty
  // dialog.
  if (!event->spontaneous()) {
    lb_debug->setVisible(DebugMode && DebugMode());
    Reset();
  }
  QDialog::showEvent(event);
}

// Close and Escape arrive here through reject, so a running analysis ends with the dialog.
void TfrmExifStats::done(int result) {
  StopAnalysis();
  QDialog::done(result);
}

// Returns the dialog to its state before an analysis. The path and the two options are left as the
// user set them.
void TfrmExifStats::Reset() {
  bt_Copy->setEnabled(false);
  bt_Save->setEnabled(false);
  // Properties becomes current before the chart tab is hidden, so the tab widget does not have to
  // pick another page itself.
  PageControl1->setCurrentWidget(ts_Properties);
  PageControl1->setTabVisible(PageControl1->indexOf(ts_Chart), false);
  FFiles.clear();
  // A counter that has been given no files supplies the groups for the empty state, so FGroups has
  // the same source as the report expects.
  FGroups = TExifStatsCounter().SortedGroups();
  ShowGroups();
  {
    const QSignalBlocker block(cb_Category);
    cb_Category->clear();
  }
  // The empty name matches no group, so this only clears the chart. It is called directly because
  // the blocked box did not report its change.
  ShowCategory(QString());
  ProgressBar1->setValue(0);
}

// May be called at any time and more than once: the worker is missing until the first Start, and
// FDone keeps the cursor from being reset when no run is under way. The worker object stays until
// the next Start replaces it.
void TfrmExifStats::StopAnalysis() {
  if (FWorker) FWorker->Stop();
  if (!FDone) {
    FDone = true;
    unsetCursor();
  }
}

void TfrmExifStats::Start() {
  const QString folder = ed_Path->text();
  // An invalid path returns before anything is stopped or cleared, so the results on show and a
  // run under way are left alone.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    UniMessageBox(localise_in_code(QStringLiteral("Please specify a valid path.")),
                  QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONWARNING);
    ed_Path->setFocus();
    return;
  }
  // The old run must end first: StopAnalysis takes the busy cursor away, which is set again for
  // the new run just below.
  StopAnalysis();
  FTimer.start();
  setCursor(Qt::BusyCursor);
  Reset();
  // With minimum and maximum both 0 a progress bar shows an endless busy animation; a maximum of 1
  // keeps it empty until the count is known.
  ProgressBar1->setMaximum(1);

  // Results of an earlier analysis still on their way are dropped.
  const quint64 generation = ++FGeneration;
  FDone = false;
  FWorker = std::make_unique<TExifStatsWorker>();
  // The callbacks post their work with a queued call, so the widgets are touched only in the
  // dialog's own thread. The generation is captured by value and compared on arrival: a message of
  // run 3 that arrives when FGeneration is 4 does nothing.
  FWorker->OnCollected = [this, generation](int count) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, count] {
          if (generation != FGeneration) return;
          // A folder without matching files gives a count of 0, which is raised to 1 for the same
          // reason as in Start.
          ProgressBar1->setMaximum(std::max(count, 1));
          ProgressBar1->setValue(0);
        },
        Qt::QueuedConnection);
  };
  // AfterEachFile is copied when the run starts, so changing it later does not affect a run in
  // progress. It is called directly, before the progress is posted, and so holds up the worker for
  // as long as it takes.
  FWorker->OnProgress = [this, generation, after = AfterEachFile](int done) {
    if (after) after();
    QMetaObject::invokeMethod(
        this,
        [this, generation, done] {
          if (generation == FGeneration) ProgressBar1->setValue(done);
        },
        Qt::QueuedConnection);
  };
  FWorker->OnFinished = [this, generation](const TExifStatsWorker::TResult &result) {
    // The result is captured by copy, since the reference is no longer valid once the queued call
    // runs.
    QMetaObject::invokeMethod(
        this,
        [this, generation, result] {
          if (generation == FGeneration && !result.Cancelled) Finished(result);
        },
        Qt::QueuedConnection);
  };
  FWorker->Start(folder, cb_Subfolders->isChecked(), cb_Filter->isChecked());
}

// Runs in the dialog's thread for a completed, uncancelled run of the current generation. FGroups
// must be set before the list and the category box are filled from it.
void TfrmExifStats::Finished(const TExifStatsWorker::TResult &result) {
  FWorker->Stop();  // the thread has ended; this joins it
  FDone = true;
  FFiles = result.Files;
  FGroups = result.Groups;
  ShowGroups();
  {
    // Adding the first item to an empty combo box selects it. The blocker keeps that from drawing
    // a chart nobody has opened, and the index of -1 afterwards lets the tab handler make the
    // first choice.
    const QSignalBlocker block(cb_Category);
    for (const TExifStatsGroupItems &g : std::as_const(FGroups))
      if (!g.Items.isEmpty()) cb_Category->addItem(g.Header);
    cb_Category->setCurrentIndex(-1);
  }
  const bool found = !FFiles.isEmpty();
  PageControl1->setTabVisible(PageControl1->indexOf(ts_Chart), found);
  bt_Copy->setEnabled(found);
  bt_Save->setEnabled(found);
  // StopAnalysis will not do this any more, because FDone is already true.
  unsetCursor();
  lb_debug->setText(SafeFormat(localise_in_code(QStringLiteral("%d files in %f s")),
                               {int(FFiles.size()), double(FTimer.elapsed()) / 1000.0}));
  emit AnalysisFinished();
}

void TfrmExifStats::ShowGroups() {
  lv_Properties->setUpdatesEnabled(false);
  lv_Properties->clear();
  QList<QTreeWidgetItem *> tops;
  for (const TExifStatsGroupItems &g : std::as_const(FGroups)) {
    auto *top = new QTreeWidgetItem(QStringList{g.Header});
    QFont bold = top->font(0);
    bold.setBold(true);
    top->setFont(0, bold);
    // Enabled but not selectable: a group heading can be folded, yet only the value rows can be
    // selected.
    top->setFlags(Qt::ItemIsEnabled);
    for (const TExifStatsItem &item : g.Items)
      top->addChild(new QTreeWidgetItem(QStringList{item.Caption, QString::number(item.Count)}));
    tops.append(top);
  }
  lv_Properties->addTopLevelItems(tops);
  // A group without values has nothing to show.
  for (QTreeWidgetItem *top : std::as_const(tops)) {
    // Hiding and expanding act through the tree, so both have to wait until the items have been
    // added to it.
    top->setHidden(top->childCount() == 0);
    top->setExpanded(true);
  }
  // The counts whole, the values the rest.
  lv_Properties->resizeColumnToContents(1);
  // The column has just been fitted to its contents: a fitted width of 45 is raised to 60, while
  // 82 stays 82.
  lv_Properties->setColumnWidth(1, std::max(kCountWidth, lv_Properties->columnWidth(1)));
  lv_Properties->setUpdatesEnabled(true);
}

// Shows a tooltip only for a cell whose text is cut off. Tooltip events of the viewport are
// consumed in both cases, so the view's own tooltip handling does not run as well.
bool TfrmExifStats::eventFilter(QObject *watched, QEvent *event) {
  if (watched == lv_Properties->viewport() && event->type() == QEvent::ToolTip) {
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = lv_Properties->indexAt(help->pos());
    const QString text = index.data().toString();
    const QRect cell = lv_Properties->visualRect(index);
    // As the item's delegate lays the text out: a margin each side.
    const int margin =
        lv_Properties->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lv_Properties) + 1;
    // Group headings carry a bold font of their own, which is wider than the list's font and has
    // to be measured as such.
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : lv_Properties->font());
    // With a margin of 3, a text of 120 pixels needs 126 and counts as cut in a cell of 125. Empty
    // space gives an invalid index and therefore an empty text.
    if (!text.isEmpty() && metrics.horizontalAdvance(text) + 2 * margin > cell.width()) {
      // Metadata is shown as it reads, never as markup.
      QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text), lv_Properties->viewport(), cell);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Rebuilds the chart for the group whose heading equals category; an empty or unknown name leaves
// it empty.
void TfrmExifStats::ShowCategory(const QString &category) {
  FChart->removeAllSeries();
  for (QAbstractAxis *axis : FChart->axes()) {
    // Removing an axis hands its ownership back to the caller, so it must be deleted here. The
    // loop runs over a returned list, which the removal does not disturb.
    FChart->removeAxis(axis);
    delete axis;
  }
  // Both pointed to objects that are now deleted. FitBarLabels and BarHovered test them for null,
  // as a resize may come while no chart is shown.
  FBarSet = nullptr;
  FBarAxis = nullptr;
  FBarTotal = 0;
  FChart->setTitle(category);
  const TExifStatsGroupItems *group = nullptr;
  for (const TExifStatsGroupItems &g : std::as_const(FGroups))
    if (!category.isEmpty() && g.Header == category) group = &g;
  if (!group) return;

  auto *set = new QBarSet(category);
  QLinearGradient gradient(0, 0, 0, 1);
  // Coordinates from 0 to 1 span the shape being filled, so a short bar shows the whole gradient
  // just as a tall one does.
  gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
  gradient.setColorAt(0, kBarColor.lighter(260));
  gradient.setColorAt(1, kBarColor);
  set->setBrush(gradient);
  set->setBorderColor(kBarColor);
  QStringList captions;
  int highest = 0;
  for (const TExifStatsItem &item : group->Items) {
    set->append(item.Count);
    // The axis draws its labels as markup; a value is a camera's or a
    // photographer's text.
    captions << item.Caption.toHtmlEscaped();
    highest = std::max(highest, item.Count);
    FBarTotal += item.Count;
  }
  auto *series = new QBarSeries;
  series->append(set);
  series->setLabelsVisible(false);
  FChart->addSeries(series);
  auto *axisX = new QBarCategoryAxis;
  axisX->append(captions);
  axisX->setTitleText(localise_in_code(QStringLiteral("Value")));
  auto *axisY = new QValueAxis;
  axisY->setTitleText(localise_in_code(QStringLiteral("Count")));
  axisY->setLabelFormat(QStringLiteral("%d"));
  // Whole counts only: ticks every 1, or every nice whole step when tall.
  int step = 1;
  // Steps run 1, 2, 5, 10, 20, 50 and so on until at most 12 whole steps fit into the highest
  // count. For 150 the quotients are 150, 75, 30 and 15, and step 20 gives 7 and ends the loop.
  for (int magnitude = 1, i = 0; highest / step > 12; ++i) {
    step = (i % 3 == 0 ? 2 : i % 3 == 1 ? 5 : 10) * magnitude;
    if (i % 3 == 2) magnitude *= 10;
  }
  axisY->setTickType(QValueAxis::TicksDynamic);
  axisY->setTickAnchor(0);
  axisY->setTickInterval(step);
  // The top is rounded up to a whole step: 150 with step 20 gives 169 / 20 * 20 = 160. At least 1
  // keeps the range from being empty when all counts are 0.
  axisY->setRange(0, std::max(1, (highest + step - 1) / step * step));
  axisY->setMinorTickCount(0);
  FChart->addAxis(axisX, Qt::AlignBottom);
  FChart->addAxis(axisY, Qt::AlignLeft);
  // A series can be attached only to an axis that is already in the same chart, so this follows
  // the addAxis calls.
  series->attachAxis(axisX);
  series->attachAxis(axisY);
  FBarSet = set;
  FBarAxis = axisX;
  // The original font is kept because FitBarLabels shrinks the axis's font; each fit starts from
  // full size, so labels can grow again when there is room.
  FBarFont = axisX->labelsFont();
  // A zoom shows fewer bars, each wider.
  connect(axisX, &QBarCategoryAxis::rangeChanged, this, &TfrmExifStats::FitBarLabels);
  FitBarLabels();
  connect(set, &QBarSet::hovered, this, &TfrmExifStats::BarHovered);
}

// Chooses the largest label size that fits, trying flat and then on end at each size before going
// one point smaller. Labels on end at 9 points thus win over flat ones at 7. Runs after a rebuild,
// a resize and a zoom.
void TfrmExifStats::FitBarLabels() {
  if (!FBarAxis) return;
  const QStringList categories = FBarAxis->categories();
  const qsizetype first = categories.indexOf(FBarAxis->min()), last = categories.indexOf(FBarAxis->max());
  // Only the bars in the zoomed range count: from index 5 to index 9 that is 5 bars.
  const qsizetype bars = first >= 0 && last >= first ? last - first + 1 : categories.size();
  if (bars <= 0) return;
  // The chart gives each label the width of the axis over the bars and one
  // more on either side, less its padding on both sides; a label on end
  // gets the height of the axis, which takes at most 40 % of the chart,
  // less the axis title and the paddings.
  constexpr double kPadding = 5, kAxisShare = 0.4;
  const QMarginsF margins = FChart->margins();
  const QSizeF inside = FChart->size().shrunkBy(margins);
  // For example, 700 pixels inside the margins and 8 bars give 700 / 10 - 10 = 60 for each label.
  const double width = inside.width() / double(bars + 2) - 2 * kPadding;
  const double title = QFontMetricsF(FBarAxis->titleFont()).height();
  const double height =
      kAxisShare * (inside.height() - QFontMetricsF(FChart->titleFont()).height()) - title - 4 * kPadding;
  // The smallest size tried: still easy to read.
  constexpr double kSmallest = 7;
  QFont font = FBarFont;
  int angle = 0;
  // A font sized in pixels is taken as it is.
  const double largest = FBarFont.pointSizeF() > 0 ? FBarFont.pointSizeF() : kSmallest;
  // From 9 points this tries 9, 8 and 7; the 0.01 absorbs rounding in fractional sizes. If nothing
  // fits, the last size tried stays, on end when a line's height fits the bar's width and flat
  // otherwise.
  for (double size = largest; size >= kSmallest - 0.01; size -= 1) {
    if (FBarFont.pointSizeF() > 0) font.setPointSizeF(size);
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (qsizetype i = std::max<qsizetype>(first, 0); i < std::min(categories.size(), first + bars); ++i)
      widest = std::max(widest, metrics.horizontalAdvance(categories[i]));
    if (widest <= width) {
      angle = 0;
      break;
    }
    // On end: the line's height across the bar, its length down the axis.
    angle = metrics.height() <= width ? -90 : 0;
    if (angle != 0 && widest <= height) break;
  }
  // Set only on a difference, so a resize that leaves the fit unchanged does not make the axis lay
  // out its labels again.
  if (FBarAxis->labelsAngle() != angle) FBarAxis->setLabelsAngle(angle);
  if (FBarAxis->labelsFont() != font) FBarAxis->setLabelsFont(font);
}

void TfrmExifStats::BarHovered(bool status, int index) {
  // Leaving a bar arrives with status false and takes the tooltip away. The total is tested
  // because it is the divisor: a bar of 3 in a total of 12 shows "25 %".
  if (!status || !FBarSet || FBarTotal <= 0 || index < 0 || index >= FBarSet->count()) {
    QToolTip::hideText();
    return;
  }
  QToolTip::showText(QCursor::pos(), PercentText(FBarSet->at(index) / FBarTotal), ExifChart);
}

QStringList TfrmExifStats::BuildReport() const {
  return BuildExifStatsReport(lb_Path->text(), ed_Path->text(), FGroups);
}

// The clipboard text has Windows line ends and none after the last line, whereas SaveReport writes
// plain line feeds and ends the last line too.
void TfrmExifStats::CopyReport() {
  QApplication::clipboard()->setText(BuildReport().join(QStringLiteral("\r\n")));
}

// Returns true once the write has succeeded; on failure the error text is shown to the user before
// false is returned.
bool TfrmExifStats::SaveReport(const QString &fileName) {
  QString error;
  if (AtomicWriteFile(fileName, (BuildReport().join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), &error))
    return true;
  UniMessageBox(error, QStringLiteral("Tenvaro Lumivue"), MB_OK | MB_ICONERROR);
  return false;
}

// ---------------------------------------------------------------- entry points

QDialog *LumivueStatsCreateWindow(QWidget *parent, const std::function<bool()> &debugMode) {
  // The window is returned unshown and belongs to parent; without a parent the caller has to
  // delete it. DebugMode is set before the first show, which is when it is asked.
  auto *window = new TfrmExifStats(parent);
  window->DebugMode = debugMode;
  return window;
}

void LumivueStatsSetFolder(QDialog *window, const QString &folder) {
  // A null window or a dialog of another class is ignored. Only the path is filled in; the
  // analysis still waits for Analyze.
  if (auto *stats = qobject_cast<TfrmExifStats *>(window)) stats->ed_Path->setText(folder);
}
