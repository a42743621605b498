/*
 * Keeps a program's translatable texts with their translations and judges, by comparing two
 * revision numbers, whether a translation still fits. A store owns its strings, and a hash index
 * points at them by key: the text itself for in-code strings, name and property for component
 * strings. A translation file is loaded first; update_locale then marks in-code strings as usable
 * and writes component ones into the live properties. A setter that alters a key passes the old
 * one to rehash, which keeps the index right.
 */
#include "U_In_Code_Strings.h"

#include <QFont>

#include "U_StringHash.h"
#include "U_String_Parser.h"
#include "U_stored_props.h"
#include "UnicodeIniFile.h"

namespace {
// Mixed into the seed of every validation key, so that a key is not simply
// the hash of the translation.
constexpr uint32_t kValidationSeed = 0x9E3779B9u;

const QString kGlobal = QStringLiteral("Global");

QString Quoted(const QString &text) {
  return QuoteText(text);
}
}  // namespace

QString StoredStringStatusText(TStored_string_status status) {
  switch (status) {
    case STS_NEW_STRING:
      return QStringLiteral("new");
    case STS_INVALID:
      return QStringLiteral("invalid");
    case STS_NEED_UPDATE:
      return QStringLiteral("need update");
    case STS_NEED_KEY:
      return QStringLiteral("unverified");
    case STS_CHECK_UPDATE:
      return QStringLiteral("Check string");
    case STS_UP_TO_DATE:
      return QStringLiteral("up to date");
    case STS_OBSOLETE:
      return QStringLiteral("unused");
  }
  return {};
}

// ---------------------------------------------------------------------------
// Hash table

TStored_StringHash::TStored_StringHash(int buckets) : FBuckets(std::max(1, buckets)) {}

TStored_StringHash::~TStored_StringHash() {
  Clear();
}

// Rotates the hash left by two bits and mixes in each UTF-16 unit, so the order of letters counts:
// "AB" gives 0x41, then 0x104 ^ 0x42 = 0x146, which is bucket 326 of 512.
uint32_t TStored_StringHash::HashOf(const QString &key) const {
  uint32_t h = 0;
  for (const QChar c : key) h = ((h << 2) | (h >> 30)) ^ c.unicode();
  return h;
}

std::unique_ptr<TStored_StringHash::TStored_stringHashItem> &TStored_StringHash::BucketOf(
    const QString &key) {
  return FBuckets[HashOf(key) % FBuckets.size()];
}

void TStored_StringHash::Add(const QString &key, TStored_string *value) {
  auto &head = BucketOf(key);
  // The old chain moves into the new node's Next before head is replaced, so ValueOf meets the new
  // entry ahead of an older one with the same key.
  head = std::make_unique<TStored_stringHashItem>(TStored_stringHashItem{std::move(head), key, value});
}

TStored_string *TStored_StringHash::ValueOf(const QString &key) const {
  for (auto *e = FBuckets[HashOf(key) % FBuckets.size()].get(); e; e = e->Next.get())
    if (e->Key == key) return e->Value;
  return nullptr;
}

void TStored_StringHash::Remove(const QString &key) {
  for (auto *link = &BucketOf(key); *link; link = &(*link)->Next)
    if ((*link)->Key == key) {
      *link = std::move((*link)->Next);
      return;
    }
}

// Comparing the value matters with duplicate keys: removing the older of two strings must not take
// out the newer one that shadows it.
void TStored_StringHash::RemoveItem(const QString &key, const TStored_string *value) {
  for (auto *link = &BucketOf(key); *link; link = &(*link)->Next)
    if ((*link)->Key == key && (*link)->Value == value) {
      *link = std::move((*link)->Next);
      return;
    }
}

void TStored_StringHash::Clear() {
  // Nodes are freed one at a time; dropping a head alone would destroy its chain by recursion.
  for (auto &head : FBuckets)
    while (head) head = std::move(head->Next);
}

// ---------------------------------------------------------------------------
// Stored strings

TStored_string::TStored_string(TStored_Strings *collection) : FCollection(collection) {
  if (collection && collection->Owner()) Frevision = collection->Owner()->current_revision();
}

TStored_string::~TStored_string() = default;

// Moves the string's index entry from oldKey to its present key. Callers must read the old key
// before changing a field, as it cannot be rebuilt afterwards. An empty key is not indexed.
void TStored_string::rehash(const QString &oldKey) {
  if (!FCollection) return;
  if (!oldKey.isEmpty()) FCollection->FIndex.RemoveItem(oldKey, this);
  const QString key = StringForSorting();
  if (!key.isEmpty()) FCollection->FIndex.Add(key, this);
}

void TStored_string::SetModified() {
  if (FCollection && FCollection->Owner()) FCollection->Owner()->SetModified();
}

void TStored_string::set_original(const QString &value) {
  if (value == Foriginal) return;
  const QString old = StringForSorting();
  Foriginal = value;
  rehash(old);
}

// Only a real change marks the owner modified; LoadLocale writes the fields directly and so leaves
// that mark alone.
void TStored_string::set_locale(const QString &value) {
  if (value == Flocale) return;
  Flocale = value;
  SetModified();
}

void TStored_string::set_locale_rev(int value) {
  if (value == Flocale_rev) return;
  Flocale_rev = value;
  SetModified();
}

void TStored_string::set_key(const QString &value) {
  if (value == Fkey) return;
  Fkey = value;
  SetModified();
}

void TStored_string::set_ValidationRequired(bool value) {
  if (value == FValidationRequired) return;
  FValidationRequired = value;
  SetModified();
}

// The order of the tests decides. With Frevision 5, a Flocale_rev of 0 is new, 4 needs an update,
// 6 is to be checked, and 5 goes on to the key and then the placeholders. An obsolete string
// reports only that.
TStored_string_status TStored_string::status() const {
  if (Fobsolete) return STS_OBSOLETE;
  if (Flocale_rev == 0) return STS_NEW_STRING;
  if (Flocale_rev < Frevision) return STS_NEED_UPDATE;
  if (Flocale_rev > Frevision) return STS_CHECK_UPDATE;
  if (!KeyValid()) return STS_NEED_KEY;
  return SamePlaceholders(Foriginal, Flocale) ? STS_UP_TO_DATE : STS_INVALID;
}

QString TStored_string::BuildKey() const {
  // The translation's revision goes into the seed, so changing either the text or its revision
  // makes an old key fail. The result is padded to eight digits: 0x1A2B becomes 00001A2B.
  const uint32_t hash = StringHash(Flocale, static_cast<uint32_t>(Flocale_rev) ^ kValidationSeed);
  return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0')).toUpper();
}

bool TStored_string::KeyValid() const {
  if (!FValidationRequired) return true;
  if (Fkey.isEmpty()) return false;
  bool ok = false;
  // Compared as a number, so letter case and leading zeros make no difference: 1a2b equals
  // 00001A2B.
  uint32_t value = Fkey.toUInt(&ok, 16);
  if (!ok) value = 0;
  return value == StringHash(Flocale, static_cast<uint32_t>(Flocale_rev) ^ kValidationSeed);
}

bool TStored_string::update_locale(bool force) {
  return force || status() == STS_UP_TO_DATE;
}

// Takes a changed text and stamps the current revision. Flocale_rev stays, so a translation made
// at an earlier revision now needs an update. The index is not touched, so this suits only strings
// whose key leaves out the original.
bool TStored_string::update_original(const QString &value) {
  if (value == Foriginal) return false;
  Foriginal = value;  // component keys do not contain the original
  if (FCollection && FCollection->Owner()) Frevision = FCollection->Owner()->current_revision();
  return true;
}

void TStored_string::AssignTo(TStored_string &dest) const {
  dest.SetStringForSorting(Foriginal);
  dest.set_original(Foriginal);
  dest.Flocale = Flocale;
  dest.Fcomment = Fcomment;
  dest.Frevision = Frevision;
  dest.Flocale_rev = Flocale_rev;
  dest.Fobsolete = Fobsolete;
  dest.Fkey = Fkey;
  dest.FValidationRequired = FValidationRequired;
}

int TStored_string::Index() const {
  return FCollection ? FCollection->IndexOf(this) : -1;
}

// The comment and the obsolete flag are written only when set, the translation and its revision
// only with with_locale, and the key only if validation is required as well.
void TStored_string::SaveLocale(TUnicodeIniFile &ini, const QString &section, bool with_locale) const {
  if (!Fcomment.isEmpty()) ini.WriteString(section, QStringLiteral("comment"), Quoted(Fcomment));
  if (Fobsolete) ini.WriteBool(section, QStringLiteral("obsolete"), true);
  if (!with_locale) return;
  ini.WriteString(section, QStringLiteral("locale"), Quoted(Flocale));
  ini.WriteInteger(section, QStringLiteral("locale_rev"), Flocale_rev);
  if (FValidationRequired) ini.WriteString(section, QStringLiteral("key"), Fkey);
}

// Frevision is not read here, which is what lets status compare the file's locale_rev with the
// program's own revision. The key is read only if FValidationRequired is already on, so that flag
// has to be loaded first.
void TStored_string::LoadLocale(const TUnicodeIniFile &ini, const QString &section) {
  Flocale = UnquoteText(ini.ReadString(section, QStringLiteral("locale")));
  Flocale_rev = ini.ReadInteger(section, QStringLiteral("locale_rev"), 0);
  if (FValidationRequired) Fkey = ini.ReadString(section, QStringLiteral("key"));
}

void Tin_code_string::set_tag(const QString &value) {
  Ftag = value;
}

// The answer is kept in FOkToApply and does not follow later changes to the string until this runs
// again.
bool Tin_code_string::update_locale(bool force) {
  FOkToApply = force || status() == STS_UP_TO_DATE;
  return FOkToApply;
}

void Tin_code_string::AssignTo(TStored_string &dest) const {
  TStored_string::AssignTo(dest);
  if (auto *code = dynamic_cast<Tin_code_string *>(&dest)) code->Ftag = Ftag;
}

void Tin_code_string::SaveAs(TUnicodeIniFile &ini, int index, bool with_locale) const {
  const QString section = FCollection->SectionName(index);
  ini.WriteString(section, QStringLiteral("original"), Quoted(Foriginal));
  ini.WriteInteger(section, QStringLiteral("revision"), Frevision);
  if (!Ftag.isEmpty()) ini.WriteString(section, QStringLiteral("tag"), Quoted(Ftag));
  SaveLocale(ini, section, with_locale);
}

// ---------------------------------------------------------------------------
// Component strings

QString Tin_comp_string::StringForSorting() const {
  // Without a name there is no key, so a string still being filled in stays out of the index. Name
  // "Form1.Memo1", property "Lines" and index 2 give "Form1.Memo1.Lines.2"; a negative index adds
  // nothing.
  if (Fname.isEmpty()) return {};
  QString key = Fname + QLatin1Char('.') + Fprop_name;
  if (Fprop_index >= 0) key += QLatin1Char('.') + QString::number(Fprop_index);
  return key;
}

// Takes a key apart from the right. In "Form1.Memo1.Lines.2" the last part is a number, so it
// becomes the index, "Lines" the property and the rest the name. In "Form1.Caption" it is not, so
// it becomes the property and the index is -1. A key without a dot goes whole into Fname.
void Tin_comp_string::SetStringForSorting(const QString &value) {
  const QString old = StringForSorting();
  if (value == old) return;
  Fname = value;
  const qsizetype dot = Fname.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) {
    bool isIndex = false;
    const int index = Fname.mid(dot + 1).toInt(&isIndex);
    if (!isIndex) {
      Fprop_name = Fname.mid(dot + 1);
      Fprop_index = -1;
      Fname.truncate(dot);
    } else {
      Fprop_index = index;
      Fname.truncate(dot);
      const qsizetype dot2 = Fname.lastIndexOf(QLatin1Char('.'));
      if (dot2 >= 0) {
        Fprop_name = Fname.mid(dot2 + 1);
        Fname.truncate(dot2);
      }
    }
  }
  rehash(old);
}

void Tin_comp_string::set_name(const QString &value) {
  if (value == Fname) return;
  const QString old = StringForSorting();
  Fname = value;
  rehash(old);
}

void Tin_comp_string::set_prop_name(const QString &value) {
  if (value == Fprop_name) return;
  const QString old = StringForSorting();
  Fprop_name = value;
  rehash(old);
}

void Tin_comp_string::set_prop_index(int value) {
  if (value == Fprop_index) return;
  const QString old = StringForSorting();
  Fprop_index = value;
  rehash(old);
}

// Writes the live property either way: an unusable translation is replaced by the original, so one
// applied earlier does not linger. True only if the property took the translation.
bool Tin_comp_string::update_locale(bool force) {
  if (!Fsource) return false;
  if (force || status() == STS_UP_TO_DATE) return apply_value(Flocale);
  apply_value(Foriginal);
  return false;
}

bool Tin_comp_string::restore_original() {
  return Fsource ? apply_value(Foriginal) : false;
}

void Tin_comp_string::SaveAs(TUnicodeIniFile &ini, int index, bool with_locale) const {
  const QString section = FCollection->SectionName(index);
  ini.WriteString(section, QStringLiteral("control"), StringForSorting());
  ini.WriteString(section, QStringLiteral("original"), Quoted(Foriginal));
  ini.WriteInteger(section, QStringLiteral("revision"), Frevision);
  SaveLocale(ini, section, with_locale);
}

namespace {
// Names of the published properties behind an object-valued or font property.
QStringList SubObjectNames(QObject *source, const QString &propName) {
  // Fprop_index picks from this list by position, so the order of the names must be the same when
  // a text is read and when it is written back.
  const auto prop = FindProperty(source, propName);
  if (!prop) return {};
  if (RunKindOf(*prop) == TRunKind::Font) return FontPropertyNames();
  QStringList names;
  if (RunKindOf(*prop) == TRunKind::Object)
    for (const QMetaProperty &p : PublishedProperties(prop->read(source).value<QObject *>()))
      names << QLatin1String(p.name());
  return names;
}
}  // namespace

// Splits an original of the form "Family=Arial|Size=9" into Family and Size; a piece with no name
// before the '=' is left out.
QStringList Tin_comp_string::ReadableSubNames() const {
  QStringList names;
  for (const QString &piece : Foriginal.split(QLatin1Char('|'))) {
    const qsizetype eq = piece.indexOf(QLatin1Char('='));
    if (eq > 0) names << piece.left(eq);
  }
  return names;
}

bool Tin_comp_string::SetClassPiece(const QString &name, const QString &value) {
  // A translation may only change what the original text holds: a name that
  // the reading side never produced is refused.
  if (!ReadableSubNames().contains(name, Qt::CaseInsensitive)) return false;
  return SetPropPathText(Fsource.data(), Fprop_name + QLatin1Char('.') + name, value);
}

// Without an index the text is a whole list, set piece by piece; refused pieces are passed over
// and the answer is still true. With an index, the sub-property's name comes from the text, else
// from the original, else from its position among the names.
bool Tin_comp_string::SetClassProp(const QString &text) {
  if (!Fsource) return false;
  if (Fprop_index < 0) {
    for (const QString &piece : text.split(QLatin1Char('|'))) {
      const qsizetype eq = piece.indexOf(QLatin1Char('='));
      if (eq > 0) SetClassPiece(piece.left(eq), piece.mid(eq + 1));
    }
    return true;
  }
  const qsizetype eq = text.indexOf(QLatin1Char('='));
  if (eq >= 0) return SetClassPiece(text.left(eq), text.mid(eq + 1));
  // The translation may be the bare value: with the original "Size=9", the text "11" sets Size to
  // 11.
  const qsizetype eqOrig = Foriginal.indexOf(QLatin1Char('='));
  if (eqOrig >= 0) return SetClassPiece(Foriginal.left(eqOrig), text);
  const QStringList names = SubObjectNames(Fsource.data(), Fprop_name);
  if (Fprop_index < names.size())
    return SetPropPathText(Fsource.data(), Fprop_name + QLatin1Char('.') + names[Fprop_index], text);
  return true;
}

// Builds the form that SetClassProp reads: the bare value for an index, or else the name=value
// pieces joined by '|'. An index past the names gives an empty text.
QString Tin_comp_string::BuildClassProp() const {
  const QStringList names = SubObjectNames(Fsource.data(), Fprop_name);
  const auto valueOf = [&](const QString &n) {
    return GetPropPathText(Fsource.data(), Fprop_name + QLatin1Char('.') + n);
  };
  if (Fprop_index >= 0) return Fprop_index < names.size() ? valueOf(names[Fprop_index]) : QString();
  QStringList parts;
  for (const QString &n : names) parts << n + QLatin1Char('=') + valueOf(n);
  return parts.join(QLatin1Char('|'));
}

bool Tin_comp_string::apply_value(const QString &text) {
  QObject *source = Fsource.data();
  if (!source) return false;
  // The name "@" with an index means an entry of the component's own strings, not a property. If
  // it has none, the code goes on to look for a property as usual.
  if (Fprop_name == QLatin1String("@") && Fprop_index >= 0) {
    if (const auto strings = LocalisableStringsOf(source)) {
      if (Fprop_index >= strings->Count()) return false;
      strings->SetText(Fprop_index, text);
      return true;
    }
  }
  const auto prop = FindProperty(source, Fprop_name);
  if (!prop || !prop->isWritable()) return false;
  const TRunKind kind = RunKindOf(*prop);
  // A single line cannot be written alone, so the present value is read, one line replaced and the
  // whole written back. Reading afresh keeps the lines that other strings have already translated.
  if (kind == TRunKind::StringList || (kind == TRunKind::String && Fprop_index >= 0)) {
    if (Fprop_index < 0) return TextToProp(source, *prop, text);
    const QVariant value = prop->read(source);
    const QString whole = value.toString();
    QStringList lines = kind == TRunKind::StringList ? value.toStringList() : TextLines(whole);
    if (Fprop_index >= lines.size()) return false;
    lines[Fprop_index] = text;
    if (kind == TRunKind::StringList) return prop->write(source, lines);
    QString joined = lines.join(QLatin1Char('\n'));
    // join puts newlines only between lines, so one that ended the old text is added again.
    if (whole.endsWith(QLatin1Char('\n'))) joined += QLatin1Char('\n');
    return prop->write(source, joined);
  }
  if (kind == TRunKind::Font || kind == TRunKind::Object) return SetClassProp(text);
  return TextToProp(source, *prop, text);
}

// ---------------------------------------------------------------------------
// Stores

TStored_Strings::TStored_Strings(TStoredStringsOwner *owner) : FOwner(owner) {}

TStored_Strings::~TStored_Strings() {
  // The index goes before its items, as it points at them.
  FIndex.Clear();
  FItems.clear();
}

int TStored_Strings::IndexOf(const TStored_string *item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item) return static_cast<int>(i);
  return -1;
}

TStored_string *TStored_Strings::Find(const QString &key) const {
  return FIndex.ValueOf(key);
}

bool TStored_Strings::Find(const QString &key, int &index) const {
  const TStored_string *item = Find(key);
  index = item ? IndexOf(item) : -1;
  return item != nullptr;
}

TStored_string *TStored_Strings::Find_original(const QString &text) const {
  for (const auto &item : FItems)
    if (item->original() == text) return item.get();
  return nullptr;
}

TStored_string *TStored_Strings::AddItem() {
  FItems.push_back(MyItemClass());
  return FItems.back().get();
}

// Does not look for the key first; a duplicate would hide the older string in the index. The owner
// is notified once the key is set, but the loaders fill in the other fields only after this
// returns.
TStored_string *TStored_Strings::direct_add(const QString &key) {
  TStored_string *item = AddItem();
  item->SetStringForSorting(key);
  Notify(item, TCollectionNotification::cnAdded);
  return item;
}

TStored_string *TStored_Strings::Find_or_add(const QString &key, bool *found) {
  TStored_string *item = Find(key);
  if (found) *found = item != nullptr;
  return item ? item : direct_add(key);
}

void TStored_Strings::Notify(TStored_string *item, TCollectionNotification action) {
  if (FOwner) FOwner->DoStoredStringNotify(item, action);
}

// Hands ownership to the caller, or gives null for an index out of range. The index entry is
// removed while the key can still be read; clearing FCollection keeps later setters from reaching
// into this store.
std::unique_ptr<TStored_string> TStored_Strings::Extract(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  TStored_string *item = FItems[index].get();
  Notify(item, TCollectionNotification::cnExtracting);
  FIndex.RemoveItem(item->StringForSorting(), item);
  std::unique_ptr<TStored_string> out = std::move(FItems[index]);
  FItems.erase(FItems.begin() + index);
  out->FCollection = nullptr;
  Applied();
  return out;
}

void TStored_Strings::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  TStored_string *item = FItems[index].get();
  Notify(item, TCollectionNotification::cnDeleting);
  FIndex.RemoveItem(item->StringForSorting(), item);
  FItems.erase(FItems.begin() + index);
}

void TStored_Strings::Clear() {
  // Going from the end, each erase moves no other item. Delete does not call Applied, so the owner
  // hears of the change once, below.
  for (int i = Count() - 1; i >= 0; --i) Delete(i);
  Applied();
}

void TStored_Strings::Set_obsolete(bool value) {
  for (const auto &item : FItems) item->Fobsolete = value;
}

int TStored_Strings::remove_obsolete() {
  // One pass over the items: deleting them one by one would move the rest
  // of the list each time.
  int removed = 0;
  // The index entries go first, while the strings still exist to give their keys. Notify must not
  // lead to strings being added or removed, as that would upset this loop.
  for (const auto &item : FItems)
    if (item->obsolete()) {
      Notify(item.get(), TCollectionNotification::cnDeleting);
      FIndex.RemoveItem(item->StringForSorting(), item.get());
      ++removed;
    }
  if (!removed) return 0;
  std::erase_if(FItems, [](const std::unique_ptr<TStored_string> &item) { return item->obsolete(); });
  Applied();
  return removed;
}

int TStored_Strings::update_locale(bool force) {
  int valid = 0;
  for (const auto &item : FItems)
    if (item->update_locale(force)) ++valid;
  Fnb_valid_locales = valid;
  Applied();
  return valid;
}

// A Flocale_rev of 0 makes status report a new string unless it is obsolete, and dropping
// FOkToApply stops the old translation from being offered.
void TStored_Strings::ClearTranslations(bool withKey) {
  for (const auto &item : FItems) {
    item->Flocale.clear();
    item->Flocale_rev = 0;
    if (withKey) item->Fkey.clear();
    if (auto *code = dynamic_cast<Tin_code_string *>(item.get())) code->FOkToApply = false;
  }
  Applied();
}

// Otherwise a string absent from the next file would keep the previous file's translation.
// FOkToApply is left as it was, so update_locale has to follow the load.
void TStored_Strings::ClearLoaded() {
  for (const auto &item : FItems) {
    item->Flocale.clear();
    item->Flocale_rev = 0;
    item->Fkey.clear();
  }
}

// In-code texts are not written anywhere, so dropping the translation is enough. Validation keys
// are kept here, while clear_localisation drops them too.
void TStored_Strings::restore_original() {
  ClearTranslations(false);
}

void TStored_Strings::clear_localisation() {
  ClearTranslations(true);
}

void TStored_Strings::Save(TUnicodeIniFile &ini, bool with_locale) const {
  ini.WriteInteger(kGlobal, CountKey(), Count());
  for (int i = 0; i < Count(); ++i) FItems[i]->SaveAs(ini, i, with_locale);
}

void TStored_Strings::Load(const TUnicodeIniFile &, bool) {}

QString TStored_Strings::SectionName(int index) const {
  // The index in hex with at least four digits: 26 in the in-code store gives "001A_INCODE". The
  // loaders rebuild the same names, so changing the format would make existing files unreadable.
  return QStringLiteral("%1").arg(index, 4, 16, QLatin1Char('0')).toUpper() + SectionSuffix();
}

int TStored_Strings::SectionCount(const TUnicodeIniFile &ini) const {
  const int count = ini.ReadInteger(kGlobal, CountKey(), 0);
  // Keeps a damaged count from starting a huge loop: 5000 in a file of 12 sections gives 12, and a
  // negative count gives 0.
  return std::clamp(count, 0, static_cast<int>(ini.Sections().size()));
}

std::unique_ptr<TStored_string> Tin_code_strings::MyItemClass() {
  return std::make_unique<Tin_code_string>(this);
}

void Tin_code_strings::Applied() {
  if (FOwner) FOwner->in_code_applied();
}

// direct_add indexes each text at once, so repeats within the list are caught too: "Open", "",
// "Open" adds one string to an empty store.
int Tin_code_strings::AddMissing(const QStringList &texts) {
  int added = 0;
  for (const QString &text : texts)
    if (!text.isEmpty() && !Find(text)) {
      direct_add(text);
      ++added;
    }
  return added;
}

namespace {
// The fields of a string that only the original-strings file and entries
// made in edit mode read from a file.
void ReadOriginalFields(TStored_string &item, const TUnicodeIniFile &ini, const QString &section) {
  item.set_comment(UnquoteText(ini.ReadString(section, QStringLiteral("comment"))));
  item.set_revision(ini.ReadInteger(section, QStringLiteral("revision"), 0));
  // Has to be set before LoadLocale, which reads the key only when this is on.
  item.set_ValidationRequired(ini.ReadBool(section, QStringLiteral("protected"), false));
}

void WriteOriginalFlags(const TStored_string &item, TUnicodeIniFile &ini, const QString &section) {
  ini.WriteString(section, QStringLiteral("comment"), QuoteText(item.comment()));
  ini.WriteInteger(section, QStringLiteral("revision"), item.revision());
  ini.WriteBool(section, QStringLiteral("obsolete"), item.obsolete());
  ini.WriteBool(section, QStringLiteral("protected"), item.ValidationRequired());
}
}  // namespace

void Tin_code_strings::Load(const TUnicodeIniFile &ini, bool For_Edition) {
  ClearLoaded();
  const int count = SectionCount(ini);
  for (int i = 0; i < count; ++i) {
    const QString section = SectionName(i);
    if (!ini.SectionExists(section)) continue;
    const QString original = UnquoteText(ini.ReadString(section, QStringLiteral("original")));
    if (original.isEmpty()) continue;
    // Stays true on the plain Find path, so only a string just made by Find_or_add takes the
    // branch below.
    bool found = true;
    auto *item = static_cast<Tin_code_string *>(For_Edition ? Find_or_add(original, &found) : Find(original));
    if (!item) continue;
    if (!found) {
      // A text the program no longer has, kept for the translator.
      item->Ftag = UnquoteText(ini.ReadString(section, QStringLiteral("tag")));
      ReadOriginalFields(*item, ini, section);
      item->Fobsolete = true;
    }
    item->LoadLocale(ini, section);
  }
}

void Tin_code_strings::Save_original(TUnicodeIniFile &ini) const {
  ini.WriteInteger(kGlobal, CountKey(), Count());
  for (int i = 0; i < Count(); ++i) {
    const QString section = SectionName(i);
    ini.WriteString(section, QStringLiteral("original"), QuoteText(Item(i)->original()));
    ini.WriteString(section, QStringLiteral("tag"), QuoteText(Item(i)->tag()));
    WriteOriginalFlags(*Item(i), ini, section);
  }
}

// Replaces the whole store. Clear has already reported it as empty, so Applied is called again
// once the strings are in.
void Tin_code_strings::Load_original(const TUnicodeIniFile &ini) {
  Clear();
  const int count = SectionCount(ini);
  for (int i = 0; i < count; ++i) {
    const QString section = SectionName(i);
    const QString original = UnquoteText(ini.ReadString(section, QStringLiteral("original")));
    if (original.isEmpty()) continue;
    auto *item = static_cast<Tin_code_string *>(direct_add(original));
    item->Ftag = UnquoteText(ini.ReadString(section, QStringLiteral("tag")));
    ReadOriginalFields(*item, ini, section);
    item->Fobsolete = ini.ReadBool(section, QStringLiteral("obsolete"), false);
  }
  Applied();
}

std::unique_ptr<TStored_string> Tin_comps_strings::MyItemClass() {
  return std::make_unique<Tin_comp_string>(this);
}

// A known key takes the file's translation. Others are dropped unless in edit mode, where the text
// is first looked for in the in-code store and otherwise kept as obsolete. The in-code store has
// to be loaded before this one, as its Load would clear a translation passed to it here.
void Tin_comps_strings::Load(const TUnicodeIniFile &ini, bool For_Edition) {
  ClearLoaded();
  const int count = SectionCount(ini);
  for (int i = 0; i < count; ++i) {
    const QString section = SectionName(i);
    if (!ini.SectionExists(section)) continue;
    const QString control = ini.ReadString(section, QStringLiteral("control"));
    if (TStored_string *item = Find(control)) {
      item->LoadLocale(ini, section);
      continue;
    }
    if (!For_Edition || !FOwner || control.isEmpty()) continue;
    const QString original = UnquoteText(ini.ReadString(section, QStringLiteral("original")));
    if (Tin_code_string *code = FOwner->in_code_store() ? FOwner->in_code_store()->Find(original) : nullptr) {
      // The text moved from a component into the code: the translation
      // keeps its standing against the in-code string's revision.
      const int fileRev = ini.ReadInteger(section, QStringLiteral("revision"), 0);
      const int fileLocaleRev = ini.ReadInteger(section, QStringLiteral("locale_rev"), 0);
      code->LoadLocale(ini, section);
      // Only the direction of the difference carries over. With revision 3 and locale_rev 2 in the
      // file and an in-code Frevision of 7, the result is 6, which still needs an update; equal
      // file revisions give 7.
      code->Flocale_rev = code->Frevision + (fileLocaleRev < fileRev ? -1 : fileLocaleRev > fileRev ? 1 : 0);
      continue;
    }
    TStored_string *item = direct_add(control);
    item->Foriginal = original;
    ReadOriginalFields(*item, ini, section);
    item->Fobsolete = true;
    item->LoadLocale(ini, section);
  }
}

// Unlike the base version, this leaves the translations in the store and only writes the originals
// to the bound components, so update_locale can apply the translations again.
void Tin_comps_strings::restore_original() {
  for (int i = 0; i < Count(); ++i) Item(i)->restore_original();
}

void Tin_comps_strings::Save_original(TUnicodeIniFile &ini) const {
  ini.WriteInteger(kGlobal, CountKey(), Count());
  for (int i = 0; i < Count(); ++i) {
    const QString section = SectionName(i);
    ini.WriteString(section, QStringLiteral("control"), Item(i)->StringForSorting());
    ini.WriteString(section, QStringLiteral("original"), QuoteText(Item(i)->original()));
    WriteOriginalFlags(*Item(i), ini, section);
  }
}

// The strings have no component until set_source binds one; until then update_locale answers false
// for them.
void Tin_comps_strings::Load_original(const TUnicodeIniFile &ini) {
  Clear();
  const int count = SectionCount(ini);
  for (int i = 0; i < count; ++i) {
    const QString section = SectionName(i);
    const QString control = ini.ReadString(section, QStringLiteral("control"));
    if (control.isEmpty()) continue;
    TStored_string *item = direct_add(control);
    item->Foriginal = UnquoteText(ini.ReadString(section, QStringLiteral("original")));
    ReadOriginalFields(*item, ini, section);
    item->Fobsolete = ini.ReadBool(section, QStringLiteral("obsolete"), false);
  }
}

// Compares the name part of the key, without the property, and ignores case, whereas the index
// matches keys exactly.
bool Tin_comps_strings::find_component(const QString &path) const {
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->name().compare(path, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Several strings may be bound to one component, so the loop does not stop at the first. They stay
// in the store with their translations. Without the null test, a null component would match each
// string that has no source.
int Tin_comps_strings::Remove_component_ref(const QObject *component) {
  int unbound = 0;
  for (int i = 0; i < Count(); ++i)
    if (component && Item(i)->source() == component) {
      Item(i)->set_source(nullptr);
      ++unbound;
    }
  return unbound;
}
