// Folder and name queries on /proc, the environment and the passwd file.
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "platform/private_folder.h"

namespace platform {

namespace {

// Windows' rule for calls that fill a buffer: the text and its zero when
// they fit (returning the length), else the size needed including the zero.
DWORD CopyOut(const WString& text, char16_t* buffer, DWORD size) {
  if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_dir;
  return {};
}

std::mutex g_user_mutex;
std::optional<WString> g_user_override;
std::mutex g_module_mutex;
std::optional<WString> g_module_override;

// The executable's path, or the path a test put in its place.
std::optional<WString> ModuleOverride() {
  std::lock_guard lock(g_module_mutex);
  return g_module_override;
}

// Where the per-user temporary folders are made when $TMPDIR does not say.
std::mutex g_shared_temp_mutex;
std::string g_shared_temp_folder = "/tmp";

std::string SharedTempFolder() {
  std::lock_guard lock(g_shared_temp_mutex);
  return g_shared_temp_folder;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size) {
  if (module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  WString path;
  if (std::optional<WString> injected = ModuleOverride()) {
    path = std::move(*injected);
  } else {
    // The executable's path does not change while it runs; read once, as
    // text conversions ask for it to find their tables.
    static const std::optional<WString> self = []() -> std::optional<WString> {
      std::vector<char> target(4096);
      ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
      return PathFromNative(std::string_view(target.data(), static_cast<size_t>(n)));
    }();
    if (!self) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    path = *self;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > size) {
    path.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  SetLastError(ERROR_SUCCESS);
  return CopyOut(path, buffer, size);
}

DWORD GetLongPathNameW(const char16_t* path, char16_t* buffer, DWORD size) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WStringView in(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(PathToNative(in).c_str(), nullptr), &std::free);
  if (!resolved) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  WString out = PathFromNative(resolved.get());
  if ((in.back() == u'/' || in.back() == u'\\') && out.back() != u'/') out += u'/';
  return CopyOut(out, buffer, size);
}

HRESULT SHGetFolderPathW(void*, int csidl, void*, DWORD, char16_t* path) {
  if (!path || (csidl & ~CSIDL_FLAG_CREATE) != CSIDL_PERSONAL) return E_FAIL;
  std::string folder;
  const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
  if (xdg && *xdg == '/') {
    folder = xdg;
  } else {
    std::string home = HomeFolder();
    if (home.empty()) return E_FAIL;
    folder = home + "/Documents";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    if (!(csidl & CSIDL_FLAG_CREATE) || !MakeFolders(folder, 0777)) return E_FAIL;
  } else if (!S_ISDIR(st.st_mode)) {
    return E_FAIL;
  }
  WString wide = PathFromNative(folder);
  if (CopyOut(wide, path, MAX_PATH) != wide.size()) return E_FAIL;
  return S_OK;
}

DWORD GetTempPathW(DWORD size, char16_t* buffer) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path;
  if (tmp && *tmp == '/') {
    // The user chose it; it is theirs to keep private.
    path = tmp;
  } else {
    // One folder per user: a single shared name would belong to whoever
    // made it first and lock every other user out.
    path = SharedTempFolder() + "/quirestack-" + std::to_string(geteuid());
    if (!EnsurePrivateFolder(path)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  if (path.back() != '/') path += '/';
  return CopyOut(PathFromNative(path), buffer, size);
}

void SetSharedTempFolderForTesting(const char* folder) {
  std::lock_guard lock(g_shared_temp_mutex);
  g_shared_temp_folder = folder ? folder : "/tmp";
}

BOOL GetUserNameW(char16_t* buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WString name;
  {
    std::lock_guard lock(g_user_mutex);
    if (g_user_override) name = *g_user_override;
  }
  if (name.empty()) {
    const passwd* pw = getpwuid(geteuid());
    if (!pw || !pw->pw_name) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    name = Utf8ToWide(pw->pw_name);
  }
  DWORD n = CopyOut(name, buffer, *size);
  if (n != name.size()) {
    *size = n;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *size = n + 1;
  return TRUE;
}

void SetModuleFileNameForTesting(const char16_t* path) {
  std::lock_guard lock(g_module_mutex);
  if (path) {
    g_module_override = WString(path);
  } else {
    g_module_override.reset();
  }
}

void SetUserNameForTesting(const char16_t* name) {
  std::lock_guard lock(g_user_mutex);
  if (name) {
    g_user_override = WString(name);
  } else {
    g_user_override.reset();
  }
}

}  // namespace platform
