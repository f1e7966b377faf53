// Translations: the table that turns the program's English texts into the
// user's language. It is loaded once at start-up from plain-text files
// ("English text=translated text" lines) in a folder named after the
// language identifier:
//
//   <program folder>/translations.ini     [Common] ProductName=, Path=
//   <translations root>/<LCID>/globals.ini, share.ini, <program name>.ini
//
// The language is the registry value named after the product under
// HKEY_CURRENT_USER\Software\Brightwend\KelTranslations, else the user's
// locale. The program's own file must exist for any file to be read; later
// files win over earlier ones. Nothing here reports errors: whatever is
// missing leaves the English text in use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/lcid.h"
#include "platform/wide.h"

// Registry key of the language choice, below HKEY_CURRENT_USER.
inline constexpr char16_t kTranslationsRegistryKey[] = u"Software\\Brightwend\\KelTranslations";
// Product name when translations.ini names none.
inline constexpr char16_t kDefaultProductName[] = u"Quirestack";

// Escaped key -> escaped value, keys compared as exact UTF-16 sequences.
class CKelTranslationsStringTable {
 public:
  virtual ~CKelTranslationsStringTable() = default;

  void Clear() { entries_.clear(); }
  // Stores `value` under `key`, replacing an earlier value.
  void Set(const platform::WString& key, const platform::WString& value) { entries_[key] = value; }
  // The value of `key`, or null.
  const platform::WString* Find(const platform::WString& key) const;
  size_t Size() const { return entries_.size(); }

 private:
  std::map<platform::WString, platform::WString> entries_;
};

class CKelTranslations {
 public:
  // Translations of the running program.
  CKelTranslations();
  // Translations of the program whose executable is `module_path`: its
  // folder holds translations.ini and, by default, the translations root;
  // its name without extension names its own file.
  explicit CKelTranslations(platform::WString module_path);
  virtual ~CKelTranslations() = default;
  CKelTranslations(const CKelTranslations&) = delete;
  CKelTranslations& operator=(const CKelTranslations&) = delete;

  // Empties the table and loads globals.ini, share.ini and the program's own
  // file from the language folder. The result of loading the own file;
  // false when there is no language folder or no own file (the table then
  // stays empty).
  bool InitTranslations();

  // Adds the entries of one translation file: trimmed lines, ";" comments
  // and "[" section lines skipped, split at the first "=", key and value
  // kept as written (blanks around "=" stay part of them). False when the
  // file cannot be read.
  bool LoadFile(platform::WStringView path);

  // `result` := the translation of `source`, or `source`. True when a
  // non-empty translation was found. Values longer than one character are
  // unescaped.
  bool Translate(platform::WStringView source, platform::WString& result) const;

  // The string `id` of the string table, translated. False, with `result`
  // unchanged, when the table has no such string.
  bool TranslateResourceString(uint32_t id, platform::WString& result) const;

  // "ProductName" of translations.ini, else "Quirestack"; computed once.
  platform::WString GetProductName();
  // The registry choice, else the user's locale, with the Chinese variants
  // mapped onto 2052 (Simplified) and 1028 (Traditional).
  platform::LCID GetLanguageId();
  // "Path" of translations.ini joined to the program folder (an absolute
  // Path as it is), else <program folder>/translations; ends with a
  // separator. Computed once.
  platform::WString GetTranslationsRoot();
  // <root><LCID>/ when the language is not 0 and the folder exists, else
  // empty.
  platform::WString GetLanguageFolder();

  const CKelTranslationsStringTable& Table() const { return table_; }

 private:
  platform::WString ConfigurationPath() const;

  platform::WString module_path_;
  platform::WString program_folder_;
  std::optional<platform::WString> product_name_;
  std::optional<platform::WString> translations_root_;
  CKelTranslationsStringTable table_;
};

// Maps the Chinese locale identifiers onto the two the translations exist
// for; every other identifier is returned unchanged.
platform::LCID MapChineseLanguageId(platform::LCID id);

// The process-wide translations of the running program.
CKelTranslations& KelTranslations();

// KelTranslations().InitTranslations(); called once at start-up.
bool InitTranslations();
// The string `id`, translated; empty when the table has no such string.
platform::WString LoadTranslatedString(uint32_t id);
// LoadTranslatedString(id) with every "%1" replaced by `argument`.
platform::WString FormatTranslatedString(uint32_t id, platform::WStringView argument);
