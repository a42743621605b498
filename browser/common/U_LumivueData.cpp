/*
 * Holds the program's settings as typed fields and moves them between memory and the registry
 * through one accessor table, expanded from the LUMIVUE_DATA_PROPERTIES list. In between, a value
 * travels as a QVariant in its memory form, with colours and scalers as plain ints; Encode turns
 * that into the stored form and Decode turns it back. Load decodes what the store has, lays the
 * shared thumbnail-cache values over it and last pulls numbers into their ranges, in that order.
 * Save writes each property under the settings key and the cache values a second time under the
 * shared key. Access by name goes through the same table and ignores case.
 */
#include "U_LumivueData.h"

#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "CustomLog.h"
#include "SpecialFolders.h"
#include "U_Extended80.h"
#include "U_SystemUtils.h"
#include "U_UnicodeUtils.h"
#include "IntegerVariant.h"
#include "ZelRegistry.h"

namespace {

constexpr auto HKCU = TRegRoot::HKEY_CURRENT_USER;

// The colour identifiers the store writes: the sixteen basic colours, four
// named extras, the system colours and the two special values.
struct TColorIdent {
  TColor Color;
  const char *Ident;
};
// Red sits in the low byte, so 0x0000FF is clRed and 0xFF0000 is clBlue. System colours are
// 0xFF000000 plus an index. A value without an entry, such as 0xFF000019, is stored as a number
// instead.
constexpr TColorIdent kColorIdents[] = {
    {0x000000, "clBlack"},
    {0x000080, "clMaroon"},
    {0x008000, "clGreen"},
    {0x008080, "clOlive"},
    {0x800000, "clNavy"},
    {0x800080, "clPurple"},
    {0x808000, "clTeal"},
    {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"},
    {0x0000FF, "clRed"},
    {0x00FF00, "clLime"},
    {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},
    {0xFF00FF, "clFuchsia"},
    {0xFFFF00, "clAqua"},
    {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"},
    {0xF0CAA6, "clSkyBlue"},
    {0xF0FBFF, "clCream"},
    {0xA4A0A0, "clMedGray"},
    {TColor(0xFF000000), "clScrollBar"},
    {TColor(0xFF000001), "clBackground"},
    {TColor(0xFF000002), "clActiveCaption"},
    {TColor(0xFF000003), "clInactiveCaption"},
    {TColor(0xFF000004), "clMenu"},
    {TColor(0xFF000005), "clWindow"},
    {TColor(0xFF000006), "clWindowFrame"},
    {TColor(0xFF000007), "clMenuText"},
    {TColor(0xFF000008), "clWindowText"},
    {TColor(0xFF000009), "clCaptionText"},
    {TColor(0xFF00000A), "clActiveBorder"},
    {TColor(0xFF00000B), "clInactiveBorder"},
    {TColor(0xFF00000C), "clAppWorkSpace"},
    {TColor(0xFF00000D), "clHighlight"},
    {TColor(0xFF00000E), "clHighlightText"},
    {TColor(0xFF00000F), "clBtnFace"},
    {TColor(0xFF000010), "clBtnShadow"},
    {TColor(0xFF000011), "clGrayText"},
    {TColor(0xFF000012), "clBtnText"},
    {TColor(0xFF000013), "clInactiveCaptionText"},
    {TColor(0xFF000014), "clBtnHighlight"},
    {TColor(0xFF000015), "cl3DDkShadow"},
    {TColor(0xFF000016), "cl3DLight"},
    {TColor(0xFF000017), "clInfoText"},
    {TColor(0xFF000018), "clInfoBk"},
    {TColor(0xFF00001A), "clHotLight"},
    {TColor(0xFF00001B), "clGradientActiveCaption"},
    {TColor(0xFF00001C), "clGradientInactiveCaption"},
    {TColor(0xFF00001D), "clMenuHighlight"},
    {TColor(0xFF00001E), "clMenuBar"},
    {TColor(0x1FFFFFFF), "clNone"},
    {TColor(0x20000000), "clDefault"},
};

// The position is the scaler's ordinal, so the order must follow EScaler exactly. A name too many
// does not compile, but one too few does, and leaves a null pointer at the end.
constexpr std::array<const char *, SCALER_COUNT> kScalerIdents = {
    "SCALER_ZEL_BOX",      "SCALER_ZEL_FASTBOX",  "SCALER_ZEL_LINEAR",   "SCALER_ZEL_FASTLINEAR",
    "SCALER_ZEL_COSINE",   "SCALER_ZEL_SPLINE",   "SCALER_ZEL_MITCHELL", "SCALER_ZEL_CUBIC",
    "SCALER_ZEL_HERMITE",  "SCALER_ZEL_LANCZOS",  "SCALER_ZEL_GAUSSIAN", "SCALER_ZEL_BLACKMAN",
    "SCALER_ZEL_HANN",     "SCALER_ZEL_HAMMING",  "SCALER_ZEL_SINSH",    "SCALER_IPP_NN",
    "SCALER_IPP_LINEAR",   "SCALER_IPP_CUBIC",    "SCALER_IPP_BSPLINE",  "SCALER_IPP_CATMULLROM",
    "SCALER_IPP_B05C03",   "SCALER_IPP_SUPER",    "SCALER_IPP_LANCZOS",  "SCALER_SWS_FAST_BILINEAR",
    "SCALER_SWS_BILINEAR", "SCALER_SWS_BICUBIC",  "SCALER_SWS_X",        "SCALER_SWS_POINT",
    "SCALER_SWS_AREA",     "SCALER_SWS_BICUBLIN", "SCALER_SWS_GAUSS",    "SCALER_SWS_SINC",
    "SCALER_SWS_LANCZOS",  "SCALER_SWS_SPLINE"};

// A 32-bit number as stored: signed, or unsigned up to 0xFFFFFFFF (the
// store's numbers are double words), in decimal; "$" or "0x" for hexadecimal.
std::optional<int32_t> ParseInt32(const QVariant &v, bool allowHex) {
  qint64 n = 0;
  bool ok = false;
  if (IsIntegerVariant(v)) {
    n = v.toLongLong(&ok);
  } else if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
    QString t = v.toString().trimmed();
    int base = 10;
    if (allowHex && t.startsWith(QLatin1Char('$'))) {
      t = t.mid(1);
      base = 16;
    } else if (allowHex && t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
      t = t.mid(2);
      base = 16;
    }
    // A bare "$" or "0x" leaves nothing to parse, and "$-5" would otherwise pass as -5.
    if (t.isEmpty() || (base == 16 && t.startsWith(QLatin1Char('-')))) return std::nullopt;
    n = t.toLongLong(&ok, base);
  }
  // Accepts -2147483648 to 4294967295. The upper half folds onto the negative numbers with the
  // same 32 bits: both "4294967295" and "-1" give -1.
  if (!ok || n < INT32_MIN || n > qint64(UINT32_MAX)) return std::nullopt;
  return int32_t(uint32_t(n));
}

// Makes a readable text for Load's warning: bytes become hex pairs such as "01 0a", and a list is
// joined because toString gives an empty text for several entries.
QString StoredText(const QVariant &v) {
  if (v.typeId() == QMetaType::QByteArray) return QString::fromLatin1(v.toByteArray().toHex(' '));
  if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(QLatin1Char(','));
  return v.toString();
}

// Typed field <-> QVariant.
QVariant ToVariant(int v) {
  return v;
}
QVariant ToVariant(bool v) {
  return v;
}
QVariant ToVariant(const QString &v) {
  return v;
}
QVariant ToVariant(double v) {
  return v;
}
// A scaler travels as its ordinal, which is the form Encode, Decode and SetValue expect for
// LDK_SCALER.
QVariant ToVariant(EScaler v) {
  return int(v);
}

void FromVariant(const QVariant &v, int &field) {
  field = v.toInt();
}
void FromVariant(const QVariant &v, bool &field) {
  field = v.toBool();
}
void FromVariant(const QVariant &v, QString &field) {
  field = v.toString();
}
void FromVariant(const QVariant &v, double &field) {
  field = v.toDouble();
}
// The cast checks nothing; Decode and SetValue must let only 0 to SCALER_COUNT - 1 through.
void FromVariant(const QVariant &v, EScaler &field) {
  field = EScaler(v.toInt());
}

// Ties a property's name and kind to its field. Set converts without complaint, so the value must
// already be in memory form, as Decode gives it.
struct TAccessor {
  TLumivueProperty Info;
  QVariant (*Get)(const TLumivueData &);
  void (*Set)(TLumivueData &, const QVariant &);
};

// The type and def arguments go unused here: the field's own type picks the ToVariant and
// FromVariant overloads, so a field type without overloads fails to compile.
#define LUMIVUE_DATA_ACCESSOR(name, type, kind, def)                 \
  TAccessor{{#name, kind},                                           \
            [](const TLumivueData &d) { return ToVariant(d.name); }, \
            [](TLumivueData &d, const QVariant &v) { FromVariant(v, d.name); }},
// Properties, Load and Save walk this array in list order, and FindAccessor hands out pointers
// into it.
const TAccessor kAccessors[] = {LUMIVUE_DATA_PROPERTIES(LUMIVUE_DATA_ACCESSOR)};
#undef LUMIVUE_DATA_ACCESSOR

// The options dialog's ranges (and the toolbar's, for the thumbnail size).
const std::vector<TLumivueRange> kRanges = {
    {"ThumbSize", TLumivueData::kThumbSizeMin, TLumivueData::kThumbSizeMax},
    {"ZELThumbsCacheWidth", 1, 2048},
    {"ZELThumbsCacheHeight", 1, 2048},
    {"ZELThumbsCacheQuality", 0, 100},
    {"RecentFolders", 0, 10},
    {"DelayTime", 0, 3600},
    {"AutoShotTime", 0, 86400},
    // The dialog offers 2 and up; the default 1 (no series) is kept.
    {"NumberOfShoot", 1, 32768},
};

// The index is built on the first call, with lower-case keys, so "thumbsize" finds ThumbSize. An
// unknown name gives null.
const TAccessor *FindAccessor(const QString &name) {
  static const QHash<QString, const TAccessor *> byName = [] {
    QHash<QString, const TAccessor *> h;
    for (const TAccessor &a : kAccessors) h.insert(QString::fromLatin1(a.Info.Name).toLower(), &a);
    return h;
  }();
  return byName.value(name.toLower(), nullptr);
}

}  // namespace

// A new object is usable before Load, and a setting that Load finds missing or unreadable simply
// keeps what is set here.
TLumivueData::TLumivueData() {
  SetDefaults();
}

const std::vector<TLumivueProperty> &TLumivueData::Properties() {
  static const std::vector<TLumivueProperty> list = [] {
    std::vector<TLumivueProperty> l;
    for (const TAccessor &a : kAccessors) l.push_back(a.Info);
    return l;
  }();
  return list;
}

const std::vector<TLumivueRange> &TLumivueData::Ranges() {
  return kRanges;
}

// Null stands for an unknown name as well as for a property without limits.
const TLumivueRange *TLumivueData::Range(const QString &name) {
  for (const TLumivueRange &r : kRanges)
    if (name.compare(QLatin1String(r.Name), Qt::CaseInsensitive) == 0) return &r;
  return nullptr;
}

const TLumivueProperty *TLumivueData::FindProperty(const QString &name) {
  const TAccessor *a = FindAccessor(name);
  return a ? &a->Info : nullptr;
}

// nearbyint follows the current rounding mode; in the default one ties go to the even neighbour,
// so 2.5 gives 2 and 3.5 gives 4. The result must fit an int.
int TLumivueData::RoundHalfEven(double value) {
  return int(std::nearbyint(value));
}

QString TLumivueData::DefaultThumbsCachePath() {
  return AddTrailingBackslash(SpecialFolderPath(TSpecialFolder::LocalAppData)) +
         QStringLiteral("ZEL/ThumbsCache/");
}

// The two screen sizes are in scope for the default expressions the macro pastes in below, so
// their names matter. Without a GUI application or a screen they stay 0.
void TLumivueData::SetDefaults() {
  int screenWidth = 0, screenHeight = 0;
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
      screenWidth = screen->geometry().width();
      screenHeight = screen->geometry().height();
    }
#define LUMIVUE_DATA_DEFAULT(name, type, kind, def) name = def;
  LUMIVUE_DATA_PROPERTIES(LUMIVUE_DATA_DEFAULT)
#undef LUMIVUE_DATA_DEFAULT
}

// An empty answer means the colour has no name, and Encode then falls back to the number.
QString TLumivueData::ColorToIdent(TColor color) {
  for (const TColorIdent &c : kColorIdents)
    if (c.Color == color) return QString::fromLatin1(c.Ident);
  return QString();
}

std::optional<TColor> TLumivueData::IdentToColor(const QString &ident) {
  for (const TColorIdent &c : kColorIdents)
    if (ident.compare(QLatin1String(c.Ident), Qt::CaseInsensitive) == 0) return c.Color;
  return std::nullopt;
}

QString TLumivueData::ScalerToIdent(EScaler scaler) {
  // The table has no entry outside these bounds, so the check must come before the indexing.
  if (scaler < 0 || scaler >= SCALER_COUNT) return QString();
  return QString::fromLatin1(kScalerIdents[size_t(scaler)]);
}

std::optional<EScaler> TLumivueData::IdentToScaler(const QString &ident) {
  for (size_t i = 0; i < kScalerIdents.size(); ++i)
    if (ident.compare(QLatin1String(kScalerIdents[i]), Qt::CaseInsensitive) == 0) return EScaler(i);
  return std::nullopt;
}

// Expects the memory form. A colour is written by name where it has one: 0x0000FF becomes "clRed",
// while 0x123456 becomes the number 1193046.
QVariant TLumivueData::Encode(TLumivueDataKind kind, const QVariant &value) {
  switch (kind) {
    case LDK_INTEGER:
      return value.toInt();
    case LDK_BOOLEAN:
      return value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case LDK_STRING:
      return value.toString();
    case LDK_COLOR: {
      const QString ident = ColorToIdent(value.toInt());
      return ident.isEmpty() ? QVariant(value.toInt()) : QVariant(ident);
    }
    case LDK_SCALER:
      return ScalerToIdent(EScaler(value.toInt()));
    case LDK_EXTENDED:
      return DoubleToExtended80Bytes(value.toDouble());
  }
  return {};
}

// The reverse of Encode, but it takes more spellings than Encode writes. No value means the input
// does not convert, and the callers then leave the field untouched.
std::optional<QVariant> TLumivueData::Decode(TLumivueDataKind kind, const QVariant &stored) {
  switch (kind) {
    case LDK_INTEGER:
      if (auto n = ParseInt32(stored, false)) return QVariant(int(*n));
      return std::nullopt;
    case LDK_BOOLEAN: {
      // A real bool arrives when SetValue passes its argument on. Numbers are refused, so 1 is not
      // read as true.
      if (stored.typeId() == QMetaType::Bool) return stored;
      if (stored.typeId() != QMetaType::QString) return std::nullopt;
      const QString t = stored.toString().trimmed().toUpper();
      if (t == QLatin1String("TRUE") || t == QLatin1String("YES") || t == QLatin1String("Y"))
        return QVariant(true);
      if (t == QLatin1String("FALSE") || t == QLatin1String("NO") || t == QLatin1String("N"))
        return QVariant(false);
      return std::nullopt;
    }
    case LDK_STRING:
      // An unquoted text with commas comes back from the store as a list.
      if (stored.typeId() == QMetaType::QStringList)
        return QVariant(stored.toStringList().join(QLatin1Char(',')));
      // toString would turn any bytes into some text, so binary data is refused here.
      if (stored.typeId() == QMetaType::QByteArray) return std::nullopt;
      return QVariant(stored.toString());
    case LDK_COLOR:
      // The name is tried first; other text falls through to the number, so "clRed", "$FF" and
      // "255" all give 255.
      if (stored.typeId() == QMetaType::QString)
        if (auto c = IdentToColor(stored.toString().trimmed())) return QVariant(int(*c));
      if (auto n = ParseInt32(stored, true)) return QVariant(int(*n));
      return std::nullopt;
    case LDK_SCALER: {
      if (stored.typeId() == QMetaType::QString)
        if (auto s = IdentToScaler(stored.toString().trimmed())) return QVariant(int(*s));
      // The older stores wrote the ordinal.
      auto n = ParseInt32(stored, false);
      // This bound protects the unchecked cast in FromVariant.
      if (n && *n >= 0 && *n < SCALER_COUNT) return QVariant(int(*n));
      return std::nullopt;
    }
    case LDK_EXTENDED:
      // Plain floating values come from callers in memory form; Encode writes the 80-bit byte form
      // handled below.
      if (stored.typeId() == QMetaType::Double || stored.typeId() == QMetaType::Float)
        return QVariant(stored.toDouble());
      if (stored.typeId() != QMetaType::QByteArray) return std::nullopt;
      if (auto d = Extended80BytesToDouble(stored.toByteArray())) return QVariant(*d);
      return std::nullopt;
  }
  return std::nullopt;
}

QVariant TLumivueData::Value(const QString &name) const {
  const TAccessor *a = FindAccessor(name);
  return a ? a->Get(*this) : QVariant();
}

// Takes the memory form first and otherwise tries the stored form through Decode, so a colour may
// be set as 255 or as "clRed". False means an unknown name or a value that does not convert, with
// the field unchanged. The ranges are applied in Load, not here.
bool TLumivueData::SetValue(const QString &name, const QVariant &value) {
  const TAccessor *a = FindAccessor(name);
  if (!a) return false;
  std::optional<QVariant> v;
  switch (a->Info.Kind) {
    case LDK_INTEGER:
    case LDK_COLOR:
      if (IsIntegerVariant(value)) v = QVariant(value.toInt());
      break;
    case LDK_SCALER:
      if (IsIntegerVariant(value) && value.toInt() >= 0 && value.toInt() < SCALER_COUNT)
        v = QVariant(value.toInt());
      break;
    case LDK_EXTENDED:
      // Decode refuses integers for this kind, so a whole number such as 2 is widened to 2.0 here.
      if (IsIntegerVariant(value)) v = QVariant(value.toDouble());
      break;
    case LDK_STRING:
      if (value.typeId() == QMetaType::QString) v = value;
      break;
    case LDK_BOOLEAN:
      // Decode handles both real bools and their texts.
      break;
  }
  if (!v) v = Decode(a->Info.Kind, value);
  if (!v) return false;
  a->Set(*this, *v);
  return true;
}

// Overwrites only the fields it finds a usable value for, apart from the three shared cache
// values, which it sets each time. The answer is false when a stored value did not convert.
bool TLumivueData::Load() {
  FLoadProblems.clear();
  const QString key = QString::fromLatin1(kSettingsKey);
  QHash<QString, QVariant> stored;
  for (auto &[name, value] : TZelRegistry::ReadValues(HKCU, key)) stored.insert(name.toLower(), value);
  // The names are kept in lower case and include values that fail to convert below.
  FStoredNames = stored.keys();
  for (const TAccessor &a : kAccessors) {
    const QString name = QString::fromLatin1(a.Info.Name);
    const auto it = stored.constFind(name.toLower());
    // A missing value is normal and is not counted as a problem.
    if (it == stored.constEnd()) continue;
    if (auto v = Decode(a.Info.Kind, *it)) {
      a.Set(*this, *v);
      continue;
    }
    const QString text = StoredText(*it);
    FLoadProblems << name;
    GlobalAddLog(LK_WARNING,
                 QStringLiteral("Setting %1: the stored value \"%2\" does not convert, the default is kept")
                     .arg(name, text));
  }
  // The shared thumbnail-cache values hold over the copies under "settings".
  const QString shared = QString::fromLatin1(kSharedKey);
  const QString path =
      RegistryReadString(TRegRoot::HKEY_CURRENT_USER, shared, QStringLiteral("ThumbPath"), QString());
  // An empty or missing path falls back to the default folder, and the stored path is given its
  // trailing separator.
  ZELThumbsCachePath = AddTrailingBackslash(path.isEmpty() ? DefaultThumbsCachePath() : path);
  // Where the shared key has no value, 92 applies even if the settings key held another number.
  ZELThumbsCacheQuality = RegistryReadInteger(HKCU, shared, QStringLiteral("ThumbQuality"), 92);
  ZELThumbsCacheExt = RegistryReadString(HKCU, shared, QStringLiteral("ThumbExt"), QStringLiteral(".JPG"));
  // A size no dialog offers (an edited or damaged store) would be used as it
  // is: thumbnail cells of a million pixels, a slider without its knob.
  for (const TLumivueRange &r : kRanges) {
    // This runs after the shared values are read so that ZELThumbsCacheQuality is checked in its
    // final state: a stored 150 becomes 100.
    const QString name = QString::fromLatin1(r.Name);
    const TAccessor *a = FindAccessor(name);
    const double value = a->Get(*this).toDouble();
    // NaN compares false with both bounds, so clamp would hand it back unchanged; it becomes the
    // low end instead.
    const double held = std::isnan(value) ? r.Low : std::clamp(value, r.Low, r.High);
    if (held == value) continue;
    a->Set(*this, a->Info.Kind == LDK_EXTENDED ? QVariant(held) : QVariant(int(held)));
    // Written out whole: "1e+06" would hide which value was stored.
    const auto figure = [](double v) { return QString::number(v, 'g', 15); };
    GlobalAddLog(LK_WARNING,
                 QStringLiteral("Setting %1: the stored value %2 is out of its range %3 to %4, %5 is used")
                     .arg(name, figure(value), figure(r.Low), figure(r.High), figure(held)));
  }
  // Values pulled into range are logged but do not make the result false.
  return FLoadProblems.isEmpty();
}

// Chooses a filter only when the store had none, so a stored choice wins. The field changes in
// memory alone until Save.
void TLumivueData::DefaultFilterType(bool addOnAvailable) {
  if (!WasStored(QStringLiteral("FilterType"))) FilterType = addOnAvailable ? 1 : 2;
}

bool TLumivueData::Save() const {
  std::vector<std::pair<QString, QVariant>> values;
  values.reserve(std::size(kAccessors));
  for (const TAccessor &a : kAccessors)
    values.emplace_back(QString::fromLatin1(a.Info.Name), Encode(a.Info.Kind, a.Get(*this)));
  bool ok = TZelRegistry::WriteValues(HKCU, QString::fromLatin1(kSettingsKey), values);
  // The call stands before "&& ok" so that the shared key is written even when the first write
  // failed; the result is true only if both succeed.
  ok = TZelRegistry::WriteValues(HKCU, QString::fromLatin1(kSharedKey),
                                 {{QStringLiteral("ThumbPath"), AddTrailingBackslash(ZELThumbsCachePath)},
                                  {QStringLiteral("ThumbQuality"), ZELThumbsCacheQuality},
                                  {QStringLiteral("ThumbExt"), ZELThumbsCacheExt}}) &&
       ok;
  return ok;
}

// Copies the listed properties but keeps this object's own RememberFolderParameters and
// Disable_OpenMP. Both must be read before the macro runs, as it overwrites every listed field.
void TLumivueData::Assign(const TLumivueData &other) {
  const bool remember = RememberFolderParameters;
  const bool disableOpenMP = Disable_OpenMP;
#define LUMIVUE_DATA_COPY(name, type, kind, def) name = other.name;
  LUMIVUE_DATA_PROPERTIES(LUMIVUE_DATA_COPY)
#undef LUMIVUE_DATA_COPY
  RememberFolderParameters = remember;
  Disable_OpenMP = disableOpenMP;
}
