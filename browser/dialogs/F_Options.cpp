/*
 * Builds the options dialog page by page and carries the settings between its widgets and FData.
 * ShowModal fills the controls through LoadControls and then runs the dialog. OK goes to
 * bt_OkClick, which checks the folders, copies the controls back through StoreControls, passes the
 * thumbnail values on to their setters, saves and closes; Cancel just rejects and copies nothing
 * back. FScalers links the two directions for the scaler combos: LoadControls has to fill it
 * before StoreControls can turn a combo row back into a scaler.
 */
#include "F_Options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "LocaliseInCode.h"
#include "ThumbCacheFolder.h"
#include "U_LumivueData.h"
#include "U_UnicodeUtils.h"
#include "U_locale_choice.h"
#include "U_stored_props.h"
#include "ZELImageLoaderFactory.h"

namespace {

// Caption of the message boxes in bt_OkClick; it is passed as it stands, not through
// localise_in_code.
const QString kTitle = QStringLiteral("Tenvaro Lumivue");

// Lists whose items are data (scaler names, loader class names, languages):
// they offer the localiser no strings.
template <class TWidget>
class TDataItems : public TWidget, public ILocalisableStrings {
 public:
  using TWidget::TWidget;
  // A count of zero leaves a caller that walks the strings by index with nothing to read or set,
  // so Text and SetText can be stubs.
  int Count() const override { return 0; }
  QString Text(int) const override { return QString(); }
  void SetText(int, const QString &) override {}
};
using TDataCombo = TDataItems<QComboBox>;
using TLanguageList = TDataItems<TLocaleListBox>;

// The loader list: checkable rows reordered by dragging within the list; a
// drop moves the dragged row to the place of the row under the drop point.
class TLoaderList : public TDataItems<QListWidget> {
 public:
  // The owner is needed because a drop is carried out by TFrmOptions::MoveLoader; the list itself
  // just works out the two rows.
  TLoaderList(TFrmOptions *owner, QWidget *parent) : TDataItems<QListWidget>(parent), FOwner(owner) {
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::SingleSelection);
  }

 protected:
  void dropEvent(QDropEvent *event) override {
    // The source row is taken from this list's current row, so a drop from another widget would
    // move a row nobody dragged.
    if (event->source() != this) {
      event->ignore();
      return;
    }
    // With single selection, pressing the mouse on a row to drag it has also made it the current
    // row.
    const int from = currentRow();
    const QModelIndex at = indexAt(event->position().toPoint());
    // A drop on the empty space below the rows counts as a drop on the last one: with five rows,
    // to is 4.
    const int to = at.isValid() ? at.row() : count() - 1;
    event->setDropAction(Qt::IgnoreAction);  // the view must not remove the row itself
    event->accept();
    if (from >= 0) FOwner->MoveLoader(from, to);
  }

 private:
  // Not owned: the dialog creates the list and passes itself in.
  TFrmOptions *FOwner;
};

// A null layout means that the caller places the box itself, as the grid groups do. The object
// name is set here because names, not captions, identify the widgets elsewhere, as in
// DataWidgetPaths.
QCheckBox *Check(QWidget *parent, const char *name, const char *text, QLayout *layout) {
  auto *c = new QCheckBox(QString::fromLatin1(text), parent);
  c->setObjectName(QString::fromLatin1(name));
  if (layout) layout->addWidget(c);
  return c;
}

QRadioButton *Radio(QWidget *parent, const char *name, const char *text, QLayout *layout) {
  auto *r = new QRadioButton(QString::fromLatin1(text), parent);
  r->setObjectName(QString::fromLatin1(name));
  if (layout) layout->addWidget(r);
  return r;
}

QGroupBox *Group(QWidget *parent, const char *name, const char *title, QLayout *layout) {
  auto *g = new QGroupBox(QString::fromLatin1(title), parent);
  g->setObjectName(QString::fromLatin1(name));
  if (layout) layout->addWidget(g);
  return g;
}

QLabel *Label(QWidget *parent, const char *name, const char *text) {
  auto *l = new QLabel(QString::fromLatin1(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QPushButton *Button(QWidget *parent, const char *name, const char *text) {
  auto *b = new QPushButton(QString::fromLatin1(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// The order of the items is part of the stored settings: for the sort and save format combos the
// row number itself is what StoreControls writes. A new entry belongs at the end, or saved numbers
// change their meaning.
QComboBox *Combo(QWidget *parent, const char *name, std::initializer_list<const char *> items) {
  auto *c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  for (const char *item : items) c->addItem(QString::fromLatin1(item));
  return c;
}

// A line of a label, an edit and a "..." button.
QHBoxLayout *FolderRow(QLineEdit *edit, QPushButton *button) {
  // The row is created without a parent; the caller's addLayout takes it over. The edit gets the
  // stretch and the button a fixed width, so extra width goes to the path.
  auto *row = new QHBoxLayout;
  row->addWidget(edit, 1);
  button->setFixedWidth(30);
  row->addWidget(button);
  return row;
}

}  // namespace

TFrmOptions::TFrmOptions(TLumivueData &data, TLocaliser *localiser, QWidget *parent)
    : QDialog(parent), FData(data) {
  setObjectName(QStringLiteral("FrmOptions"));
  setWindowTitle(QStringLiteral("Options"));
  auto *layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl1"));
  // Every tab in sight: the dialog grows to the tabs' width.
  PageControl->setUsesScrollButtons(false);
  layout->addWidget(PageControl, 1);
  // The tabs stand in the order of these calls. PageControl has to exist first, since AddPage
  // makes each page its child.
  CreateThumbnailsPage();
  CreateFullViewPage();
  CreateWindowsPage();
  CreateFilterPage();
  CreateCameraPage();
  CreateLanguagePage(localiser);
  CreateFileManagementPage();
  // Two pages without content, their tabs hidden.
  for (const char *name : {"ts_hidden1", "ts_hidden2"}) {
    auto *page = new QWidget(PageControl);
    page->setObjectName(QString::fromLatin1(name));
    // addTab returns the index of the new tab, which is hidden at once. SetPage passes over hidden
    // tabs, so these two cannot be opened by name.
    PageControl->setTabVisible(PageControl->addTab(page, QString()), false);
  }
  // Adds its row to the dialog's own layout, so the place of this call puts the row between the
  // tabs and the buttons, in sight on every page.
  CreateCacheControls(layout);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  bt_Ok = Button(this, "bt_Ok", "OK");
  bt_Ok->setDefault(true);
  bt_Cancel = Button(this, "bt_Cancel", "Cancel");
  buttons->addWidget(bt_Ok);
  buttons->addWidget(bt_Cancel);
  layout->addLayout(buttons);
  // OK is not connected to accept directly: bt_OkClick calls accept itself once its checks have
  // passed, so a refused folder leaves the dialog open.
  connect(bt_Ok, &QPushButton::clicked, this, [this] { bt_OkClick(); });
  connect(bt_Cancel, &QPushButton::clicked, this, &QDialog::reject);

  resize(660, 560);
}

// Lists the widgets whose text is data, as paths such as "FrmOptions.ed_thumbdir". The prefix and
// the names repeat the strings given to setObjectName, so a widget renamed there must be renamed
// here too.
QStringList TFrmOptions::DataWidgetPaths() {
  QStringList paths;
  for (const char *name : {"ed_thumbdir", "ed_SaveFolder", "lb_thumbsize_info", "clb_loader", "cb_imagefilter",
                           "cb_ThumbFilter", "cb_cacheext", "LocaleListBox1"})
    paths << QStringLiteral("FrmOptions.") + QString::fromLatin1(name);
  return paths;
}

// The name is the key SetPage looks for; the caption is just the text on the tab. PageControl owns
// the page.
QWidget *TFrmOptions::AddPage(const char *name, const char *caption) {
  auto *page = new QWidget(PageControl);
  page->setObjectName(QString::fromLatin1(name));
  PageControl->addTab(page, QString::fromLatin1(caption));
  return page;
}

// Creates the controls without their values; LoadControls sets those. The range of the size slider
// has to be in place before then, because a slider clamps a value to its range.
void TFrmOptions::CreateThumbnailsPage() {
  ts_thumbview = AddPage("ts_thumbview", "Thumbnails");
  auto *page = new QVBoxLayout(ts_thumbview);

  QGroupBox *appearance = Group(ts_thumbview, "gb_appearance", "Appearance", page);
  auto *a = new QHBoxLayout(appearance);
  tb_thumbsize = new QSlider(Qt::Horizontal, appearance);
  tb_thumbsize->setObjectName(QStringLiteral("tb_thumbsize"));
  // The toolbar's size slider reaches 512: so does this one, or an OK that
  // did not touch it would shrink the thumbnails.
  tb_thumbsize->setRange(TLumivueData::kThumbSizeMin, TLumivueData::kThumbSizeMax);
  lb_thumbsize_info = Label(appearance, "lb_thumbsize_info", "");
  lb_thumbsize_info->setMinimumWidth(80);
  a->addWidget(tb_thumbsize, 1);
  a->addWidget(lb_thumbsize_info);
  // Keeps the text in step while the slider moves: 128 shows as "128 x 128".
  connect(tb_thumbsize, &QSlider::valueChanged, this,
          [this](int v) { lb_thumbsize_info->setText(QStringLiteral("%1 x %2").arg(v).arg(v)); });

  QGroupBox *sort = Group(ts_thumbview, "gb_sort", "Sort Parameters", page);
  auto *s = new QGridLayout(sort);
  // The row number is stored as SortMode: "None" is 0, "By date" is 3 and "By resolution" is 6.
  cb_defaultsortmode = Combo(sort, "cb_defaultsortmode",
                             {"None", "By name", "By type", "By date", "By rating", "By size", "By resolution"});
  s->addWidget(cb_defaultsortmode, 0, 0);
  // The two radio buttons exclude each other because they share a parent; moving one to another
  // parent would let both be on.
  rb_ascending = Radio(sort, "rb_ascending", "Ascending", nullptr);
  rb_descending = Radio(sort, "rb_descending", "Descending", nullptr);
  s->addWidget(rb_ascending, 0, 1);
  s->addWidget(rb_descending, 0, 2);
  cb_rememberlastsort = Check(sort, "cb_rememberlastsort", "Remember last sort settings", nullptr);
  s->addWidget(cb_rememberlastsort, 1, 0, 1, 3);

  QGroupBox *storage = Group(ts_thumbview, "gb_storage", "Thumbnail Storage", page);
  auto *st = new QGridLayout(storage);
  ed_thumbdir = new QLineEdit(storage);
  ed_thumbdir->setObjectName(QStringLiteral("ed_thumbdir"));
  bt_thumbdir = Button(storage, "bt_thumbdir", "...");
  st->addLayout(FolderRow(ed_thumbdir, bt_thumbdir), 0, 0, 1, 2);
  st->addWidget(Label(storage, "lb_thumbfilter", "Filter"), 1, 0);
  // Stays empty until LoadControls adds the scalers, in the same order as for cb_imagefilter.
  cb_ThumbFilter = new TDataCombo(storage);
  cb_ThumbFilter->setObjectName(QStringLiteral("cb_ThumbFilter"));
  st->addWidget(cb_ThumbFilter, 1, 1);
  cb_storethumbs = Check(storage, "cb_storethumbs", "Store Thumbnails", nullptr);
  cb_storemetadata = Check(storage, "cb_storemetadata", "Store Metadata", nullptr);
  st->addWidget(cb_storethumbs, 2, 0);
  st->addWidget(cb_storemetadata, 2, 1);
  // The button just fills the edit; whether the folder can be used is decided on OK.
  connect(bt_thumbdir, &QPushButton::clicked, this, [this] { ChooseFolder(ed_thumbdir); });

  QGroupBox *folders = Group(ts_thumbview, "gb_folders", "Folders", page);
  auto *f = new QHBoxLayout(folders);
  cb_hidefolders = Check(folders, "cb_hidefolders", "Hide Folders", f);
  cb_loadmetadata = Check(folders, "cb_loadmetadata", "Load Metadata", f);

  gb_filefilter = Group(ts_thumbview, "gb_filefilter", "File Filter", page);
  auto *ff = new QHBoxLayout(gb_filefilter);
  cb_nofilter = Check(gb_filefilter, "cb_nofilter", "No filter", ff);
  cb_jpgfilter = Check(gb_filefilter, "cb_jpgfilter", "JPEG", ff);
  cb_rawfilter = Check(gb_filefilter, "cb_rawfilter", "Raw", ff);
  // The hidden boxes still take part in LoadControls and StoreControls, so the stored filter
  // settings pass through an OK unchanged.
  gb_filefilter->hide();
  page->addStretch(1);
}

void TFrmOptions::CreateFullViewPage() {
  ts_fullview = AddPage("ts_fullview", "Full View");
  auto *page = new QVBoxLayout(ts_fullview);
  cb_fitimagetoscreen = Check(ts_fullview, "cb_fitimagetoscreen", "Fit image to screen", page);
  cb_reduceonly = Check(ts_fullview, "cb_reduceonly", "Reduce only", page);
  cb_reduceonly->setContentsMargins(20, 0, 0, 0);
  cb_fullscreen = Check(ts_fullview, "cb_fullscreen", "Full screen", page);
  cb_showcomments = Check(ts_fullview, "cb_showcomments", "Show comments", page);
  cb_showexif = Check(ts_fullview, "cb_showexif", "Show EXIF / Details", page);
  cb_loadpreview = Check(ts_fullview, "cb_loadpreview", "Load preview", page);
  auto *filter = new QHBoxLayout;
  filter->addWidget(Label(ts_fullview, "lb_imagefilter", "Image filter"));
  cb_imagefilter = new TDataCombo(ts_fullview);
  cb_imagefilter->setObjectName(QStringLiteral("cb_imagefilter"));
  filter->addWidget(cb_imagefilter, 1);
  page->addLayout(filter);
  cb_layers = Check(ts_fullview, "cb_layers", "Enable layers", page);
  cb_updatepreview = Check(ts_fullview, "cb_updatepreview", "Update preview", page);
  cb_layers->setChecked(true);
  cb_updatepreview->setChecked(true);
  page->addStretch(1);
  // This switches the box on and off but leaves its tick alone.
  connect(cb_fitimagetoscreen, &QCheckBox::toggled, cb_reduceonly, &QWidget::setEnabled);
}

void TFrmOptions::CreateWindowsPage() {
  ts_windows = AddPage("ts_windows", "Windows");
  auto *page = new QVBoxLayout(ts_windows);
  cb_folders = Check(ts_windows, "cb_folders", "Folders", page);
  cb_favorites = Check(ts_windows, "cb_favorites", "Favorites", page);
  cb_details = Check(ts_windows, "cb_details", "Details", page);
  cb_operations = Check(ts_windows, "cb_operations", "Operations", page);
  auto *recent = new QHBoxLayout;
  recent->addWidget(Label(ts_windows, "lb_recentfolders", "Recent folders:"));
  se_recentfolders = new QSpinBox(ts_windows);
  se_recentfolders->setObjectName(QStringLiteral("se_recentfolders"));
  // A spin box clamps what it is given, so a stored 25 would show as 10 and be stored as 10 on OK.
  se_recentfolders->setRange(0, 10);
  recent->addWidget(se_recentfolders);
  recent->addStretch(1);
  page->addLayout(recent);
  cb_blacktheme = Check(ts_windows, "cb_blacktheme", "Black Theme", page);
  QGroupBox *bar = Group(ts_windows, "gb_locationbar", "Location Bar", page);
  auto *b = new QVBoxLayout(bar);
  cb_autonext = Check(bar, "cb_autonext", "AutoNext", b);
  cb_autopopup = Check(bar, "cb_autopopup", "AutoPopup", b);
  cb_showicons = Check(bar, "cb_showicons", "ShowIcons", b);
  page->addStretch(1);
}

void TFrmOptions::CreateFilterPage() {
  ts_filter = AddPage("ts_filter", "Image Processing");
  auto *page = new QVBoxLayout(ts_filter);
  cb_autoapply = Check(ts_filter, "cb_autoapply", "Apply automatically on load", page);
  cb_autosave = Check(ts_filter, "cb_autosave", "Auto save changes", page);
  // Shows the stored setting without letting the user change it; StoreControls reads the tick
  // back, disabled or not.
  cb_autosave->setEnabled(false);
  cb_createcopy = Check(ts_filter, "cb_createcopy", "Keep a copy of the original (recommended)", page);
  // These two radio buttons stand for FilterType: StoreControls writes 1 for the first and 2
  // otherwise.
  rb_perfectlyclear = Radio(ts_filter, "rb_perfectlyclear", "Perfectly Clear from Athentech(tm)", page);
  rb_zelmethod = Radio(ts_filter, "rb_zelmethod", "ZEL method", page);
  cb_disableopenmp = Check(ts_filter, "cb_disableopenmp", "Disable Multiprocessor support (OpenMP)", page);
  QGroupBox *loaders = Group(ts_filter, "gb_loaders", "Manage loaders", page);
  auto *l = new QVBoxLayout(loaders);
  QLabel *note =
      Label(loaders, "lb_loaders", "To apply loaders modification you need to restart the application");
  note->setWordWrap(true);
  l->addWidget(note);
  // Gets the dialog as its owner for MoveLoader and the group box as its Qt parent, which deletes
  // it.
  clb_loader = new TLoaderList(this, loaders);
  clb_loader->setObjectName(QStringLiteral("clb_loader"));
  l->addWidget(clb_loader, 1);
  page->addWidget(loaders, 1);
}

void TFrmOptions::CreateCameraPage() {
  ts_camera = AddPage("ts_camera", "Camera");
  auto *page = new QVBoxLayout(ts_camera);
  auto *delay = new QHBoxLayout;
  delay->addWidget(Label(ts_camera, "lb_delay", "First shot delay"));
  se_delay = new QDoubleSpinBox(ts_camera);
  se_delay->setObjectName(QStringLiteral("se_delay"));
  se_delay->setRange(0, 3600);
  // The box rounds to this one decimal, so a stored 1.26 shows, and is stored on OK, as 1.3.
  se_delay->setDecimals(1);
  delay->addWidget(se_delay);
  delay->addWidget(Label(ts_camera, "lb_delayunit", "seconds"));
  delay->addStretch(1);
  page->addLayout(delay);
  cb_continuiousMode = Check(ts_camera, "cb_continuiousMode", "Enable continuous shooting", page);
  gb_continuous = Group(ts_camera, "gb_continuous", "Continuous mode", page);
  auto *g = new QGridLayout(gb_continuous);
  lb_shotevery = Label(gb_continuous, "lb_shotevery", "Take shot every");
  se_shotevery = new QDoubleSpinBox(gb_continuous);
  se_shotevery->setObjectName(QStringLiteral("se_shotevery"));
  // In seconds, so the longest interval is one day: 24 * 3600 = 86400.
  se_shotevery->setRange(0, 86400);
  se_shotevery->setDecimals(1);
  g->addWidget(lb_shotevery, 0, 0);
  g->addWidget(se_shotevery, 0, 1);
  g->addWidget(Label(gb_continuous, "lb_shoteveryunit", "seconds"), 0, 2);
  cb_focuslast = Check(gb_continuous, "cb_focuslast", "Select picture after shooting", nullptr);
  g->addWidget(cb_focuslast, 1, 0, 1, 3);
  g->addWidget(Label(gb_continuous, "lb_limit", "Limit to"), 2, 0);
  se_limit = new QSpinBox(gb_continuous);
  se_limit->setObjectName(QStringLiteral("se_limit"));
  // A limit of one shot is no series: the stored default 1 shows, and is
  // stored on OK, as 2.
  se_limit->setRange(2, 32768);
  g->addWidget(se_limit, 2, 1);
  g->addWidget(Label(gb_continuous, "lb_shots", "Shots"), 2, 2);
  cb_infinitemode = Check(gb_continuous, "cb_infinitemode", "Non-stop shooting", nullptr);
  g->addWidget(cb_infinitemode, 3, 0, 1, 3);
  cb_connectcamera = Check(ts_camera, "cb_connectcamera", "Connect camera at startup (if connected)", page);
  page->addStretch(1);
  // Non-stop shooting needs no limit. The number stays in the disabled box and is still stored on
  // OK.
  connect(cb_infinitemode, &QCheckBox::toggled, this, [this](bool on) { se_limit->setEnabled(!on); });
  // A child disabled by its own setEnabled(false) stays disabled when its parent is enabled again.
  // The label therefore has to be switched together with the group, and se_limit stays off for
  // non-stop shooting even when the group comes back on.
  connect(cb_continuiousMode, &QCheckBox::toggled, this, [this](bool on) {
    gb_continuous->setEnabled(on);
    lb_shotevery->setEnabled(on);
  });
}

// A null localiser is allowed: the page and the list are made all the same, and the list is simply
// given none. LoadControls and StoreControls leave the list out.
void TFrmOptions::CreateLanguagePage(TLocaliser *localiser) {
  ts_language = AddPage("ts_language", "Language");
  auto *page = new QVBoxLayout(ts_language);
  LocaleListBox1 = new TLanguageList(ts_language);
  LocaleListBox1->setObjectName(QStringLiteral("LocaleListBox1"));
  // The list applies a choice itself.
  if (localiser) LocaleListBox1->set_localiser(localiser);
  page->addWidget(LocaleListBox1);
}

// Typing in the folder edit selects the "Folder:" choice through textEdited. That signal does not
// fire for setText, so LoadControls can fill the edit while "Same folder as original" stays
// selected.
void TFrmOptions::CreateFileManagementPage() {
  ts_FileManagement = AddPage("ts_FileManagement", "File Management");
  auto *page = new QVBoxLayout(ts_FileManagement);
  cb_prompttosave = Check(ts_FileManagement, "cb_prompttosave", "Prompt to save file changes", page);
  auto *format = new QHBoxLayout;
  format->addWidget(Label(ts_FileManagement, "lb_saveformat", "Save Format:"));
  // The row number is stored as SaveFormat, from 0 for bitmap to 3 for PNG, so the order must
  // stay.
  cb_saveformat =
      Combo(ts_FileManagement, "cb_saveformat", {"Bitmap (.bmp)", "JPEG (.jpg)", "GIF (.gif)", "PNG (.png)"});
  format->addWidget(cb_saveformat);
  format->addStretch(1);
  page->addLayout(format);
  QGroupBox *location = Group(ts_FileManagement, "gb_savelocation", "Save Location", page);
  auto *l = new QVBoxLayout(location);
  // Both radio buttons have the group box as parent and so exclude each other; StoreControls reads
  // just this one.
  rb_samefolder = Radio(location, "rb_samefolder", "Same folder as original", l);
  rb_folder = Radio(location, "rb_folder", "Folder:", l);
  ed_SaveFolder = new QLineEdit(location);
  ed_SaveFolder->setObjectName(QStringLiteral("ed_SaveFolder"));
  bt_SaveFolder = Button(location, "bt_SaveFolder", "...");
  l->addLayout(FolderRow(ed_SaveFolder, bt_SaveFolder));
  cb_updaterating = Check(ts_FileManagement, "cb_updaterating", "Update rating in EXIF/XMP metadata", page);
  cb_debugmode = Check(ts_FileManagement, "cb_debugmode", "Debug mode", page);
  page->addStretch(1);
  // Typing a folder chooses it.
  connect(ed_SaveFolder, &QLineEdit::textEdited, this, [this] { rb_folder->setChecked(true); });
  connect(bt_SaveFolder, &QPushButton::clicked, this, [this] { ChooseFolder(ed_SaveFolder); });
}

// These controls are disabled and show how cached thumbnails are stored. They still take part in
// LoadControls and StoreControls, and bt_OkClick hands their values on, so they must hold valid
// values.
void TFrmOptions::CreateCacheControls(QBoxLayout *layout) {
  auto *row = new QHBoxLayout;
  auto spin = [this, row](const char *name, const char *caption, int low, int high) {
    // The joined name is a temporary that lives until the end of this statement; Label has copied
    // it into a QString by then.
    row->addWidget(Label(this, (QByteArray("lb_") + name).constData(), caption));
    auto *s = new QSpinBox(this);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(low, high);
    s->setEnabled(false);
    row->addWidget(s);
    return s;
  };
  se_cachewidth = spin("se_cachewidth", "Dimensions (W x H)", 1, 2048);
  // Made by hand because the caption in front of the width, "Dimensions (W x H)", covers both
  // boxes; the lambda would add a second label.
  se_cacheheight = new QSpinBox(this);
  se_cacheheight->setObjectName(QStringLiteral("se_cacheheight"));
  se_cacheheight->setRange(1, 2048);
  se_cacheheight->setEnabled(false);
  row->addWidget(se_cacheheight);
  row->addWidget(Label(this, "lb_cacheext", "File Format"));
  cb_cacheext = new TDataCombo(this);
  cb_cacheext->setObjectName(QStringLiteral("cb_cacheext"));
  // The text itself is the stored value here, dot and capitals included, not the row number as in
  // the save format combo.
  cb_cacheext->addItems({QStringLiteral(".BMP"), QStringLiteral(".JPG"), QStringLiteral(".GIF"), QStringLiteral(".PNG")});
  cb_cacheext->setEnabled(false);
  row->addWidget(cb_cacheext);
  se_cachequality = spin("se_cachequality", "JPEG Quality (%)", 0, 100);
  row->addStretch(1);
  layout->addLayout(row);
}

// Looks for the object name given to AddPage, which stays the same when the captions are
// translated. An unknown name or a hidden tab returns false and leaves the current page as it is.
bool TFrmOptions::SetPage(const QString &pageName) {
  for (int i = 0; i < PageControl->count(); ++i)
    if (PageControl->widget(i)->objectName() == pageName && PageControl->isTabVisible(i)) {
      PageControl->setCurrentIndex(i);
      return true;
    }
  return false;
}

// Turns the stored text into rows, in its order. "A=1,B=0,C" gives A ticked, B unticked and C
// ticked, and LoadersText would write that back as "A=1,B=0,C=1".
void TFrmOptions::FillLoaders(const QString &loaders) {
  clb_loader->clear();
  // Skipping empty parts keeps an empty text or a doubled comma from producing a row without a
  // name.
  for (const QString &entry : loaders.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const int eq = entry.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? entry : entry.left(eq);
    const QString value = eq < 0 ? QString() : entry.mid(eq + 1);
    // Passing the list to the constructor already appends the item, so there is no addItem call.
    auto *item = new QListWidgetItem(name, clb_loader);
    // A row can be ticked and dragged but is no drop target of its own; TLoaderList::dropEvent
    // works out where a dragged row goes.
    item->setFlags((item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled);
    // A loader is off just for the exact value "0"; a missing or different value counts as on.
    item->setCheckState(value == QLatin1String("0") ? Qt::Unchecked : Qt::Checked);
  }
}

// The reverse of FillLoaders: the order of the rows becomes the order in the stored text, so
// dragging a row is enough to change it.
QString TFrmOptions::LoadersText() const {
  QStringList entries;
  for (int i = 0; i < clb_loader->count(); ++i) {
    const QListWidgetItem *item = clb_loader->item(i);
    entries << item->text() + (item->checkState() == Qt::Checked ? QStringLiteral("=1") : QStringLiteral("=0"));
  }
  return entries.join(QLatin1Char(','));
}

// Moves a row so that it ends at index to, counted after its removal. In A,B,C,D, moving 0 to 2
// gives B,C,A,D, and moving 3 to 1 gives A,D,B,C. A row going down thus lands behind the target
// row and one going up lands before it.
void TFrmOptions::MoveLoader(int from, int to) {
  const int n = clb_loader->count();
  // Indexes outside the list, including the -1 that stands for no row, and a move onto itself
  // change nothing. The check has to come before takeItem, whose result is used without a test.
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  // takeItem hands the item over to this function and insertItem gives it back to the list. The
  // same item is reused, so its tick and flags move with it.
  QListWidgetItem *item = clb_loader->takeItem(from);
  clb_loader->insertItem(to, item);
  // Keeps the moved row current, so the selection follows it to its new place.
  clb_loader->setCurrentRow(to);
}

// Reads the radio button rather than FData.FilterType, so the hint follows a choice that has not
// been confirmed yet.
QString TFrmOptions::FilterHint() const {
  return rb_perfectlyclear->isChecked() ? localise_in_code(QStringLiteral("Perfectly Clear Automatic Correction"))
                                        : localise_in_code(QStringLiteral("Repair or enhance pictures automatically"));
}

void TFrmOptions::LoadControls() {
  const TLumivueData &d = FData;
  // Every available scaler in both scaler combos, listed when first shown:
  // whether the libswscale rows are there is known once libswscale is
  // bound, which a start leaves for the first use.
  if (FScalers.empty()) {
    // Combo row i stands for FScalers[i]; ScalerListIndex and ScalerAtListIndex depend on that
    // match. The test for an empty list keeps a second showing from adding the rows twice.
    FillScalerList(FScalers, SCALER_ZEL_LINEAR);
    for (const TScalerListItem &item : FScalers) {
      cb_imagefilter->addItem(QString::fromStdString(item.text));
      cb_ThumbFilter->addItem(QString::fromStdString(item.text));
    }
  }
  // Rebuilt at each showing, so ticks and moves from a cancelled dialog are dropped.
  FillLoaders(d.Loaders);
  // Thumbnails.
  tb_thumbsize->setValue(d.ThumbSize);
  // valueChanged is not emitted when the slider already has the value, so the text is set here as
  // well. It reads the slider, not the data, because the slider may have clamped the number.
  lb_thumbsize_info->setText(QStringLiteral("%1 x %2").arg(tb_thumbsize->value()).arg(tb_thumbsize->value()));
  // A mode outside the seven rows, such as 7, shows as no selection; StoreControls then keeps the
  // stored number.
  cb_defaultsortmode->setCurrentIndex(d.SortMode >= 0 && d.SortMode < cb_defaultsortmode->count() ? d.SortMode : -1);
  rb_ascending->setChecked(d.SortAscending);
  // Both calls are needed: Qt ignores setChecked(false) on the checked button of an exclusive
  // pair, and it is ticking the other one that clears it.
  rb_descending->setChecked(!d.SortAscending);
  cb_rememberlastsort->setChecked(d.RememberFolderParameters);
  ed_thumbdir->setText(d.ZELThumbsCachePath);
  cb_ThumbFilter->setCurrentIndex(ScalerListIndex(FScalers, d.ThumbInterpolation));
  cb_storethumbs->setChecked(d.StoreThumbnails);
  cb_storemetadata->setChecked(d.StoreMetadata);
  cb_hidefolders->setChecked(d.HideFolders);
  cb_loadmetadata->setChecked(d.LoadMetadata);
  // The box says "No filter", so it is the opposite of the stored flag; StoreControls turns it
  // round again.
  cb_nofilter->setChecked(!d.FileFilterEnabled);
  cb_jpgfilter->setChecked(d.JpgFilterEnabled);
  cb_rawfilter->setChecked(d.RawFilterEnabled);
  // Full view.
  cb_fitimagetoscreen->setChecked(d.FitImageToScreen);
  // Set directly because the toggled connection does not fire when the fit box already had this
  // state.
  cb_reduceonly->setEnabled(d.FitImageToScreen);
  // Reduce only shows as ticked just while fitting is on. With fitting off, a stored true shows
  // unticked, and an OK then stores false.
  cb_reduceonly->setChecked(cb_reduceonly->isEnabled() && d.ReduceOnly);
  cb_fullscreen->setChecked(d.FullScreen);
  cb_showcomments->setChecked(d.FullViewShowComments);
  cb_showexif->setChecked(d.FullViewShowExif);
  cb_loadpreview->setChecked(d.LoadPreview);
  cb_imagefilter->setCurrentIndex(ScalerListIndex(FScalers, d.Interpolation));
  // Windows.
  cb_folders->setChecked(d.TreeviewPanel);
  cb_favorites->setChecked(d.FavoritesPanel);
  cb_details->setChecked(d.DetailPanel);
  cb_operations->setChecked(d.OperationPanel);
  se_recentfolders->setValue(d.RecentFolders);
  cb_blacktheme->setChecked(d.BlackTheme);
  cb_autonext->setChecked(d.ShellbarAutoNext);
  cb_autopopup->setChecked(d.ShellbarAutoPopup);
  cb_showicons->setChecked(d.ShellbarShowIcons);
  // Image processing.
  cb_autoapply->setChecked(d.AutoApplyFilters);
  cb_autosave->setChecked(d.AutoSave);
  cb_createcopy->setChecked(d.CreateCopy);
  // Values other than 1 show as the second method: a stored 0 comes back from an OK as 2.
  rb_perfectlyclear->setChecked(d.FilterType == 1);
  rb_zelmethod->setChecked(d.FilterType != 1);
  cb_disableopenmp->setChecked(d.Disable_OpenMP);
  // Camera.
  se_delay->setValue(d.DelayTime);
  cb_continuiousMode->setChecked(d.ContinuiousMode);
  // Repeats what the toggled handler does, for the case where the tick does not change and the
  // handler does not run.
  gb_continuous->setEnabled(d.ContinuiousMode);
  lb_shotevery->setEnabled(d.ContinuiousMode);
  se_shotevery->setValue(d.AutoShotTime);
  cb_focuslast->setChecked(d.FocusLastPicture);
  se_limit->setValue(d.NumberOfShoot);
  cb_infinitemode->setChecked(d.InfiniteShoot);
  se_limit->setEnabled(!d.InfiniteShoot);
  cb_connectcamera->setChecked(d.ConnectCameraAtStartup);
  // File management.
  cb_prompttosave->setChecked(d.PromptToSave);
  cb_saveformat->setCurrentIndex(d.SaveFormat);
  rb_samefolder->setChecked(d.SaveInSameFolder);
  rb_folder->setChecked(!d.SaveInSameFolder);
  ed_SaveFolder->setText(d.SaveFolder);
  cb_updaterating->setChecked(d.UpdateExifXmpRating);
  cb_debugmode->setChecked(d.DebugMode);
  // The cached thumbnails.
  se_cachewidth->setValue(d.ZELThumbsCacheWidth);
  se_cacheheight->setValue(d.ZELThumbsCacheHeight);
  se_cachequality->setValue(d.ZELThumbsCacheQuality);
  // findText gives -1 for an extension that is not in the list; max turns that into row 0, ".BMP",
  // so the combo has a text to store.
  cb_cacheext->setCurrentIndex(std::max(0, cb_cacheext->findText(d.ZELThumbsCacheExt)));
}

// Loads the controls before each run, so edits left over from a cancelled run do not come back.
int TFrmOptions::ShowModal() {
  LoadControls();
  return exec();
}

// Starts in the folder named by the edit if it exists; otherwise the file dialog picks its own
// starting place.
void TFrmOptions::ChooseFolder(QLineEdit *edit) {
  const QString start = UniDirectoryExists(edit->text()) ? edit->text() : QString();
  const QString chosen = QFileDialog::getExistingDirectory(this, QString(), start);
  // An empty result means that the user cancelled, and the edit keeps its text. Qt returns paths
  // with forward slashes, hence the conversion.
  if (!chosen.isEmpty()) edit->setText(QDir::toNativeSeparators(chosen));
}

// Runs three checks before it stores anything. A failed one opens the page with the faulty edit,
// focuses it, shows a message and returns false, with FData untouched and the dialog still open.
bool TFrmOptions::bt_OkClick() {
  // A folder where thumbnails would fall beside the user's files is made
  // neither here nor by the thumbnail writer.
  const QString folder = ed_thumbdir->text().trimmed();
  // An empty folder is let through here because the next check refuses it with its own message.
  if (const QString refusal = ThumbCacheRefusal(AddTrailingBackslash(folder), cb_cacheext->currentText());
      !folder.isEmpty() && !refusal.isEmpty()) {
    PageControl->setCurrentWidget(ts_thumbview);
    ed_thumbdir->setFocus();
    UniMessageBox(refusal, kTitle, MB_OK | MB_ICONWARNING);
    return false;
  }
  bool created = false;
  try {
    // Creating the folder is itself the test. It happens before the save folder is checked, so the
    // folder can already exist when that later check refuses the OK.
    created = !ed_thumbdir->text().trimmed().isEmpty() && UniForceDirectories(ed_thumbdir->text());
  } catch (...) {
    // An exception counts as a plain failure and leads to the same message as a false result.
    created = false;
  }
  if (!created) {
    PageControl->setCurrentWidget(ts_thumbview);
    ed_thumbdir->setFocus();
    UniMessageBox(localise_in_code(QStringLiteral("Thumb cache folder invalid or read-only. Please enter a valid folder.")),
                  kTitle, MB_OK | MB_ICONWARNING);
    return false;
  }
  // Checked just when the folder choice is selected, so a stale path does not block "Same folder
  // as original". Unlike the thumbnail folder, this one must already exist.
  if (rb_folder->isChecked() && !UniDirectoryExists(ed_SaveFolder->text())) {
    PageControl->setCurrentWidget(ts_FileManagement);
    ed_SaveFolder->setFocus();
    UniMessageBox(localise_in_code(QStringLiteral("Please enter a valid save folder.")), kTitle,
                  MB_OK | MB_ICONWARNING);
    return false;
  }
  // Set before StoreControls, which may call OnThemeChange: by then the dialog's result already
  // reads as accepted.
  setResult(QDialog::Accepted);
  StoreControls();
  // These setters read FData, so they have to follow StoreControls. The path gets its trailing
  // separator just for SetThumbPath; FData keeps the text as it was typed.
  SetUpdateXmpRatings(FData.UpdateExifXmpRating);
  SetThumbsCacheWidth(FData.ZELThumbsCacheWidth);
  SetThumbsCacheHeight(FData.ZELThumbsCacheHeight);
  SetThumbPath(AddTrailingBackslash(FData.ZELThumbsCachePath));
  SetThumbQuality(FData.ZELThumbsCacheQuality);
  SetThumbExt(FData.ZELThumbsCacheExt);
  // A failed save gives a warning but does not stop the OK: the new values stay in FData and the
  // dialog closes.
  if (!FData.Save())
    UniMessageBox(localise_in_code(QStringLiteral("The settings could not be saved.")), kTitle,
                  MB_OK | MB_ICONWARNING);
  accept();
  // The handler is optional. It runs last, when FData is complete and accept has hidden the
  // dialog.
  if (OnApplied) OnApplied();
  return true;
}

// Copies the controls to FData without checking them; bt_OkClick has to do its folder checks
// first.
void TFrmOptions::StoreControls() {
  TLumivueData &d = FData;
  d.RememberFolderParameters = cb_rememberlastsort->isChecked();
  d.ThumbSize = tb_thumbsize->value();
  // Without a selection the stored mode was not one of the rows, so it is kept rather than
  // overwritten with -1.
  if (cb_defaultsortmode->currentIndex() >= 0) d.SortMode = cb_defaultsortmode->currentIndex();
  d.ZELThumbsCachePath = ed_thumbdir->text();
  d.ZELThumbsCacheHeight = se_cacheheight->value();
  d.ZELThumbsCacheWidth = se_cachewidth->value();
  d.ZELThumbsCacheQuality = se_cachequality->value();
  d.ZELThumbsCacheExt = cb_cacheext->currentText();
  d.StoreThumbnails = cb_storethumbs->isChecked();
  d.StoreMetadata = cb_storemetadata->isChecked();
  // The hidden filter boxes store what they show.
  d.FileFilterEnabled = !cb_nofilter->isChecked();
  d.JpgFilterEnabled = cb_jpgfilter->isChecked();
  d.RawFilterEnabled = cb_rawfilter->isChecked();
  d.SortAscending = rb_ascending->isChecked();
  d.HideFolders = cb_hidefolders->isChecked();
  d.LoadMetadata = cb_loadmetadata->isChecked();
  // Turns the row back into a scaler through the list that filled the combo, which is why
  // LoadControls must have run.
  d.ThumbInterpolation = ScalerAtListIndex(FScalers, cb_ThumbFilter->currentIndex());
  d.FitImageToScreen = cb_fitimagetoscreen->isChecked();
  d.ReduceOnly = cb_reduceonly->isChecked();
  d.FullScreen = cb_fullscreen->isChecked();
  d.FullViewShowComments = cb_showcomments->isChecked();
  d.FullViewShowExif = cb_showexif->isChecked();
  d.LoadPreview = cb_loadpreview->isChecked();
  d.Interpolation = ScalerAtListIndex(FScalers, cb_imagefilter->currentIndex());
  d.TreeviewPanel = cb_folders->isChecked();
  d.FavoritesPanel = cb_favorites->isChecked();
  d.DetailPanel = cb_details->isChecked();
  d.OperationPanel = cb_operations->isChecked();
  d.RecentFolders = se_recentfolders->value();
  // Has to come before the assignment below, which would make the two values equal and hide the
  // change. The handler gets the new value as its argument because d.BlackTheme still holds the
  // old one.
  if (cb_blacktheme->isChecked() != d.BlackTheme && OnThemeChange) OnThemeChange(cb_blacktheme->isChecked());
  d.BlackTheme = cb_blacktheme->isChecked();
  d.ShellbarAutoNext = cb_autonext->isChecked();
  d.ShellbarAutoPopup = cb_autopopup->isChecked();
  d.ShellbarShowIcons = cb_showicons->isChecked();
  d.AutoApplyFilters = cb_autoapply->isChecked();
  d.Disable_OpenMP = cb_disableopenmp->isChecked();
  d.FilterType = rb_perfectlyclear->isChecked() ? 1 : 2;
  d.AutoSave = cb_autosave->isChecked();
  d.CreateCopy = cb_createcopy->isChecked();
  // Stores the ticks and the dragged order together as one text, such as "A=1,B=0".
  d.Loaders = LoadersText();
  d.ContinuiousMode = cb_continuiousMode->isChecked();
  d.AutoShotTime = se_shotevery->value();
  d.FocusLastPicture = cb_focuslast->isChecked();
  d.NumberOfShoot = se_limit->value();
  d.InfiniteShoot = cb_infinitemode->isChecked();
  d.ConnectCameraAtStartup = cb_connectcamera->isChecked();
  d.DelayTime = se_delay->value();
  d.PromptToSave = cb_prompttosave->isChecked();
  d.SaveFormat = cb_saveformat->currentIndex();
  d.SaveInSameFolder = rb_samefolder->isChecked();
  d.SaveFolder = ed_SaveFolder->text();
  d.DebugMode = cb_debugmode->isChecked();
  d.UpdateExifXmpRating = cb_updaterating->isChecked();
}
