/*
 * Translates between Windows locale identifiers and QLocale through one constant table, and
 * answers questions about a locale from the same rows. A lookup by number goes through RowOf, and
 * its callers turn a null row into their own empty answer: nullopt, an empty text or the UTF-8
 * code page. The way back, from QLocale to number, tries the exact locale name first and then the
 * language alone, so it can lose the territory. The ISO 639 language table is separate data that
 * the functions here do not read. Only UserDefaultLCID depends on program state, namely the
 * default QLocale.
 */
#include "U_Iso639.h"

#include <optional>

namespace {
// Ties a Windows number to a QLocale name and a code page. Numbers must be unique because RowOf
// stops at the first match, and names must be unique because LCIDOfLocale does the same with them.
// A new regional variant goes after the row that should answer for the whole language.
struct TLcidRow {
  // Windows keeps the language in the low ten bits and the regional variant above them. French is
  // 12, so France is 1 * 1024 + 12 = 1036 and Canada is 3 * 1024 + 12 = 3084.
  uint32_t Lcid;
  // Must be a two-letter language, an underscore and a territory, as in "fr_CA". LCIDOfLocale
  // compares it with QLocale::name(), and LocaleInfoText cuts it at fixed positions, so a
  // three-letter language or a script part would break both.
  const char *Locale;  // QLocale name
  // Zero is a marker and must not reach a caller as a number: LocaleInfoText turns it into an
  // empty text and ExeAnsiCodePage into the system's code page. Hindi (1081) is such a row.
  int CodePage;        // Windows ANSI code page, 0 for none
};

// Each language's main LCID comes first, so the language fallback finds it.
const TLcidRow kLcids[] = {
    {1025, "ar_SA", 1256}, {1026, "bg_BG", 1251}, {1027, "ca_ES", 1252}, {1028, "zh_TW", 950},
    {1029, "cs_CZ", 1250}, {1030, "da_DK", 1252}, {1031, "de_DE", 1252}, {1032, "el_GR", 1253},
    {1033, "en_US", 1252}, {1035, "fi_FI", 1252}, {1036, "fr_FR", 1252}, {1037, "he_IL", 1255},
    {1038, "hu_HU", 1250}, {1039, "is_IS", 1252}, {1040, "it_IT", 1252}, {1041, "ja_JP", 932},
    {1042, "ko_KR", 949},  {1043, "nl_NL", 1252}, {1044, "nb_NO", 1252}, {1045, "pl_PL", 1250},
    {1046, "pt_BR", 1252}, {1048, "ro_RO", 1250}, {1049, "ru_RU", 1251}, {1050, "hr_HR", 1250},
    {1051, "sk_SK", 1250}, {1052, "sq_AL", 1250}, {1053, "sv_SE", 1252}, {1054, "th_TH", 874},
    {1055, "tr_TR", 1254}, {1056, "ur_PK", 1256}, {1057, "id_ID", 1252}, {1058, "uk_UA", 1251},
    {1059, "be_BY", 1251}, {1060, "sl_SI", 1250}, {1061, "et_EE", 1257}, {1062, "lv_LV", 1257},
    {1063, "lt_LT", 1257}, {1065, "fa_IR", 1256}, {1066, "vi_VN", 1258}, {1067, "hy_AM", 0},
    {1069, "eu_ES", 1252}, {1071, "mk_MK", 1251}, {1078, "af_ZA", 1252}, {1079, "ka_GE", 0},
    {1080, "fo_FO", 1252}, {1081, "hi_IN", 0},    {1085, "yi_UA", 0},    {1086, "ms_MY", 1252},
    {1087, "kk_KZ", 1251}, {1089, "sw_KE", 1252}, {1110, "gl_ES", 1252}, {2052, "zh_CN", 936},
    {2055, "de_CH", 1252}, {2057, "en_GB", 1252}, {2058, "es_MX", 1252}, {2060, "fr_BE", 1252},
    {2067, "nl_BE", 1252}, {2070, "pt_PT", 1252}, {3076, "zh_HK", 950},  {3079, "de_AT", 1252},
    {3081, "en_AU", 1252}, {3082, "es_ES", 1252}, {3084, "fr_CA", 1252}, {4100, "zh_SG", 936},
    {4105, "en_CA", 1252}, {4108, "fr_CH", 1252}, {5129, "en_NZ", 1252}, {6153, "en_IE", 1252},
};

// Searches from the top and compares the whole number, so a regional variant that is not listed
// does not fall back to its language. The result points into the constant table: it stays good for
// the whole run and must not be deleted.
const TLcidRow *RowOf(uint32_t lcid) {
  for (const TLcidRow &row : kLcids)
    if (row.Lcid == lcid) return &row;
  // Callers must test for null before they touch the row; the number may come straight from a
  // locale file and be anything.
  return nullptr;
}
}  // namespace

// The conversion is exact on the number. Going from a QLocale to an LCID and back may still change
// the locale: Argentine Spanish becomes 3082, and 3082 comes back as Spanish of Spain.
std::optional<QLocale> LocaleOfLCID(uint32_t lcid) {
  const TLcidRow *row = RowOf(lcid);
  // QLocale built from a name it cannot use silently becomes the C locale. Stopping here keeps an
  // unknown number apart from a real answer.
  if (!row) return std::nullopt;
  return QLocale(QString::fromLatin1(row->Locale));
}

// Works in three steps whose order matters: the exact name, the special case for Spanish, then the
// first row of the same language. With the language step first, Canadian French would give 1036
// instead of its own 3084.
uint32_t LCIDOfLocale(const QLocale &locale) {
  // QLocale::name() is language and territory joined by an underscore, which is the form the rows
  // use, so plain text comparison is enough for the exact step.
  const QString name = locale.name();
  for (const TLcidRow &row : kLcids)
    if (name == QLatin1String(row.Locale)) return row.Lcid;
  // Spanish's main LCID is the modern sort (3082), listed after Mexico.
  if (locale.language() == QLocale::Spanish) return 3082;
  // Reached only when no row has the exact name, so the table's order decides. German of
  // Luxembourg has no row and gets 1031, because de_DE stands before de_CH and de_AT. Languages
  // are compared as QLocale values, which means a QLocale is built for the rows passed on the way.
  for (const TLcidRow &row : kLcids)
    if (QLocale(QString::fromLatin1(row.Locale)).language() == locale.language()) return row.Lcid;
  // Zero is no row's number, so passing it on to the lookups here gives their empty answers.
  return 0;
}

// Follows QLocale::setDefault, so the answer can change during a run if the program calls it. It
// can also be 0, for instance under the C locale, so code that replaces a 0 with this value may
// still hold 0 afterwards.
uint32_t UserDefaultLCID() {
  return LCIDOfLocale(QLocale());
}

// Names come from QLocale, while the code page and the ISO codes come from the row itself. For
// 3084 the English names are French and Canada, the code page is "1252" and the ISO codes are "fr"
// and "CA".
QString LocaleInfoText(uint32_t lcid, TLocaleInfoType type) {
  const TLcidRow *row = RowOf(lcid);
  // Ends with an empty text for an unlisted LCID, whatever type is asked for. Callers that join
  // several answers, such as SetLocaleDefaults, then get only their own punctuation.
  if (!row) return {};
  const QLocale locale(QString::fromLatin1(row->Locale));
  switch (type) {
    case LOCALE_SENGLANGUAGE:
      // The enum's English name does not depend on the user's language, so it suits text that must
      // read the same on every system.
      return QLocale::languageToString(locale.language());
    case LOCALE_SENGCOUNTRY:
      return QLocale::territoryToString(locale.territory());
    case LOCALE_SNATIVELANGNAME:
      // Written in the language itself, so it may hold letters outside Latin-1 and must stay a
      // QString.
      return locale.nativeLanguageName();
    case LOCALE_SNATIVECTRYNAME:
      return locale.nativeTerritoryName();
    case LOCALE_IDEFAULTANSICODEPAGE:
      // The number is given as decimal text. A row without a code page gives an empty text and not
      // "0", which a reader could take for a real code page.
      return row->CodePage ? QString::number(row->CodePage) : QString();
    case LOCALE_SISO639LANGNAME:
      // The first two letters are the language. Cutting the row's own name gives the listed code
      // even if QLocale would settle on another locale for that name.
      return QString::fromLatin1(row->Locale).left(2);
    case LOCALE_SISO3166CTRYNAME:
      // Position 3 is just past the underscore: in "pt_BR" positions 0 and 1 are the language, 2
      // is the underscore and the rest is "BR".
      return QString::fromLatin1(row->Locale).mid(3);
  }
  // Reached for a value outside the enum, which a cast from an integer can produce. A new
  // enumerator without its own case would end here too.
  return {};
}

// Always gives a usable number, unlike the text form in LocaleInfoText, which is empty where the
// language has no code page. SetLocaleDefaults relies on this to fill a new file's header.
int ExeAnsiCodePage(uint32_t lcid) {
  const TLcidRow *row = RowOf(lcid);
  // The condition groups as (row && row->CodePage), so a null row is never read. 1049 gives 1251,
  // while Hindi (1081, stored as 0) and an unlisted number both give 65001.
  return row && row->CodePage ? row->CodePage : SystemAnsiCodePage();
}

// clang-format off
const TISO639_Table ISO639_Table[kIso639Rows] = {
  {0, -1, 201, {0, 0}, {0, 0, 0}, u"Unspecified", u"Unspecified"},
  {1, -1, -1, {'a', 'a'}, {'a', 'a', 'r'}, u"Afar", u"Qafár af"},
  {1, -1, -1, {'a', 'b'}, {'a', 'b', 'k'}, u"Abkhazian", u"Аҧсуа"},
  {1078, -1, -1, {'a', 'f'}, {'a', 'f', 'r'}, u"Afrikaans", u"Afrikaans"},
  {1118, -1, -1, {'a', 'm'}, {'a', 'm', 'h'}, u"Amharic", u"አማርኛ"},
  {1025, -1, 188, {'a', 'r'}, {'a', 'r', 'a'}, u"Arabic", u"العربية"},
  {1101, -1, -1, {'a', 's'}, {'a', 's', 'm'}, u"Assamese", u"অসমীয়া"},
  {1, -1, -1, {'a', 'y'}, {'a', 'y', 'm'}, u"Aymara", u"Aymar aru"},
  {1068, -1, -1, {'a', 'z'}, {'a', 'z', 'e'}, u"Azerbaijani", u"azərbaycan"},
  {1133, -1, -1, {'b', 'a'}, {'b', 'a', 'k'}, u"Bashkir", u"Башҡорт"},
  {1059, -1, -1, {'b', 'e'}, {'b', 'e', 'l'}, u"Belarusian", u"беларуская"},
  {1026, -1, -1, {'b', 'g'}, {'b', 'u', 'l'}, u"Bulgarian", u"български"},
  {1, -1, -1, {'b', 'h'}, {'b', 'i', 'h'}, u"Bihari", u"भोजपुरी"},
  {1, -1, -1, {'b', 'i'}, {'b', 'i', 's'}, u"Bislama", u"Bislama"},
  {1093, -1, -1, {'b', 'n'}, {'b', 'e', 'n'}, u"Bangla", u"বাংলা"},
  {1105, -1, -1, {'b', 'o'}, {'t', 'i', 'b'}, u"Tibetan", u"བོད་སྐད་"},
  {1105, -1, -1, {'b', 'o'}, {'b', 'o', 'd'}, u"Tibetan", u"བོད་སྐད་"},
  {1150, -1, -1, {'b', 'r'}, {'b', 'r', 'e'}, u"Breton", u"brezhoneg"},
  {1027, -1, -1, {'c', 'a'}, {'c', 'a', 't'}, u"Catalan", u"català"},
  {1155, -1, -1, {'c', 'o'}, {'c', 'o', 's'}, u"Corsican", u"Corsu"},
  {1029, -1, -1, {'c', 's'}, {'c', 'z', 'e'}, u"Czech", u"čeština"},
  {1029, -1, -1, {'c', 's'}, {'c', 'e', 's'}, u"Czech", u"čeština"},
  {1106, -1, -1, {'c', 'y'}, {'w', 'e', 'l'}, u"Welsh", u"Cymraeg"},
  {1106, -1, -1, {'c', 'y'}, {'c', 'y', 'm'}, u"Welsh", u"Cymraeg"},
  {1030, -1, -1, {'d', 'a'}, {'d', 'a', 'n'}, u"Danish", u"dansk"},
  {1031, -1, 199, {'d', 'e'}, {'d', 'e', 'u'}, u"German", u"Deutsch"},
  {1031, -1, 199, {'d', 'e'}, {'g', 'e', 'r'}, u"German", u"Deutsch"},
  {1, -1, -1, {'d', 'z'}, {'d', 'z', 'o'}, u"Dzongkha", u"རྫོང་ཁ"},
  {1032, -1, 189, {'e', 'l'}, {'g', 'r', 'e'}, u"Greek", u"Ελληνικά"},
  {1032, -1, 189, {'e', 'l'}, {'e', 'l', 'l'}, u"Greek", u"Ελληνικά"},
  {1033, -1, 200, {'e', 'n'}, {'e', 'n', 'g'}, u"English", u"American English"},
  {1, -1, -1, {'e', 'o'}, {'e', 'p', 'o'}, u"Esperanto", u"esperanto"},
  {3082, -1, 197, {'e', 's'}, {'s', 'p', 'a'}, u"Spanish", u"español de España"},
  {1061, -1, -1, {'e', 't'}, {'e', 's', 't'}, u"Estonian", u"eesti"},
  {1069, -1, -1, {'e', 'u'}, {'b', 'a', 'q'}, u"Basque", u"euskara"},
  {1069, -1, -1, {'e', 'u'}, {'e', 'u', 's'}, u"Basque", u"euskara"},
  {1065, -1, -1, {'f', 'a'}, {'p', 'e', 'r'}, u"Persian", u"فارسی"},
  {1065, -1, -1, {'f', 'a'}, {'f', 'a', 's'}, u"Persian", u"فارسی"},
  {1035, -1, -1, {'f', 'i'}, {'f', 'i', 'n'}, u"Finnish", u"suomi"},
  {1, -1, -1, {'f', 'j'}, {'f', 'i', 'j'}, u"Fijian", u"Vosa Vakaviti"},
  {1080, -1, -1, {'f', 'o'}, {'f', 'a', 'o'}, u"Faroese", u"føroyskt"},
  {1036, -1, 198, {'f', 'r'}, {'f', 'r', 'e'}, u"French", u"français"},
  {1036, -1, 198, {'f', 'r'}, {'f', 'r', 'a'}, u"French", u"français"},
  {1122, -1, -1, {'f', 'y'}, {'f', 'r', 'y'}, u"Western Frisian", u"Frysk"},
  {1084, -1, -1, {'g', 'a'}, {'g', 'l', 'e'}, u"Irish", u"Gaeilge"},
  {1169, -1, -1, {'g', 'd'}, {'g', 'l', 'a'}, u"Gaelic", u"Gàidhlig"},
  {1110, -1, -1, {'g', 'l'}, {'g', 'l', 'g'}, u"Galician", u"galego"},
  {1140, -1, -1, {'g', 'n'}, {'g', 'r', 'n'}, u"Guarani", u"Avañe'ẽ"},
  {1095, -1, -1, {'g', 'u'}, {'g', 'u', 'j'}, u"Gujarati", u"ગુજરાતી"},
  {1128, -1, -1, {'h', 'a'}, {'h', 'a', 'u'}, u"Hausa", u"Hausa"},
  {1037, -1, 191, {'h', 'e'}, {'h', 'e', 'b'}, u"Hebrew", u"עברית"},
  {1081, -1, -1, {'h', 'i'}, {'h', 'i', 'n'}, u"Hindi", u"हिन्दी"},
  {1050, -1, -1, {'h', 'r'}, {'h', 'r', 'v'}, u"Croatian", u"hrvatski"},
  {1050, -1, -1, {'h', 'r'}, {'s', 'c', 'r'}, u"Croatian", u"hrvatski"},
  {1038, -1, -1, {'h', 'u'}, {'h', 'u', 'n'}, u"Hungarian", u"magyar"},
  {1067, -1, -1, {'h', 'y'}, {'a', 'r', 'm'}, u"Armenian", u"հայերեն"},
  {1067, -1, -1, {'h', 'y'}, {'h', 'y', 'e'}, u"Armenian", u"հայերեն"},
  {1, -1, -1, {'i', 'a'}, {'i', 'n', 'a'}, u"Interlingua", u"interlingua"},
  {1057, -1, -1, {'i', 'd'}, {'i', 'n', 'd'}, u"Indonesian", u"Indonesia"},
  {1, -1, -1, {'i', 'e'}, {'i', 'l', 'e'}, u"Interlingue", u"Interlingue"},
  {1, -1, -1, {'i', 'k'}, {'i', 'p', 'k'}, u"Inupiaq", u"Iñupiaq"},
  {1057, -1, -1, {'i', 'n'}, {'i', 'n', 'd'}, u"Indonesian", u"Indonesia"},
  {1039, -1, -1, {'i', 's'}, {'i', 'c', 'e'}, u"Icelandic", u"íslenska"},
  {1039, -1, -1, {'i', 's'}, {'i', 's', 'l'}, u"Icelandic", u"íslenska"},
  {1040, -1, 193, {'i', 't'}, {'i', 't', 'a'}, u"Italiano", u"italiano"},
  {1117, -1, -1, {'i', 'u'}, {'i', 'k', 'u'}, u"Inuktitut", u"ᐃᓄᒃᑎᑐᑦ"},
  {1037, -1, -1, {'i', 'w'}, {'h', 'e', 'b'}, u"Hebrew", u"עברית"},
  {1041, -1, 197, {'j', 'a'}, {'j', 'p', 'n'}, u"Japanese", u"日本語"},
  {1085, -1, -1, {'j', 'i'}, {'y', 'i', 'd'}, u"Yiddish", u"ייִדיש"},
  {1, -1, -1, {'j', 'v'}, {'j', 'a', 'v'}, u"Javanese", u"Jawa"},
  {1, -1, -1, {'j', 'w'}, {'j', 'a', 'v'}, u"Javanese", u"Jawa"},
  {1079, -1, -1, {'k', 'a'}, {'g', 'e', 'o'}, u"Georgian", u"ქართული"},
  {1079, -1, -1, {'k', 'a'}, {'k', 'a', 't'}, u"Georgian", u"ქართული"},
  {1087, -1, -1, {'k', 'k'}, {'k', 'a', 'z'}, u"Kazakh", u"қазақ тілі"},
  {1135, -1, -1, {'k', 'l'}, {'k', 'a', 'l'}, u"Kalaallisut", u"kalaallisut"},
  {1107, -1, -1, {'k', 'm'}, {'k', 'h', 'm'}, u"Khmer", u"ខ្មែរ"},
  {1099, -1, -1, {'k', 'n'}, {'k', 'a', 'n'}, u"Kannada", u"ಕನ್ನಡ"},
  {1042, -1, -1, {'k', 'o'}, {'k', 'o', 'r'}, u"Korean", u"한국어"},
  {1120, -1, -1, {'k', 's'}, {'k', 'a', 's'}, u"Kashmiri", u"کٲشُر"},
  {1170, -1, -1, {'k', 'u'}, {'k', 'u', 'r'}, u"Kurdish", u"kurdî"},
  {1088, -1, -1, {'k', 'y'}, {'k', 'i', 'r'}, u"Kyrgyz", u"кыргызча"},
  {1142, -1, -1, {'l', 'a'}, {'l', 'a', 't'}, u"Latin", u"Latina"},
  {1, -1, -1, {'l', 'n'}, {'l', 'i', 'n'}, u"Lingala", u"lingála"},
  {1108, -1, -1, {'l', 'o'}, {'l', 'a', 'o'}, u"Lao", u"ລາວ"},
  {1063, -1, -1, {'l', 't'}, {'l', 'i', 't'}, u"Lithuanian", u"lietuvių"},
  {1062, -1, -1, {'l', 'v'}, {'l', 'a', 'v'}, u"Latvian", u"latviešu"},
  {1, -1, -1, {'m', 'g'}, {'m', 'l', 'g'}, u"Malagasy", u"Malagasy"},
  {1153, -1, -1, {'m', 'i'}, {'m', 'a', 'o'}, u"Maori", u"te reo Māori"},
  {1153, -1, -1, {'m', 'i'}, {'m', 'r', 'i'}, u"Maori", u"te reo Māori"},
  {1071, -1, -1, {'m', 'k'}, {'m', 'a', 'c'}, u"Macedonian", u"македонски"},
  {1071, -1, -1, {'m', 'k'}, {'m', 'k', 'd'}, u"Macedonian", u"македонски"},
  {1100, -1, -1, {'m', 'l'}, {'m', 'a', 'l'}, u"Malayalam", u"മലയാളം"},
  {1104, -1, -1, {'m', 'n'}, {'m', 'o', 'n'}, u"Mongolian", u"монгол"},
  {1, -1, -1, {'m', 'o'}, {'m', 'o', 'l'}, u"Moldavian", u"Moldovenească"},
  {1102, -1, -1, {'m', 'r'}, {'m', 'a', 'r'}, u"Marathi", u"मराठी"},
  {1086, -1, -1, {'m', 's'}, {'m', 'a', 'y'}, u"Malay", u"Melayu"},
  {1086, -1, -1, {'m', 's'}, {'m', 's', 'a'}, u"Malay", u"Melayu"},
  {1082, -1, -1, {'m', 't'}, {'m', 'l', 't'}, u"Maltese", u"Malti"},
  {1109, -1, -1, {'m', 'y'}, {'b', 'u', 'r'}, u"Burmese", u"မြန်မာ"},
  {1109, -1, -1, {'m', 'y'}, {'m', 'y', 'a'}, u"Burmese", u"မြန်မာ"},
  {1, -1, -1, {'n', 'a'}, {'n', 'a', 'u'}, u"Nauru", u"Ekakairũ Naoero"},
  {1121, -1, -1, {'n', 'e'}, {'n', 'e', 'p'}, u"Nepali", u"नेपाली"},
  {1043, -1, -1, {'n', 'l'}, {'n', 'l', 'd'}, u"Dutch", u"Nederlands"},
  {1043, -1, -1, {'n', 'l'}, {'d', 'u', 't'}, u"Dutch", u"Nederlands"},
  {1044, -1, -1, {'n', 'o'}, {'n', 'o', 'r'}, u"Norwegian Bokmal", u"norsk bokmål"},
  {1154, -1, -1, {'o', 'c'}, {'o', 'c', 'i'}, u"Occitan", u"Occitan"},
  {1138, -1, -1, {'o', 'm'}, {'o', 'r', 'm'}, u"Oromo", u"Oromoo"},
  {1096, -1, -1, {'o', 'r'}, {'o', 'r', 'i'}, u"Odia", u"ଓଡ଼ିଆ"},
  {1094, -1, -1, {'p', 'a'}, {'p', 'a', 'n'}, u"Punjabi", u"ਪੰਜਾਬੀ"},
  {1045, -1, -1, {'p', 'l'}, {'p', 'o', 'l'}, u"Polish", u"polski"},
  {1123, -1, -1, {'p', 's'}, {'p', 'u', 's'}, u"Pashto", u"پښتو"},
  {1046, -1, 194, {'p', 't'}, {'p', 'o', 'r'}, u"Portugues", u"português"},
  {1131, -1, -1, {'q', 'u'}, {'q', 'u', 'e'}, u"Quechua", u"Runasimi"},
  {1047, -1, -1, {'r', 'm'}, {'r', 'o', 'h'}, u"Romansh", u"rumantsch"},
  {1, -1, -1, {'r', 'n'}, {'r', 'u', 'n'}, u"Rundi", u"Ikirundi"},
  {1048, -1, -1, {'r', 'o'}, {'r', 'u', 'm'}, u"Romanian", u"română"},
  {1048, -1, -1, {'r', 'o'}, {'r', 'o', 'n'}, u"Romanian", u"română"},
  {1049, -1, 192, {'r', 'u'}, {'r', 'u', 's'}, u"Russian", u"русский"},
  {1159, -1, -1, {'r', 'w'}, {'k', 'i', 'n'}, u"Kinyarwanda", u"Kinyarwanda"},
  {1103, -1, -1, {'s', 'a'}, {'s', 'a', 'n'}, u"Sanskrit", u"संस्कृत भाषा"},
  {1113, -1, -1, {'s', 'd'}, {'s', 'n', 'd'}, u"Sindhi", u"سنڌي"},
  {1, -1, -1, {'s', 'g'}, {'s', 'a', 'g'}, u"Sango", u"Sängö"},
  {1, -1, -1, {'s', 'h'}, {'s', 'c', 'r'}, u"Serbo-Croatian", u"Srpskohrvatski"},
  {1115, -1, -1, {'s', 'i'}, {'s', 'i', 'n'}, u"Sinhala", u"සිංහල"},
  {1051, -1, -1, {'s', 'k'}, {'s', 'l', 'o'}, u"Slovak", u"slovenčina"},
  {1051, -1, -1, {'s', 'k'}, {'s', 'l', 'k'}, u"Slovak", u"slovenčina"},
  {1060, -1, -1, {'s', 'l'}, {'s', 'l', 'v'}, u"Slovenian", u"slovenščina"},
  {1, -1, -1, {'s', 'm'}, {'s', 'm', 'o'}, u"Samoan", u"Gagana Samoa"},
  {1, -1, -1, {'s', 'n'}, {'s', 'n', 'a'}, u"Shona", u"chiShona"},
  {1143, -1, -1, {'s', 'o'}, {'s', 'o', 'm'}, u"Somali", u"Soomaali"},
  {1052, -1, -1, {'s', 'q'}, {'a', 'l', 'b'}, u"Albanian", u"shqip"},
  {1052, -1, -1, {'s', 'q'}, {'s', 'q', 'i'}, u"Albanian", u"shqip"},
  {3098, -1, -1, {'s', 'r'}, {'s', 'c', 'c'}, u"Serbian", u"српски"},
  {3098, -1, -1, {'s', 'r'}, {'s', 'r', 'p'}, u"Serbian", u"српски"},
  {1, -1, -1, {'s', 's'}, {'s', 's', 'w'}, u"Swati", u"siSwati"},
  {1072, -1, -1, {'s', 't'}, {'s', 'o', 't'}, u"Southern Sotho", u"Sesotho"},
  {1, -1, -1, {'s', 'u'}, {'s', 'u', 'n'}, u"Sundanese", u"Basa Sunda"},
  {1053, -1, -1, {'s', 'v'}, {'s', 'w', 'e'}, u"Swedish", u"svenska"},
  {1089, -1, -1, {'s', 'w'}, {'s', 'w', 'a'}, u"Swahili", u"Kiswahili"},
  {1097, -1, -1, {'t', 'a'}, {'t', 'a', 'm'}, u"Tamil", u"தமிழ்"},
  {1098, -1, -1, {'t', 'e'}, {'t', 'e', 'l'}, u"Telugu", u"తెలుగు"},
  {1064, -1, -1, {'t', 'g'}, {'t', 'g', 'k'}, u"Tajik", u"тоҷикӣ"},
  {1054, -1, -1, {'t', 'h'}, {'t', 'h', 'a'}, u"Thai", u"ไทย"},
  {1139, -1, -1, {'t', 'i'}, {'t', 'i', 'r'}, u"Tigrinya", u"ትግርኛ"},
  {1090, -1, -1, {'t', 'k'}, {'t', 'u', 'k'}, u"Turkmen", u"türkmen dili"},
  {1124, -1, -1, {'t', 'l'}, {'t', 'g', 'l'}, u"Filipino", u"Filipino"},
  {1074, -1, -1, {'t', 'n'}, {'t', 's', 'n'}, u"Tswana", u"Setswana"},
  {1, -1, -1, {'t', 'o'}, {'t', 'o', 'n'}, u"Tongan", u"lea fakatonga"},
  {1055, -1, -1, {'t', 'r'}, {'t', 'u', 'r'}, u"Turkish", u"Türkçe"},
  {1073, -1, -1, {'t', 's'}, {'t', 's', 'o'}, u"Tsonga", u"Xitsonga"},
  {1092, -1, -1, {'t', 't'}, {'t', 'a', 't'}, u"Tatar", u"татар"},
  {1, -1, -1, {'t', 'w'}, {'t', 'w', 'i'}, u"Twi", u"Twi"},
  {1152, -1, -1, {'u', 'g'}, {'u', 'i', 'g'}, u"Uyghur", u"ئۇيغۇرچە"},
  {1058, -1, 189, {'u', 'k'}, {'u', 'k', 'r'}, u"Ukrainian", u"українська"},
  {1056, -1, -1, {'u', 'r'}, {'u', 'r', 'd'}, u"Urdu", u"اردو"},
  {1091, -1, -1, {'u', 'z'}, {'u', 'z', 'b'}, u"Uzbek", u"o‘zbek"},
  {1066, -1, -1, {'v', 'i'}, {'v', 'i', 'e'}, u"Vietnamese", u"Tiếng Việt"},
  {1, -1, -1, {'v', 'o'}, {'v', 'o', 'l'}, u"Volapuk", u"Volapük"},
  {1160, -1, -1, {'w', 'o'}, {'w', 'o', 'l'}, u"Wolof", u"Wolof"},
  {1076, -1, -1, {'x', 'h'}, {'x', 'h', 'o'}, u"Xhosa", u"isiXhosa"},
  {1085, -1, 190, {'y', 'i'}, {'y', 'i', 'd'}, u"Yiddish", u"ייִדיש"},
  {1130, -1, -1, {'y', 'o'}, {'y', 'o', 'r'}, u"Yoruba", u"Èdè Yorùbá"},
  {1, -1, -1, {'z', 'a'}, {'z', 'h', 'a'}, u"Zhuang", u"Saɯ cueŋƅ"},
  {2052, -1, 196, {'z', 'h'}, {'c', 'h', 'i'}, u"Chinese-Hanyu", u"简体中文"},
  {2052, -1, 196, {'z', 'h'}, {'z', 'h', 'o'}, u"Chinese-Zhongwen", u"简体中文"},
};
// clang-format on
