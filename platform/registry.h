// The HKEY_CURRENT_USER registry calls the program makes, on the per-user
// registry store (registry_store.h): open, create, set, query and delete
// values, delete a key tree, close. Results are Windows error codes.
//
// Key paths use '\' between their parts and, like value names, are compared
// without regard to case. A value keeps the type and bytes it was written
// with: REG_SZ as UTF-16LE including its terminating zero, REG_DWORD as four
// bytes little-endian, anything else as given. Every process of the user sees
// the same keys; writes are visible to other processes when the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wide.h"
#include "platform/win_types.h"

namespace platform {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

// The one predefined key. Closing it does nothing.
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001});

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights. A key opened without KEY_SET_VALUE refuses writes and one
// opened without KEY_QUERY_VALUE refuses reads, with ERROR_ACCESS_DENIED.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyExW options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key below `key` (an empty or null sub key opens `key`
// again). ERROR_FILE_NOT_FOUND when it does not exist.
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* sub_key, DWORD options, REGSAM sam, HKEY* result);

// Opens the key, creating it and any missing keys above it. `disposition`
// (optional) tells which happened. `class_name` and `security` are ignored.
LSTATUS RegCreateKeyExW(HKEY key, const char16_t* sub_key, DWORD reserved, char16_t* class_name, DWORD options,
                        REGSAM sam, const void* security, HKEY* result, DWORD* disposition);

// Writes `size` bytes of `data` as a value of `type`, replacing any value of
// that name. A null or empty name is the key's default value.
LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// One value for RegSetValues, with RegSetValueExW's meaning of each field.
struct RegValueWrite {
  const char16_t* name;
  DWORD type;
  const BYTE* data;
  DWORD size;
};

// Not a Windows call: writes several values of one key, in the order given,
// as one change. Other processes see all of them or none, and it costs
// about what one RegSetValueExW costs. When any value cannot be written,
// none is, and the result is that value's error.
LSTATUS RegSetValues(HKEY key, const RegValueWrite* values, size_t count);

// Reads a value. `type` receives its type when not null. With `data` null
// and `size` not null, only the size is given. When `*size` is smaller than
// the value, nothing is copied, `*size` receives the size needed and the
// result is ERROR_MORE_DATA. ERROR_FILE_NOT_FOUND when there is no such value.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name);

// Makes every change made so far survive a power cut (see
// registry_store.h for what survives without it).
LSTATUS RegFlushKey(HKEY key);

// Releases a key handle; ERROR_INVALID_HANDLE for one that is not open.
LSTATUS RegCloseKey(HKEY key);

// Deletes the sub key with all its values and every key below it.
// ERROR_FILE_NOT_FOUND when it does not exist.
LSTATUS SHDeleteKeyW(HKEY key, const char16_t* sub_key);

// Holds one open key and closes it when it goes, with typed reads and
// writes for the common cases.
class RegKey {
 public:
  RegKey() = default;
  // Adopts an open handle.
  explicit RegKey(HKEY key) : key_(key) {}
  ~RegKey() { Close(); }
  RegKey(RegKey&& o) noexcept : key_(o.Release()) {}
  RegKey& operator=(RegKey&& o) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  LSTATUS Open(HKEY parent, WStringView sub_key, REGSAM sam = KEY_READ);
  LSTATUS Create(HKEY parent, WStringView sub_key, REGSAM sam = KEY_ALL_ACCESS);
  void Close();

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  HKEY Release() {
    HKEY k = key_;
    key_ = nullptr;
    return k;
  }

  // True only when the value exists, is a REG_DWORD and is exactly 4 bytes.
  bool QueryDword(WStringView name, DWORD* out) const;
  // True only when the value exists, is REG_SZ or REG_EXPAND_SZ and is at
  // most `max_bytes` long; the text ends at its first zero.
  bool QueryString(WStringView name, WString* out, DWORD max_bytes = 1u << 20) const;

  LSTATUS SetDword(WStringView name, DWORD value) const;
  // Stores the text with its terminating zero, as REG_SZ.
  LSTATUS SetString(WStringView name, WStringView value) const;

 private:
  HKEY key_ = nullptr;
};

// Saves what is not saved yet and closes this process's connection to the
// registry store; the next call opens it again from the current
// environment. For tests.
void RegCloseStore();

}  // namespace platform
