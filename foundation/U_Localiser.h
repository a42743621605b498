#pragma once
// The localiser: translates a whole program at run time from locale files.
//
// A program creates one TLocaliser on its main window, sets where its locale
// files lie, their name prefix and the settings key that remembers the
// user's language, and calls Start() once the main window exists. Start
// binds every localisable property of every window to a stored string (the
// live widgets hold the program's own texts), finds the locale files,
// selects the recorded language or else the user's own, and writes the
// translations into the windows. Code asks for its texts through
// localise_in_code (LocaliseInCode.h), which consults the global localiser:
// the first one created.
//
// Wiring in a program: zel_in_code_texts(<program> <Function> DIRS ...) in
// its CMakeLists generates the list of its in-code texts; the main window
// creates the localiser, sets its folder ("Lang" beside the program), prefix
// and settings key, calls add_in_code_texts(<Function>()) and, once built,
// Start(). Windows made later go through bind_window(). With the switch
// "co" the start writes the original-strings file and raises OnFileSaved,
// on which the program ends.
//
// Thread contract: the localiser, its stores, its locale files and the
// language choices belong to the GUI thread and change there without a lock.
// localise_in_code and localise() may be called from any thread: they read
// an immutable table of the usable in-code translations, which the GUI
// thread replaces as a whole under a shared mutex whenever it changes, so a
// lookup during a language switch sees the old or the new language, never a
// half-loaded store.

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "U_CommandLine.h"
#include "U_In_Code_Strings.h"
#include "U_Special_Pathes.h"
#include "U_stored_props.h"

class TLocaliser;
class TLocale_file;
class TUnicodeIniFile;

enum Tlocalenotification { lnAddLocale, lnRemoveLocale, lnLocaleChange };

class ILocaliser {
 public:
  virtual ~ILocaliser() = default;
  virtual QString localise(const QString &original) const = 0;
};

// Offered by objects that want the localiser.
class ILocaliserClient {
 public:
  virtual ~ILocaliserClient() = default;
  virtual void SetLocaliser(ILocaliser *localiser) = 0;
};

// Offered by objects whose texts come from further source files.
class IDesignTimeAdditionalSourceFileParsing {
 public:
  virtual ~IDesignTimeAdditionalSourceFileParsing() = default;
  virtual void AddSourceFiles(QStringList &files) = 0;
};

// A control through which the user picks the language (TLocaleListBox).
class ILanguageChoice {
 public:
  virtual ~ILanguageChoice() = default;
  virtual void locale_notif(TLocaliser *sender, Tlocalenotification notification, TLocale_file *file) = 0;
  virtual void clear_choices() = 0;
  // The localiser goes away: forget it without calling it again.
  virtual void localiser_destroyed(TLocaliser *localiser) = 0;
};

// One translation of the program: a UTF-16 ini file with a [Locale] header
// and the sections of both stores.
class TLocale_file {
 public:
  static const QString kIdent;  // "ZEL Unicode localisation file"

  explicit TLocale_file(TLocaliser *owner);
  ~TLocale_file();
  TLocale_file(const TLocale_file &) = delete;
  TLocale_file &operator=(const TLocale_file &) = delete;

  TLocaliser *Owner() const { return FOwner; }
  bool Valid() const { return FValid; }

  const QDateTime &translation_date() const { return Ftranslation_date; }
  void set_translation_date(const QDateTime &value);
  const QString &translation_date_locale() const { return Ftranslation_date_locale; }
  const QString &email() const { return Femail; }
  void set_email(const QString &value);
  const QString &english_language_name() const { return Fenglish_language_name; }
  void set_english_language_name(const QString &value);
  const QString &comment() const { return Fcomment; }
  void set_comment(const QString &value);
  const QString &translator_name() const { return Ftranslator_name; }
  void set_translator_name(const QString &value);
  const QString &file_name() const { return Ffile_name; }
  void set_file_name(const QString &value);
  int code_page() const { return Fcode_page; }
  void set_code_page(int value);
  uint32_t LCID() const { return FLCID; }
  void set_LCID(uint32_t value);
  const QString &flag_file() const { return Fflag_file; }
  void set_flag_file(const QString &value);
  const QString &FQfile_name() const { return FFQfile_name; }
  void set_FQfile_name(const QString &value) { FFQfile_name = value; }
  const QString &localised_language_name() const { return Flocalised_language_name; }
  void set_localised_language_name(const QString &value);

  QString Display_string() const;
  QString FQflag_file() const;
  // The flag picture, read on first need; null when there is none.
  const QImage *Image();

  void SetLocaleDefaults(uint32_t lcid);
  bool Load(const QString &path);
  bool Save();
  bool Apply();

 private:
  friend class TLocaliser;
  template <typename T>
  void Assign(T &field, const T &value);

  TLocaliser *FOwner;
  QDateTime Ftranslation_date;
  QString Ftranslation_date_locale, Femail, Fenglish_language_name, Fcomment, Ftranslator_name, Ffile_name;
  int Fcode_page = 0;
  uint32_t FLCID = 0;
  QString Fflag_file, FFQfile_name, Flocalised_language_name;
  bool FValid = false;
  std::optional<QImage> FImage;
};

// The locale files found, in the order found, with the selected one.
class TLocale_files {
 public:
  explicit TLocale_files(TLocaliser *owner) : FOwner(owner) {}

  int Count() const { return static_cast<int>(FItems.size()); }
  TLocale_file *Item(int index) const { return FItems[index].get(); }
  int IndexOf(const TLocale_file *file) const;
  TLocale_file *Add(std::unique_ptr<TLocale_file> file);
  void Delete(int index);
  std::unique_ptr<TLocale_file> Extract(int index);
  void Clear();

  TLocale_file *selected() const { return FSelected; }
  void set_selected(TLocale_file *file);
  // By file name, ignoring case; an empty name selects by the user's LCID.
  bool Select(const QString &fileName);
  // By LCID exactly; 0 for the user's own.
  bool Select(uint32_t lcid);

 private:
  TLocaliser *FOwner;
  std::vector<std::unique_ptr<TLocale_file>> FItems;
  TLocale_file *FSelected = nullptr;
};

class TLocaliser : public QObject, public ILocaliser, public TStoredStringsOwner {
  Q_OBJECT
  Q_PROPERTY(int revision MEMBER revision)
  Q_PROPERTY(QString folder_name MEMBER folder_name)
  Q_PROPERTY(QString file_prefix MEMBER file_prefix)
  Q_PROPERTY(QString reg_key MEMBER reg_key)
  Q_PROPERTY(bool auto_load READ auto_load WRITE set_auto_load)

 public:
  explicit TLocaliser(QObject *parent = nullptr);
  ~TLocaliser() override;

  // The localiser that localise_in_code consults, or null.
  static TLocaliser *GlobalLocaliser();
  // The translation of an in-code text through the global localiser; any thread.
  static QString LocaliseGlobal(const QString &text);

  Tin_code_strings in_code{this};
  Tin_comps_strings in_comps{this};
  Tsaved_props prop_list;
  TLocale_files locale_files{this};
  int revision = 0;
  QString reg_key;
  Tspecial_Path folder_origin = SP_EXELOCATION;
  QString folder_name;
  QString file_prefix;
  bool EditMode = false;
  int nb_Parsed = 0, nb_updated = 0, nb_AddedOrMissing = 0;
  QString original_file_name, original_date_locale, exe_rev;
  // The folder of the program's own files; the program's folder unless set.
  QString program_folder;
  QDateTime original_date;

  // Events, in the order a start raises them.
  std::function<void(TLocaliser *, bool &editMode)> OnInit;
  std::function<void(TLocaliser *)> OnInitDone;
  std::function<void(TLocaliser *, TLocale_file *, bool &allowed)> OnLocaleFileFound;
  std::function<void(TLocaliser *)> OnLocaleFilesParsed;
  std::function<void(TLocaliser *, TLocale_file *oldFile, TLocale_file *newFile, bool &allowed)>
      OnLocaleFileChanging;
  std::function<void(TLocaliser *, TLocale_file *newFile)> OnLocaleFileChanged;
  std::function<void(TLocaliser *, const QString &fileName)> OnAutoLoadFailed;
  std::function<void(TLocaliser *, const QString &fileName)> OnFileSaved;
  std::function<void(TLocaliser *, TStored_string *, TCollectionNotification)> OnStoredStringNotify;

  bool auto_load() const { return Fauto_load && !reg_key.isEmpty(); }
  void set_auto_load(bool value) { Fauto_load = value; }
  bool Modified() const { return FModified; }
  void SetModified() override { FModified = true; }
  int next_rev() const { return revision + 1; }

  // The texts that code passes to localise_in_code, so that they are in the
  // store (and in the original-strings file) before they are first asked for.
  int add_in_code_texts(const QStringList &texts);

  // Runs the start-up sequence once; a program calls it when its main window
  // exists. HotLanguageSwitch runs it again.
  void Start();
  // Start() has run: a window made from now on goes through bind_window().
  bool started() const { return FStarted; }
  void HotLanguageSwitch() { do_init(); }
  // Binds a window created after the start (a dialog, showing the program's
  // own texts) and gives it the language in use; answers the number of
  // texts bound.
  int bind_window(QObject *window);
  void do_init();
  int parse_components(QObject *component, bool Auto_create, bool Update_original,
                       QStringList *sourceFiles = nullptr);
  void reset_parse_component_counters() { nb_Parsed = nb_updated = nb_AddedOrMissing = 0; }
  bool parse_translation();
  bool do_load();
  bool apply_translation_file(TLocale_file *file);
  int remove_obsolete();
  void restore_original();
  void clear_localisation();
  QString locale_path(const QString &fileName) const;
  // The arguments (without the program path) that the switch "co" is looked
  // for in; the program's own unless set.
  void set_command_line(const QStringList &arguments) { FArguments = arguments; }

  TLocale_file *selected() const { return locale_files.selected(); }
  void set_selected(TLocale_file *file) { locale_files.set_selected(file); }
  uint32_t selected_LCID() const;
  int selected_code_page() const;
  void enum_locales(const std::function<void(TLocale_file *, bool isSelected)> &proc) const;

  void RegisterLanguageChoice(QObject *component);
  void UnregisterLanguageChoice(QObject *component);
  void notify_choices(Tlocalenotification notification, TLocale_file *file);

  // Translators' operations: the original-strings file and new locale files.
  QString default_original_path() const;
  QString save_original(const QString &fileName);
  bool save_original(TUnicodeIniFile &ini);
  QString load_original(const QString &fileName);
  bool load_original(const TUnicodeIniFile &ini);
  bool parse_original();
  QStringList GetAllOriginalFiles() const;
  std::unique_ptr<TLocale_file> build_translation_file(uint32_t lcid);
  QString Generate_translation_file(uint32_t lcid);
  bool load_translation_file(const QString &fileName);

  // ILocaliser: the same lookup as localise_in_code, in this localiser.
  QString localise(const QString &original) const override;

  // TStoredStringsOwner
  int current_revision() const override { return revision; }
  void DoStoredStringNotify(TStored_string *item, TCollectionNotification action) override;
  Tin_code_strings *in_code_store() override { return &in_code; }
  void in_code_applied() override;

 private:
  friend class TLocale_file;
  bool LoadStores(const TUnicodeIniFile &ini);
  QString ProgramFolder() const;
  TCmdLine CommandLine() const;

  bool Fauto_load = false;
  bool FModified = false;
  bool FStarted = false;
  bool FOriginalWritten = false;
  bool FParsedOnce = false;
  std::optional<QStringList> FArguments;
  QList<QPointer<QObject>> FChoices;
  std::shared_ptr<const QHash<QString, QString>> FTable;
};

// Date texts of locale and original-strings files: the en-US short date and
// long time, the form every build writes and reads back.
QString LocaleFileDateText(const QDateTime &moment);
QDateTime ParseLocaleFileDate(const QString &text);
// The same moment in the user's own long date and long time.
QString UserLongDateTimeText(const QDateTime &moment);
// Names of the folder kinds as the original-strings file writes them.
QString SpecialPathName(Tspecial_Path kind);
