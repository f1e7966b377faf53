// The system ANSI code page from the setting or the locale language.
#include "platform/acp.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

uint32_t CodePageOfLocale(const char* locale) {
  if (!locale || !*locale) return 1252;
  std::string name(locale);
  // Language and territory only: "zh_TW.UTF-8@x" -> "zh_TW".
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  std::string lang = name.substr(0, name.find('_'));
  if (lang == "zh") {
    // Traditional Chinese regions use Big5; the rest GBK.
    if (name == "zh_TW" || name == "zh_HK" || name == "zh_MO") return 950;
    return 936;
  }
  struct Row {
    const char* lang;
    uint32_t cp;
  };
  static constexpr Row kRows[] = {
      {"ja", 932},  {"ko", 949},  {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"sr", 1251},
      {"mk", 1251}, {"kk", 1251}, {"pl", 1250}, {"cs", 1250}, {"hu", 1250}, {"sk", 1250}, {"sl", 1250},
      {"hr", 1250}, {"ro", 1250}, {"bs", 1250}, {"sq", 1250}, {"el", 1253}, {"tr", 1254}, {"az", 1254},
      {"he", 1255}, {"iw", 1255}, {"ar", 1256}, {"fa", 1256}, {"ur", 1256}, {"et", 1257}, {"lv", 1257},
      {"lt", 1257}, {"vi", 1258}, {"th", 874},
  };
  for (const Row& r : kRows)
    if (lang == r.lang) return r.cp;
  return 1252;  // en, de, fr, es, it, nl, pt, the Nordic languages, C and POSIX
}

uint32_t GetACP() {
  if (const char* s = std::getenv("QUIRESTACK_ACP"); s && *s) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 10);
    if (end != s && *end == '\0' && v != 0 && v != 65001 && v < 65536) return static_cast<uint32_t>(v);
  }
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* s = std::getenv(var);
    if (s && *s) return CodePageOfLocale(s);
  }
  return 1252;
}

}  // namespace platform
