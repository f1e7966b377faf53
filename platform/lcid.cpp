// POSIX locale names to Windows locale identifiers.
#include "platform/lcid.h"

#include <cstdlib>
#include <string>

namespace platform {

namespace {

constexpr LCID kEnglishUs = 1033;

struct LocaleRow {
  const char* name;  // "ll_TT", or "ll" for the language's main identifier
  LCID lcid;
};

// The language-only rows come first within each language, so a territory
// that is not listed falls back to them.
constexpr LocaleRow kLocales[] = {
    {"ar", 1025},    {"ar_SA", 1025}, {"ar_EG", 3073}, {"bg", 1026},    {"bg_BG", 1026}, {"ca", 1027},
    {"ca_ES", 1027}, {"cs", 1029},    {"cs_CZ", 1029}, {"da", 1030},    {"da_DK", 1030}, {"de", 1031},
    {"de_DE", 1031}, {"de_CH", 2055}, {"de_AT", 3079}, {"de_LU", 4103}, {"de_LI", 5127}, {"el", 1032},
    {"el_GR", 1032}, {"en", 1033},    {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105},
    {"en_NZ", 5129}, {"en_IE", 6153}, {"en_ZA", 7177}, {"en_IN", 16393}, {"en_SG", 18441}, {"es", 3082},
    {"es_ES", 3082}, {"es_MX", 2058}, {"es_AR", 11274}, {"es_CO", 9226}, {"es_US", 21514}, {"et", 1061},
    {"et_EE", 1061}, {"eu", 1069},    {"eu_ES", 1069}, {"fa", 1065},    {"fa_IR", 1065}, {"fi", 1035},
    {"fi_FI", 1035}, {"fr", 1036},    {"fr_FR", 1036}, {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108},
    {"fr_LU", 5132}, {"he", 1037},    {"he_IL", 1037}, {"hi", 1081},    {"hi_IN", 1081}, {"hr", 1050},
    {"hr_HR", 1050}, {"hu", 1038},    {"hu_HU", 1038}, {"id", 1057},    {"id_ID", 1057}, {"is", 1039},
    {"is_IS", 1039}, {"it", 1040},    {"it_IT", 1040}, {"it_CH", 2064}, {"ja", 1041},    {"ja_JP", 1041},
    {"ko", 1042},    {"ko_KR", 1042}, {"lt", 1063},    {"lt_LT", 1063}, {"lv", 1062},    {"lv_LV", 1062},
    {"ms", 1086},    {"ms_MY", 1086}, {"nb", 1044},    {"nb_NO", 1044}, {"nn", 2068},    {"nn_NO", 2068},
    {"no", 1044},    {"no_NO", 1044}, {"nl", 1043},    {"nl_NL", 1043}, {"nl_BE", 2067}, {"pl", 1045},
    {"pl_PL", 1045}, {"pt", 1046},    {"pt_BR", 1046}, {"pt_PT", 2070}, {"ro", 1048},    {"ro_RO", 1048},
    {"ru", 1049},    {"ru_RU", 1049}, {"sk", 1051},    {"sk_SK", 1051}, {"sl", 1060},    {"sl_SI", 1060},
    {"sv", 1053},    {"sv_SE", 1053}, {"sv_FI", 2077}, {"th", 1054},    {"th_TH", 1054}, {"tr", 1055},
    {"tr_TR", 1055}, {"uk", 1058},    {"uk_UA", 1058}, {"vi", 1066},    {"vi_VN", 1066},
    // Chinese: the People's Republic and Singapore write Simplified, Taiwan,
    // Hong Kong and Macao Traditional.
    {"zh", 2052},    {"zh_CN", 2052}, {"zh_SG", 4100}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh_MO", 5124},
};

}  // namespace

LCID LcidOfLocale(const char* locale) {
  if (!locale || !*locale) return kEnglishUs;
  std::string name(locale);
  // Language and territory only: "zh_TW.UTF-8@x" -> "zh_TW".
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  for (char& c : name)
    if (c == '-') c = '_';
  std::string lang = name.substr(0, name.find('_'));
  for (char& c : lang)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (name.size() > lang.size()) {
    std::string territory = name.substr(lang.size() + 1);
    for (char& c : territory)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    name = lang + "_" + territory;
  } else {
    name = lang;
  }
  for (const LocaleRow& row : kLocales)
    if (name == row.name) return row.lcid;
  for (const LocaleRow& row : kLocales)
    if (lang == row.name) return row.lcid;
  return kEnglishUs;  // C, POSIX and languages without an identifier here
}

LCID GetUserDefaultLCID() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* s = std::getenv(var);
    if (s && *s) return LcidOfLocale(s);
  }
  return kEnglishUs;
}

}  // namespace platform
