/*
 * Runs the batch rename dialog: it gathers criteria, has the engine list the matching files, shows
 * old and new names in a preview table and renames them on OK. Control is driven by two flags,
 * FFilesSearched and FComputed: an input change clears them, and Refresh, called by a repeating
 * timer, redoes the stale stage, listing before naming. Run clears both flags itself, so what it
 * renames comes from a fresh listing. FLoadingProfile silences the input handlers while code fills
 * the widgets. Prepare or PrepareSelection has to run before the dialog is shown, as the Execute
 * methods do, because they load the profiles and choose folder or selection mode.
 */
#include "F_Rename.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDockWidget>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>

#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "U_Localiser.h"
#include "U_UnicodeUtils.h"
#include "Various_utils_Qt.h"

namespace {
// That number is 0x00CCFF with red in the lowest byte: 0xFF is red 255, 0xCC is green 204, and
// blue is 0.
const QColor kAmber(255, 204, 0);  // 52479 in the old colour numbering
// Both the floor for the main panel in FitMainPanel and the share of the width that PreviewClick
// leaves to it when it sizes the dock.
constexpr int kMainMinWidth = 361;
constexpr int kMainMinHeight = 440;

// The text is looked up on each call, so callers such as headerData get the language in force when
// they ask.
QString Lc(const char *text) { return localise_in_code(QString::fromUtf8(text)); }
}  // namespace

// ---------------------------------------------------------------------------
// Preview model

int TRenamePreviewModel::rowCount(const QModelIndex &parent) const {
  // The list is flat: the invalid parent stands for the root, and a row has no children. Without
  // this test a tree view would find the whole list again under each row.
  return parent.isValid() ? 0 : int(FRows.size());
}

int TRenamePreviewModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 5; }

// Icons are cached by kind, not by file, so a folder of thousands of pictures costs one lookup.
// "Photo.JPG" gets the key ".jpg", a folder "a.b" gets "/.b", and ".profile" gets an empty key
// because its dot is at position 0. A null icon is cached too and not asked for again.
QIcon TRenamePreviewModel::IconOf(const TTreeData &row) const {
  const qsizetype dot = row.FOrgName.lastIndexOf(u'.');
  const QString key = (S_ISDIR(row.FAttr) ? QStringLiteral("/") : QString()) +
                      (dot > 0 ? row.FOrgName.mid(dot).toLower() : QString());
  auto it = FIcons.find(key);
  if (it == FIcons.end()) {
    TShellFileInfo info;
    // A folder is looked up by its full path and a file by its name alone. The first folder with a
    // given key therefore supplies the icon for later ones with that key.
    UniSHGetFileInfo(S_ISDIR(row.FAttr) ? row.FullPath() : row.FOrgName, info,
                     SHGFI_ICON | (S_ISDIR(row.FAttr) ? 0u : unsigned(SHGFI_USEFILEATTRIBUTES)));
    it = FIcons.insert(key, info.Icon);
  }
  return *it;
}

QVariant TRenamePreviewModel::data(const QModelIndex &index, int role) const {
  // The row test covers an index that outlived a shorter list; column 5 and beyond fall through to
  // the empty value at the end.
  if (!index.isValid() || index.row() >= FRows.size()) return {};
  const TTreeData &r = FRows[index.row()];
  // Roles are tested together with the column, so a pair not listed here gives an empty variant
  // and the view uses its own default.
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0:
        return r.FOrgName;
      case 1:
        return r.FNewName;
      case 2:
        return SizeToText(r.FSize);
      case 3:
        return r.FTypeName;
      case 4:
        return QLocale().toString(r.Date(), QLocale::ShortFormat);
    }
  } else if (role == Qt::BackgroundRole && index.column() == 1 && (r.FDupeName || r.FIllegalName)) {
    return QBrush(kAmber);
  } else if (role == Qt::ForegroundRole && index.column() == 1 && (r.FDupeName || r.FIllegalName)) {
    // The text is forced to black along with the amber background, since a dark theme's light text
    // would be hard to read on it. Both tests have to stay the same.
    return QBrush(Qt::black);
  } else if (role == Qt::TextAlignmentRole && index.column() == 2) {
    // Joining two flags gives a Qt::Alignment, which has to be wrapped explicitly to become a
    // variant.
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  } else if (role == Qt::DecorationRole && index.column() == 0) {
    const QIcon icon = IconOf(r);
    // A null icon goes back as it is, because there is nothing to draw in a disabled state.
    if (icon.isNull() || !r.IsHidden()) return icon;
    return icon.pixmap(16, 16, QIcon::Disabled);  // ghosted, as hidden files are shown
  }
  return {};
}

QVariant TRenamePreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0:
      return Lc("Current Name");
    case 1:
      return Lc("New Name");
    case 2:
      return Lc("Size");
    case 3:
      return Lc("Type");
    case 4:
      return Lc("Date");
  }
  return {};
}

// Called by the view when a header is clicked, and once when sorting is switched on. The column
// and order are kept so that SetRows can put a later listing into the same order.
void TRenamePreviewModel::sort(int column, Qt::SortOrder order) {
  FSortColumn = column;
  FSortOrder = order;
  emit layoutAboutToBeChanged();
  SortRenameRows(FRows, column, order);
  emit layoutChanged();
  // Runs after the view knows the new order. The dialog uses it to compute the names again, since
  // a counter such as %# follows the order of the rows.
  if (OnSorted) OnSorted();
}

// Replaces the list and sorts it inside the reset, so the view does not see it unsorted. OnSorted
// is not called here; the callers clear FComputed themselves, and the next Refresh fills in the
// new names.
void TRenamePreviewModel::SetRows(QList<TTreeData> rows) {
  beginResetModel();
  FRows = std::move(rows);
  SortRenameRows(FRows, FSortColumn, FSortOrder);
  endResetModel();
}

void TRenamePreviewModel::NamesChanged() {
  // An empty list is skipped because its last row would be -1, which gives an invalid index. The 4
  // is the last column and has to follow columnCount.
  if (!FRows.isEmpty()) emit dataChanged(index(0, 0), index(int(FRows.size()) - 1, 4));
}

// ---------------------------------------------------------------------------
// The dialog

QStringList TfrmRename::DataWidgetPaths() {
  return {QStringLiteral("frmRename"), QStringLiteral("frmRename.edPath"), QStringLiteral("frmRename.edSearch"),
          QStringLiteral("frmRename.edReplacement"), QStringLiteral("frmRename.cbProfile"),
          QStringLiteral("frmRename.lbProfileError")};
}

// Builds the widgets first and connects them last, so the initial setChecked and setRange calls do
// not reach InputChange. No profile is loaded and no file listed here; that waits for Setup and
// for the dialog to be shown.
TfrmRename::TfrmRename(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmRename"));
  setWindowTitle(QStringLiteral("Rename"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // A main window inside the dialog carries the preview's dock.
  FDockHost = new QMainWindow(this);
  FDockHost->setWindowFlags(Qt::Widget);  // the constructor makes it a window
  FDockHost->setDockOptions(QMainWindow::AnimatedDocks);
  outer->addWidget(FDockHost);

  pnl_Main = new QWidget(FDockHost);
  pnl_Main->setObjectName(QStringLiteral("pnl_Main"));
  pnl_Main->setMinimumSize(kMainMinWidth, kMainMinHeight);
  FDockHost->setCentralWidget(pnl_Main);
  auto *mainLayout = new QVBoxLayout(pnl_Main);

  PageControl = new QTabWidget(pnl_Main);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  mainLayout->addWidget(PageControl, 1);

  // Tab "General"
  auto *general = new QWidget;
  general->setObjectName(QStringLiteral("tsGeneral"));
  auto *gl = new QVBoxLayout(general);
  // Makes the small flat icon buttons. The style's standard icons are used, so they follow the
  // desktop theme.
  auto toolButton = [](QWidget *parent, const char *name, const char *hint, QStyle::StandardPixmap icon) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(QString::fromLatin1(hint));
    b->setIcon(parent->style()->standardIcon(icon));
    b->setAutoRaise(true);
    return b;
  };

  gbPath = new QGroupBox(QStringLiteral("Path"), general);
  gbPath->setObjectName(QStringLiteral("gbPath"));
  auto *pl = new QHBoxLayout(gbPath);
  edPath = new QLineEdit(gbPath);
  edPath->setObjectName(QStringLiteral("edPath"));
  btBrowse = toolButton(gbPath, "btBrowse", "Browse", QStyle::SP_DirOpenIcon);
  pl->addWidget(edPath, 1);
  pl->addWidget(btBrowse);
  gl->addWidget(gbPath);

  gbProfile = new QGroupBox(QStringLiteral("Profile"), general);
  gbProfile->setObjectName(QStringLiteral("gbProfile"));
  auto *prl = new QGridLayout(gbProfile);
  cbProfile = new TProfileComboBox(gbProfile);
  cbProfile->setObjectName(QStringLiteral("cbProfile"));
  cbProfile->setEditable(true);
  // Without this, pressing Enter in the box would add the typed text to the list. Entries are
  // added in SetupProfiles and, after a successful save, in SaveProfile.
  cbProfile->setInsertPolicy(QComboBox::NoInsert);
  btSave = toolButton(gbProfile, "btSave", "Save", QStyle::SP_DialogSaveButton);
  btDelete = toolButton(gbProfile, "btDelete", "Delete", QStyle::SP_TrashIcon);
  // There is no profile name yet to save or delete; ProfileChange switches both buttons on once
  // the box has text.
  btSave->setEnabled(false);
  btDelete->setEnabled(false);
  lbProfileError = new QLabel(gbProfile);
  lbProfileError->setObjectName(QStringLiteral("lbProfileError"));
  lbProfileError->setWordWrap(true);
  lbProfileError->setTextFormat(Qt::PlainText);  // it names the profiles' file
  lbProfileError->setStyleSheet(QStringLiteral("color: #b00000"));
  lbProfileError->hide();
  prl->addWidget(cbProfile, 0, 0);
  prl->addWidget(btSave, 0, 1);
  prl->addWidget(btDelete, 0, 2);
  prl->addWidget(lbProfileError, 1, 0, 1, 3);
  prl->setColumnStretch(0, 1);
  gl->addWidget(gbProfile);

  gbMode = new QGroupBox(QStringLiteral("Mode"), general);
  gbMode->setObjectName(QStringLiteral("gbMode"));
  auto *ml = new QVBoxLayout(gbMode);
  // The doubled ampersand shows as one; a single one would turn the next character into a keyboard
  // shortcut.
  rbSearchAndReplace = new QRadioButton(QStringLiteral("Search && Replace"), gbMode);
  rbSearchAndReplace->setObjectName(QStringLiteral("rbSearchAndReplace"));
  rbWildcards = new QRadioButton(QStringLiteral("Wildcards"), gbMode);
  rbWildcards->setObjectName(QStringLiteral("rbWildcards"));
  rbRegEx = new QRadioButton(QStringLiteral("Regular Expression"), gbMode);
  rbRegEx->setObjectName(QStringLiteral("rbRegEx"));
  rbSearchAndReplace->setChecked(true);
  for (QRadioButton *b : {rbSearchAndReplace, rbWildcards, rbRegEx}) ml->addWidget(b);
  gl->addWidget(gbMode);

  gbCriteria = new QGroupBox(QStringLiteral("Criteria"), general);
  gbCriteria->setObjectName(QStringLiteral("gbCriteria"));
  auto *cl = new QGridLayout(gbCriteria);
  auto *lbSearch = new QLabel(QStringLiteral("Search for:"), gbCriteria);
  lbSearch->setObjectName(QStringLiteral("lbSearch"));
  auto *lbReplacement = new QLabel(QStringLiteral("Replace with:"), gbCriteria);
  lbReplacement->setObjectName(QStringLiteral("lbReplacement"));
  edSearch = new QLineEdit(gbCriteria);
  edSearch->setObjectName(QStringLiteral("edSearch"));
  edReplacement = new QLineEdit(gbCriteria);
  edReplacement->setObjectName(QStringLiteral("edReplacement"));
  btHelp1 = toolButton(gbCriteria, "btHelp1", "Help", QStyle::SP_MessageBoxQuestion);
  btHelp2 = toolButton(gbCriteria, "btHelp2", "Help", QStyle::SP_MessageBoxQuestion);
  // The checked state shows which balloon is open. A click flips it first, and then
  // ShowHelpBalloon or CloseHelpBalloon sets it to match FHelpBalloon.
  btHelp1->setCheckable(true);
  btHelp2->setCheckable(true);
  ckCaseSensitive = new QCheckBox(QStringLiteral("Case sensitive"), gbCriteria);
  ckCaseSensitive->setObjectName(QStringLiteral("ckCaseSensitive"));
  lbSearch->setBuddy(edSearch);
  lbReplacement->setBuddy(edReplacement);
  cl->addWidget(lbSearch, 0, 0, 1, 2);
  cl->addWidget(edSearch, 1, 0);
  cl->addWidget(btHelp1, 1, 1);
  cl->addWidget(lbReplacement, 2, 0, 1, 2);
  cl->addWidget(edReplacement, 3, 0);
  cl->addWidget(btHelp2, 3, 1);
  cl->addWidget(ckCaseSensitive, 4, 0, 1, 2);
  gl->addWidget(gbCriteria);
  gl->addStretch(1);
  PageControl->addTab(general, QStringLiteral("General"));

  // Tab "More Options"
  auto *more = new QWidget;
  more->setObjectName(QStringLiteral("tsMoreOptions"));
  auto *mol = new QVBoxLayout(more);
  auto *gbDate = new QGroupBox(QStringLiteral("Date"), more);
  gbDate->setObjectName(QStringLiteral("gbDate"));
  auto *dl = new QGridLayout(gbDate);
  // Radio buttons exclude one another among children of the same parent, so these three form a
  // group apart from the mode buttons in gbMode.
  rbDateAny = new QRadioButton(QStringLiteral("Any Date"), gbDate);
  rbDateAny->setObjectName(QStringLiteral("rbDateAny"));
  rbDateBetween = new QRadioButton(QStringLiteral("Between"), gbDate);
  rbDateBetween->setObjectName(QStringLiteral("rbDateBetween"));
  rbDateWithin = new QRadioButton(QStringLiteral("Within the last"), gbDate);
  rbDateWithin->setObjectName(QStringLiteral("rbDateWithin"));
  rbDateAny->setChecked(true);
  dtpBetween1 = new QDateTimeEdit(gbDate);
  dtpBetween1->setObjectName(QStringLiteral("dtpBetween1"));
  dtpBetween2 = new QDateTimeEdit(gbDate);
  dtpBetween2->setObjectName(QStringLiteral("dtpBetween2"));
  for (QDateTimeEdit *e : {dtpBetween1, dtpBetween2}) e->setCalendarPopup(true);
  lbAnd = new QLabel(QStringLiteral("and"), gbDate);
  lbAnd->setObjectName(QStringLiteral("lbAnd"));
  seWithin = new QSpinBox(gbDate);
  seWithin->setObjectName(QStringLiteral("seWithin"));
  // Starts at 1, so "within the last 0 days" cannot be entered.
  seWithin->setRange(1, 999);
  cbWithinUnit = new QComboBox(gbDate);
  cbWithinUnit->setObjectName(QStringLiteral("cbWithinUnit"));
  // The position in this list is cast to TWithinUnit in CurrentSettings, so the order has to match
  // that enumeration.
  cbWithinUnit->addItems({QStringLiteral("Years"), QStringLiteral("Months"), QStringLiteral("Days")});
  dl->addWidget(rbDateAny, 0, 0, 1, 3);
  dl->addWidget(rbDateBetween, 1, 0, 1, 3);
  dl->addWidget(dtpBetween1, 2, 0);
  dl->addWidget(lbAnd, 2, 1);
  dl->addWidget(dtpBetween2, 2, 2);
  dl->addWidget(rbDateWithin, 3, 0, 1, 3);
  dl->addWidget(seWithin, 4, 0);
  dl->addWidget(cbWithinUnit, 4, 2);
  dl->setContentsMargins(dl->contentsMargins() + QMargins(0, 0, 0, 0));
  mol->addWidget(gbDate);

  auto *gbSize = new QGroupBox(QStringLiteral("Size"), more);
  gbSize->setObjectName(QStringLiteral("gbSize"));
  auto *sl = new QGridLayout(gbSize);
  cbMinSize = new QCheckBox(QStringLiteral("Minimum Size:"), gbSize);
  cbMinSize->setObjectName(QStringLiteral("cbMinSize"));
  cbMaxSize = new QCheckBox(QStringLiteral("Maximum Size:"), gbSize);
  cbMaxSize->setObjectName(QStringLiteral("cbMaxSize"));
  seMinSize = new QSpinBox(gbSize);
  seMinSize->setObjectName(QStringLiteral("seMinSize"));
  seMaxSize = new QSpinBox(gbSize);
  seMaxSize->setObjectName(QStringLiteral("seMaxSize"));
  // The values are in KB: 99,999,999 KB is about 95 GB, so the same size in bytes needs more than
  // 32 bits.
  for (QSpinBox *s : {seMinSize, seMaxSize}) s->setRange(0, 99999999);
  lbMinUnit = new QLabel(QStringLiteral("KB"), gbSize);
  lbMinUnit->setObjectName(QStringLiteral("lbMinUnit"));
  lbMaxUnit = new QLabel(QStringLiteral("KB"), gbSize);
  lbMaxUnit->setObjectName(QStringLiteral("lbMaxUnit"));
  sl->addWidget(cbMinSize, 0, 0);
  sl->addWidget(seMinSize, 0, 1);
  sl->addWidget(lbMinUnit, 0, 2);
  sl->addWidget(cbMaxSize, 1, 0);
  sl->addWidget(seMaxSize, 1, 1);
  sl->addWidget(lbMaxUnit, 1, 2);
  sl->setColumnStretch(1, 1);
  mol->addWidget(gbSize);
  mol->addStretch(1);
  PageControl->addTab(more, QStringLiteral("More Options"));

  // Bottom
  pbProgress = new QProgressBar(pnl_Main);
  pbProgress->setObjectName(QStringLiteral("pbProgress"));
  pbProgress->hide();
  mainLayout->addWidget(pbProgress);
  auto *buttons = new QHBoxLayout;
  btPreview = new QPushButton(QStringLiteral("Preview"), pnl_Main);
  btPreview->setObjectName(QStringLiteral("btPreview"));
  btOK = new QPushButton(QStringLiteral("OK"), pnl_Main);
  btOK->setObjectName(QStringLiteral("btOK"));
  // Enter in one of the edits therefore starts the renaming.
  btOK->setDefault(true);
  btCancel = new QPushButton(QStringLiteral("Cancel"), pnl_Main);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  buttons->addWidget(btPreview);
  buttons->addStretch(1);
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  mainLayout->addLayout(buttons);

  // Right: the preview
  dkpPreview = new QDockWidget(QStringLiteral("Preview"), FDockHost);
  dkpPreview->setObjectName(QStringLiteral("dkpPreview"));
  dkpPreview->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                          QDockWidget::DockWidgetFloatable);
  // The preview docks on the right or floats. PreviewClick relies on this when it widens the
  // dialog and splits the width between panel and dock.
  dkpPreview->setAllowedAreas(Qt::RightDockWidgetArea);
  vstPreview = new QTreeView(dkpPreview);
  vstPreview->setObjectName(QStringLiteral("vstPreview"));
  vstPreview->setMinimumSize(200, 200);
  vstPreview->setRootIsDecorated(false);
  // Rows are one line of text high, so the view can measure one row instead of each, which matters
  // for long listings.
  vstPreview->setUniformRowHeights(true);
  vstPreview->setSelectionBehavior(QAbstractItemView::SelectRows);
  vstPreview->setAlternatingRowColors(false);
  FModel = new TRenamePreviewModel(this);
  vstPreview->setModel(FModel);
  vstPreview->header()->setSortIndicatorShown(true);
  // Has to come before setSortingEnabled, which sorts at once by the column and direction the
  // header shows.
  vstPreview->header()->setSortIndicator(0, Qt::AscendingOrder);
  // This sorts the still empty model. OnSorted is assigned further down, so that first sort does
  // not set off a computation.
  vstPreview->setSortingEnabled(true);
  // The widths follow the order of the model's columns and add up to 640 pixels.
  for (int c = 0; const int w : {180, 180, 80, 100, 100}) vstPreview->setColumnWidth(c++, w);
  dkpPreview->setWidget(vstPreview);
  FDockHost->addDockWidget(Qt::RightDockWidgetArea, dkpPreview);
  dkpPreview->hide();
  // A change of order leaves the listing valid and makes just the names stale, so they are
  // computed here at once instead of at the next timer tick.
  FModel->OnSorted = [this] {
    FComputed = false;
    ComputeNewNames();
  };
  // Once the preview floats, the dialog no longer needs the width it had for it and shrinks to the
  // main panel.
  connect(dkpPreview, &QDockWidget::topLevelChanged, this, [this](bool floating) {
    if (floating) resize(minimumSizeHint());
  });
  // Shrinks the dialog when the docked preview is closed. The call is put off to the next turn of
  // the event loop, so that the layout has given up the dock's space before adjustSize reads the
  // size wanted.
  connect(dkpPreview, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (!visible && !dkpPreview->isFloating()) QTimer::singleShot(0, this, [this] { adjustSize(); });
  });

  ComputeTimer = new QTimer(this);
  ComputeTimer->setObjectName(QStringLiteral("ComputeTimer"));
  // The timer repeats while the dialog is shown. A tick with both flags set does nothing, and
  // several keystrokes within 600 ms lead to one listing instead of one each.
  ComputeTimer->setInterval(600);
  connect(ComputeTimer, &QTimer::timeout, this, &TfrmRename::Refresh);

  // Every input of the two tabs but the profile box.
  auto input = [this](QObject *sender) { return [this, sender] { InputChange(sender); }; };
  for (QRadioButton *b : {rbSearchAndReplace, rbWildcards, rbRegEx, rbDateAny, rbDateBetween, rbDateWithin})
    connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
      // Switching a radio group toggles two buttons, one off and one on. Reacting to the one going
      // on gives a single InputChange for the switch.
      if (on) InputChange(b);
    });
  for (QCheckBox *b : {ckCaseSensitive, cbMinSize, cbMaxSize}) connect(b, &QCheckBox::toggled, this, input(b));
  for (QLineEdit *e : {edPath, edSearch, edReplacement}) connect(e, &QLineEdit::textChanged, this, input(e));
  for (QDateTimeEdit *e : {dtpBetween1, dtpBetween2})
    connect(e, &QDateTimeEdit::dateTimeChanged, this, input(e));
  for (QSpinBox *s : {seWithin, seMinSize, seMaxSize})
    connect(s, &QSpinBox::valueChanged, this, input(s));
  connect(cbWithinUnit, &QComboBox::currentIndexChanged, this, input(cbWithinUnit));

  // This signal comes both for typing in the box and for picking an entry; ProfileChange tells
  // them apart by looking the text up in the list.
  connect(cbProfile, &QComboBox::currentTextChanged, this, &TfrmRename::ProfileChange);
  connect(btSave, &QToolButton::clicked, this, &TfrmRename::SaveProfile);
  connect(btDelete, &QToolButton::clicked, this, &TfrmRename::DeleteProfile);
  connect(btHelp1, &QToolButton::clicked, this, [this] { ShowHelpBalloon(HB_Help1); });
  connect(btHelp2, &QToolButton::clicked, this, [this] { ShowHelpBalloon(HB_Help2); });
  connect(btBrowse, &QToolButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, QString(), edPath->text());
    // Cancelling the folder dialog returns an empty text, which leaves the path alone. A new path
    // goes through textChanged to InputChange and so leads to a new listing.
    if (!dir.isEmpty()) edPath->setText(RemoveTrailingBackslash(dir));
  });
  connect(btPreview, &QPushButton::clicked, this, &TfrmRename::PreviewClick);
  connect(btOK, &QPushButton::clicked, this, &TfrmRename::Run);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // No signal has fired yet, so the fields belonging to unchecked options are greyed out here for
  // the first time.
  EnableFilters();
}

// Loads the profiles from the given files and fills the box. It also sets FSetupDone, so a caller
// that uses it directly with its own files keeps a later Setup from loading the default ones.
void TfrmRename::SetupProfiles(const QString &profilesFile, const QString &defaultFile, uint32_t langCode) {
  FLangCode = langCode;
  ProfilesFile = profilesFile;
  // The merge comes first, so that Load reads the profiles' file as the merge leaves it.
  TRenameProfiles::MergeProfiles(defaultFile, ProfilesFile);
  FProfiles.Load(ProfilesFile, FLangCode);
  // clear and addItems change the current text and would otherwise make ProfileChange load a
  // profile over the inputs.
  FLoadingProfile = true;
  cbProfile->clear();
  cbProfile->addItems(FProfiles.DisplayNames());
  // Makes the drop-down list wide enough for its longest name plus 24 pixels, even where the box
  // itself is narrower.
  cbProfile->view()->setMinimumWidth(cbProfile->view()->sizeHintForColumn(0) + 24);
  // Filling an empty box selects its first entry. The selection and the text are cleared so that
  // the dialog opens with no profile chosen.
  cbProfile->setCurrentIndex(-1);
  cbProfile->setEditText(QString());
  FLoadingProfile = false;
  ShowProfileError();
  FHelpBalloon = HB_None;
  FSetupDone = true;
}

void TfrmRename::ShowProfileError() {
  lbProfileError->setText(FProfiles.Error());
  // The label is shown when the profiles cannot be written. SaveProfile gives the same text if a
  // save is tried anyway.
  lbProfileError->setVisible(FProfiles.ReadOnly());
}

// Does its work at the first opening and returns at once afterwards, so profiles are not read
// again while the dialog object lives.
void TfrmRename::Setup() {
  if (FSetupDone) return;
  const TLocaliser *localiser = TLocaliser::GlobalLocaliser();
  // With no global localiser the language falls back to 0x0409, US English.
  SetupProfiles(TRenameProfiles::UserFile(), TRenameProfiles::DefaultFile(),
                localiser ? localiser->selected_LCID() : 0x0409);
  // Needs at least SIZE_UNIT_COUNT entries, smallest unit first, since the loop below uses its
  // counter as an index here.
  const char *units[] = {"byte", "KB", "MB", "GB", "TB"};
  for (int i = 0; i < SIZE_UNIT_COUNT; ++i) SetSizeUnitName(i, localise_in_code(QString::fromLatin1(units[i])));
  lbMinUnit->setText(Lc("KB"));
  lbMaxUnit->setText(Lc("KB"));
}

// Readies the dialog for renaming in a folder and undoes what an earlier PrepareSelection or Run
// left behind. The mode, the case option and the profile name stay as they were; if a profile is
// named, showEvent loads it again.
void TfrmRename::Prepare(const QString &Path) {
  Setup();
  FRenameSelection = false;
  FSelection.clear();
  setWindowTitle(SafeFormat(Lc("Rename from %s"), {IsolatedText(TitleText(RemoveTrailingBackslash(Path)))}));
  edPath->setText(RemoveTrailingBackslash(Path));
  btBrowse->setEnabled(true);
  gbPath->show();
  edSearch->clear();
  edReplacement->clear();
  SetGroupsEnabled(true);
  pbProgress->hide();
  PageControl->setCurrentIndex(0);
  // Cleared by hand because setting an edit to the text it already holds sends no signal, as when
  // the same folder is opened twice.
  FFilesSearched = FComputed = false;
}

// Readies the dialog for a fixed list of paths. Prepare has to run first: it switches selection
// mode off and shows the path group, and both are then turned round here.
void TfrmRename::PrepareSelection(const QStringList &paths) {
  Prepare(QString());
  FRenameSelection = true;
  FSelection = paths;
  setWindowTitle(Lc("Rename selected Files"));
  edPath->clear();
  btBrowse->setEnabled(false);
  gbPath->hide();
}

// Returns true once Run has gone through to its report, even if some files were skipped or failed;
// FLastReport holds the details. False means that the dialog was cancelled or closed.
bool TfrmRename::Execute(const QString &Path) {
  Prepare(Path);
  return exec() == QDialog::Accepted;
}

bool TfrmRename::ExecuteSelection(const QStringList &paths) {
  PrepareSelection(paths);
  return exec() == QDialog::Accepted;
}

void TfrmRename::FitMainPanel() {
  // The main panel's minimum is the designed one or what its contents need,
  // whichever is more: the path group comes and goes between openings, and
  // a fixed minimum would squeeze the other groups when it comes back.
  pnl_Main->setMinimumSize(
      QSize(kMainMinWidth, kMainMinHeight).expandedTo(pnl_Main->layout()->minimumSize()));
  // Applies the new minimum at once; otherwise sizeHint could still answer for the layout before
  // the path group came or went.
  layout()->activate();
  const QSize hint = sizeHint();
  // The dialog is made larger where needed but not smaller, so a size chosen by the user is kept.
  if (height() >= hint.height() && width() >= hint.width()) return;
  resize(std::max(width(), hint.width()), std::max(height(), hint.height()));
  // Grown, it stays centred over the window it belongs to, on its screen.
  QRect place(QPoint(), frameGeometry().size());
  place.moveCenter(parentWidget() ? parentWidget()->window()->frameGeometry().center()
                                  : frameGeometry().center());
  if (const QScreen *s = screen()) {
    // QRect's right edge is left + width - 1, hence the + 1 below. On a screen from 0 to 1919, a
    // window 600 wide may start at 1320 at most. For a window wider than the screen the upper
    // limit would fall below the lower one, which std::clamp does not allow, so it is raised to
    // the left edge.
    const QRect area = s->availableGeometry();
    place.moveLeft(
        std::clamp(place.left(), area.left(), std::max(area.left(), area.right() + 1 - place.width())));
    place.moveTop(
        std::clamp(place.top(), area.top(), std::max(area.top(), area.bottom() + 1 - place.height())));
  }
  move(place.topLeft());
  // Again once shown: a window manager places a window that is being mapped
  // as it likes, and follows a move of a window on the screen.
  QTimer::singleShot(0, this, [this, at = place.topLeft()] {
    // Nothing is done if the dialog was closed in the meantime or already stands there.
    if (isVisible() && pos() != at) move(at);
  });
}

void TfrmRename::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // A spontaneous event comes from the window system, for instance when a minimised window is
  // restored. Going on would wipe the listing and the filters in the middle of the user's work.
  if (event->spontaneous()) return;
  FitMainPanel();
  ComputeTimer->start();
  // Drops the rows of the last opening, which may belong to another folder. The first timer tick
  // lists the files anew.
  FModel->SetRows({});
  FFilesSearched = FComputed = false;
  // Prepare has emptied the search and replacement texts, so a profile still named in the box is
  // read again to match its name.
  if (!cbProfile->currentText().isEmpty()) ProfileChange();
  // The filters start afresh at each opening, with a range from the first of this month to now:
  // opened on 17 May, it runs from 1 May 00:00. The spin boxes keep their numbers.
  rbDateAny->setChecked(true);
  const QDate today = QDate::currentDate();
  dtpBetween1->setDateTime(QDateTime(QDate(today.year(), today.month(), 1), QTime(0, 0)));
  dtpBetween2->setDateTime(QDateTime::currentDateTime());
  cbMinSize->setChecked(false);
  cbMaxSize->setChecked(false);
}

void TfrmRename::hideEvent(QHideEvent *event) {
  // Stops the polling, so a hidden dialog does not go on listing files.
  ComputeTimer->stop();
  CloseHelpBalloon();
  QDialog::hideEvent(event);
}

// Takes a snapshot of the inputs without changing anything. The methods that use the engine fetch
// a new one first, so it does not work with settings older than the widgets.
TRenameSettings TfrmRename::CurrentSettings() const {
  TRenameSettings s;
  s.Mode = rbWildcards->isChecked() ? TRenameMode::Wildcards
           : rbRegEx->isChecked()   ? TRenameMode::RegEx
                                    : TRenameMode::SearchAndReplace;
  s.Search = edSearch->text();
  s.Replacement = edReplacement->text();
  s.CaseSensitive = ckCaseSensitive->isChecked();
  s.DateFilter = rbDateBetween->isChecked()  ? TDateFilter::Between
                 : rbDateWithin->isChecked() ? TDateFilter::Within
                                             : TDateFilter::Any;
  s.Between1 = dtpBetween1->dateTime();
  s.Between2 = dtpBetween2->dateTime();
  s.Within = seWithin->value();
  // A combo box with nothing selected reports -1, which becomes 0, years.
  s.WithinUnit = TWithinUnit(std::clamp(cbWithinUnit->currentIndex(), 0, 2));
  s.UseMinSize = cbMinSize->isChecked();
  s.MinSizeKB = seMinSize->value();
  s.UseMaxSize = cbMaxSize->isChecked();
  s.MaxSizeKB = seMaxSize->value();
  // This one comes from a member and has no control in the dialog.
  s.HiddenFiles = FHiddenFiles;
  s.ProfileName = cbProfile->currentText();
  return s;
}

// Greys out the fields of options that are off. Their values still go into the settings, next to
// the flags saying whether they apply.
void TfrmRename::EnableFilters() {
  // The list type is spelled out because date edits and a label have no common type the compiler
  // could deduce.
  for (QWidget *w : std::initializer_list<QWidget *>{dtpBetween1, dtpBetween2, lbAnd})
    w->setEnabled(rbDateBetween->isChecked());
  seWithin->setEnabled(rbDateWithin->isChecked());
  cbWithinUnit->setEnabled(rbDateWithin->isChecked());
  seMinSize->setEnabled(cbMinSize->isChecked());
  lbMinUnit->setEnabled(cbMinSize->isChecked());
  seMaxSize->setEnabled(cbMaxSize->isChecked());
  lbMaxUnit->setEnabled(cbMaxSize->isChecked());
}

// Marks results as stale and leaves the work to the timer, so typing is not held up by a listing.
void TfrmRename::InputChange(QObject *sender) {
  // ProfileChange sets several widgets in a row and calls this method once itself when they agree
  // with each other.
  if (FLoadingProfile) return;
  // The replacement text does not decide which files match. Typing in edReplacement keeps the rows
  // and renews the names; typing in edSearch makes both stale.
  if (sender != edReplacement) FFilesSearched = false;
  FComputed = false;
  FEngine.SetSettings(CurrentSettings());
  EnableFilters();
  UpdateSaveButton();
  // The help depends on the mode, so an open balloon is rebuilt. The false keeps this from
  // counting as a second click, which would close it.
  if (FHelpBalloon != HB_None) ShowHelpBalloon(FHelpBalloon, false);
}

// Fills the model from the selected paths or from the folder. Fresh rows have no computed names
// yet, so FComputed is cleared and Refresh goes on to ComputeNewNames.
void TfrmRename::SearchFiles() {
  FFilesSearched = true;
  FComputed = false;
  FEngine.SetSettings(CurrentSettings());
  QApplication::setOverrideCursor(Qt::BusyCursor);
  FModel->SetRows(FRenameSelection ? FEngine.ListPaths(FSelection) : FEngine.ListFolder(edPath->text()));
  QApplication::restoreOverrideCursor();
}

// The engine writes the new names straight into the model's rows, which the view cannot notice, so
// NamesChanged has to follow. FComputeOk is kept for CheckInput.
void TfrmRename::ComputeNewNames() {
  FComputed = true;
  FEngine.SetSettings(CurrentSettings());
  FComputeOk = FEngine.ComputeNewNames(FModel->MutableRows());
  FModel->NamesChanged();
}

// The order matters: SearchFiles clears FComputed, so a new listing is followed by new names in
// the same call. With both flags set the call costs nothing.
void TfrmRename::Refresh() {
  if (!FFilesSearched) SearchFiles();
  if (!FComputed) ComputeNewNames();
}

// Checks the inputs first and the computed names second, and shows the first problem found. It
// expects Refresh to have run, since the second check reads the rows and FComputeOk. In selection
// mode the engine is told that no path is needed.
bool TfrmRename::CheckInput() {
  FEngine.SetSettings(CurrentSettings());
  TCheckResult r = FEngine.CheckInput(!FRenameSelection, edPath->text());
  if (r.Ok) r = FEngine.CheckComputed(FModel->Rows(), FComputeOk);
  if (r.Ok) return true;
  UniMessageBox(r.Message, QApplication::applicationDisplayName(), MB_OK | MB_ICONWARNING);
  QLineEdit *focus = r.Focus == TCheckFocus::Path     ? edPath
                     : r.Focus == TCheckFocus::Search ? edSearch
                                                      : edReplacement;
  // The three edits are on the first tab, which has to be in front before one of them can take the
  // focus.
  PageControl->setCurrentIndex(0);
  focus->setFocus();
  return false;
}

void TfrmRename::PreviewClick() {
  if (dkpPreview->isVisible()) {
    dkpPreview->hide();
    return;
  }
  // A preview closed while floating is docked again before it is shown, because the widening below
  // makes room for it inside the dialog.
  if (dkpPreview->isFloating()) dkpPreview->setFloating(false);
  dkpPreview->show();
  // Makes the dialog at least 361 + 700 = 1061 pixels wide. resizeDocks below then gives the dock
  // what is beyond the main panel's 361, so 700 at that width.
  resize(std::max(width(), kMainMinWidth + 700), height());
  // Wider now: keep the whole dialog on its screen.
  if (const QScreen *scr = screen()) {
    const QRect area = scr->availableGeometry();
    // Moves the dialog left by the part that sticks out, but not past the left edge: with the
    // frame ending at 2000 and the screen at 1919, it moves by 81.
    if (frameGeometry().right() > area.right()) move(std::max(area.left(), x() - (frameGeometry().right() - area.right())), y());
  }
  FDockHost->resizeDocks({dkpPreview}, {width() - kMainMinWidth}, Qt::Horizontal);
  // Fills the preview at once instead of at the next timer tick.
  Refresh();
}

void TfrmRename::SetGroupsEnabled(bool on) {
  for (QWidget *w : std::initializer_list<QWidget *>{gbPath, gbProfile, gbMode, gbCriteria}) w->setEnabled(on);
}

// Returns true when the renaming may go on and false when the user cancels. The waited flag
// reports that a wait took place, after which Run has to list the files again.
bool TfrmRename::WaitForCommands(bool &waited) {
  waited = false;
  // PendingCommands is an optional hook; without it there is nothing to wait for.
  if (!PendingCommands) return true;
  QStringList paths;
  for (const TTreeData &row : FModel->Rows()) {
    paths << row.FullPath();
    // The target name counts as well, since a queued command may be working on a file of that
    // name. A row going from /a/x to y adds /a/x and /a/y; one with no new name adds a single
    // path.
    if (!row.FNewName.isEmpty()) paths << row.FPath + u'/' + row.FNewName;
  }
  auto text = [](int pending) {
    return SafeFormat(localise_in_code(QStringLiteral(
                          "Waiting for the queued commands on these files to finish before renaming (%d left)...")),
                      {pending});
  };
  int pending = PendingCommands(paths);
  if (pending == 0) return true;
  // A range from 0 to 0 shows a busy bar, as it is not known how long the commands will take.
  QProgressDialog wait(text(pending), localise_in_code(QStringLiteral("Cancel")), 0, 0, this);
  wait.setWindowTitle(windowTitle());
  wait.setAutoClose(false);
  wait.setAutoReset(false);
  // Makes Cancel end exec with a rejected result, which becomes the false returned below.
  connect(&wait, &QProgressDialog::canceled, &wait, &QDialog::reject);
  QTimer poll;
  // Captures locals by reference, which holds because exec below does not return until the wait
  // ends and the timer is destroyed with this function's other locals.
  connect(&poll, &QTimer::timeout, &wait, [&] {
    pending = PendingCommands(paths);
    if (pending == 0)
      wait.accept();
    else
      wait.setLabelText(text(pending));
  });
  poll.start(50);
  waited = true;
  return wait.exec() == QDialog::Accepted;
}

void TfrmRename::Run() {
  // The names renamed are the ones computed now, from the inputs as they
  // stand, never those of an older listing: after any wait for the command
  // worker, whose commands replace the files they change, too.
  ComputeTimer->stop();
  // Repeats until a pass needed no waiting. With 3 commands pending, the first pass waits for
  // them; the second lists and checks again, finds 0 pending and leaves the loop.
  for (;;) {
    FFilesSearched = FComputed = false;
    Refresh();
    bool waited = false;
    // Waiting comes second, so the user is not kept waiting for inputs that would be refused
    // anyway.
    if (!CheckInput() || !WaitForCommands(waited)) {
      // The dialog stays open for corrections, so polling resumes. If it was closed during a
      // message, the timer has to stay off.
      if (isVisible()) ComputeTimer->start();
      return;
    }
    if (!waited) break;
  }
  SetGroupsEnabled(false);
  // At least 1, because a maximum of 0 would turn the bar into a busy indicator.
  pbProgress->setRange(0, std::max(1, int(FModel->Rows().size())));
  pbProgress->setValue(0);
  pbProgress->show();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TRenameHooks hooks;
  // The wait cursor is lifted while the question is open and set again afterwards. The calls have
  // to stay paired, as override cursors form a stack that is emptied after RunRenames.
  hooks.Ask = [](const QString &text) {
    QApplication::restoreOverrideCursor();
    const int answer = UniMessageBox(text, QApplication::applicationDisplayName(),
                                     MB_ABORTRETRYIGNORE | MB_ICONWARNING | MB_DEFBUTTON2);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Retry is the default button, the second of the three. An answer other than Retry or Ignore,
    // such as closing the box, counts as Abort.
    return answer == IDRETRY ? TRenameAnswer::Retry : answer == IDIGNORE ? TRenameAnswer::Ignore : TRenameAnswer::Abort;
  };
  hooks.Progress = [this](int done, int) { pbProgress->setValue(done); };
  FLastReport = RunRenames(FModel->Rows(), hooks);
  QApplication::restoreOverrideCursor();
  QString title;
  const QString text = RenameReportText(FLastReport, &title);
  UniMessageBox(text, title, MB_OK | MB_ICONINFORMATION);
  SetGroupsEnabled(true);
  pbProgress->hide();
  accept();
}

// ---------------------------------------------------------------------------
// Profiles

void TfrmRename::ProfileChange() {
  if (FLoadingProfile) return;
  const QString text = cbProfile->currentText();
  // Names starting with "<" cannot be saved, a rule repeated in UpdateSaveButton and SaveProfile.
  btSave->setEnabled(!text.isEmpty() && !text.startsWith(u'<'));
  btDelete->setEnabled(!text.isEmpty());
  if (text.isEmpty() || cbProfile->findText(text, Qt::MatchExactly) < 0) return;
  const std::optional<TRenameProfile> p = FProfiles.Read(FProfiles.SectionOf(text));
  if (!p) return;
  // Keeps the half-loaded profile from being taken for user input while the widgets are set one by
  // one.
  FLoadingProfile = true;
  edSearch->setText(p->Search);
  edReplacement->setText(p->Replacement);
  ckCaseSensitive->setChecked(p->CaseSensitive);
  // SaveProfile stores the mode as the number of its TRenameMode value, so these numbers have to
  // follow that enumeration. A number outside 0 to 2 leaves the current mode selected.
  if (p->Mode == 0) rbSearchAndReplace->setChecked(true);
  if (p->Mode == 1) rbWildcards->setChecked(true);
  if (p->Mode == 2) rbRegEx->setChecked(true);
  FLoadingProfile = false;
  // Makes up for the signals ignored above. The sender is not edReplacement, so the files are
  // listed again too.
  InputChange(cbProfile);
}

// Switches the button on but not off: after a save it stays grey until an input changes. Switching
// it off is left to ProfileChange, SaveProfile and DeleteProfile.
void TfrmRename::UpdateSaveButton() {
  const QString text = cbProfile->currentText();
  if (!text.isEmpty() && !text.startsWith(u'<')) btSave->setEnabled(true);
}

void TfrmRename::SaveProfile() {
  const QString text = cbProfile->currentText();
  if (text.isEmpty() || text.startsWith(u'<')) return;
  const QString section = FProfiles.SectionOf(text);
  // An empty text means the name is acceptable. The name is checked before write access, so its
  // problem is reported first if both apply.
  QString error = TRenameProfiles::NameProblem(section);
  if (error.isEmpty() && FProfiles.ReadOnly()) error = FProfiles.Error();
  if (!error.isEmpty()) {
    UniMessageBox(error, windowTitle(), MB_OK | MB_ICONWARNING);
    return;
  }
  if (FProfiles.Exists(section) &&
      UniMessageBox(Lc("This profile does already exist. Do you want to overwrite it?"), windowTitle(),
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  const TRenameSettings s = CurrentSettings();
  // The values follow the order of the structure's fields. The date and size filters are not part
  // of a profile.
  TRenameProfile p{int(s.Mode), s.Search, s.Replacement, s.CaseSensitive};
  if (!FProfiles.Save(section, p, &error)) {
    UniMessageBox(SafeFormat(Lc("The profile could not be saved: %s"), {error}), windowTitle(), MB_OK | MB_ICONWARNING);
    return;
  }
  // Selecting the saved entry would otherwise make ProfileChange read it back and switch the Save
  // button on again.
  FLoadingProfile = true;
  if (cbProfile->findText(text, Qt::MatchExactly) < 0) cbProfile->addItem(text);
  cbProfile->setCurrentIndex(cbProfile->findText(text, Qt::MatchExactly));
  FLoadingProfile = false;
  btSave->setEnabled(false);
}

void TfrmRename::DeleteProfile() {
  const QString text = cbProfile->currentText();
  const int index = cbProfile->findText(text, Qt::MatchExactly);
  // The Delete button is enabled for text that is not in the list too; such a name is left alone
  // without a message.
  if (index < 0) return;
  if (UniMessageBox(SafeFormat(Lc("Are you sure to delete the profile \"%s\"?"), {IsolatedText(text)}),
                    windowTitle(), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  QString error;
  if (!FProfiles.Delete(FProfiles.SectionOf(text), &error)) {
    UniMessageBox(SafeFormat(Lc("The profile could not be deleted: %s"), {error}), windowTitle(),
                  MB_OK | MB_ICONWARNING);
    return;
  }
  // Removing the current entry makes a neighbour current, and without the guard that profile would
  // be loaded over the inputs. They keep the deleted profile's values.
  FLoadingProfile = true;
  cbProfile->removeItem(index);
  cbProfile->setCurrentIndex(-1);
  cbProfile->setEditText(QString());
  FLoadingProfile = false;
  // ProfileChange was held off while the box was emptied, so both buttons are switched off by
  // hand.
  btSave->setEnabled(false);
  btDelete->setEnabled(false);
}

// ---------------------------------------------------------------------------
// Help balloons

namespace {
// Builds a two-column table. The first column holds literal syntax and is not translated, the
// second is; both are escaped after that, so a "<" in them shows as text. An empty first cell
// continues the row above.
QString Rows(const QList<std::pair<const char *, const char *>> &rows) {
  QString out = QStringLiteral("<table cellspacing=0 cellpadding=1>");
  for (const auto &[token, text] : rows)
    out += QStringLiteral("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>")
               .arg(QString::fromUtf8(token).toHtmlEscaped(), Lc(text).toHtmlEscaped());
  return out + QStringLiteral("</table>");
}

// A help balloon: a click anywhere on it closes it, as on its close mark.
class THelpBalloonFrame : public QFrame {
 public:
  THelpBalloonFrame(QWidget *parent, std::function<void()> clicked)
      : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FClicked(std::move(clicked)) {}

 protected:
  // The press is taken without effect; closing waits for the release.
  void mousePressEvent(QMouseEvent *event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent *event) override {
    // Letting go outside the balloon does not close it, so a click can be taken back by dragging
    // off it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) FClicked();
  }

 private:
  std::function<void()> FClicked;
};

// Takes plain text: the lines are escaped one by one before joining, so the line breaks are the
// only markup left inside the paragraph.
QString Para(const QStringList &lines) {
  QStringList escaped;
  for (const QString &l : lines) escaped << l.toHtmlEscaped();
  return QStringLiteral("<p>") + escaped.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}
// The two expressions are shown as they have to be typed, while the labels and the explanation are
// translated.
QString Example(const char *search, const char *replacement, const char *what) {
  return Para({Lc("Example:")}) + QStringLiteral("<table cellspacing=0 cellpadding=1><tr><td>%1&nbsp;&nbsp;</td><td><b>%2</b></td></tr>"
                                                 "<tr><td>%3&nbsp;&nbsp;</td><td><b>%4</b></td></tr></table>")
                                      .arg(Lc("Search for:").toHtmlEscaped(), QString::fromUtf8(search).toHtmlEscaped(),
                                           Lc("Replace with:").toHtmlEscaped(),
                                           QString::fromUtf8(replacement).toHtmlEscaped()) +
         Para({Lc(what)});
}
}  // namespace

// Picks the text by FHelpBalloon and the mode buttons, so ShowHelpBalloon has to set that member
// before it calls this. With neither wildcards nor regular expressions chosen, the text for plain
// search and replace is used.
QString TfrmRename::HelpBalloonText() const {
  const bool wild = rbWildcards->isChecked(), regex = rbRegEx->isChecked();
  if (FHelpBalloon == HB_Help1) {
    if (wild)
      return Para({Lc("Enter the part of the filenames you want to replace with the replacement expression."),
                   Lc("Use wilcards to match any text (*) or any single character (?)."),
                   Lc("Text from wildcards will be stored and can be referred to in the replacement expression.")}) +
             Rows({{"?", "Matches any single character"}, {"*", "Matches any sequence of characters"}}) +
             Para({Lc("Example: IMG_????.JPG"),
                   Lc("This will match all JPG files starting with \"IMG_\", followed by 4 characters.")});
    if (regex)
      return Para({Lc("Enter the regular expression matching the filenames you want to be renamed.")}) +
             Rows({{".", "Matches any single character"},
                   {".*", "Matches any sequence of characters"},
                   {"\\w", "Matches a single word character (letter, digit, etc.)"},
                   {"\\W", "Matches a single non-word character"},
                   {"\\d", "Matches a single digit"},
                   {"\\D", "Matches a single non-digit character"},
                   {"\\s", "Matches a single whitespace character"},
                   {"\\S", "Matches a single non-whitespace character"},
                   {"[A-Z]", "Matches a character between in the range from A to Z"},
                   {"[^A-Z]", "Matches a character that is not in the range from A to Z"}}) +
             QStringLiteral("<br>") +
             Rows({{"*", "Match 0 or more times"},
                   {"+", "Match 1 or more times"},
                   {"?", "Match 1 or 0 times"},
                   {"{n}", "Match exactly n times"},
                   {"{n,}", "Match at least n times"},
                   {"{n,m}", "Match at least n but not more than m times"}}) +
             QStringLiteral("<br>") + Rows({{"( )", "Grouping: Content of brackets is stored in backreference."}}) +
             Para({Lc("Example: IMG_(\\d{4})\\.JPG"),
                   Lc("This will match all JPG files starting with \"IMG_\", followed by 4 digits."),
                   Lc("The part in brackets will be captured into backreference 1."),
                   Lc("Backreferences can be referred to in the replacement expression.")});
    return Para({Lc("Enter the part of the filename you want to be replaced with the replacement expression.")});
  }
  if (FHelpBalloon != HB_Help2) return QString();
  // The placeholders apply in all three modes; the mode's own references and example are added
  // after them.
  QString text = Para({Lc("Enter the expression that the search expression shall be replaced with."),
                       Lc("Available Placeholders:")}) +
                 Rows({{"%#", "Consecutive number; number of #'s determines number of digits:"},
                       {"", "%## = 01, %### = 001"},
                       {"%#=10", "Start counting from 10"},
                       {"%T", "File name (without extension)"},
                       {"%E", "File extension"},
                       {"%P", "Selected profile name"},
                       {"%D", "Day of file date"},
                       {"%M", "Month of file date"},
                       {"%YY", "Year of file date (2 digits)"},
                       {"%YYYY", "Year of file date (4 digits)"},
                       {"%H", "Hour of file date"},
                       {"%N", "Minute of file date"},
                       {"%S", "Second of file date"}}) +
                 QStringLiteral("<br>");
  if (wild)
    return text +
           Rows({{"*", "Stored backreference"}, {"?", "Stored backreference"}, {"\\1", "Stored backreference 1"}}) +
           Example("*_*.JPG", "\\2_\\1.JPG", "This will swap the parts before and after the underscore.");
  if (regex)
    return text +
           Rows({{"$1", "Stored backreference 1"},
                 {"\\1", "Stored backreference 1"},
                 {"\\U1", "Stored backreference 1 in upper case"},
                 {"\\L1", "Stored backreference 1 in lower case"},
                 {"\\F1", "Stored backreference 1 with first letter capitalized"}}) +
           Example("(.*)_(.*).JPG", "\\2_\\1.JPG", "This will swap the parts before and after the underscore.");
  return text + Example("IMG", "Summer Vacation",
                        "This will replace all occurrences of \"IMG\" in filenames by \"Summer Vacation\".");
}

// Hides the balloon and keeps it for the next use. Deleting it here would destroy it inside its
// own mouse handler, from which this can be called. When the dialog is hidden before help was
// opened, there is no balloon yet, hence the test.
void TfrmRename::CloseHelpBalloon() {
  if (FBalloon) FBalloon->hide();
  FHelpBalloon = HB_None;
  // setChecked does not send clicked, so this does not lead back into ShowHelpBalloon.
  btHelp1->setChecked(false);
  btHelp2->setChecked(false);
}

void TfrmRename::ShowHelpBalloon(E_HelpBalloon which, bool toggle) {
  // A click on the button of the open balloon closes it; a rebuild after an
  // input change keeps it open with the new mode's text.
  if (toggle && which == FHelpBalloon) {
    CloseHelpBalloon();
    return;
  }
  // The balloon is built at first use; later calls change its texts and place.
  if (!FBalloon) {
    FBalloon = new THelpBalloonFrame(this, [this] { CloseHelpBalloon(); });
    // Keeps the keyboard focus in the edit, so the user can type while reading.
    FBalloon->setAttribute(Qt::WA_ShowWithoutActivating);
    FBalloon->setObjectName(QStringLiteral("HelpBalloon"));
    FBalloon->setFrameShape(QFrame::Box);
    // Dark ink on the pale balloon whatever the theme gives the dialog.
    FBalloon->setStyleSheet(QStringLiteral("#HelpBalloon { background: #ffffe1; border: 1px solid #767676; }"
                                           "QLabel { color: black; }"
                                           "QToolButton { color: black; border: none; background: transparent; }"));
    auto *layout = new QGridLayout(FBalloon);
    auto *header = new QLabel(FBalloon);
    header->setObjectName(QStringLiteral("HelpBalloonHeader"));
    header->setTextInteractionFlags(Qt::NoTextInteraction);  // its clicks go to the balloon
    auto *close = new QToolButton(FBalloon);
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { CloseHelpBalloon(); });
    FBalloonText = new QLabel(FBalloon);
    FBalloonText->setTextFormat(Qt::RichText);
    FBalloonText->setTextInteractionFlags(Qt::NoTextInteraction);  // its clicks go to the balloon
    FBalloonText->setWordWrap(true);
    FBalloonText->setMinimumWidth(460);
    layout->addWidget(header, 0, 0);
    layout->addWidget(close, 0, 1, Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(FBalloonText, 1, 0, 1, 2);
  }
  // Has to be set before HelpBalloonText is called, which reads it.
  FHelpBalloon = which;
  btHelp1->setChecked(which == HB_Help1);
  btHelp2->setChecked(which == HB_Help2);
  auto *header = FBalloon->findChild<QLabel *>(QStringLiteral("HelpBalloonHeader"));
  header->setText(QStringLiteral("<b>%1</b>").arg(
      (which == HB_Help1 ? Lc("Search Expression") : Lc("Replacement Expression")).toHtmlEscaped()));
  FBalloonText->setText(HelpBalloonText());
  QLineEdit *anchor = which == HB_Help1 ? edSearch : edReplacement;
  // The height has to fit the new text before it is used to choose a place.
  FBalloon->adjustSize();
  // Below the edit, or above it where the screen ends; always on the screen.
  QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 2));
  if (const QScreen *screen = anchor->screen()) {
    // Say the edit starts at y 900 and is 24 high, so the balloon would begin at 926. If it is 300
    // high and the screen ends at 1079, it would reach 1226, so it goes above the edit, to 900 -
    // 300 - 2 = 598.
    const QRect area = screen->availableGeometry();
    if (at.y() + FBalloon->height() > area.bottom())
      at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - FBalloon->height() - 2);
    // The upper limit is raised to the near edge for a balloon larger than the screen, so that
    // std::clamp gets a valid range and the start of the text stays in view.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - FBalloon->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - FBalloon->height())));
  }
  FBalloon->move(at);
  // The balloon is a window of its own and would otherwise appear without its dialog.
  if (isVisible()) FBalloon->show();
}
