// Translations: language choice, file precedence, line rules, escapes, and
// the translation files shipped beside the programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "i18n/string_table.h"
#include "i18n/translation_escape.h"
#include "i18n/translations.h"
#include "platform/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

using platform::WString;
namespace fs = std::filesystem;

namespace {

// A program "prog" in its own folder, with translations.ini naming a product
// of its own, so the registry value and the files belong to this test only.
class Program {
 public:
  explicit Program(const std::string& product = "TestProduct") : product_(product) {
    qs::test::WriteFileBytes(dir_.path() / "prog", "");
    Write("translations.ini", "[Common]\r\nProductName=" + product + "\r\n");
  }
  ~Program() { SetLanguage(std::nullopt); }

  void Write(const std::string& relative, const std::string& bytes) {
    fs::path p = dir_.path() / relative;
    fs::create_directories(p.parent_path());
    qs::test::WriteFileBytes(p, bytes);
  }
  // The registry choice for this product; nullopt removes it.
  void SetLanguage(std::optional<uint32_t> lcid) {
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::HKEY_CURRENT_USER, kTranslationsRegistryKey), platform::ERROR_SUCCESS);
    WString name = platform::Utf8ToWide(product_);
    if (lcid)
      key.SetDword(name, *lcid);
    else
      platform::RegDeleteValueW(key.get(), name.c_str());
  }
  WString Module() const { return platform::Utf8ToWide((dir_.path() / "prog").string()); }
  fs::path Path() const { return dir_.path(); }

 private:
  qs::test::TempDir dir_;
  std::string product_;
};

// Sets LC_ALL for the life of the object.
class ScopedLocale : public qs::test::ScopedEnv {
 public:
  explicit ScopedLocale(const char* locale) : ScopedEnv("LC_ALL", locale) {}
};

WString Tr(const CKelTranslations& t, const WString& source) {
  WString result;
  t.Translate(source, result);
  return result;
}

std::string Utf16LeWithMark(const WString& text) {
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

}  // namespace

TEST(Translations, WithoutALanguageFolderEverythingIsEnglish) {
  Program prog;
  prog.SetLanguage(1036);  // no folder 1036
  prog.Write("translations/1031/prog.ini", "Login...=Anmeldung...\n");
  CKelTranslations t(prog.Module());
  EXPECT_FALSE(t.InitTranslations());
  EXPECT_EQ(t.Table().Size(), 0u);
  EXPECT_EQ(Tr(t, u"Login..."), u"Login...");
  WString text;
  EXPECT_TRUE(t.TranslateResourceString(IDS_LOGIN, text));
  EXPECT_EQ(text, u"Login...");
}

TEST(Translations, OwnFileIsRequired) {
  Program prog;
  prog.SetLanguage(1031);
  prog.Write("translations/1031/globals.ini", "Login...=G\n");
  prog.Write("translations/1031/share.ini", "Login...=S\n");
  CKelTranslations t(prog.Module());
  EXPECT_FALSE(t.InitTranslations());
  EXPECT_EQ(t.Table().Size(), 0u);
  EXPECT_EQ(Tr(t, u"Login..."), u"Login...");
}

TEST(Translations, OwnFileWinsOverShareWinsOverGlobals) {
  Program prog;
  prog.SetLanguage(1031);
  prog.Write("translations/1031/globals.ini", "a=global\nb=global\nc=global\n");
  prog.Write("translations/1031/share.ini", "b=share\nc=share\n");
  prog.Write("translations/1031/prog.ini", "c=own first\nc=own\n");
  CKelTranslations t(prog.Module());
  EXPECT_TRUE(t.InitTranslations());
  EXPECT_EQ(Tr(t, u"a"), u"global");
  EXPECT_EQ(Tr(t, u"b"), u"share");
  EXPECT_EQ(Tr(t, u"c"), u"own");  // also: the later line of one file wins
  // A second InitTranslations starts from an empty table.
  prog.Write("translations/1031/globals.ini", "");
  EXPECT_TRUE(t.InitTranslations());
  EXPECT_EQ(Tr(t, u"a"), u"a");
}

TEST(Translations, LineRules) {
  Program prog;
  WString file = platform::Utf8ToWide((prog.Path() / "lines.ini").string());
  prog.Write("lines.ini",
             "\n"
             "; Login...=comment\n"
             "[Section]\n"
             "Login... = spaced\n"
             "Sending request...=Senden\n"
             "   Checking host...=trimmed line   \n"
             "Empty=\n"
             "Equals=a=b\n"
             "Break=one\\ntwo\n"
             "Slash=\\\n"
             "Tab=a\\tb\\\\c\\x\n"
             "Say \"\"hi\"\"=Sag \"\"hallo\"\"\n"
             "no equals sign\n");
  CKelTranslations t(prog.Module());
  ASSERT_TRUE(t.LoadFile(file));
  struct Case {
    WString source;
    WString result;
    bool found;
  } cases[] = {
      {u"Login...", u"Login...", false},  // the key is "Login... " and the value " spaced"
      {u"Login... ", u" spaced", true},
      {u"Sending request...", u"Senden", true},
      {u"Checking host...", u"trimmed line", true},
      {u"Empty", u"Empty", false},  // an empty value leaves the English text
      {u"Equals", u"a=b", true},
      {u"Break", u"one\ntwo", true},
      {u"Slash", u"\\", true},  // one backslash stays one
      {u"Tab", u"a\tb\\c\\x", true},
      {u"Say \"hi\"", u"Sag \"hallo\"", true},
      {u"; Login...", u"; Login...", false},
      {u"[Section]", u"[Section]", false},
      {u"", u"", false},
  };
  for (const Case& c : cases) {
    WString result = u"<unset>";
    EXPECT_EQ(t.Translate(c.source, result), c.found) << platform::WideToUtf8(c.source);
    EXPECT_EQ(result, c.result) << platform::WideToUtf8(c.source);
  }
}

TEST(Translations, Utf16FileWithCrLfLoadsLikeAnsi) {
  Program prog;
  prog.SetLanguage(2052);
  prog.Write("translations/2052/prog.ini",
             Utf16LeWithMark(u"Login...=\u6B63\u5728\u767B\u5F55...\r\nSystem error: %1=\u7CFB\u7EDF\u9519\u8BEF\uFF1A%1\r\n"));
  CKelTranslations t(prog.Module());
  EXPECT_TRUE(t.InitTranslations());
  EXPECT_EQ(Tr(t, u"Login..."), u"\u6B63\u5728\u767B\u5F55...");
  WString text;
  EXPECT_TRUE(t.TranslateResourceString(IDS_SYSTEM_ERROR, text));
  EXPECT_EQ(text, u"\u7CFB\u7EDF\u9519\u8BEF\uFF1A%1");
}

TEST(Translations, LanguageChoice) {
  Program prog;
  for (const char* folder : {"1028", "2052", "1031", "1041"})
    prog.Write(std::string("translations/") + folder + "/prog.ini", std::string("Login...=") + folder + "\n");
  struct Case {
    std::optional<uint32_t> registry;
    const char* locale;
    WString login;
  } cases[] = {
      {3076, "C", u"1028"},      // Hong Kong -> Traditional
      {5124, "C", u"1028"},      // Macao
      {1028, "C", u"1028"},
      {4100, "C", u"2052"},      // Singapore -> Simplified
      {1031, "zh_CN.UTF-8", u"1031"},  // the registry wins over the locale
      {1041, "C", u"1041"},      // outside the mapping: its own number
      {std::nullopt, "zh_HK.UTF-8", u"1028"},
      {std::nullopt, "zh_CN.UTF-8", u"2052"},
      {std::nullopt, "de_AT.UTF-8", u"Login..."},  // 3079: no folder
      {std::nullopt, "de_DE", u"1031"},
      {0, "ja_JP.UTF-8", u"1041"},  // 0 in the registry: the locale
      {std::nullopt, "C", u"Login..."},  // 1033: no folder
  };
  for (const Case& c : cases) {
    prog.SetLanguage(c.registry);
    ScopedLocale locale(c.locale);
    CKelTranslations t(prog.Module());
    t.InitTranslations();
    EXPECT_EQ(Tr(t, u"Login..."), c.login) << c.locale << " " << c.registry.value_or(99999);
  }
}

TEST(Translations, ProductConfiguration) {
  // Defaults without translations.ini.
  {
    Program prog;
    fs::remove(prog.Path() / "translations.ini");
    CKelTranslations t(prog.Module());
    EXPECT_EQ(t.GetProductName(), u"Quirestack");
    EXPECT_EQ(t.GetTranslationsRoot(), platform::Utf8ToWide((prog.Path() / "translations").string()) + u"/");
  }
  // A relative Path below the program, a product name longer than the buffer.
  {
    Program prog;
    std::string long_name(300, 'N');
    prog.Write("translations.ini", "[Other]\r\nPath=wrong\r\n[common]\r\nproductname = \"" + long_name +
                                       "\"\r\nPath=lang/\r\n");
    CKelTranslations t(prog.Module());
    EXPECT_EQ(t.GetProductName(), WString(259, u'N'));
    EXPECT_EQ(t.GetTranslationsRoot(), platform::Utf8ToWide((prog.Path() / "lang").string()) + u"/");
  }
  // An absolute Path as it is.
  {
    Program prog;
    qs::test::TempDir elsewhere;
    prog.Write("translations.ini", "[Common]\nProductName=Abs\nPath=" + elsewhere.path().string() + "\n");
    fs::create_directories(elsewhere.path() / "1031");
    qs::test::WriteFileBytes(elsewhere.path() / "1031" / "prog.ini", "Login...=Woanders\n");
    Program same_product("Abs");
    same_product.SetLanguage(1031);
    CKelTranslations t(prog.Module());
    EXPECT_EQ(t.GetTranslationsRoot(), platform::Utf8ToWide(elsewhere.path().string()) + u"/");
    EXPECT_TRUE(t.InitTranslations());
    EXPECT_EQ(Tr(t, u"Login..."), u"Woanders");
  }
}

TEST(Translations, BadFilesGiveCleanFailures) {
  Program prog;
  prog.SetLanguage(1031);
  // The own "file" is a folder: not a file, nothing loaded.
  fs::create_directories(prog.Path() / "translations" / "1031" / "prog.ini");
  prog.Write("translations/1031/globals.ini", "Login...=G\n");
  CKelTranslations t(prog.Module());
  EXPECT_FALSE(t.InitTranslations());
  EXPECT_EQ(Tr(t, u"Login..."), u"Login...");
  EXPECT_FALSE(t.LoadFile(platform::Utf8ToWide((prog.Path() / "translations" / "1031" / "prog.ini").string())));
  EXPECT_FALSE(t.LoadFile(u"/nonexistent/file.ini"));
  // Binary garbage and a truncated UTF-16 file load without harm.
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
  prog.Write("garbage.ini", garbage);
  EXPECT_TRUE(t.LoadFile(platform::Utf8ToWide((prog.Path() / "garbage.ini").string())));
  prog.Write("odd.ini", std::string("\xFF\xFE" "a\0=\0b\0\xE4", 9));
  EXPECT_TRUE(t.LoadFile(platform::Utf8ToWide((prog.Path() / "odd.ini").string())));
  EXPECT_EQ(Tr(t, u"a"), u"b");
}

TEST(Translations, EscapeAndUnescape) {
  struct Case {
    WString plain;
    WString escaped;
  } cases[] = {
      {u"a\\b", u"a\\\\b"},
      {u"line\r\nnext", u"line\\r\\nnext"},
      {u"tab\there", u"tab\\there"},
      {u"say \"hi\"", u"say \"\"hi\"\""},
      {u"\\n", u"\\\\n"},  // a backslash before n is not a line break
      {u"", u""},
  };
  for (const Case& c : cases) {
    WString e = c.plain;
    Escape(e);
    EXPECT_EQ(e, c.escaped);
    Unescape(e);
    EXPECT_EQ(e, c.plain);
  }
  WString lone = u"a\\";  // the last character is never the start of a pair
  Unescape(lone);
  EXPECT_EQ(lone, u"a\\");
  WString other = u"\\x\\";
  Unescape(other);
  EXPECT_EQ(other, u"\\x\\");
}

TEST(Translations, StringTable) {
  struct Case {
    uint32_t id;
    const char16_t* text;
  } cases[] = {
      {103, u"QuirestackBookWebUploader"},
      {104, u"Initializing..."},
      {105, u"Initializing modification logs..."},
      {106, u"Login..."},
      {107, u"Failed to login."},
      {108, u"Uploading modification logs..."},
      {109, u"QUIRESTACKBOOKWEBUPLOADER"},
      {110, u"System error: %1"},
      {111, u"Network error: %1"},
      {112, u"Sending request..."},
      {113, u"No modification log to upload."},
      {114, u"System warning: %1"},
      {115, u"http://127.0.0.1:8080/qsweb/serverlist.xml"},
      {116, u"Checking host..."},
  };
  for (const Case& c : cases) {
    WString text;
    EXPECT_TRUE(LoadResourceString(c.id, text)) << c.id;
    EXPECT_EQ(text, c.text);
  }
  WString untouched = u"x";
  EXPECT_FALSE(LoadResourceString(102, untouched));
  EXPECT_FALSE(LoadResourceString(117, untouched));
  EXPECT_EQ(untouched, u"x");
}

TEST(Translations, ProcessWideOperations) {
  // The test program has no translation file of its own: English.
  InitTranslations();
  EXPECT_EQ(LoadTranslatedString(IDS_CHECKING_HOST), u"Checking host...");
  EXPECT_EQ(FormatTranslatedString(IDS_NETWORK_ERROR, u"timeout %1"), u"Network error: timeout %1");
  EXPECT_EQ(LoadTranslatedString(999), u"");
  EXPECT_EQ(FormatTranslatedString(999, u"x"), u"");
}

TEST(Translations, ShippedTranslationsCoverTheStringTable) {
  // The worker's files beside the test programs, chosen as the user would.
  const WString worker = platform::Utf8ToWide((qs::test::BinDir() / "QuirestackBookWebUploader").string());
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::HKEY_CURRENT_USER, kTranslationsRegistryKey), platform::ERROR_SUCCESS);
  const uint32_t translated[] = {104, 105, 106, 107, 108, 110, 111, 112, 113, 114, 116};
  for (uint32_t lcid : {2052u, 1031u}) {
    key.SetDword(u"Quirestack", lcid);
    CKelTranslations t(worker);
    ASSERT_TRUE(t.InitTranslations()) << lcid;
    for (uint32_t id : translated) {
      WString english, text;
      LoadResourceString(id, english);
      ASSERT_TRUE(t.TranslateResourceString(id, text));
      EXPECT_NE(text, english) << lcid << " " << id;
      EXPECT_EQ(text.find(u"%1") != WString::npos, english.find(u"%1") != WString::npos) << lcid << " " << id;
    }
    WString url;
    t.TranslateResourceString(IDS_SERVER_LIST_URL, url);
    EXPECT_EQ(url, kDefaultServerListUrl);
  }
  WString zh;
  key.SetDword(u"Quirestack", 2052);
  CKelTranslations t(worker);
  t.InitTranslations();
  t.TranslateResourceString(IDS_FAILED_TO_LOGIN, zh);
  EXPECT_EQ(zh, u"\u767B\u5F55\u5931\u8D25\u3002");
  platform::RegDeleteValueW(key.get(), u"Quirestack");
}
