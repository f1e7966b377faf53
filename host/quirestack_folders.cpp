// The installation's folder rules on the platform's folder queries and the
// registry.
#include "host/quirestack_folders.h"

#include <sys/stat.h>

#include <string>

#include "platform/folders.h"
#include "platform/native_path.h"
#include "platform/registry.h"
#include "util/file_utils.h"

using platform::WString;
using platform::WStringView;

namespace {

constexpr const char16_t* kQuirestackKey = u"Software\\Brightwend\\Quirestack";
constexpr const char16_t* kBooksFolderValue = u"MyBooksFolder";
// The value was read into a buffer of this many bytes; a longer one
// counted as missing.
constexpr platform::DWORD kBooksFolderBytes = 1024;
// GetModuleFileNameW's buffer, in units.
constexpr platform::DWORD kModuleFileUnits = 1024;
// GetUserNameW's buffer, in units.
constexpr platform::DWORD kUserNameUnits = 260;

// Creates the folder when its parent exists; one level only, as the books
// and settings folders are. The books hold stored passwords and the log
// names the user's servers, so a folder made here is the user's alone.
void CreateOneLevel(const WString& folder) {
  std::string path = platform::PathToNative(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  mkdir(path.c_str(), 0700);
}

WString ReadBooksFolderValue() {
  platform::RegKey key;
  if (key.Open(platform::HKEY_CURRENT_USER, kQuirestackKey, platform::KEY_READ) != platform::ERROR_SUCCESS) return {};
  unsigned char bytes[kBooksFolderBytes];
  platform::DWORD type = 0, size = sizeof bytes;
  if (platform::RegQueryValueExW(key.get(), kBooksFolderValue, nullptr, &type, bytes, &size) !=
      platform::ERROR_SUCCESS) {
    return {};
  }
  if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return {};
  WString text;
  for (platform::DWORD i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (c == 0) break;
    text += c;
  }
  return text;
}

}  // namespace

WString CQuirestackFolders::GetModuleFolder() {
  char16_t file[kModuleFileUnits];
  platform::DWORD n = platform::GetModuleFileNameW(nullptr, file, kModuleFileUnits);
  if (n == 0 || n >= kModuleFileUnits) return {};
  char16_t long_file[kModuleFileUnits];
  platform::DWORD m = platform::GetLongPathNameW(file, long_file, kModuleFileUnits);
  if (m > 0 && m < kModuleFileUnits) return ExtractFolder(WStringView(long_file, m));
  return ExtractFolder(WStringView(file, n));
}

WString CQuirestackFolders::GetDocumentsFolder() {
  std::lock_guard lock(cache_mutex_);
  if (!documents_folder_) {
    char16_t path[platform::MAX_PATH];
    WString folder;
    if (platform::SHGetFolderPathW(nullptr, platform::CSIDL_PERSONAL | platform::CSIDL_FLAG_CREATE, nullptr, 0,
                                   path) == platform::S_OK) {
      folder = path;
      AppendBackslash(folder);
    } else {
      folder = GetModuleFolder();
    }
    documents_folder_ = folder;
  }
  return *documents_folder_;
}

WString CQuirestackFolders::GetBooksFolder() {
  WString folder = ReadBooksFolderValue();
  if (folder.empty()) folder = GetDocumentsFolder() + u"My Books/";
  AppendBackslash(folder);
  CreateOneLevel(folder);
  return folder;
}

WString CQuirestackFolders::GetSettingsFolder() {
  if (IsNetworkService()) return GetModuleFolder() + u"WebShareSettings/";
  WString folder = GetBooksFolder() + u"Settings/";
  CreateOneLevel(folder);
  return folder;
}

WString CQuirestackFolders::GetLogFilePath() { return GetSettingsFolder() + u"Quirestack" + u".log"; }

bool CQuirestackFolders::IsNetworkService() {
  std::lock_guard lock(cache_mutex_);
  if (!network_service_) {
    char16_t name[kUserNameUnits];
    platform::DWORD size = kUserNameUnits;
    bool ok = platform::GetUserNameW(name, &size);
    network_service_ = ok && platform::EqualsNoCase(name, u"NETWORK SERVICE");
  }
  return *network_service_;
}
