/*
 * Finds locale files, keeps the program's original texts and their translations in two stores, and
 * switches between languages at run time. A start collects the texts of the live windows, lists
 * the files whose header is valid and may select one; the selection loads that file into the
 * stores and tells the registered language choices. In-code texts are also published as an
 * immutable table, so other threads can translate without touching the stores. The originals must
 * be in the stores before a translation is applied, which fixes the order inside do_init. A second
 * group of methods writes and reads original-strings files and new translation files.
 */
#include "U_Localiser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QTextStream>
#include <QWidget>
#include <cstdio>
#include <shared_mutex>

#include "LocaliseInCode.h"
#include "RegularFile.h"
#include "U_Iso639.h"
#include "U_String_Parser.h"
#include "UnicodeIniFile.h"
#include "Various_utils_Qt.h"
#include "ZelRegistry.h"

namespace {
// The global localiser and every localiser's table of usable in-code
// translations. Readers on any thread copy a table's shared pointer under a
// shared lock and read the immutable table afterwards; the GUI thread swaps
// whole tables under the exclusive lock.
struct TGlobalState {
  // Guards Global, Table and the FTable of every localiser. It is held only while pointers are
  // read or swapped, never while a table is built or searched, so readers hardly wait.
  std::shared_mutex Mutex;
  // Not owned. The first localiser constructed takes the place and its destructor gives it up;
  // another localiser that already exists does not move in.
  TLocaliser *Global = nullptr;
  // The same table as the global localiser's FTable, kept here so that LocaliseGlobal needs no
  // localiser object. Null means that nothing is translated.
  std::shared_ptr<const QHash<QString, QString>> Table;
};
// Never destroyed: the log may still translate on its thread while the
// program's statics go away.
TGlobalState &Globals() {
  // C++ runs this initialisation once even when several threads make the first call together, so
  // the mutex exists before anyone locks it.
  static TGlobalState *state = new TGlobalState;
  return *state;
}

const QString kLocale = QStringLiteral("Locale");
const QString kOriginal = QStringLiteral("Original");
const QString kLocaleFileValue = QStringLiteral("locale_file");
// The team that answers for new locale files until a translator signs them.
const QString kMakerEmail = QStringLiteral("translations@tenvaro.example");
const QString kMakerTeam = QStringLiteral("Tenvaro translation team");

// Both conditions are needed: the exact identification text and a version above zero. A missing
// version reads as 0 and fails. The test runs when a file is listed and again when it is applied,
// because the file can change in between.
bool HasLocaleHeader(const TUnicodeIniFile &ini) {
  return ini.ReadString(kLocale, QStringLiteral("Ident")) == TLocale_file::kIdent &&
         ini.ReadInteger(kLocale, QStringLiteral("version"), 0) > 0;
}

// Indexed by the numeric value of Tspecial_Path, so the order must follow the enum and a new
// constant needs its name at the same place.
const char *const kSpecialPathNames[] = {
    "SP_NONE",          "SP_EXELOCATION", "SP_MYDOCUMENTS", "SP_COMMONDOCUMENTS", "SP_APPDATA",
    "SP_COMMONAPPDATA", "SP_WINDOWS",     "SP_SYSTEM",      "SP_ABSOLUTE"};
}  // namespace

QString LocaleFileDateText(const QDateTime &moment) {
  // The C locale keeps the text the same for all users: 14:07:09 is written as 2:07:09 PM whatever
  // the system's language. ParseLocaleFileDate uses the same pattern, so the two must change
  // together.
  return QLocale::c().toString(moment, QStringLiteral("M/d/yyyy h:mm:ss AP"));
}

QDateTime ParseLocaleFileDate(const QString &text) {
  // A text that does not fit the pattern gives an invalid QDateTime and not an error; callers must
  // test it, as TLocale_file::Load does.
  return QLocale::c().toDateTime(text.trimmed(), QStringLiteral("M/d/yyyy h:mm:ss AP"));
}

// Meant for people only. It follows the default QLocale and is stored beside the fixed form, and
// the code here never parses it back.
QString UserLongDateTimeText(const QDateTime &moment) {
  const QLocale user;
  return user.toString(moment.date(), QLocale::LongFormat) + QLatin1Char(' ') +
         user.toString(moment.time(), QLocale::LongFormat);
}

QString SpecialPathName(Tspecial_Path kind) {
  const int i = static_cast<int>(kind);
  // A value outside the list gives an empty text instead of reading past the array.
  return i >= 0 && i < int(std::size(kSpecialPathNames)) ? QLatin1String(kSpecialPathNames[i]) : QString();
}

// ---------------------------------------------------------------------------
// Locale files

const QString TLocale_file::kIdent = QStringLiteral("ZEL Unicode localisation file");

// The owner may be null: the setters and Save then work on the header alone, and Apply fails. The
// file never deletes its owner, which must outlive it.
TLocale_file::TLocale_file(TLocaliser *owner) : FOwner(owner) {}

TLocale_file::~TLocale_file() = default;

template <typename T>
void TLocale_file::Assign(T &field, const T &value) {
  // Setting the same value again must not mark the localiser as modified, or merely refilling a
  // form would look like an edit.
  if (field == value) return;
  field = value;
  if (FOwner) FOwner->SetModified();
}

void TLocale_file::set_translation_date(const QDateTime &value) {
  Assign(Ftranslation_date, value);
}
void TLocale_file::set_email(const QString &value) {
  Assign(Femail, value);
}
void TLocale_file::set_english_language_name(const QString &value) {
  Assign(Fenglish_language_name, value);
}
void TLocale_file::set_comment(const QString &value) {
  Assign(Fcomment, value);
}
void TLocale_file::set_translator_name(const QString &value) {
  Assign(Ftranslator_name, value);
}
void TLocale_file::set_code_page(int value) {
  Assign(Fcode_page, value);
}
void TLocale_file::set_LCID(uint32_t value) {
  Assign(FLCID, value);
}
void TLocale_file::set_localised_language_name(const QString &value) {
  Assign(Flocalised_language_name, value);
}

void TLocale_file::set_file_name(const QString &value) {
  Assign(Ffile_name, value);
  // Worked out even when the name is unchanged, so setting it again picks up a new folder or edit
  // mode from the owner. Load stores the path it was given instead.
  FFQfile_name = FOwner ? FOwner->locale_path(value) : QDir::current().filePath(value);
}

void TLocale_file::set_flag_file(const QString &value) {
  Assign(Fflag_file, value);
  // The cached picture belongs to the old name. Image reads the new one when it is next asked for.
  FImage.reset();
}

// Leaves out what is empty. A language "Deutsch", a translator "Team" and an address "a@b" give
// "Deutsch - Team (a@b)"; without the last two only "Deutsch" remains.
QString TLocale_file::Display_string() const {
  QString text = Flocalised_language_name;
  if (!Ftranslator_name.isEmpty()) text += QLatin1String(" - ") + Ftranslator_name;
  if (!Femail.isEmpty()) text += QLatin1String(" (") + Femail + QLatin1Char(')');
  return text;
}

QString TLocale_file::FQflag_file() const {
  // Only the last part of the flag's name is used, so "flags/fr.png" is looked for as "fr.png" in
  // the folder of the locale file.
  return QFileInfo(FFQfile_name).absolutePath() + QLatin1Char('/') + QFileInfo(Fflag_file).fileName();
}

// Returns a pointer to the cached picture, owned by this object and good until set_flag_file or
// Load drops it. Failure gives null and is not remembered, so a picture added later is found on
// the next call.
const QImage *TLocale_file::Image() {
  if (FImage) return &*FImage;
  const QString path = FQflag_file();
  const QString ext = QFileInfo(path).suffix().toLower();
  static const QStringList kFormats = {QStringLiteral("bmp"), QStringLiteral("jpg"), QStringLiteral("png"),
                                       QStringLiteral("gif")};
  QFile file(path);
  // The name and the suffix are tested before the file is opened. A ".jpeg" suffix is not in the
  // list and gives no picture.
  if (Fflag_file.isEmpty() || !kFormats.contains(ext) || !OpenRegularFile(file)) return nullptr;
  QImageReader reader(&file, ext == QLatin1String("jpg") ? QByteArray("jpeg") : ext.toLatin1());
  // A flag is a small picture; the header of one states no more.
  constexpr int kMaxFlagSide = 1024;
  // The size comes from the header, before the pixels take memory. A side of 1024 passes and 1025
  // does not; a format that cannot tell its size is refused as well.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxFlagSide || size.height() > kMaxFlagSide) return nullptr;
  QImage image = reader.read();
  if (image.isNull()) return nullptr;
  FImage = std::move(image);
  return &*FImage;
}

// Fills the header of a new, empty translation. For 1036 and a prefix "app_" this gives the name
// "French (France)", code page 1252, "flag_France.png" and "app_France.ini". It goes through the
// setters, so the owner counts as modified until a save succeeds.
void TLocale_file::SetLocaleDefaults(uint32_t lcid) {
  if (lcid == 0) lcid = UserDefaultLCID();
  const QString country = LocaleInfoText(lcid, LOCALE_SENGCOUNTRY);
  const QDateTime now = QDateTime::currentDateTime();
  set_code_page(ExeAnsiCodePage(lcid));
  set_LCID(lcid);
  // Left invalid on purpose: Save stamps the real moment when the file is written.
  set_translation_date(QDateTime());
  set_email(kMakerEmail);
  set_translator_name(kMakerTeam);
  set_english_language_name(LocaleInfoText(lcid, LOCALE_SENGLANGUAGE) + QLatin1String(" (") + country +
                            QLatin1Char(')'));
  set_localised_language_name(LocaleInfoText(lcid, LOCALE_SNATIVELANGNAME) + QLatin1String(" (") +
                              LocaleInfoText(lcid, LOCALE_SNATIVECTRYNAME) + QLatin1Char(')'));
  set_comment(QLatin1String("EMPTY localisation file generated on ") + UserLongDateTimeText(now));
  set_flag_file(QLatin1String("flag_") + country + QLatin1String(".png"));
  set_file_name((FOwner ? FOwner->file_prefix : QString()) + country + QLatin1String(".ini"));
}

// An empty path reads the file again from where it was last found. If the header fails, only the
// names and the valid flag have changed. Values are stored directly and not through the setters,
// since reading is not an edit.
bool TLocale_file::Load(const QString &path) {
  if (!path.isEmpty()) {
    Ffile_name = QFileInfo(path).fileName();
    FFQfile_name = path;
  }
  // Listing a file needs its header alone: the thousands of texts that
  // follow are read when the file is applied.
  TUnicodeIniFile ini;
  FValid = ini.LoadSectionFromFile(FFQfile_name, kLocale) && HasLocaleHeader(ini);
  if (!FValid) return false;
  // Passes the present value as the default, so a key missing from the file keeps what the object
  // already holds.
  const auto text = [&](const char *key, const QString &def) {
    return ini.ReadString(kLocale, QLatin1String(key), def);
  };
  Ftranslation_date = ParseLocaleFileDate(text("translation_date", {}));
  // A missing or unreadable date falls back to the file's own modification time.
  if (!Ftranslation_date.isValid()) Ftranslation_date = QFileInfo(FFQfile_name).lastModified();
  Ftranslation_date_locale = text("translation_date_locale", {});
  Femail = text("email", Femail);
  Flocalised_language_name = text("loc_name", Flocalised_language_name);
  Fenglish_language_name = text("eng_name", Fenglish_language_name);
  // Save writes the comment quoted, so the default is quoted too and UnquoteText gets the same
  // form either way.
  Fcomment = UnquoteText(text("comment", QuoteText(Fcomment)));
  Ftranslator_name = text("translator_name", Ftranslator_name);
  Fcode_page = ini.ReadInteger(kLocale, QStringLiteral("code_page"), Fcode_page);
  bool ok = false;
  // Read as unsigned decimal. Missing or malformed text leaves ok false and keeps the former LCID,
  // where a plain conversion would have stored 0.
  const uint32_t lcid = text("lang_code", {}).toUInt(&ok);
  if (ok) FLCID = lcid;
  Fflag_file = text("flag_file", Fflag_file);
  FImage.reset();
  if (FOwner) FOwner->FModified = false;
  return true;
}

// Writes the header and then the owner's stores, so the texts saved are those loaded now,
// whichever file this object stands for. False means an empty path, a folder that cannot be made
// or a failed write; after a failed write the new date stays in the object and the owner stays
// modified.
bool TLocale_file::Save() {
  if (FFQfile_name.isEmpty() || !QDir().mkpath(QFileInfo(FFQfile_name).absolutePath())) return false;
  Ftranslation_date = QDateTime::currentDateTime();
  Ftranslation_date_locale = UserLongDateTimeText(Ftranslation_date);
  TUnicodeIniFile ini;
  ini.WriteString(kLocale, QStringLiteral("Ident"), kIdent);
  // Must stay above zero, or HasLocaleHeader would refuse the file on the next start.
  ini.WriteInteger(kLocale, QStringLiteral("version"), 1);
  ini.WriteString(kLocale, QStringLiteral("translation_date"), LocaleFileDateText(Ftranslation_date));
  ini.WriteString(kLocale, QStringLiteral("translation_date_locale"), Ftranslation_date_locale);
  ini.WriteString(kLocale, QStringLiteral("email"), Femail);
  ini.WriteString(kLocale, QStringLiteral("loc_name"), Flocalised_language_name);
  ini.WriteString(kLocale, QStringLiteral("eng_name"), Fenglish_language_name);
  ini.WriteString(kLocale, QStringLiteral("comment"), QuoteText(Fcomment));
  ini.WriteString(kLocale, QStringLiteral("translator_name"), Ftranslator_name);
  ini.WriteInteger(kLocale, QStringLiteral("code_page"), Fcode_page);
  ini.WriteInteger(kLocale, QStringLiteral("lang_code"), FLCID);
  ini.WriteString(kLocale, QStringLiteral("flag_file"), Fflag_file);
  if (FOwner) {
    FOwner->in_code.Save(ini, true);
    FOwner->in_comps.Save(ini, true);
  }
  if (!ini.SaveToFile(FFQfile_name)) return false;
  if (FOwner) FOwner->FModified = false;
  FValid = true;
  return true;
}

bool TLocale_file::Apply() {
  return FOwner && FOwner->apply_translation_file(this);
}

// ---------------------------------------------------------------------------
// The list of locale files

int TLocale_files::IndexOf(const TLocale_file *file) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == file) return static_cast<int>(i);
  // The search compares addresses, not names. Extract and Delete accept this -1 and do nothing.
  return -1;
}

// Takes ownership. The returned pointer stays good while the list grows, because only the
// unique_ptrs move. The file is in the list before the choices hear of it, so they can look it up.
TLocale_file *TLocale_files::Add(std::unique_ptr<TLocale_file> file) {
  FItems.push_back(std::move(file));
  TLocale_file *added = FItems.back().get();
  if (FOwner) FOwner->notify_choices(lnAddLocale, added);
  return added;
}

// Hands the file back to the caller; an index out of range gives null. A selected file is
// deselected without set_selected, so the texts in the stores are not restored and no change
// events run.
std::unique_ptr<TLocale_file> TLocale_files::Extract(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  std::unique_ptr<TLocale_file> out = std::move(FItems[index]);
  FItems.erase(FItems.begin() + index);
  if (FSelected == out.get()) FSelected = nullptr;
  // The local pointer still owns the file, so listeners may read it during this call. After a
  // Delete it is gone, and they must not keep the address.
  if (FOwner) FOwner->notify_choices(lnRemoveLocale, out.get());
  return out;
}

void TLocale_files::Delete(int index) {
  // The returned pointer is dropped at once, which destroys the file after the listeners were
  // told.
  Extract(index);
}

// Goes from the end so that no other entry moves, and sends a removal notice for each file while
// the localiser is there to pass it on.
void TLocale_files::Clear() {
  while (Count() > 0) Delete(Count() - 1);
}

// The one path for a language switch. It asks, stores the selection, tells the choices, changes
// the texts and then reports, so the last event sees the new state. Selecting the current file
// again does nothing; Apply is the way to load it once more.
void TLocale_files::set_selected(TLocale_file *file) {
  if (file == FSelected) return;
  bool allowed = true;
  // The handler can refuse by clearing the flag. Nothing has changed at this point, so a refusal
  // needs no undoing.
  if (FOwner && FOwner->OnLocaleFileChanging) FOwner->OnLocaleFileChanging(FOwner, FSelected, file, allowed);
  if (!allowed) return;
  FSelected = file;
  if (FOwner) {
    FOwner->notify_choices(lnLocaleChange, file);
    if (file) {
      file->Apply();
      // Only the user's own settings are written; the machine's stay as
      // administrators set them.
      if (FOwner->auto_load())
        TZelRegistry::WriteString(TRegRoot::HKEY_CURRENT_USER, FOwner->reg_key, kLocaleFileValue,
                                  file->file_name());
    } else {
      // No selection means the program's own texts.
      FOwner->restore_original();
    }
    if (FOwner->OnLocaleFileChanged) FOwner->OnLocaleFileChanged(FOwner, file);
  }
}

// File names are compared without case and without a folder. An empty name leaves the choice to
// the user's language.
bool TLocale_files::Select(const QString &fileName) {
  if (fileName.isEmpty()) return Select(uint32_t(0));
  for (const auto &file : FItems)
    if (file->Valid() && file->file_name().compare(fileName, Qt::CaseInsensitive) == 0) {
      set_selected(file.get());
      // False when the handler refused the change, true when the file was already selected.
      return FSelected == file.get();
    }
  return false;
}

// Only an equal LCID counts: a user with 3084 does not get a file for 1036. Of several files with
// one LCID the first in the list wins.
bool TLocale_files::Select(uint32_t lcid) {
  if (lcid == 0) lcid = UserDefaultLCID();
  for (const auto &file : FItems)
    if (file->Valid() && file->LCID() == lcid) {
      set_selected(file.get());
      return FSelected == file.get();
    }
  return false;
}

// ---------------------------------------------------------------------------
// The localiser

TLocaliser::TLocaliser(QObject *parent) : QObject(parent) {
  // Sets the rules that parse_components later uses to pick the properties to translate.
  prop_list.SetDefaultProps();
  std::unique_lock lock(Globals().Mutex);
  if (!Globals().Global) Globals().Global = this;
}

TLocaliser::~TLocaliser() {
  {
    std::unique_lock lock(Globals().Mutex);
    // Withdraws the table first, so LocaliseGlobal answers with the original texts from here on. A
    // reader that already copied the pointer keeps its table alive until it is done.
    if (Globals().Global == this) {
      Globals().Global = nullptr;
      Globals().Table.reset();
    }
  }
  // Works on a copy, since a choice may unregister itself while it is told. The member is emptied
  // first, so that clearing the files below sends no notices to choices that have already let go.
  const QList<QPointer<QObject>> choices = FChoices;
  FChoices.clear();
  for (const QPointer<QObject> &choice : choices)
    if (auto *c = dynamic_cast<ILanguageChoice *>(choice.data())) c->localiser_destroyed(this);
  locale_files.Clear();
}

TLocaliser *TLocaliser::GlobalLocaliser() {
  // Covers reading the pointer, not the life of the localiser behind it. Code on other threads is
  // better served by LocaliseGlobal, which needs the table alone.
  std::shared_lock lock(Globals().Mutex);
  return Globals().Global;
}

namespace {
// Copies the table's pointer under the shared lock, then reads the table,
// which nobody changes once published.
QString LookUp(const std::shared_ptr<const QHash<QString, QString>> &published, const QString &text) {
  std::shared_ptr<const QHash<QString, QString>> table;
  {
    std::shared_lock lock(Globals().Mutex);
    // The parameter is a reference so that the shared pointer is first read here, under the lock.
    // Passed by value, it would be copied by the caller while the GUI thread may be swapping it.
    table = published;
  }
  // Without a table, or without an entry in it, the caller gets its own text back, so a lookup
  // never yields an empty text for want of a translation.
  if (!table) return text;
  const auto it = table->constFind(text);
  return it == table->cend() ? text : *it;
}
}  // namespace

QString TLocaliser::LocaliseGlobal(const QString &text) {
  return LookUp(Globals().Table, text);
}

QString TLocaliser::localise(const QString &original) const {
  return LookUp(FTable, original);
}

// Builds a complete new table from the in-code store and swaps it in. Changes in the store reach
// localise and LocaliseGlobal only through this call.
void TLocaliser::in_code_applied() {
  // A text asked for is found through the index, so a shadowed duplicate
  // never answers.
  auto table = std::make_shared<QHash<QString, QString>>();
  for (int i = 0; i < in_code.Count(); ++i) {
    const Tin_code_string *s = in_code.Item(i);
    if (s->OkToApply() && in_code.Find(s->original()) == s) table->insert(s->original(), s->locale());
  }
  std::shared_ptr<const QHash<QString, QString>> published;
  // An empty table is published as null, which lets LookUp return without hashing the text.
  if (!table->isEmpty()) published = std::move(table);
  // Taken only now, after the slow part. Both pointers change under one lock, so the global table
  // cannot lag behind this localiser's own.
  std::unique_lock lock(Globals().Mutex);
  FTable = published;
  if (Globals().Global == this) Globals().Table = published;
}

void TLocaliser::DoStoredStringNotify(TStored_string *item, TCollectionNotification action) {
  if (OnStoredStringNotify) OnStoredStringNotify(this, item, action);
}

int TLocaliser::add_in_code_texts(const QStringList &texts) {
  return in_code.AddMissing(texts);
}

TCmdLine TLocaliser::CommandLine() const {
  return FArguments ? TCmdLine(*FArguments) : TCmdLine();
}

QString TLocaliser::ProgramFolder() const {
  return program_folder.isEmpty() ? QCoreApplication::applicationDirPath() : program_folder;
}

// In edit mode files are relative to the current folder, otherwise to the configured special
// folder. Changing EditMode therefore changes where the same name leads.
QString TLocaliser::locale_path(const QString &fileName) const {
  if (EditMode) return QDir::current().filePath(fileName);
  return SpecialPath(folder_origin, folder_name, fileName);
}

// Further calls do nothing. Loading an original-strings file by name calls do_init directly and so
// runs the start again, which is why do_init has its own once-only flags.
void TLocaliser::Start() {
  if (FStarted) return;
  FStarted = true;
  do_init();
}

void TLocaliser::do_init() {
  // The handler gets a local copy by reference and its answer is stored afterwards. This comes
  // first because the edit mode decides which folders and steps follow.
  bool editMode = EditMode;
  if (OnInit) OnInit(this, editMode);
  EditMode = editMode;
  if (!EditMode) {
    reset_parse_component_counters();
    // The live windows hold the program's own texts: the component store is
    // built from them. Only the first start takes their texts as originals;
    // a later one may find them translated, and takes only new ones.
    const bool firstStart = !FParsedOnce;
    FParsedOnce = true;
    // A program without widgets has a plain QCoreApplication; the cast then gives null and there
    // are no windows to walk.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
      for (QWidget *window : QApplication::topLevelWidgets()) parse_components(window, true, firstStart);
    // Written once per run: a language switch that starts again does not.
    if (!FOriginalWritten && CommandLine().FindSwitch(QStringLiteral("co"))) {
      // Set before the attempt, so a failed write is reported once and not tried again.
      FOriginalWritten = true;
      QApplication::beep();
      const QString path = save_original(QString());
      QTextStream(stdout) << (path.isEmpty() ? localise_in_code("The original strings could not be written.")
                                             : localise_in_code("Original strings written to:") + ' ' + path)
                          << Qt::endl;
      if (OnFileSaved) OnFileSaved(this, path);
    }
  }
  if (OnInitDone) OnInitDone(this);
  // Only a translator's tool reads an original-strings file: in a normal
  // run a stray file beside the program must not replace the texts. One
  // loaded by name is kept.
  if (EditMode && original_file_name.isEmpty()) parse_original();
  // Must come before the automatic load, which can only choose among the files listed here.
  parse_translation();
  if (OnLocaleFilesParsed) OnLocaleFilesParsed(this);
  if (auto_load()) do_load();
}

// Walks an object and its children, and ties the translatable texts it finds to strings in the
// component store. Returns how many were tied, children included. The localiser itself is skipped,
// with all its children.
int TLocaliser::parse_components(QObject *c, bool Auto_create, bool Update_original,
                                 QStringList *sourceFiles) {
  if (!c || c == this) return 0;
  ++nb_Parsed;
  if (auto *client = dynamic_cast<ILocaliserClient *>(c)) client->SetLocaliser(this);
  if (sourceFiles)
    if (auto *more = dynamic_cast<IDesignTimeAdditionalSourceFileParsing *>(c))
      more->AddSourceFiles(*sourceFiles);

  int bound = 0;
  const auto bind = [&](const QString &key, const QString &value) {
    bool found = false;
    auto *s =
        static_cast<Tin_comp_string *>(Auto_create ? in_comps.Find_or_add(key, &found) : in_comps.Find(key));
    if (!s || !found) ++nb_AddedOrMissing;
    if (!s) return;
    ++bound;
    s->set_source(c);
    s->set_obsolete(false);
    // A string just added takes the text it was found with as its original.
    if ((Update_original || !found) && s->update_original(value)) ++nb_updated;
  };

  // An object that supplies its own list of texts can switch off the other two sources, its
  // published properties and its children.
  bool properties = true, children = true;
  if (const auto strings = LocalisableStringsOf(c)) {
    // Texts from such a list are keyed by position: the third one ends in ".@.2". Reordering the
    // list would tie existing translations to the wrong texts.
    const QString path = ComponentPath(c) + QLatin1String(".@.");
    for (int i = 0; i < strings->Count(); ++i) bind(path + QString::number(i), strings->Text(i));
    properties = strings->LocalisePublishedProperties();
    children = strings->ParseOwnedComponents();
  }
  if (properties)
    for (int r = 0; r < prop_list.Count(); ++r) {
      const Tsaved_prop &rule = prop_list[r];
      if (!rule.Accept(c)) continue;
      // A property that holds several lines gives one key for each line. A single value uses index
      // -1 instead, and only single values are passed over when there is nothing to translate.
      if (const auto lines = rule.Get_original_list(c)) {
        for (int i = 0; i < lines->size(); ++i) bind(rule.Get_original_SearchName(c, i), lines->at(i));
      } else {
        const QString value = rule.Get_original_value(c);
        if (!IsUntranslatableText(value)) bind(rule.Get_original_SearchName(c, -1), value);
      }
    }
  if (children)
    for (QObject *child : c->children())
      bound += parse_components(child, Auto_create, Update_original, sourceFiles);
  return bound;
}

// For windows made after the start. Originals already in the store are kept, because the new
// window may show texts that are translated by now.
int TLocaliser::bind_window(QObject *window) {
  const int bound = parse_components(window, true, false);
  // The translations of texts that were not in the stores when the file was
  // read are read again from it.
  if (bound && selected()) apply_translation_file(selected());
  return bound;
}

bool TLocaliser::parse_translation() {
  // The name "x" is only a placeholder to get the folder out of locale_path.
  const QString folder =
      EditMode ? ProgramFolder() : QFileInfo(locale_path(QStringLiteral("x"))).absolutePath();
  // Sorted by name, and this order becomes the order of the list, which settles which file Select
  // finds first. The pattern also matches the original-strings file; its header is in another
  // section, so Load turns it away.
  const QStringList names = QDir(folder).entryList({file_prefix + QLatin1String("*.ini")},
                                                   QDir::Files | QDir::Readable, QDir::Name);
  bool added = false;
  for (const QString &name : names) {
    const QString path = QDir(folder).filePath(name);
    bool listed = false;
    for (int i = 0; i < locale_files.Count() && !listed; ++i)
      listed = locale_files.Item(i)->FQfile_name() == path;
    if (listed) continue;  // a second start keeps the files it already has
    auto file = std::make_unique<TLocale_file>(this);
    if (!file->Load(path)) continue;
    bool allowed = true;
    if (OnLocaleFileFound) OnLocaleFileFound(this, file.get(), allowed);
    // A refused file was never in the list, so it is destroyed here and the choices do not hear of
    // it.
    if (!allowed) continue;
    locale_files.Add(std::move(file));
    added = true;
  }
  return added;
}

bool TLocaliser::do_load() {
  // The user's own choice first; the machine's value is the administrator's
  // default for users who never chose.
  QString name = TZelRegistry::ReadString(TRegRoot::HKEY_CURRENT_USER, reg_key, kLocaleFileValue, QString());
  if (name.isEmpty())
    name = TZelRegistry::ReadString(TRegRoot::HKEY_LOCAL_MACHINE, reg_key, kLocaleFileValue, QString());
  // An empty name, when neither place holds one, makes Select use the user's language. A stored
  // name whose file is gone does not: it fails and raises the event.
  const bool selectedOne = locale_files.Select(name);
  if (!selectedOne && OnAutoLoadFailed) OnAutoLoadFailed(this, name);
  return selectedOne;
}

bool TLocaliser::LoadStores(const TUnicodeIniFile &ini) {
  // Tested before the stores are touched, so a wrong file leaves the texts as they were.
  if (!HasLocaleHeader(ini)) return false;
  in_code.Load(ini, EditMode);
  in_comps.Load(ini, EditMode);
  // In edit mode the translations are only held for editing and the live texts stay as they are.
  if (!EditMode) {
    in_code.update_locale(false);
    in_comps.update_locale(false);
  }
  FModified = false;
  return true;
}

bool TLocaliser::apply_translation_file(TLocale_file *file) {
  if (!file || !file->Valid()) return false;
  // Done before the file is read, and it may mark the localiser as modified; a successful
  // LoadStores clears that again.
  remove_obsolete();
  TUnicodeIniFile ini;
  if (!ini.LoadFromFile(file->FQfile_name())) return false;
  // A file that was valid when listed can fail here. It stays in the list, but Select passes over
  // it from then on.
  file->FValid = LoadStores(ini);
  return file->FValid;
}

int TLocaliser::remove_obsolete() {
  // Both stores must be cleaned, and the sum makes sure of it; a logical "or" would skip the
  // second once the first had removed something.
  const int removed = in_code.remove_obsolete() + in_comps.remove_obsolete();
  if (removed) FModified = true;
  return removed;
}

void TLocaliser::restore_original() {
  in_code.restore_original();
  in_comps.restore_original();
}

void TLocaliser::clear_localisation() {
  in_code.clear_localisation();
  in_comps.clear_localisation();
}

uint32_t TLocaliser::selected_LCID() const {
  return selected() ? selected()->LCID() : UserDefaultLCID();
}

int TLocaliser::selected_code_page() const {
  return selected() ? selected()->code_page() : SystemAnsiCodePage();
}

// Calls proc in list order, with true for the selected file. proc must not remove files, or those
// behind them would move up and be skipped.
void TLocaliser::enum_locales(const std::function<void(TLocale_file *, bool)> &proc) const {
  for (int i = 0; i < locale_files.Count(); ++i)
    proc(locale_files.Item(i), locale_files.Item(i) == selected());
}

// Ignores objects that are no language choice and those already registered, so a second call does
// not fill a list twice.
void TLocaliser::RegisterLanguageChoice(QObject *component) {
  auto *choice = dynamic_cast<ILanguageChoice *>(component);
  if (!choice || FChoices.contains(component)) return;
  FChoices << component;
  connect(component, &QObject::destroyed, this, [this, component] { FChoices.removeAll(component); });
  for (int i = 0; i < locale_files.Count(); ++i)
    choice->locale_notif(this, lnAddLocale, locale_files.Item(i));
  // Sent after the files, so the choice already has the entry it must mark. Null tells it that the
  // original texts are shown.
  choice->locale_notif(this, lnLocaleChange, selected());
}

void TLocaliser::UnregisterLanguageChoice(QObject *component) {
  if (!component || !FChoices.contains(component)) return;
  FChoices.removeAll(component);
  disconnect(component, &QObject::destroyed, this, nullptr);
  if (auto *choice = dynamic_cast<ILanguageChoice *>(component)) choice->clear_choices();
}

// A null file has three meanings: for a language change it is "no translation", for an addition it
// means all listed files, and for a removal it empties the choice. The copied list lets a choice
// unregister during the call, and objects already gone come out as null and are passed over.
void TLocaliser::notify_choices(Tlocalenotification notification, TLocale_file *file) {
  const QList<QPointer<QObject>> choices = FChoices;
  for (const QPointer<QObject> &object : choices) {
    auto *choice = dynamic_cast<ILanguageChoice *>(object.data());
    if (!choice) continue;
    if (file || notification == lnLocaleChange) {
      choice->locale_notif(this, notification, file);
    } else if (notification == lnAddLocale) {
      for (int i = 0; i < locale_files.Count(); ++i)
        choice->locale_notif(this, lnAddLocale, locale_files.Item(i));
    } else {
      choice->clear_choices();
    }
  }
}

// ---------------------------------------------------------------------------
// Translators' operations

QString TLocaliser::default_original_path() const {
  return locale_path(file_prefix + QLatin1String("original.ini"));
}

// Returns the path written, or an empty text on failure. Only the default place has a fallback; a
// name given by the caller is used as it is or fails.
QString TLocaliser::save_original(const QString &fileName) {
  QString path = fileName.isEmpty() ? default_original_path() : fileName;
  if (fileName.isEmpty()) {
    // An installed program's folder is read-only: the file then goes where
    // the user can write, and the caller says where.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    // The folder is created first and then examined through a fresh QFileInfo, because the first
    // one may hold what it learned before the folder existed.
    if (!QDir().mkpath(folder.absoluteFilePath()) || !QFileInfo(folder.absoluteFilePath()).isWritable())
      path = SpecialPath(SP_APPDATA, QStringLiteral("ZEL/Lang"), QFileInfo(path).fileName());
  }
  if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath())) return {};
  original_file_name = path;
  TUnicodeIniFile ini;
  if (!save_original(ini) || !ini.SaveToFile(path)) return {};
  return path;
}

bool TLocaliser::save_original(TUnicodeIniFile &ini) {
  const QDateTime now = QDateTime::currentDateTime();
  QString version;
  GetFileVersionText(QString(), version);
  // Names the program that wrote the texts: a program file "editor" with version "2.1" gives
  // "editor (2.1)".
  exe_rev = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QLatin1String(" (") + version +
            QLatin1Char(')');
  ini.WriteInteger(kOriginal, QStringLiteral("revision"), revision);
  ini.WriteString(kOriginal, QStringLiteral("save_date"), LocaleFileDateText(now));
  ini.WriteString(kOriginal, QStringLiteral("save_date_locale"), UserLongDateTimeText(now));
  ini.WriteString(kOriginal, QStringLiteral("folder_name"), folder_name);
  ini.WriteString(kOriginal, QStringLiteral("folder_origin"), SpecialPathName(folder_origin));
  ini.WriteString(kOriginal, QStringLiteral("file_prefix"), file_prefix);
  ini.WriteString(kOriginal, QStringLiteral("reg_key"), reg_key);
  ini.WriteString(kOriginal, QStringLiteral("exe_rev"), exe_rev);
  in_code.Save_original(ini);
  in_comps.Save_original(ini);
  return true;
}

bool TLocaliser::load_original(const TUnicodeIniFile &ini) {
  // A missing revision counts as 0 and is accepted here, since the file was asked for. A negative
  // one is refused before anything is changed.
  const int rev = ini.ReadInteger(kOriginal, QStringLiteral("revision"), 0);
  if (rev < 0) return false;
  revision = rev;
  // The file's folder, prefix and settings key describe the program that
  // wrote it; this program keeps its own.
  original_date = ParseLocaleFileDate(ini.ReadString(kOriginal, QStringLiteral("save_date")));
  original_date_locale = ini.ReadString(kOriginal, QStringLiteral("save_date_locale"));
  exe_rev = ini.ReadString(kOriginal, QStringLiteral("exe_rev"));
  in_code.Load_original(ini);
  in_comps.Load_original(ini);
  return true;
}

QString TLocaliser::load_original(const QString &fileName) {
  if (!fileName.isEmpty()) {
    // Set before do_init runs, which reads the program's own original file only while this name is
    // empty.
    original_file_name = fileName;
    TUnicodeIniFile ini;
    if (ini.LoadFromFile(fileName) && load_original(ini)) do_init();
    return fileName;
  }
  parse_original();
  return {};
}

bool TLocaliser::parse_original() {
  // Only this program's own file: another program's originals would
  // replace every text.
  const QString path = QDir(ProgramFolder()).filePath(file_prefix + QLatin1String("original.ini"));
  TUnicodeIniFile ini;
  if (file_prefix.isEmpty() || !ini.LoadFromFile(path)) return false;
  // The default of -1 makes a file without a revision fail, stricter than load_original, because
  // this file was found and not chosen.
  if (ini.ReadInteger(kOriginal, QStringLiteral("revision"), -1) < 0) return false;
  if (!load_original(ini)) return false;
  original_file_name = path;
  return true;
}

// Lists names without a folder and for any prefix, so it may include files of other programs;
// parse_original reads only the one with this program's prefix.
QStringList TLocaliser::GetAllOriginalFiles() const {
  return QDir(ProgramFolder()).entryList({QStringLiteral("*_original.ini")}, QDir::Files, QDir::Name);
}

// The caller owns the result. It is neither written nor added to the list.
std::unique_ptr<TLocale_file> TLocaliser::build_translation_file(uint32_t lcid) {
  auto file = std::make_unique<TLocale_file>(this);
  file->SetLocaleDefaults(lcid);
  return file;
}

// Writes a new file with the texts now in the stores and returns its path, or an empty text on
// failure. The file joins the list only when parse_translation runs again.
QString TLocaliser::Generate_translation_file(uint32_t lcid) {
  const auto file = build_translation_file(lcid);
  const QString path = file->FQfile_name();
  if (!file->Save()) return {};
  if (OnFileSaved) OnFileSaved(this, path);
  return path;
}

bool TLocaliser::load_translation_file(const QString &fileName) {
  // A temporary object checks the header and then goes away. The texts are loaded, but the
  // selection stays as it was and the choices are not told.
  TLocale_file file(this);
  if (!file.Load(fileName)) return false;
  TUnicodeIniFile ini;
  return ini.LoadFromFile(file.FQfile_name()) && LoadStores(ini);
}
