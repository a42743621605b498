/*
 * Reads and writes Qt properties as text and decides by rules which objects' properties take part.
 * Tsaved_props holds the rules; for an object, Tsaved_prop::Accept looks the property up, checks
 * its kind, the object's path and the rule's gate, and the Get_original functions then give its
 * search name and present value. All of this rests on FindProperty and RunKindOf, which turn a
 * name into a property handle and a kind that selects the conversion. Dotted paths reach into
 * objects, fonts and line lists. Texts that widgets keep in items instead go through
 * LocalisableStringsOf. The lookup caches are per thread and need no lock.
 */
#include "U_stored_props.h"

#include <QComboBox>
#include <QHash>
#include <QListWidget>
#include <QLocale>
#include <QMetaEnum>
#include <QPointer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <functional>

// ---------------------------------------------------------------------------
// Texts that are no property

namespace {
// Forwards to an object that implements the interface itself.
class TForwardStrings : public ILocalisableStrings {
 public:
  // The target is neither owned nor guarded, so the adapter must not be used after the target is
  // gone.
  explicit TForwardStrings(ILocalisableStrings *target) : FTarget(target) {}
  bool LocalisePublishedProperties() const override { return FTarget->LocalisePublishedProperties(); }
  bool ParseOwnedComponents() const override { return FTarget->ParseOwnedComponents(); }
  int Count() const override { return FTarget->Count(); }
  QString Text(int index) const override { return FTarget->Text(index); }
  void SetText(int index, const QString &text) override { FTarget->SetText(index, text); }

 private:
  ILocalisableStrings *FTarget;
};

// Item widgets keep their texts in items, not in properties. The widget owns
// the items, so an adapter holds only a guarded pointer to it.
template <typename W, typename Get, typename Set, typename Cnt>
class TItemStrings : public ILocalisableStrings {
 public:
  TItemStrings(W *w, Cnt cnt, Get get, Set set) : FWidget(w), FCount(cnt), FGet(get), FSet(set) {}
  // Count is asked anew on each access, so an index that went stale because items were removed, or
  // the widget destroyed, reads as empty and writes nothing.
  int Count() const override { return FWidget ? FCount(FWidget.data()) : 0; }
  QString Text(int i) const override { return i >= 0 && i < Count() ? FGet(FWidget.data(), i) : QString(); }
  void SetText(int i, const QString &t) override {
    if (i >= 0 && i < Count()) FSet(FWidget.data(), i, t);
  }

 private:
  QPointer<W> FWidget;
  Cnt FCount;
  Get FGet;
  Set FSet;
};

template <typename W, typename Cnt, typename Get, typename Set>
std::unique_ptr<ILocalisableStrings> MakeItemStrings(W *w, Cnt cnt, Get get, Set set) {
  // The function exists so that the types of the three lambdas are deduced; note that the class
  // takes them in another order than the constructor does.
  return std::make_unique<TItemStrings<W, Get, Set, Cnt>>(w, cnt, get, set);
}
}  // namespace

std::unique_ptr<ILocalisableStrings> LocalisableStringsOf(QObject *object) {
  // Comes first so that a widget class implementing the interface itself keeps control of its
  // texts, even when it derives from one of the widgets below. A null object falls through every
  // cast to nullptr.
  if (auto *own = dynamic_cast<ILocalisableStrings *>(object)) return std::make_unique<TForwardStrings>(own);
  if (auto *combo = qobject_cast<QComboBox *>(object))
    return MakeItemStrings(
        combo, [](QComboBox *w) { return w->count(); }, [](QComboBox *w, int i) { return w->itemText(i); },
        [](QComboBox *w, int i, const QString &t) { w->setItemText(i, t); });
  if (auto *list = qobject_cast<QListWidget *>(object))
    return MakeItemStrings(
        list, [](QListWidget *w) { return w->count(); },
        [](QListWidget *w, int i) { return w->item(i)->text(); },
        [](QListWidget *w, int i, const QString &t) { w->item(i)->setText(t); });
  if (auto *tabs = qobject_cast<QTabWidget *>(object))
    return MakeItemStrings(
        tabs, [](QTabWidget *w) { return w->count(); }, [](QTabWidget *w, int i) { return w->tabText(i); },
        [](QTabWidget *w, int i, const QString &t) { w->setTabText(i, t); });
  // For trees and tables only the column headers count as texts; the cells are left alone.
  if (auto *tree = qobject_cast<QTreeWidget *>(object))
    return MakeItemStrings(
        tree, [](QTreeWidget *w) { return w->headerItem()->columnCount(); },
        [](QTreeWidget *w, int i) { return w->headerItem()->text(i); },
        [](QTreeWidget *w, int i, const QString &t) { w->headerItem()->setText(i, t); });
  if (auto *table = qobject_cast<QTableWidget *>(object))
    return MakeItemStrings(
        table, [](QTableWidget *w) { return w->columnCount(); },
        [](QTableWidget *w, int i) {
          // A column without a header item of its own shows a number that Qt makes up: it reads as
          // empty, and writing creates no item for it.
          const QTableWidgetItem *item = w->horizontalHeaderItem(i);
          return item ? item->text() : QString();
        },
        [](QTableWidget *w, int i, const QString &t) {
          if (QTableWidgetItem *item = w->horizontalHeaderItem(i)) item->setText(t);
        });
  return nullptr;
}

// ---------------------------------------------------------------------------
// Paths and property texts

QString ComponentPath(const QObject *object) {
  if (!object) return {};
  // Actions and other non-widgets have no window, so the nearest widget among their parents stands
  // in. An action "aOpen" somewhere below a widget of the window "MainForm" gives
  // "MainForm.aOpen".
  const QObject *holder = object;
  while (holder && !holder->isWidgetType()) holder = holder->parent();
  const QWidget *window = holder ? static_cast<const QWidget *>(holder)->window() : nullptr;
  // A menu or other popup is a window of its own to Qt, but part of the
  // window it drops from.
  while (window && window->windowType() == Qt::Popup && window->parentWidget())
    window = window->parentWidget()->window();
  // A window is named by itself alone. The same short form is the fallback when there is no window
  // or it has no name, so such paths carry no prefix.
  if (!window || window == object || window->objectName().isEmpty()) return object->objectName();
  return window->objectName() + QLatin1Char('.') + object->objectName();
}

namespace {
std::optional<QMetaProperty> LookUpProperty(const QMetaObject *meta, const QString &name) {
  // An exact match wins. Only then is case ignored, scanning from the base class's properties
  // upwards, so the first of several near matches is the most basic one.
  const int exact = meta->indexOfProperty(name.toLatin1().constData());
  if (exact >= 0) return meta->property(exact);
  for (int i = 0; i < meta->propertyCount(); ++i)
    if (QLatin1String(meta->property(i).name()).compare(name, Qt::CaseInsensitive) == 0)
      return meta->property(i);
  return std::nullopt;
}

// A window's widgets are asked for the same few names class by class, and
// most classes lack most of them, which costs a scan of every property. The
// answer (a property handle, itself costly to make for enum-typed ones)
// depends on the class and the name alone: it is kept per thread.
// Classes are the program's and Qt's own, whose meta-objects live as long
// as the process.
struct TPropertyKey {
  const QMetaObject *Meta;
  // Kept as asked for: "Text" and "text" are two entries that lead to the same property.
  QString Name;
  bool operator==(const TPropertyKey &) const = default;
};
size_t qHash(const TPropertyKey &key, size_t seed = 0) {
  return qHashMulti(seed, key.Meta, key.Name);
}
}  // namespace

std::optional<QMetaProperty> FindProperty(const QObject *object, const QString &name) {
  if (!object || name.isEmpty()) return std::nullopt;
  const QMetaObject *meta = object->metaObject();
  // Misses are stored too, as nullopt, since they are the costliest lookups. Only properties
  // declared by the class are found; ones added to a single object with setProperty are not in its
  // meta-object.
  thread_local QHash<TPropertyKey, std::optional<QMetaProperty>> known;
  const TPropertyKey key{meta, name};
  auto it = known.constFind(key);
  if (it == known.cend()) it = known.insert(key, LookUpProperty(meta, name));
  // Answered by value, so a later insertion that moves the table's entries cannot disturb the
  // caller.
  return *it;
}

TRunKind RunKindOf(const QMetaProperty &prop) {
  // Must precede the enum test, because Qt reports a flag type as an enum type as well and a
  // combination such as two alignment flags has no single key.
  if (prop.isFlagType()) return TRunKind::Set;
  if (prop.isEnumType()) return TRunKind::Enum;
  switch (prop.metaType().id()) {
    // A bool is treated as an enum with the names True and False, so ordinal rules and gates
    // accept it.
    case QMetaType::Bool:
      return TRunKind::Enum;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return TRunKind::Integer;
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return TRunKind::Int64;
    case QMetaType::QChar:
    case QMetaType::Char:
      return TRunKind::Char;
    case QMetaType::Double:
    case QMetaType::Float:
      return TRunKind::Float;
    case QMetaType::QString:
    case QMetaType::QByteArray:
      return TRunKind::String;
    case QMetaType::QStringList:
      return TRunKind::StringList;
    case QMetaType::QFont:
      return TRunKind::Font;
    case QMetaType::QVariant:
      return TRunKind::Variant;
    default:
      break;
  }
  // Each QObject class has its own pointer type, so there is no fixed id to list in the switch;
  // the type flag recognises them all.
  if (prop.metaType().flags() & QMetaType::PointerToQObject) return TRunKind::Object;
  return TRunKind::Unknown;
}

QList<QMetaProperty> PublishedProperties(const QObject *object) {
  QList<QMetaProperty> props;
  if (!object) return props;
  const QMetaObject *meta = object->metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty p = meta->property(i);
    // objectName is left out because it is the identity from which ComponentPath builds its paths,
    // not a value to carry over.
    if (p.isReadable() && p.isWritable() && p.isDesignable() && qstrcmp(p.name(), "objectName") != 0)
      props << p;
  }
  return props;
}

namespace {
QObject *ObjectOf(const QObject *object, const QMetaProperty &prop) {
  // Null when the property holds no object at present; callers have to expect that.
  return prop.read(object).value<QObject *>();
}
}  // namespace

QStringList TextLines(const QString &text) {
  if (text.isEmpty()) return {};
  QString t = text;
  t.remove(QLatin1Char('\r'));
  QStringList lines = t.split(QLatin1Char('\n'));
  // A final line break ends the last line and starts no new one: "a\r\nb\n" gives "a" and "b",
  // while "a\n\n" gives "a" and an empty line.
  if (t.endsWith(QLatin1Char('\n'))) lines.removeLast();
  return lines;
}

QString PropToText(const QObject *object, const QMetaProperty &prop) {
  const QVariant v = prop.read(object);
  switch (RunKindOf(prop)) {
    case TRunKind::Integer:
    case TRunKind::Int64:
      // Unsigned types are printed apart, since the largest 64-bit values would come out negative
      // through toLongLong.
      switch (v.typeId()) {
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar:
          return QString::number(v.toULongLong());
        default:
          return QString::number(v.toLongLong());
      }
    case TRunKind::Char:
      return QString(v.toChar());
    case TRunKind::Enum:
      // Handled first, as a bool property has no enumerator to ask.
      if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
      // A value that matches no key yields an empty text.
      return QString::fromLatin1(prop.enumerator().valueToKey(v.toInt()));
    case TRunKind::Set:
      // Qt joins keys with "|", which JoinObjectText uses between its name=value parts; inside a
      // value the comma takes its place, and TextToProp turns it back.
      return QString::fromLatin1(prop.enumerator().valueToKeys(v.toInt()))
          .replace(QLatin1Char('|'), QLatin1Char(','));
    case TRunKind::Float:
      // The C locale keeps the text independent of the user's language, and the shortest form
      // still reads back as the same number.
      return QLocale::c().toString(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case TRunKind::String:
    case TRunKind::Variant:
      return v.toString();
    case TRunKind::StringList:
      return v.toStringList().join(QLatin1Char('\n'));
    // Fonts and objects have no single text here; FontText and ObjectText compose theirs.
    default:
      return {};
  }
}

bool TextToProp(QObject *object, const QMetaProperty &prop, const QString &text) {
  // False means that the text does not fit or the property refused it. A text that is no number,
  // for an integer or float property, is answered with true and leaves the value as it was.
  if (!object || !prop.isWritable()) return false;
  bool ok = false;
  QVariant value;
  switch (RunKindOf(prop)) {
    case TRunKind::Integer:
    case TRunKind::Int64: {
      const qlonglong n = text.trimmed().toLongLong(&ok);
      if (!ok) return true;  // no number: the value stays
      value = n;
      break;
    }
    case TRunKind::Char:
      if (text.isEmpty()) return false;
      // Only the first character counts; the rest of a longer text is dropped.
      value = text[0];
      break;
    case TRunKind::Enum:
      if (prop.metaType().id() == QMetaType::Bool) {
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
          value = true;
        else if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
          value = false;
        else
          return false;
      } else {
        // Enum keys must match in case, unlike True and False above.
        const int n = prop.enumerator().keyToValue(text.trimmed().toLatin1().constData(), &ok);
        if (!ok) return false;
        value = n;
      }
      break;
    case TRunKind::Set: {
      QStringList keys = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
      for (QString &k : keys) k = k.trimmed();
      int n = 0;
      // An empty text is valid and clears all flags. Otherwise "AlignLeft, AlignTop" is trimmed
      // and becomes "AlignLeft|AlignTop" for Qt, and one unknown key rejects the whole text.
      if (!keys.isEmpty()) {
        n = prop.enumerator().keysToValue(keys.join(QLatin1Char('|')).toLatin1().constData(), &ok);
        if (!ok) return false;
      }
      value = n;
      break;
    }
    case TRunKind::Float: {
      const double d = QLocale::c().toDouble(text.trimmed(), &ok);
      if (!ok) return true;
      value = d;
      break;
    }
    case TRunKind::String:
    case TRunKind::Variant:
      value = text;
      break;
    case TRunKind::StringList:
      // Undoes the joining with line breaks done by PropToText.
      value = TextLines(text);
      break;
    default:
      return false;
  }
  // The variant may hold a wider type than the property, such as a long long for an int; write
  // converts it and answers false when it cannot.
  return prop.write(object, value);
}

QString GetPropText(const QObject *object, const QString &name) {
  const auto prop = FindProperty(object, name);
  // An unknown property and an empty value look alike here; use FindProperty where the difference
  // matters.
  return prop ? PropToText(object, *prop) : QString();
}

bool SetPropText(QObject *object, const QString &name, const QString &text) {
  const auto prop = FindProperty(object, name);
  if (!prop || !prop->isWritable()) return false;
  // The result is dropped on purpose of the contract kept here: true says that a writable property
  // of that name exists, not that the text suited it.
  TextToProp(object, *prop, text);
  return true;
}

// ---------------------------------------------------------------------------
// Fonts

QStringList FontPropertyNames() {
  // The order is fixed: FontPropText and SetFontPropText address these names by index 0 to 3.
  return {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Height"), QStringLiteral("Style")};
}

namespace {
struct TFontStyle {
  const char *Name;
  bool (QFont::*Get)() const;
  void (QFont::*Set)(bool);
};
// Members are written in the order of this table, so a bold italic font always reads
// "fsBold,fsItalic".
const TFontStyle kFontStyles[] = {{"fsBold", &QFont::bold, &QFont::setBold},
                                  {"fsItalic", &QFont::italic, &QFont::setItalic},
                                  {"fsUnderline", &QFont::underline, &QFont::setUnderline},
                                  {"fsStrikeOut", &QFont::strikeOut, &QFont::setStrikeOut}};
}  // namespace

QString FontPropText(const QFont &font, const QString &name) {
  const QStringList names = FontPropertyNames();
  if (name.compare(names[0], Qt::CaseInsensitive) == 0) return font.family();
  // A QFont holds its size either in points or in pixels and reports -1 for the other, so one of
  // Size and Height normally reads "-1".
  if (name.compare(names[1], Qt::CaseInsensitive) == 0) return QString::number(font.pointSize());
  if (name.compare(names[2], Qt::CaseInsensitive) == 0) return QString::number(font.pixelSize());
  if (name.compare(names[3], Qt::CaseInsensitive) == 0) {
    QStringList set;
    for (const TFontStyle &s : kFontStyles)
      if ((font.*s.Get)()) set << QLatin1String(s.Name);
    return set.join(QLatin1Char(','));
  }
  return {};
}

bool SetFontPropText(QFont &font, const QString &name, const QString &text) {
  const QStringList names = FontPropertyNames();
  bool ok = false;
  if (name.compare(names[0], Qt::CaseInsensitive) == 0) {
    // An empty family is ignored, but the name was known, so the answer is still true; false is
    // kept for names that are no font field.
    if (!text.isEmpty()) font.setFamily(text);
  } else if (name.compare(names[1], Qt::CaseInsensitive) == 0) {
    const int n = text.toInt(&ok);
    // Skipping values below 1 lets the "-1" of the unused unit pass without harm. The two units
    // replace each other in QFont, so when both are positive the one set last wins.
    if (ok && n > 0) font.setPointSize(n);
  } else if (name.compare(names[2], Qt::CaseInsensitive) == 0) {
    const int n = text.toInt(&ok);
    if (ok && n > 0) font.setPixelSize(n);
  } else if (name.compare(names[3], Qt::CaseInsensitive) == 0) {
    const QStringList set = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Works on a copy with all four styles off, so the text states the complete set: an empty text
    // clears them all, and an unknown member leaves the caller's font untouched.
    QFont styled = font;
    for (const TFontStyle &s : kFontStyles) (styled.*s.Set)(false);
    for (const QString &member : set) {
      const auto it = std::find_if(std::begin(kFontStyles), std::end(kFontStyles), [&](const TFontStyle &s) {
        return member.trimmed().compare(QLatin1String(s.Name), Qt::CaseInsensitive) == 0;
      });
      if (it == std::end(kFontStyles)) return true;  // unknown member: the font stays
      (styled.*it->Set)(true);
    }
    font = styled;
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Dotted paths

namespace {
// The last step of a dotted path and what holds it: an object's property, a
// field of a font property, or the whole text of a string-list property.
struct TPathEnd {
  // The object that owns the property to read or write; not necessarily the one the path started
  // from.
  QObject *Object = nullptr;
  QString Step;
  // At most one of Font and Lines is set. With neither, Step names a property of Object that has
  // not been looked up yet.
  std::optional<QMetaProperty> Font;
  std::optional<QMetaProperty> Lines;
};

std::optional<TPathEnd> ResolvePath(const QObject *object, const QString &path) {
  // The const is dropped because one walk serves both reading and writing; the walk itself changes
  // nothing, and only SetPropPathText writes through the result.
  QObject *current = const_cast<QObject *>(object);
  const QStringList steps = path.split(QLatin1Char('.'));
  for (qsizetype i = 0; current && i < steps.size(); ++i) {
    // The last step is handed back unchecked, so a plain name always resolves on a non-null object
    // and the caller finds out whether it exists.
    if (i + 1 == steps.size()) return TPathEnd{current, steps[i], {}, {}};
    const auto prop = FindProperty(current, steps[i]);
    if (!prop) return std::nullopt;
    const TRunKind kind = RunKindOf(*prop);
    // Fonts and line lists are values, not objects, so they can only stand next to last. For
    // "child.font.Size" the walk enters the object held by child, meets the font here and answers
    // that object, "Size" and the font property.
    if (i + 2 == steps.size()) {
      if (kind == TRunKind::Font) return TPathEnd{current, steps[i + 1], prop, {}};
      if ((kind == TRunKind::StringList || kind == TRunKind::String) &&
          steps[i + 1].compare(QLatin1String("text"), Qt::CaseInsensitive) == 0)
        return TPathEnd{current, steps[i + 1], {}, prop};
    }
    if (kind != TRunKind::Object) return std::nullopt;
    // When the property holds no object, current becomes null, the loop ends and the path counts
    // as unresolved.
    current = ObjectOf(current, *prop);
  }
  return std::nullopt;
}
}  // namespace

bool IsPublishedPropPath(const QObject *object, const QString &path) {
  const auto end = ResolvePath(object, path);
  if (!end) return false;
  // A font's fields are no Qt properties, so their names are checked against the fixed list.
  if (end->Font) return FontPropertyNames().contains(end->Step, Qt::CaseInsensitive);
  return end->Lines || FindProperty(end->Object, end->Step).has_value();
}

QString GetPropPathText(const QObject *object, const QString &path) {
  const auto end = ResolvePath(object, path);
  if (!end) return {};
  if (end->Font) return FontPropText(end->Font->read(end->Object).value<QFont>(), end->Step);
  if (end->Lines) return PropToText(end->Object, *end->Lines);
  return GetPropText(end->Object, end->Step);
}

bool SetPropPathText(QObject *object, const QString &path, const QString &text) {
  const auto end = ResolvePath(object, path);
  if (!end) return false;
  if (end->Font) {
    // The font is a copy: it has to be read, changed and written back, which keeps the fields that
    // the path does not name.
    QFont font = end->Font->read(end->Object).value<QFont>();
    if (!SetFontPropText(font, end->Step, text)) return false;
    end->Font->write(end->Object, font);
    return true;
  }
  if (end->Lines) {
    // The "text" step stands for the list as a whole, so all its lines are replaced and not
    // merged.
    TextToProp(end->Object, *end->Lines, text);
    return true;
  }
  return SetPropText(end->Object, end->Step, text);
}

// ---------------------------------------------------------------------------
// Rules

void TNameList::Add(const QString &name) {
  const auto less = [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
  // The list stays sorted without regard to case, which the binary searches depend on. A name that
  // differs only in case is a duplicate, and the spelling added first remains.
  const auto it = std::lower_bound(FNames.begin(), FNames.end(), name, less);
  if (it != FNames.end() && it->compare(name, Qt::CaseInsensitive) == 0) return;
  FNames.insert(it, name);
}

bool TNameList::Contains(const QString &name) const {
  // Must order names exactly as Add does, or the search misses entries that are there.
  const auto less = [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
  const auto it = std::lower_bound(FNames.begin(), FNames.end(), name, less);
  return it != FNames.end() && it->compare(name, Qt::CaseInsensitive) == 0;
}

void TNameList::Assign(const QStringList &lines) {
  FNames.clear();
  // Goes through Add, so the names end up sorted and without duplicates rather than in the order
  // given.
  for (const QString &line : lines) Add(line);
}

Tsaved_prop::Tsaved_prop(Tsaved_props *collection, const QString &name, TPropKind kind,
                         const QString &checkName, int checkValue)
    : name(name), kind(kind), CheckName(checkName), CheckValue(checkValue), FCollection(collection) {}

void Tsaved_prop::AssignTo(Tsaved_prop &dest) const {
  // FCollection is left out: the copy stays with the collection it was made in and obeys that
  // one's excluded list.
  dest.name = name;
  dest.kind = kind;
  dest.CheckName = CheckName;
  dest.CheckValue = CheckValue;
  dest.SubPropNames = SubPropNames;
  dest.components = components;
  dest.components_excluded = components_excluded;
}

TRunKinds Tsaved_prop::AllowedKinds() const {
  switch (kind) {
    case PROP_ORDINAL:
      // Enum covers bool properties as well, see RunKindOf.
      return {TRunKind::Integer, TRunKind::Enum, TRunKind::Int64};
    case PROP_FLOAT:
      return {TRunKind::Float};
    case PROP_TEXT:
      return {TRunKind::Char, TRunKind::String, TRunKind::Variant};
    case PROP_STRINGS:
    case PROP_STRINGS_ASSTRING:
      // A text property read this way is the string list of its lines.
      return {TRunKind::StringList, TRunKind::String};
    case PROP_FONT:
      return {TRunKind::Font};
    case PROP_CLASS:
      return {TRunKind::Object, TRunKind::Font};
    case PROP_COLLECTION:
      // With no kind allowed, Accept turns down every object for such a rule.
      return {};  // Qt objects publish no collections
    case PROP_SET:
      return {TRunKind::Set};
  }
  return {};
}

namespace {
// The value that a check name gives: an ordinal property, or for widgets a
// widget attribute by its name ("WA_SetFont": the widget has a font of its
// own rather than its parent's; never set on other objects). nullopt when the object has neither; false
// in `ordinal` when the property is of no ordinal kind.
std::optional<qlonglong> CheckValueOf(const QObject *c, const QString &checkName, bool &ordinal) {
  ordinal = true;
  // A property takes precedence over a widget attribute of the same name.
  if (const auto prop = FindProperty(c, checkName)) {
    const TRunKind k = RunKindOf(*prop);
    ordinal = k == TRunKind::Integer || k == TRunKind::Int64 || k == TRunKind::Enum || k == TRunKind::Set ||
              k == TRunKind::Char;
    const QVariant v = prop->read(c);
    // A character is compared by its UTF-16 code, a bool as 0 or 1.
    return k == TRunKind::Char ? qlonglong(v.toChar().unicode()) : v.toLongLong();
  }
  // Asked for every object a rule meets: the attribute's number is kept.
  thread_local QHash<QString, std::optional<int>> attributes;
  // Names that are no attribute are stored as an empty optional, so they too are looked up only
  // once per thread.
  auto it = attributes.constFind(checkName);
  if (it == attributes.cend()) {
    bool ok = false;
    const int attr =
        QMetaEnum::fromType<Qt::WidgetAttribute>().keyToValue(checkName.toLatin1().constData(), &ok);
    it = attributes.insert(checkName, ok ? std::optional<int>(attr) : std::nullopt);
  }
  // Only a widget has the attribute set: an action's font is never its own.
  if (*it)
    return c->isWidgetType() && static_cast<const QWidget *>(c)->testAttribute(Qt::WidgetAttribute(**it));
  return std::nullopt;
}

QString JoinObjectText(const QStringList &names, const std::function<QString(const QString &)> &valueOf,
                       bool skipEmpty) {
  QStringList parts;
  for (const QString &n : names) {
    const QString v = valueOf(n);
    // With skipEmpty a name without a value vanishes; otherwise it stays as "toolTip=".
    if (!skipEmpty || !v.isEmpty()) parts << n + QLatin1Char('=') + v;
  }
  return parts.join(QLatin1Char('|'));
}

// "name=value|..." of an object's published properties, or of the chosen
// sub-properties with a value.
QString ObjectText(const QObject *object, const TNameList &subNames) {
  // Chosen names may be dotted paths and come in the sorted order of TNameList; unresolved ones
  // read as empty and are skipped.
  if (!subNames.IsEmpty())
    return JoinObjectText(
        subNames.Lines(), [&](const QString &n) { return GetPropPathText(object, n); }, true);
  QStringList names;
  for (const QMetaProperty &p : PublishedProperties(object)) names << QLatin1String(p.name());
  return JoinObjectText(
      names, [&](const QString &n) { return GetPropText(object, n); }, false);
}

QString FontText(const QFont &font, const TNameList &subNames) {
  const QStringList names = subNames.IsEmpty() ? FontPropertyNames() : subNames.Lines();
  // Without chosen names all four fields appear, empty ones too:
  // "Name=Sans|Size=9|Height=-1|Style=" for a plain 9 point font.
  return JoinObjectText(
      names, [&](const QString &n) { return FontPropText(font, n); }, !subNames.IsEmpty());
}
}  // namespace

// Tests run from cheap to costly and each can only reject. The Get_original functions do not
// repeat them, so call this first.
bool Tsaved_prop::Accept(const QObject *c) const {
  // Qt names the inner parts of its composite widgets "qt_...": never ours.
  if (!c || c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_"))) return false;
  // The property first: most objects lack most of the rules' properties,
  // and the path is a string made anew.
  const auto prop = FindProperty(c, name);
  if (!prop || !prop->isWritable() || !AllowedKinds().contains(RunKindOf(*prop))) return false;
  const QString path = ComponentPath(c);
  // The collection's excluded paths apply to all its rules, whatever a rule's own component list
  // says.
  if (FCollection && FCollection->excluded.Contains(path)) return false;
  // The flag turns the meaning of the list round. When set, the list names exceptions, and an
  // empty list lets every object pass; when not set, only listed objects pass, and an empty list
  // lets none.
  if (components.Contains(path) == components_excluded) return false;
  if (!CheckName.isEmpty()) {
    bool ordinal = true;
    const auto value = CheckValueOf(c, CheckName, ordinal);
    // A gate the object knows nothing of does not hold it back; only a value that differs, or a
    // property that has no ordinal value, does.
    if (value && (!ordinal || *value != CheckValue)) return false;
  }
  if (kind == PROP_CLASS) {
    if (RunKindOf(*prop) == TRunKind::Font) return true;
    const QObject *object = ObjectOf(c, *prop);
    if (!object) return false;
    // An object with nothing to offer is refused. With chosen sub-properties it is enough that one
    // of their paths resolves.
    if (SubPropNames.IsEmpty()) return !PublishedProperties(object).isEmpty();
    const QStringList subs = SubPropNames.Lines();
    return std::any_of(subs.begin(), subs.end(),
                       [&](const QString &s) { return IsPublishedPropPath(object, s); });
  }
  return true;
}

QString Tsaved_prop::Get_original_SearchName(const QObject *component, int index) const {
  QString key = ComponentPath(component) + QLatin1Char('.') + name;
  // Index 0 is the first line and a negative index means the whole value:
  // "MainForm.eNotes.plainText", or "MainForm.eNotes.plainText.2" for its third line.
  if (index >= 0) key += QLatin1Char('.') + QString::number(index);
  return key;
}

std::optional<QStringList> Tsaved_prop::Get_original_list(const QObject *c) const {
  // Only this kind is handled line by line. PROP_STRINGS_ASSTRING gets no list, so its lines are
  // taken as one text through Get_original_value.
  if (kind != PROP_STRINGS) return std::nullopt;
  const auto prop = FindProperty(c, name);
  if (!prop) return std::nullopt;
  switch (RunKindOf(*prop)) {
    case TRunKind::StringList:
      return prop->read(c).toStringList();
    case TRunKind::String:
      return TextLines(prop->read(c).toString());
    case TRunKind::Object:
      if (const QObject *object = ObjectOf(c, *prop)) {
        QStringList lines;
        for (const QMetaProperty &p : PublishedProperties(object))
          lines << QLatin1String(p.name()) + QLatin1Char('=') + PropToText(object, p);
        if (!lines.isEmpty()) return lines;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

int Tsaved_prop::Get_Original_count(const QObject *c) const {
  const auto prop = FindProperty(c, name);
  if (!prop) return 0;
  // The list is asked first, so a text property under PROP_STRINGS counts its lines, and 0 when it
  // is empty, instead of falling to the single value below.
  if (const auto list = Get_original_list(c)) return static_cast<int>(list->size());
  switch (RunKindOf(*prop)) {
    case TRunKind::Object:
      return static_cast<int>(PublishedProperties(ObjectOf(c, *prop)).size());
    case TRunKind::Font:
      return static_cast<int>(FontPropertyNames().size());
    default:
      return 1;
  }
}

QString Tsaved_prop::Get_original_value(const QObject *c) const {
  const auto prop = FindProperty(c, name);
  if (!prop) return {};
  switch (RunKindOf(*prop)) {
    case TRunKind::Object:
      // Objects and fonts become one "name=value|..." text, limited to SubPropNames when the rule
      // has any.
      return ObjectText(ObjectOf(c, *prop), SubPropNames);
    case TRunKind::Font:
      return FontText(prop->read(c).value<QFont>(), SubPropNames);
    default:
      return PropToText(c, *prop);
  }
}

Tsaved_prop &Tsaved_props::Add(const QString &name, TPropKind kind, const QString &checkName,
                               int checkValue) {
  // Rules are held by pointer, so the reference answered here stays good while more rules are
  // added; it ends when the rule is deleted or the list is assigned or reset.
  FItems.push_back(std::make_unique<Tsaved_prop>(this, name, kind, checkName, checkValue));
  return *FItems.back();
}

void Tsaved_props::Delete(int index) {
  if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

void Tsaved_props::Assign(const Tsaved_props &source) {
  FItems.clear();
  // Each rule is made anew in this collection and then filled, so it points to this collection and
  // never to source.
  for (const auto &rule : source.FItems) rule->AssignTo(Add());
  excluded = source.excluded;
}

void Tsaved_props::SetDefaultProps() {
  // Replaces the rules only; the excluded paths stay as they are.
  FItems.clear();
  // Qt spreads what one caption or hint property holds elsewhere over
  // several properties: text (buttons, labels, actions), title (group
  // boxes, menus), windowTitle (windows), toolTip and statusTip (hints).
  // Every non-empty tooltip shows, so hints need no gate; a font is
  // localised only where the widget sets its own.
  Add(QStringLiteral("text"), PROP_TEXT);
  Add(QStringLiteral("title"), PROP_TEXT);
  Add(QStringLiteral("windowTitle"), PROP_TEXT);
  Add(QStringLiteral("placeholderText"), PROP_TEXT);
  Add(QStringLiteral("toolTip"), PROP_TEXT);
  Add(QStringLiteral("statusTip"), PROP_TEXT);
  // Read as a list so that each line of a longer text has its own search name.
  Add(QStringLiteral("plainText"), PROP_STRINGS);
  // The gate wants the attribute WA_SetFont to be 1: a widget that merely inherits its font reads
  // 0 and is passed over.
  Add(QStringLiteral("font"), PROP_FONT, QStringLiteral("WA_SetFont"), 1);
}
