#pragma once
// Stored strings: every translatable text of a program with its translation,
// the revisions that tell whether the translation still fits, and the
// validation key; the chained hash table that finds them by key; and the two
// stores (texts asked for by code, texts of component properties) with the
// sections they write to and read from locale and original-strings files.
//
// Thread contract: stores and strings belong to the GUI thread and are
// changed without a lock. Other threads never read them: the localiser
// publishes an immutable copy of the usable in-code translations for them.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TUnicodeIniFile;
class TStored_string;
class TStored_Strings;
class Tin_code_strings;

enum TStored_string_status {
  STS_NEW_STRING = 0,
  STS_INVALID = 1,
  STS_NEED_UPDATE = 2,
  STS_NEED_KEY = 3,
  STS_CHECK_UPDATE = 4,
  STS_UP_TO_DATE = 5,
  STS_OBSOLETE = 6,
};
QString StoredStringStatusText(TStored_string_status status);

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

// What the stores need of the localiser that owns them.
class TStoredStringsOwner {
 public:
  virtual ~TStoredStringsOwner() = default;
  virtual int current_revision() const = 0;
  virtual void SetModified() = 0;
  virtual void DoStoredStringNotify(TStored_string *item, TCollectionNotification action) = 0;
  virtual Tin_code_strings *in_code_store() = 0;
  // The set of usable in-code translations may have changed.
  virtual void in_code_applied() = 0;
};

// Chained hash table from keys to stored strings (not owned). A key added
// twice shadows the earlier entry until the later one is removed.
class TStored_StringHash {
 public:
  explicit TStored_StringHash(int buckets);
  virtual ~TStored_StringHash();
  TStored_StringHash(const TStored_StringHash &) = delete;
  TStored_StringHash &operator=(const TStored_StringHash &) = delete;

  virtual uint32_t HashOf(const QString &key) const;
  void Add(const QString &key, TStored_string *value);
  TStored_string *ValueOf(const QString &key) const;
  void Remove(const QString &key);
  // Removes the entry of this very string under the key, whichever its
  // place in the chain.
  void RemoveItem(const QString &key, const TStored_string *value);
  void Clear();

 private:
  struct TStored_stringHashItem {
    std::unique_ptr<TStored_stringHashItem> Next;
    QString Key;
    TStored_string *Value;
  };
  std::unique_ptr<TStored_stringHashItem> &BucketOf(const QString &key);
  std::vector<std::unique_ptr<TStored_stringHashItem>> FBuckets;
};

class TStored_string {
 public:
  explicit TStored_string(TStored_Strings *collection);
  virtual ~TStored_string();
  TStored_string(const TStored_string &) = delete;
  TStored_string &operator=(const TStored_string &) = delete;

  const QString &original() const { return Foriginal; }
  virtual void set_original(const QString &value);
  const QString &locale() const { return Flocale; }
  void set_locale(const QString &value);
  const QString &comment() const { return Fcomment; }
  void set_comment(const QString &value) { Fcomment = value; }
  int revision() const { return Frevision; }
  void set_revision(int value) { Frevision = value; }
  int locale_rev() const { return Flocale_rev; }
  void set_locale_rev(int value);
  bool obsolete() const { return Fobsolete; }
  void set_obsolete(bool value) { Fobsolete = value; }
  const QString &key() const { return Fkey; }
  void set_key(const QString &value);
  bool ValidationRequired() const { return FValidationRequired; }
  void set_ValidationRequired(bool value);

  // The key under which the string is indexed.
  virtual QString StringForSorting() const { return Foriginal; }
  virtual void SetStringForSorting(const QString &value) { set_original(value); }

  TStored_string_status status() const;
  virtual bool KeyValid() const;
  QString BuildKey() const;
  virtual bool update_locale(bool force);
  bool update_original(const QString &value);
  virtual void AssignTo(TStored_string &dest) const;

  int Index() const;
  TStored_Strings *Collection() const { return FCollection; }
  void Save(TUnicodeIniFile &ini, bool with_locale) const { SaveAs(ini, Index(), with_locale); }
  virtual void SaveAs(TUnicodeIniFile &ini, int index, bool with_locale) const = 0;

 protected:
  friend class TStored_Strings;
  friend class Tin_code_strings;
  friend class Tin_comps_strings;
  void rehash(const QString &oldKey);
  void Changed();
  void SetModified();
  void SaveLocale(TUnicodeIniFile &ini, const QString &section, bool with_locale) const;
  void LoadLocale(const TUnicodeIniFile &ini, const QString &section);

  TStored_Strings *FCollection;
  QString Foriginal, Flocale, Fcomment, Fkey;
  int Frevision = 0;
  int Flocale_rev = 0;
  bool Fobsolete = false;
  bool FValidationRequired = false;
};

class Tin_code_string : public TStored_string {
 public:
  using TStored_string::TStored_string;
  const QString &tag() const { return Ftag; }
  void set_tag(const QString &value);
  bool OkToApply() const { return FOkToApply; }
  bool update_locale(bool force) override;
  void AssignTo(TStored_string &dest) const override;
  void SaveAs(TUnicodeIniFile &ini, int index, bool with_locale) const override;

 private:
  friend class TStored_Strings;
  friend class Tin_code_strings;
  QString Ftag;
  bool FOkToApply = false;
};

class Tin_comp_string : public TStored_string {
 public:
  using TStored_string::TStored_string;
  const QString &name() const { return Fname; }
  void set_name(const QString &value);
  const QString &prop_name() const { return Fprop_name; }
  void set_prop_name(const QString &value);
  int prop_index() const { return Fprop_index; }
  void set_prop_index(int value);
  QObject *source() const { return Fsource.data(); }
  // A guarded pointer: a destroyed component unbinds itself.
  void set_source(QObject *value) { Fsource = value; }

  void set_original(const QString &value) override { Foriginal = value; }
  QString StringForSorting() const override;
  void SetStringForSorting(const QString &value) override;
  bool update_locale(bool force) override;
  bool restore_original();
  void SaveAs(TUnicodeIniFile &ini, int index, bool with_locale) const override;
  bool SetClassProp(const QString &text);
  QString BuildClassProp() const;

 private:
  bool apply_value(const QString &text);
  bool SetClassPiece(const QString &name, const QString &value);
  QStringList ReadableSubNames() const;

  QString Fname, Fprop_name;
  int Fprop_index = -1;
  QPointer<QObject> Fsource;
};

class TStored_Strings {
 public:
  explicit TStored_Strings(TStoredStringsOwner *owner);
  virtual ~TStored_Strings();
  TStored_Strings(const TStored_Strings &) = delete;
  TStored_Strings &operator=(const TStored_Strings &) = delete;

  TStoredStringsOwner *Owner() const { return FOwner; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TStored_string *Item(int index) const { return FItems[index].get(); }
  int IndexOf(const TStored_string *item) const;
  TStored_StringHash &Index() { return FIndex; }
  int nb_valid_locales() const { return Fnb_valid_locales; }

  TStored_string *Find(const QString &key) const;
  bool Find(const QString &key, int &index) const;
  TStored_string *Find_original(const QString &text) const;
  TStored_string *Find_or_add(const QString &key, bool *found = nullptr);
  TStored_string *direct_add(const QString &key);
  void Delete(int index);
  std::unique_ptr<TStored_string> Extract(int index);
  void Clear();

  void Set_obsolete(bool value);
  int remove_obsolete();
  int update_locale(bool force);
  virtual void restore_original();
  void clear_localisation();
  void Save(TUnicodeIniFile &ini, bool with_locale) const;
  virtual void Load(const TUnicodeIniFile &ini, bool For_Edition);

  // "Tin_code_string" or "Tin_comp_string": the name of the item class, which
  // names the count key of the files' [Global] section.
  virtual QString ItemClassName() const = 0;
  QString CountKey() const { return ItemClassName() + QLatin1String("_count"); }
  QString SectionName(int index) const;
  // The count of sections a file gives this store, never more than the file
  // has sections.
  int SectionCount(const TUnicodeIniFile &ini) const;

 protected:
  friend class TStored_string;
  virtual std::unique_ptr<TStored_string> MyItemClass() = 0;
  virtual QString SectionSuffix() const = 0;
  TStored_string *AddItem();
  void Notify(TStored_string *item, TCollectionNotification action);
  // Called after every change of which in-code translations are usable.
  virtual void Applied() {}
  void ClearTranslations(bool withKey);
  // Forgets what a translation file gave, before another is read.
  void ClearLoaded();

  TStoredStringsOwner *FOwner;
  TStored_StringHash FIndex{512};
  std::vector<std::unique_ptr<TStored_string>> FItems;
  int Fnb_valid_locales = 0;
};

class Tin_code_strings : public TStored_Strings {
 public:
  using TStored_Strings::TStored_Strings;
  Tin_code_string *Item(int index) const { return static_cast<Tin_code_string *>(FItems[index].get()); }
  using TStored_Strings::Find;
  Tin_code_string *Find(const QString &key) const {
    return static_cast<Tin_code_string *>(TStored_Strings::Find(key));
  }
  QString ItemClassName() const override { return QStringLiteral("Tin_code_string"); }
  void Load(const TUnicodeIniFile &ini, bool For_Edition) override;
  void Save_original(TUnicodeIniFile &ini) const;
  void Load_original(const TUnicodeIniFile &ini);
  // Adds the texts that are not in the store yet; answers how many.
  int AddMissing(const QStringList &texts);

 protected:
  std::unique_ptr<TStored_string> MyItemClass() override;
  QString SectionSuffix() const override { return QStringLiteral("_INCODE"); }
  void Applied() override;
};

class Tin_comps_strings : public TStored_Strings {
 public:
  using TStored_Strings::TStored_Strings;
  Tin_comp_string *Item(int index) const { return static_cast<Tin_comp_string *>(FItems[index].get()); }
  using TStored_Strings::Find;
  Tin_comp_string *Find(const QString &key) const {
    return static_cast<Tin_comp_string *>(TStored_Strings::Find(key));
  }
  QString ItemClassName() const override { return QStringLiteral("Tin_comp_string"); }
  void Load(const TUnicodeIniFile &ini, bool For_Edition) override;
  void restore_original() override;
  void Save_original(TUnicodeIniFile &ini) const;
  void Load_original(const TUnicodeIniFile &ini);
  bool find_component(const QString &path) const;
  int Remove_component_ref(const QObject *component);

 protected:
  std::unique_ptr<TStored_string> MyItemClass() override;
  QString SectionSuffix() const override { return QStringLiteral("_INCOMP"); }
};
