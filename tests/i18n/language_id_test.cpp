// Locale names to language identifiers, and the Chinese mapping on top.
#include <gtest/gtest.h>

#include "i18n/translations.h"
#include "platform/lcid.h"

TEST(LanguageId, LocaleNamesToIdentifiers) {
  struct Case {
    const char* locale;
    platform::LCID lcid;
  } cases[] = {
      {"zh_CN.UTF-8", 2052}, {"zh_TW.Big5", 1028}, {"zh_HK", 3076},  {"zh_SG", 4100}, {"zh_MO.UTF-8@x", 5124},
      {"zh", 2052},          {"en_US.UTF-8", 1033}, {"en_GB", 2057}, {"de_DE", 1031}, {"de_AT.UTF-8", 3079},
      {"de_BE", 1031},       {"ja_JP.eucJP", 1041}, {"ko_KR", 1042}, {"ru_RU.KOI8-R", 1049}, {"fr_CA", 3084},
      {"pt_BR", 1046},       {"pt_PT", 2070},      {"es", 3082},    {"en-US", 1033}, {"C", 1033},
      {"POSIX", 1033},       {"C.UTF-8", 1033},    {"", 1033},      {"xx_YY", 1033},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::LcidOfLocale(c.locale), c.lcid) << c.locale;
  EXPECT_EQ(platform::LcidOfLocale(nullptr), 1033u);
}

TEST(LanguageId, ChineseVariantsMapOntoTwo) {
  struct Case {
    platform::LCID in, out;
  } cases[] = {
      {3076, 1028}, {1028, 1028}, {5124, 1028}, {2052, 2052}, {4100, 2052}, {1031, 1031}, {1033, 1033}, {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MapChineseLanguageId(c.in), c.out) << c.in;
}
