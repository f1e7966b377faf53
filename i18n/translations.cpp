// CKelTranslations: choosing the language and its files, loading them, and
// looking texts up.
#include "i18n/translations.h"

#include <filesystem>

#include "i18n/profile_string.h"
#include "i18n/string_table.h"
#include "i18n/translation_escape.h"
#include "platform/folders.h"
#include "platform/native_path.h"
#include "platform/registry.h"
#include "util/file_utils.h"
#include "util/path_utils.h"
#include "util/text_decode.h"
#include "util/text_utils.h"

using namespace platform;

namespace {

// Both values of the product configuration were read into buffers of this
// many characters; longer values are cut.
constexpr size_t kProfileBufferChars = 260;

WString RunningModulePath() {
  char16_t module[1024] = {};
  DWORD n = GetModuleFileNameW(nullptr, module, 1024);
  return (n == 0 || n >= 1024) ? WString() : WString(module, n);
}

bool IsAbsolutePath(WStringView path) {
  return (!path.empty() && IsPathSeparator(path[0])) || (path.size() >= 2 && path[1] == u':');
}

bool FileExists(const WString& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(platform::PathToNative(path), ec);
}

bool FolderExists(const WString& path) {
  std::error_code ec;
  return std::filesystem::is_directory(platform::PathToNative(path), ec);
}

WString FileNameWithoutExtension(WStringView path) {
  WString name = ExtractFileName(path);
  WString ext = ExtractFileExt(name);
  return name.substr(0, name.size() - ext.size());
}

}  // namespace

const WString* CKelTranslationsStringTable::Find(const WString& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

CKelTranslations::CKelTranslations() : CKelTranslations(RunningModulePath()) {}

CKelTranslations::CKelTranslations(WString module_path) : module_path_(std::move(module_path)) {
  if (!module_path_.empty()) program_folder_ = ExtractFolder(LongPathOf(module_path_));
}

WString CKelTranslations::ConfigurationPath() const { return program_folder_ + u"translations.ini"; }

WString CKelTranslations::GetProductName() {
  if (!product_name_) {
    WString name;
    if (!program_folder_.empty() && FileExists(ConfigurationPath()))
      name = ReadProfileString(ConfigurationPath(), u"Common", u"ProductName", kProfileBufferChars);
    product_name_ = name.empty() ? WString(kDefaultProductName) : name;
  }
  return *product_name_;
}

LCID MapChineseLanguageId(LCID id) {
  switch (id) {
    case 0x0C04:  // Hong Kong
    case 0x0404:  // Taiwan
    case 0x1404:  // Macao
      return 0x0404;
    case 0x0804:  // People's Republic
    case 0x1004:  // Singapore
      return 0x0804;
    default:
      return id;
  }
}

LCID CKelTranslations::GetLanguageId() {
  DWORD id = 0;
  WString product = GetProductName();
  if (!product.empty()) {
    RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kTranslationsRegistryKey, KEY_QUERY_VALUE) == ERROR_SUCCESS &&
        !key.QueryDword(product, &id))
      id = 0;
  }
  if (id == 0) id = GetUserDefaultLCID();
  return MapChineseLanguageId(id);
}

WString CKelTranslations::GetTranslationsRoot() {
  if (!translations_root_) {
    WString path;
    if (!program_folder_.empty() && FileExists(ConfigurationPath()))
      path = ReadProfileString(ConfigurationPath(), u"Common", u"Path", kProfileBufferChars);
    WString root;
    if (!path.empty())
      root = IsAbsolutePath(path) ? path : program_folder_ + path;
    else
      root = program_folder_ + u"translations";
    AppendBackslash(root);
    translations_root_ = root;
  }
  return *translations_root_;
}

WString CKelTranslations::GetLanguageFolder() {
  LCID id = GetLanguageId();
  if (id == 0) return WString();
  WString folder = GetTranslationsRoot() + IntToWide(id) + u"/";
  return FolderExists(folder) ? folder : WString();
}

bool CKelTranslations::InitTranslations() {
  table_.Clear();
  WString folder = GetLanguageFolder();
  if (folder.empty()) return false;
  WString own = folder + FileNameWithoutExtension(module_path_) + u".ini";
  if (!FileExists(own)) return false;
  LoadFile(folder + u"globals.ini");
  LoadFile(folder + u"share.ini");
  return LoadFile(own);
}

bool CKelTranslations::LoadFile(WStringView path) {
  WString text;
  if (!LoadTextFile(path, text)) return false;
  size_t pos = (!text.empty() && text[0] == u'\n') ? 1 : 0;
  while (pos < text.size()) {
    size_t end = text.find(u'\n', pos);
    if (end == WString::npos) end = text.size();
    WString line = TrimWhiteSpace(WStringView(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == u';' || line[0] == u'[') continue;
    size_t eq = line.find(u'=');
    if (eq == WString::npos) continue;
    table_.Set(line.substr(0, eq), line.substr(eq + 1));
  }
  return true;
}

bool CKelTranslations::Translate(WStringView source, WString& result) const {
  result = source;
  if (source.empty()) return false;
  WString key(source);
  Escape(key);
  const WString* value = table_.Find(key);
  if (!value) return false;
  result = *value;
  if (result.size() > 1) Unescape(result);
  if (!result.empty()) return true;
  result = source;
  return false;
}

bool CKelTranslations::TranslateResourceString(uint32_t id, WString& result) const {
  WString english;
  if (!LoadResourceString(id, english)) return false;
  Translate(english, result);
  return true;
}

CKelTranslations& KelTranslations() {
  static CKelTranslations translations;
  return translations;
}

bool InitTranslations() { return KelTranslations().InitTranslations(); }

WString LoadTranslatedString(uint32_t id) {
  WString text;
  KelTranslations().TranslateResourceString(id, text);
  return text;
}

WString FormatTranslatedString(uint32_t id, WStringView argument) {
  return FormatText1(LoadTranslatedString(id), argument);
}
