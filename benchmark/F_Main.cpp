/*
 * Shows a window that loads the files of a folder one after another with the chosen loader
 * function, times each load and logs the outcome in a memo. btLoadClick reads the controls, lists
 * the files and hands each load to the FLoads worker, handling window events while it waits. Such
 * events can re-enter the form, so FRunning marks a run, FCancel ends its loop and FRunCancel
 * gives up the load in progress. Log text is queued in FMemoLines and FMemoTail and reaches Memo1
 * through ShowMemoText. The folder path is read from the registry on construction and written back
 * on close.
 */
#include "F_Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>
#include <optional>

#include "AbandonableCall.h"
#include "C_BrowseFolder.h"
#include "FileNameText.h"
#include "ThumbCacheFolder.h"
#include "U_Profiler.h"
#include "U_SystemUtils.h"
#include "U_TallyscanLoaders.h"
#include "U_UniFileFunctions.h"
#include "U_UnicodeUtils.h"
#include "U_ZELMetaData.h"
#include "Various_utils_Qt.h"
#include "WindowPlacement.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"
#include "ZELThumbFromFile.h"

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\ZEL\\Tallyscan");
const QString kPathValue = QStringLiteral("Path");
// These two texts are both the items of cbFunc and what its current text is compared with to
// choose the loader, so the items and the comparisons must go on sharing them.
const QString kImageFunction = QStringLiteral("ZELLoadImageFromFile");
const QString kThumbFunction = QStringLiteral("ZELLoadThumbFromFile");

QCheckBox *CheckBox(QWidget *parent, const char *name, const QString &caption, bool checked) {
  auto *box = new QCheckBox(caption, parent);
  box->setObjectName(QLatin1String(name));
  box->setChecked(checked);
  return box;
}

QPushButton *Button(QWidget *parent, const char *name, const QString &caption) {
  auto *button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  button->setAutoDefault(false);
  return button;
}

QLabel *Label(QWidget *parent, const char *name, const QString &caption) {
  auto *label = new QLabel(caption, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

// A name in a memo line: on the line (its breaks written as escapes), and
// isolated, so that its direction marks cannot reorder the words after it
// ("done in 6ms").
QString MemoName(const QString &name) {
  return IsolatedText(OneLineText(name));
}

}  // namespace

// Has no guard of its own: each call registers the order again.
void AddTallyscanLoaders() {
  RegisterLoaderOrder(TallyscanLoaderOrder(), TallyscanLoaderClasses());
}

// Later calls do nothing, so a second window does not register the loaders twice; a caller on
// another thread waits until the first registration is done.
void RegisterTallyscanLoaders() {
  static std::once_flag registered;
  std::call_once(registered, AddTallyscanLoaders);
}

// An empty Clock is replaced by the steady clock, which never runs backwards. A clock passed in is
// called on the window's thread for the whole run and on the loads' thread for each file, so it
// must work on both. The picture and the metadata record are shared pointers because a load that
// was given up may still hold them after the form has let go.
TfrmMain::TfrmMain(TBenchClock Clock, QWidget *parent)
    : QWidget(parent),
      FClock(Clock ? std::move(Clock) : TBenchClock([] { return std::chrono::steady_clock::now(); })),
      FBitmap(std::make_shared<TBitmap32>()),
      FMetaData(std::make_shared<TZELMetaData>()),
      FLoads(std::make_unique<TAbandonableWorker>()) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Loader Benchmark"));
  resize(545, 436);

  edPath = new QLineEdit(this);
  edPath->setObjectName(QStringLiteral("edPath"));
  Button2 = Button(this, "Button2", QStringLiteral("..."));
  Button2->setFixedWidth(32);
  ckRecursive = CheckBox(this, "ckRecursive", QStringLiteral("Recursive"), false);

  cbFunc = new QComboBox(this);
  cbFunc->setObjectName(QStringLiteral("cbFunc"));
  cbFunc->addItems({kImageFunction, kThumbFunction});
  cbFunc->setCurrentIndex(0);
  lbLevel = Label(this, "lbLevel", QStringLiteral("Level:"));
  lbLevel->setVisible(false);
  cbLevel = new QComboBox(this);
  cbLevel->setObjectName(QStringLiteral("cbLevel"));
  cbLevel->addItems({QStringLiteral("1"), QStringLiteral("2")});
  cbLevel->setCurrentIndex(1);
  cbLevel->setToolTip(QStringLiteral("1 - try from thumbs.db, then from file\n2 - load our thumbs"));
  cbMode = new QComboBox(this);
  cbMode->setObjectName(QStringLiteral("cbMode"));
  // btLoadClick casts the index of the chosen item to E_LOAD_MODE, so the order of these items has
  // to follow that enum.
  cbMode->addItems({QStringLiteral("LM_FULLVIEW"), QStringLiteral("LM_PREVIEW"),
                    QStringLiteral("LM_THUMBNAIL"), QStringLiteral("LM_EXCLUSIVE_PREVIEW"),
                    QStringLiteral("LM_EXCLUSIVE_THUMBNAIL")});
  cbMode->setCurrentIndex(1);
  lbLastIteration = Label(this, "lbLastIteration", QStringLiteral("N/A"));

  ckLoadImage = CheckBox(this, "ckLoadImage", QStringLiteral("Image"), true);
  ckMetaData = CheckBox(this, "ckMetaData", QStringLiteral("MetaData"), true);
  ckSystem = CheckBox(this, "ckSystem", QStringLiteral("mtSystem"), true);
  ckImage = CheckBox(this, "ckImage", QStringLiteral("mtImage"), true);
  ckZEL = CheckBox(this, "ckZEL", QStringLiteral("mtZEL"), true);
  ckExif = CheckBox(this, "ckExif", QStringLiteral("mtExif"), true);
  ckIptc = CheckBox(this, "ckIptc", QStringLiteral("mtIPTC"), true);
  ckXMP = CheckBox(this, "ckXMP", QStringLiteral("mtXMP"), true);
  Button3 = Button(this, "Button3", QStringLiteral("All"));
  Button4 = Button(this, "Button4", QStringLiteral("None"));

  btLoad = Button(this, "btLoad", QStringLiteral("Load"));
  btCancel = Button(this, "btCancel", QStringLiteral("Cancel"));
  btCancel->setEnabled(false);
  btClearCache = Button(this, "btClearCache", QStringLiteral("Clear Cache"));
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  // A run's lines reach the memo at most a frame after they are added.
  FMemoTimer = new QTimer(this);
  FMemoTimer->setSingleShot(true);
  FMemoTimer->setInterval(16);
  connect(FMemoTimer, &QTimer::timeout, this, &TfrmMain::ShowMemoText);

  BrowseFolder1 = new TBrowseFolder(this);
  BrowseFolder1->setObjectName(QStringLiteral("BrowseFolder1"));
  BrowseFolder1->SetCaption(QStringLiteral("Select Folder"));
  // SetFlags replaces the whole set, so BF_STATUSTEXT has to be named again although the component
  // starts with it.
  BrowseFolder1->SetFlags(TBrowseFolder::BF_BROWSEINCLUDEFILES | TBrowseFolder::BF_STATUSTEXT);

  // Layout: the path, the function row, what to load, the buttons, the memo.
  auto *grid = new QGridLayout;
  grid->addWidget(Label(this, "lbPath", QStringLiteral("Path:")), 0, 0);
  auto *pathRow = new QHBoxLayout;
  pathRow->addWidget(edPath, 1);
  pathRow->addWidget(Button2);
  pathRow->addWidget(ckRecursive);
  grid->addLayout(pathRow, 0, 1);
  grid->addWidget(Label(this, "lbFunc", QStringLiteral("Func:")), 1, 0);
  auto *funcRow = new QHBoxLayout;
  funcRow->addWidget(cbFunc, 1);
  funcRow->addWidget(lbLevel);
  funcRow->addWidget(cbLevel);
  funcRow->addSpacing(8);
  funcRow->addWidget(Label(this, "lbMode", QStringLiteral("Mode:")));
  funcRow->addWidget(cbMode, 1);
  grid->addLayout(funcRow, 1, 1);
  grid->addWidget(Label(this, "lbLast", QStringLiteral("Last iteration:")), 2, 0);
  grid->addWidget(lbLastIteration, 2, 1);
  grid->setColumnStretch(1, 1);

  auto *kinds = new QGridLayout;
  kinds->addWidget(ckLoadImage, 0, 0);
  kinds->addWidget(ckMetaData, 1, 0);
  const std::vector<QCheckBox *> boxes = KindBoxes();
  // Three boxes to a row, in columns 1 to 3, as column 0 holds Image and MetaData and column 4 the
  // All and None buttons. Box 4 (ckIptc) lands in row 4 / 3 = 1, column 4 % 3 + 1 = 2.
  for (size_t i = 0; i < boxes.size(); ++i) kinds->addWidget(boxes[i], int(i / 3), int(i % 3) + 1);
  kinds->addWidget(Button3, 0, 4);
  kinds->addWidget(Button4, 1, 4);
  kinds->setColumnStretch(5, 1);

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(btLoad);
  buttons->addWidget(btCancel);
  buttons->addWidget(btClearCache);
  buttons->addWidget(ProgressBar1, 1);

  auto *main = new QVBoxLayout(this);
  main->addLayout(grid);
  main->addLayout(kinds);
  main->addLayout(buttons);
  main->addWidget(Memo1, 1);

  // The signals are connected after the start values are set, so none of the handlers runs for
  // those. Connected earlier, choosing level 2 above would run cbLevelChange, which affects
  // ckMetaData.
  connect(btLoad, &QPushButton::clicked, this, &TfrmMain::btLoadClick);
  connect(btCancel, &QPushButton::clicked, this, &TfrmMain::btCancelClick);
  connect(Button2, &QPushButton::clicked, this, &TfrmMain::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TfrmMain::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TfrmMain::Button4Click);
  connect(btClearCache, &QPushButton::clicked, this, &TfrmMain::btClearCacheClick);
  // On toggled, so that a box checked in code runs its handler as a click does.
  connect(ckLoadImage, &QCheckBox::toggled, this, &TfrmMain::ckLoadImageClick);
  connect(ckMetaData, &QCheckBox::toggled, this, &TfrmMain::ckMetaDataClick);
  connect(cbFunc, &QComboBox::currentIndexChanged, this, &TfrmMain::cbFuncChange);
  connect(cbLevel, &QComboBox::currentIndexChanged, this, &TfrmMain::cbLevelChange);

  // Done before the user can press Load, since the loads go through the registered loaders.
  RegisterTallyscanLoaders();
  edPath->setText(RegistryReadString(TRegRoot::HKEY_CURRENT_USER, kSettingsKey, kPathValue, QString()));
  PlaceInWorkArea(*this);
}

// Defined here, where the types behind the smart pointers are complete, as deleting through a
// unique_ptr requires.
TfrmMain::~TfrmMain() = default;

// The order is part of the contract: btLoadClick turns position i into bit i of the metadata kinds
// and pairs it with kindNames[i]. Moving a box here changes which kind it asks for.
std::vector<QCheckBox *> TfrmMain::KindBoxes() const {
  return {ckSystem, ckImage, ckZEL, ckExif, ckIptc, ckXMP};
}

void TfrmMain::Inform(const QString &text, unsigned icon) {
  UniMessageBox(text, QApplication::applicationDisplayName(), MB_OK | icon);
}

// Only queues the line; ShowMemoText puts it into the memo.
void TfrmMain::AddLine(const QString &line) {
  FMemoLines.append(line);
  MemoChanged();
}

// The last line may still be queued or already be in the memo. In the first case the text joins it
// in FMemoLines. In the second the queue is empty and the text waits in FMemoTail: when "Loading
// ..." was shown during a long load, " done in 6ms" takes this way.
void TfrmMain::AppendToLastLine(const QString &text) {
  if (FMemoLines.isEmpty())
    FMemoTail += text;
  else
    FMemoLines.last() += text;
  MemoChanged();
}

void TfrmMain::MemoChanged() {
  // A timer already running is left alone: restarting it for each line would put the update off
  // for as long as lines come in faster than its interval.
  if (!FMemoTimer->isActive()) FMemoTimer->start();
}

// The tail goes in before the queued lines because it belongs to the line that now ends the memo.
// FMemoTail grows only while FMemoLines is empty, so its text is always the older.
void TfrmMain::ShowMemoText() {
  FMemoTimer->stop();
  if (!FMemoTail.isEmpty()) {
    // A cursor of its own can write into the read-only memo and leaves the user's cursor and
    // selection in place.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(FMemoTail);
    FMemoTail.clear();
  }
  if (!FMemoLines.isEmpty()) {
    // appendPlainText starts a new paragraph itself, so the lines are joined without a break at
    // the end. A single empty line still makes a non-empty list and shows as a blank line.
    Memo1->appendPlainText(FMemoLines.join(QLatin1Char('\n')));
    FMemoLines.clear();
  }
}

void TfrmMain::LogOption(const QString &name, bool checked) {
  AddLine((checked ? QStringLiteral("[X] ") : QStringLiteral("[  ] ")) + name);
}

// The whole run happens inside this call, with events handled in between, so a second call can
// arrive before the first has returned; FRunning turns it away.
void TfrmMain::btLoadClick() {
  if (FRunning) return;
  const QString folder = edPath->text();
  if (!UniDirectoryExists(folder)) {
    Inform(QStringLiteral("Invalid path"), MB_ICONINFORMATION);
    return;
  }
  // Shows the time of the previous run, not of the one starting now; the label keeps its text
  // until a run has been timed.
  if (FLastIteration > 0) lbLastIteration->setText(SafeFormat(QStringLiteral("%fs"), {FLastIteration}));

  // What this run does, read once.
  const bool thumbFunction = cbFunc->currentText() == kThumbFunction;
  bool levelOk = false;
  int level = cbLevel->currentText().toInt(&levelOk);
  if (!levelOk) level = 1;
  // currentIndex is -1 when nothing is selected; that becomes 0, the first mode.
  const int mode = std::max(0, cbMode->currentIndex());
  const QString modeText = cbMode->currentText();
  const bool recursive = ckRecursive->isChecked();
  const bool loadImage = ckLoadImage->isChecked();
  const bool loadMeta = ckMetaData->isChecked();
  const std::vector<QCheckBox *> boxes = KindBoxes();
  std::vector<bool> kindChecked;
  TMetaDataType kinds = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    kindChecked.push_back(boxes[i]->isChecked());
    // Box i sets bit i: with only ckSystem (0) and ckExif (3) checked, kinds is 1 | 8 = 9.
    if (kindChecked.back()) kinds |= TMetaDataType(1u << i);
  }

  // Set before processEvents below, which can already deliver clicks. FCancel is cleared before it
  // too, so that a Cancel pressed there still counts and stops the loop at its first file.
  FRunning = true;
  Memo1->clear();
  FCancel = false;
  ProgressBar1->setValue(0);
  btLoad->setEnabled(false);
  btCancel->setEnabled(true);
  QCoreApplication::processEvents();
  int failures = 0;
  // The total starts here, so it takes in listing the files, logging and event handling and is
  // more than the sum of the single load times.
  const auto t0 = FClock();

  FFiles.clear();
  FFileTimes.clear();
  CollectFiles(folder, QStringLiteral("*.*"), recursive, FFiles);
  if (FFiles.isEmpty()) {
    // The buttons and FRunning are put back before the message, as this return skips the end of
    // the run. FLastIteration keeps the time of the run before.
    btLoad->setEnabled(true);
    btCancel->setEnabled(false);
    FRunning = false;
    Inform(QStringLiteral("No files found"), MB_ICONINFORMATION);
    return;
  }

  AddLine(SafeFormat(QStringLiteral("Path:  %s"), {MemoName(folder)}));
  LogOption(QStringLiteral("Recursive"), recursive);
  AddLine(QStringLiteral("LoadMode:  ") + modeText);
  AddLine(QString());
  LogOption(QStringLiteral("MetaData"), loadMeta);
  const char *kindNames[] = {"mtSystem", "mtImage", "mtZEL", "mtExif", "mtIPTC", "mtXMP"};
  for (size_t i = 0; i < boxes.size(); ++i) LogOption(QLatin1String(kindNames[i]), kindChecked[i]);
  AddLine(QString());
  AddLine(SafeFormat(QStringLiteral("Files Count: %d"), {int(FFiles.size())}));

  // The list is not empty here, so the maximum is at least 1; with a maximum of 0 the bar would
  // show a busy indicator.
  ProgressBar1->setMaximum(int(FFiles.size()));
  // Each run gets a new flag, as the last run's may have been raised. A Cancel from before this
  // point is known from FCancel alone.
  FRunCancel = std::make_shared<TCancelFlag>();
  for (qsizetype i = 0; i < FFiles.size(); ++i) {
    if (FCancel) {
      AddLine(QStringLiteral("CANCELLED"));
      break;
    }
    const QString &file = FFiles[i];
    AddLine(QStringLiteral("Loading \"") + MemoName(FileNameForDisplay(file)) + QStringLiteral("\"..."));
    // The load runs on the loads' thread while the window is drawn and can
    // be cancelled or closed; it times itself, the call alone. One given up
    // is left to end alone, with the picture and record it loads into.
    struct TTimedLoad {
      int Result;
      std::chrono::nanoseconds Took;
    };
    std::optional<TTimedLoad> load;
    {
      const TCancelScope scope(FRunCancel, TAbandonWait::HandleEvents);
      // Everything is captured by value, the file name included, so a load given up refers to
      // nothing in this function or the form. A part that is not wanted is passed as a null
      // pointer.
      load = FLoads->Run([clock = FClock, bitmap = loadImage ? FBitmap : nullptr,
                          meta = loadMeta ? FMetaData : nullptr, file, thumbFunction, level, mode, kinds] {
        int result;
        const auto t1 = clock();
        // The thumbnail function uses the level and ignores mode and kinds; the image function
        // does the reverse.
        if (thumbFunction)
          result = ZELLoadThumbFromFile(bitmap.get(), meta.get(), file, level, HalvingThumbForm());
        else
          result = ZELLoadImageFromFile(bitmap.get(), meta.get(), file, E_LOAD_MODE(mode), kinds);
        const auto t2 = clock();
        return TTimedLoad{result, std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1)};
      });
    }
    if (!load) {
      // The next load must not share what this one still writes.
      FBitmap = std::make_shared<TBitmap32>();
      FMetaData = std::make_shared<TZELMetaData>();
      // A load given up adds no time, no progress and no failure, so FFileTimes can be shorter
      // than FFiles and its positions need not match. After a Cancel the next turn of the loop
      // logs CANCELLED.
      continue;
    }
    const int result = load->Result;
    const auto took = load->Took;
    FFileTimes.push_back(took);
    // The result counts only when a picture was asked for; a load of metadata alone is reported as
    // done whatever it returned. The time above is kept for failed loads too.
    if (IsTextFileName(file) && (!loadImage || result == LOAD_SUCCESS)) {
      // Whole milliseconds, halves to even.
      const auto ms = std::chrono::round<std::chrono::milliseconds>(took).count();
      // 2.5 ms reads as 2ms, 3.5 ms as 4ms and 0.4 ms as 0ms; FFileTimes keeps the unrounded time.
      AppendToLastLine(SafeFormat(QStringLiteral(" done in %dms"), {qint64(ms)}));
    } else {
      // The loaders refuse a name that is not valid UTF-8: Qt's text of it
      // is another file's.
      AppendToLastLine(IsTextFileName(file) ? QStringLiteral(" FAILED")
                                            : QStringLiteral(" FAILED: the file name is not valid UTF-8"));
      ++failures;
    }
    ProgressBar1->setValue(int(i + 1));
    QCoreApplication::processEvents();
  }
  btLoad->setEnabled(true);
  btCancel->setEnabled(false);
  // A cancelled run comes through here as well, so its time covers the files up to the Cancel and
  // is what the next run shows as the last iteration.
  FLastIteration = std::chrono::duration<double>(FClock() - t0).count();
  AddLine(QString());
  AddLine(SafeFormat(QStringLiteral("Completed in %fs"), {FLastIteration}));
  if (failures > 0) AddLine(SafeFormat(QStringLiteral("%d failed to load"), {failures}));
  // Shows what is queued without waiting for the timer, so no line of this run is left to appear
  // after the next run has cleared the memo.
  ShowMemoText();
  FRunning = false;
}

// FCancel keeps the loop from starting another file, and the raised flag ends the wait for the
// current one. FRunCancel is null until a first run has reached its loop. The buttons change back
// only when btLoadClick ends.
void TfrmMain::btCancelClick() {
  FCancel = true;
  if (FRunCancel) FRunCancel->Raise();
}

void TfrmMain::Button2Click() {
  // An invalid path is not passed on, so the dialog then opens at its own last path. That follows
  // the selection even in a dialog that was cancelled, while edPath changes only on OK.
  if (UniDirectoryExists(edPath->text())) BrowseFolder1->SetPath(edPath->text());
  if (BrowseFolder1->Execute()) edPath->setText(BrowseFolder1->Path());
}

void TfrmMain::Button3Click() {
  for (QCheckBox *box : KindBoxes()) box->setChecked(true);
}

void TfrmMain::Button4Click() {
  for (QCheckBox *box : KindBoxes()) box->setChecked(false);
}

void TfrmMain::ckLoadImageClick() {
  // Depends on two controls, so cbFuncChange calls it too. Disabling only locks the box:
  // btLoadClick still reads its index.
  cbMode->setEnabled(ckLoadImage->isChecked() && cbFunc->currentText() == kImageFunction);
}

void TfrmMain::ckMetaDataClick() {
  // Disabled boxes keep their check marks and still go into kinds, but with MetaData off the
  // loader gets no record to fill.
  for (QCheckBox *box : KindBoxes()) box->setEnabled(ckMetaData->isChecked());
}

void TfrmMain::cbFuncChange() {
  cbLevelChange();
  ckLoadImageClick();
}

void TfrmMain::cbLevelChange() {
  const bool levelOne = cbLevel->currentText() == QLatin1String("1");
  ckMetaData->setEnabled(levelOne);
  // Works on a disabled box too, and emits toggled only if the state changes. Going from level 1
  // to 2 unchecks MetaData, and ckMetaDataClick then disables the six kinds.
  ckMetaData->setChecked(levelOne);
}

void TfrmMain::btClearCacheClick() {
  const QString noFiles = QStringLiteral("No cache files found in folder.");
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TCacheFolderScan scan =
      ScanCacheFolder(RemoveTrailingBackslash(ThumbPath()), DefaultThumbPath(), ThumbExt());
  // Override cursors stack, so each one set is restored once, and before any message box, which
  // would otherwise show the wait cursor.
  QApplication::restoreOverrideCursor();
  if (scan.State == TCacheFolderState::Missing) {
    Inform(noFiles, MB_ICONINFORMATION);
    return;
  }
  if (scan.State == TCacheFolderState::Refused) {
    Inform(scan.Refusal, MB_ICONWARNING);
    return;
  }
  if (scan.Count == 0) {
    Inform(scan.FirstError.isEmpty() ? noFiles : noFiles + QLatin1Char('\n') + scan.FirstError,
           MB_ICONINFORMATION);
    return;
  }
  const QString question =
      SafeFormat(QStringLiteral("Delete %d cache files (%s) from the folder\n%s?\n\n"
                                "Other files in the folder are kept."),
                 {qint64(scan.Count), SizeToText(scan.Size), IsolatedText(scan.Resolved)});
  // No is the default button, and any answer but Yes leaves the files alone.
  if (UniMessageBox(question, QApplication::applicationDisplayName(),
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Works from the same scan whose count, size and folder the user has just confirmed.
  const TCacheClearResult result = DeleteCacheFiles(scan);
  QApplication::restoreOverrideCursor();
  if (result.Complete()) {
    // Nothing deleted and nothing left over gets the same message as an empty folder.
    Inform(result.Deleted > 0 ? QStringLiteral("Cache files deleted.") : noFiles, MB_ICONINFORMATION);
    return;
  }
  Inform(SafeFormat(QStringLiteral("%d cache files were deleted, %d could not be deleted.\n%s"),
                    {qint64(result.Deleted), qint64(result.Stayed), result.FirstError}),
         MB_ICONERROR);
}

void TfrmMain::FormClose() {
  // The profile report goes beside the program; profiling is never on, so
  // nothing is written.
  WriteProfileReport(QCoreApplication::applicationDirPath() + QStringLiteral("/profile.txt"));
  // The text is stored as it stands, valid folder or not; btLoadClick checks it when it is used.
  RegistryWriteString(TRegRoot::HKEY_CURRENT_USER, kSettingsKey, kPathValue, edPath->text());
}

void TfrmMain::closeEvent(QCloseEvent *event) {
  // A run in progress stops first, without waiting for the load in progress.
  if (FRunning) btCancelClick();
  FormClose();
  event->accept();
}
