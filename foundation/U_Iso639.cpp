#include "U_Iso639.h"

#include <optional>

namespace {
struct TLcidRow {
  uint32_t Lcid;
  const char *Locale;  // QLocale name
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

const TLcidRow *RowOf(uint32_t lcid) {
  for (const TLcidRow &row : kLcids)
    if (row.Lcid == lcid) return &row;
  return nullptr;
}
}  // namespace

std::optional<QLocale> LocaleOfLCID(uint32_t lcid) {
  const TLcidRow *row = RowOf(lcid);
  if (!row) return std::nullopt;
  return QLocale(QString::fromLatin1(row->Locale));
}

uint32_t LCIDOfLocale(const QLocale &locale) {
  const QString name = locale.name();
  for (const TLcidRow &row : kLcids)
    if (name == QLatin1String(row.Locale)) return row.Lcid;
  // Spanish's main LCID is the modern sort (3082), listed after Mexico.
  if (locale.language() == QLocale::Spanish) return 3082;
  for (const TLcidRow &row : kLcids)
    if (QLocale(QString::fromLatin1(row.Locale)).language() == locale.language()) return row.Lcid;
  return 0;
}

uint32_t UserDefaultLCID() {
  return LCIDOfLocale(QLocale());
}

QString LocaleInfoText(uint32_t lcid, TLocaleInfoType type) {
  const TLcidRow *row = RowOf(lcid);
  if (!row) return {};
  const QLocale locale(QString::fromLatin1(row->Locale));
  switch (type) {
    case LOCALE_SENGLANGUAGE:
      return QLocale::languageToString(locale.language());
    case LOCALE_SENGCOUNTRY:
      return QLocale::territoryToString(locale.territory());
    case LOCALE_SNATIVELANGNAME:
      return locale.nativeLanguageName();
    case LOCALE_SNATIVECTRYNAME:
      return locale.nativeTerritoryName();
    case LOCALE_IDEFAULTANSICODEPAGE:
      return row->CodePage ? QString::number(row->CodePage) : QString();
    case LOCALE_SISO639LANGNAME:
      return QString::fromLatin1(row->Locale).left(2);
    case LOCALE_SISO3166CTRYNAME:
      return QString::fromLatin1(row->Locale).mid(3);
  }
  return {};
}

int ExeAnsiCodePage(uint32_t lcid) {
  const TLcidRow *row = RowOf(lcid);
  return row && row->CodePage ? row->CodePage : SystemAnsiCodePage();
}
