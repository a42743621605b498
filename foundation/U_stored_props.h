#pragma once
// Which published properties of which objects the localiser translates, and
// reading and writing any published property as text.
//
// Published properties are Qt's Q_PROPERTYs, read and written through
// QMetaProperty and QMetaEnum. Texts that are no property (combo and list
// items, tab and header texts) are offered through ILocalisableStrings, by
// the object itself or by the adapter that LocalisableStringsOf finds for
// Qt's item widgets.
//
// Thread contract: objects are widgets, so every call runs on the GUI thread.

#include <QFont>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

enum TPropKind {
  PROP_ORDINAL = 0,
  PROP_FLOAT = 1,
  PROP_TEXT = 2,
  PROP_STRINGS = 3,
  PROP_STRINGS_ASSTRING = 4,
  PROP_FONT = 5,
  PROP_CLASS = 6,
  PROP_COLLECTION = 7,
  PROP_SET = 8,
};

// The run-time kind of a published property.
enum class TRunKind {
  Unknown,
  Integer,
  Int64,
  Char,
  Enum,
  Float,
  String,
  Set,
  StringList,
  Font,
  Object,
  Variant
};
using TRunKinds = QList<TRunKind>;

// Texts of an object that are not published properties.
class ILocalisableStrings {
 public:
  virtual ~ILocalisableStrings() = default;
  virtual bool LocalisePublishedProperties() const { return true; }
  virtual bool ParseOwnedComponents() const { return true; }
  virtual int Count() const = 0;
  virtual QString Text(int index) const = 0;
  virtual void SetText(int index, const QString &text) = 0;
};

// The object's own interface when it implements ILocalisableStrings, else an
// adapter for QComboBox, QListWidget, QTabWidget, QTreeWidget and
// QTableWidget (header texts); null for other objects.
std::unique_ptr<ILocalisableStrings> LocalisableStringsOf(QObject *object);

// "<window>.<object>": the object's name after the objectName of its window
// (for objects that are no widget: the window of the nearest widget parent;
// for menus and other popups: the window they drop from).
// A window's own path is its name; unnamed windows add nothing.
QString ComponentPath(const QObject *object);

// Published property by name, ignoring case as the locale files do.
std::optional<QMetaProperty> FindProperty(const QObject *object, const QString &name);
TRunKind RunKindOf(const QMetaProperty &prop);
// The published properties of an object as the localiser sees them: readable,
// writable, designable and not objectName, which is its identity.
QList<QMetaProperty> PublishedProperties(const QObject *object);

QString PropToText(const QObject *object, const QMetaProperty &prop);
bool TextToProp(QObject *object, const QMetaProperty &prop, const QString &text);
QString GetPropText(const QObject *object, const QString &name);
bool SetPropText(QObject *object, const QString &name, const QString &text);
bool IsPublishedPropPath(const QObject *object, const QString &path);
QString GetPropPathText(const QObject *object, const QString &path);
bool SetPropPathText(QObject *object, const QString &path, const QString &text);

// The lines of a text as a string list holds them: a final line break ends
// the last line rather than starting an empty one; no text, no line.
QStringList TextLines(const QString &text);

// A font as "Name=..|Size=..|Height=..|Style=fsBold,fsItalic": its published
// properties in that order; and one of them written back.
QStringList FontPropertyNames();
QString FontPropText(const QFont &font, const QString &name);
bool SetFontPropText(QFont &font, const QString &name, const QString &text);

// A sorted, case-insensitive list of names without duplicates.
class TNameList {
 public:
  void Add(const QString &name);
  bool Contains(const QString &name) const;
  void Assign(const QStringList &lines);
  QStringList Lines() const { return FNames; }
  bool IsEmpty() const { return FNames.isEmpty(); }

 private:
  QStringList FNames;
};

class Tsaved_props;

// One localisation rule: the property `name`, of the given kind, on the
// objects that `components` and `components_excluded` admit.
class Tsaved_prop {
 public:
  Tsaved_prop(Tsaved_props *collection, const QString &name = {}, TPropKind kind = PROP_TEXT,
              const QString &checkName = {}, int checkValue = 0);

  QString name;
  TPropKind kind = PROP_TEXT;
  QString CheckName;
  int CheckValue = 0;
  TNameList SubPropNames;
  TNameList components;
  bool components_excluded = true;

  void AssignTo(Tsaved_prop &dest) const;
  TRunKinds AllowedKinds() const;
  bool Accept(const QObject *component) const;
  QString Get_original_SearchName(const QObject *component, int index) const;
  // The lines to localise one by one: a string list, the lines of a text
  // property, or "name=value" per published property of an object.
  std::optional<QStringList> Get_original_list(const QObject *component) const;
  int Get_Original_count(const QObject *component) const;
  QString Get_original_value(const QObject *component) const;

 private:
  Tsaved_props *FCollection;
};

class Tsaved_props {
 public:
  Tsaved_props() = default;
  Tsaved_props(const Tsaved_props &) = delete;
  Tsaved_props &operator=(const Tsaved_props &) = delete;

  TNameList excluded;

  Tsaved_prop &Add(const QString &name = {}, TPropKind kind = PROP_TEXT, const QString &checkName = {},
                   int checkValue = 0);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  Tsaved_prop &operator[](int index) { return *FItems[index]; }
  const Tsaved_prop &operator[](int index) const { return *FItems[index]; }
  void Delete(int index);
  void Assign(const Tsaved_props &source);
  // The rules a program gets unless it sets its own.
  void SetDefaultProps();

 private:
  std::vector<std::unique_ptr<Tsaved_prop>> FItems;
};

// Whether a text is one that is never translated: empty, or "###".
inline bool IsUntranslatableText(const QString &text) {
  return text.isEmpty() || text == QLatin1String("###");
}
