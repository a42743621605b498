#pragma once
// Languages of locale files: the Windows locale identifiers (LCIDs) that the
// files carry in "lang_code", what they stand for through QLocale, and the
// ISO 639 language table.
//
// Locale files are shared with translators on every system, so they keep
// the LCID and the Windows ANSI code page; here they map onto QLocale.
// Thread contract: pure functions over constant data; any thread.

#include <QLocale>
#include <QString>
#include <cstdint>

enum TLocaleInfoType {
  LOCALE_SENGLANGUAGE,          // "French"
  LOCALE_SENGCOUNTRY,           // "France"
  LOCALE_SNATIVELANGNAME,       // "français"
  LOCALE_SNATIVECTRYNAME,       // "France"
  LOCALE_IDEFAULTANSICODEPAGE,  // "1252"
  LOCALE_SISO639LANGNAME,       // "fr"
  LOCALE_SISO3166CTRYNAME,      // "FR"
};

// The locale an LCID stands for; nullopt for an LCID this system does not know.
std::optional<QLocale> LocaleOfLCID(uint32_t lcid);
// The LCID of a locale: its own when listed, else its language's main one;
// 0 for a language without an LCID.
uint32_t LCIDOfLocale(const QLocale &locale);
// The user's LCID: that of the default QLocale (the system's unless a
// program sets another).
uint32_t UserDefaultLCID();

QString LocaleInfoText(uint32_t lcid, TLocaleInfoType type);
// The LCID's Windows ANSI code page; the system's (UTF-8, 65001) when the
// language has none.
int ExeAnsiCodePage(uint32_t lcid);
// The code page of this system's own narrow texts: always UTF-8.
constexpr int SystemAnsiCodePage() {
  return 65001;
}

struct TISO639_Table {
  int lcid;        // 1 where Windows has none; 0 in the first row
  int flag_index;  // -1 in every row
  int sort_order;  // -1, or 188..201 for the languages listed first
  char Iso639_1[2];
  char Iso639_2[3];
  const char16_t *latin_name;
  const char16_t *Name;
};
constexpr int kIso639Rows = 165;
extern const TISO639_Table ISO639_Table[kIso639Rows];
