// The diagnostics log, the folder rules and the temporary folder of the
// process-wide service.
#include "app/global.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/tick_count.h"
#include "util/file_utils.h"
#include "util/temp_folder.h"

using platform::WString;
using platform::WStringView;

namespace {

constexpr const char16_t* kQuirestackKey = u"Software\\Brightwend\\Quirestack";
constexpr const char16_t* kBooksFolderValue = u"MyBooksFolder";
// The value was read into a buffer of this many bytes; a longer one
// counted as missing.
constexpr platform::DWORD kBooksFolderBytes = 1024;
// A log file larger than this is started again.
constexpr uint32_t kMaxLogBytes = 1024 * 1024;

enum FileEncoding { kAnsi = 1, kUtf8 = 2, kUtf16Le = 3 };

class SystemClock final : public ILogClock {
 public:
  std::tm LocalTime() override {
    time_t now = time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
  }
  int32_t TickCount() override { return static_cast<int32_t>(platform::GetTickCount()); }
};

// Creates the folder when its parent exists; one level only, as the books
// and settings folders are.
void CreateOneLevel(const WString& folder) {
  std::string path = platform::WideToUtf8(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  mkdir(path.c_str(), 0777);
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

void AppendUtf16Le(std::string& out, WStringView text) {
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
}

}  // namespace

CQuirestackGlobal::CQuirestackGlobal(ILogClock* clock) : clock_(clock) {
  if (!clock_) {
    static SystemClock system_clock;
    clock_ = &system_clock;
  }
}

WString CQuirestackGlobal::FormatLogLine(const std::tm& t, int32_t tick_count, WStringView text) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char date[64];
  std::snprintf(date, sizeof date, "%s %s %02d %02d:%02d:%02d %04d (%d): ", kDays[(t.tm_wday % 7 + 7) % 7],
                kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900,
                tick_count);
  WString line = platform::AsciiToWide(date);
  line.reserve(line.size() + text.size() + 2);
  for (char16_t c : text) line += (c == u'\r' || c == u'\n') ? u' ' : c;
  line += u"\r\n";
  return line;
}

int CQuirestackGlobal::GetFileEncoding(const WString& path) {
  FILE* f = std::fopen(platform::WideToUtf8(path).c_str(), "rb");
  if (!f) return kAnsi;
  unsigned char head[4];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n <= 3) return kAnsi;
  if (head[0] == 0xFF && head[1] == 0xFE) return kUtf16Le;
  if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return kUtf8;
  return kAnsi;
}

void CQuirestackGlobal::WriteLog(const WString& text) {
  std::lock_guard lock(mutex_);
  WString path = GetLogFilePath();
  std::string path8 = platform::WideToUtf8(path);
  if (FileSizeOfPath(path) > kMaxLogBytes || GetFileEncoding(path) != kUtf16Le) unlink(path8.c_str());

  std::string bytes;
  FILE* f = std::fopen(path8.c_str(), "r+b");
  if (f) {
    std::fseek(f, 0, SEEK_END);
  } else {
    f = std::fopen(path8.c_str(), "wb");
    if (!f) return;
    bytes = "\xFF\xFE";
  }
  AppendUtf16Le(bytes, FormatLogLine(clock_->LocalTime(), clock_->TickCount(), text));
  std::fwrite(bytes.data(), 1, bytes.size(), f);  // a failed write loses the line, nothing more
  std::fclose(f);
}

WString CQuirestackGlobal::GetTempFolder() { return ProgramTempFolder(); }

WString CQuirestackGlobal::GetModuleFolder() {
  char16_t file[1024];
  platform::DWORD n = platform::GetModuleFileNameW(nullptr, file, 1024);
  if (n == 0 || n >= 1024) return {};
  char16_t long_file[1024];
  platform::DWORD m = platform::GetLongPathNameW(file, long_file, 1024);
  if (m > 0 && m < 1024) return ExtractFolder(WStringView(long_file, m));
  return ExtractFolder(WStringView(file, n));
}

WString CQuirestackGlobal::GetDocumentsFolder() {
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

WString CQuirestackGlobal::GetBooksFolder() {
  WString folder = ReadBooksFolderValue();
  if (folder.empty()) folder = GetDocumentsFolder() + u"My Books/";
  AppendBackslash(folder);
  CreateOneLevel(folder);
  return folder;
}

WString CQuirestackGlobal::GetSettingsFolder() {
  if (IsNetworkService()) return GetModuleFolder() + u"WebShareSettings/";
  WString folder = GetBooksFolder() + u"Settings/";
  CreateOneLevel(folder);
  return folder;
}

WString CQuirestackGlobal::GetLogFilePath() { return GetSettingsFolder() + u"Quirestack" + u".log"; }

bool CQuirestackGlobal::IsNetworkService() {
  std::lock_guard lock(cache_mutex_);
  if (!network_service_) {
    char16_t name[260];
    platform::DWORD size = 260;
    bool ok = platform::GetUserNameW(name, &size);
    network_service_ = ok && platform::EqualsNoCase(name, u"NETWORK SERVICE");
  }
  return *network_service_;
}

CQuirestackGlobal& QuirestackGlobal() {
  // Never destroyed: code running in other static destructors may still log.
  static CQuirestackGlobal* global = [] {
    auto* g = new CQuirestackGlobal;
    SetKelGlobal(g);
    return g;
  }();
  return *global;
}
