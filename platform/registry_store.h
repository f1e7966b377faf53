// The SQLite file behind the HKEY_CURRENT_USER stand-in and the registered
// window message numbers: one file per user, shared by every process of the
// user (the worker writes while the desktop side reads). The registry calls
// in registry.h and RegisterWindowMessageW are built on this; nothing else
// should use it directly.
//
// Keys and value names arrive here already folded (case-insensitive lookups
// are plain equality on the folded UTF-8 text); a key is its full path from
// the root with '\' between the parts, the root itself being "".
//
// Beside the file, "registry.db-keys" holds two counters every process maps:
// raised after keys are deleted and after values are changed. Each process
// keeps the keys it found and the values of the last small key it read
// until the matching counter moves, so every process writing the store must
// go through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform::registry_store {

// Path of the store file: $XDG_CONFIG_HOME/quirestack/registry.db, with
// ~/.config when XDG_CONFIG_HOME is unset.
std::string StorePath();

// Every call returns ERROR_SUCCESS or a Windows error code; a store that
// cannot be opened or read gives ERROR_REGISTRY_IO_FAILED or
// ERROR_REGISTRY_CORRUPT and is tried again at the next call.

LSTATUS KeyExists(const std::string& key);
// Creates `key` and every missing key above it. `created` tells whether the
// last one was new. ERROR_KEY_DELETED when `must_exist` (the parent the
// caller opened) has gone in the meantime.
LSTATUS CreateKey(const std::string& key, const std::string& display, const std::string& must_exist,
                  bool* created);
// ERROR_KEY_DELETED when the key has gone.
LSTATUS SetValue(const std::string& key, const std::string& name, const std::string& display, DWORD type,
                 const BYTE* data, DWORD size);

// One value of a SetValues call; `data` is not copied.
struct ValueWrite {
  std::string name;     // folded
  std::string display;  // as the caller spelled it
  DWORD type;
  const BYTE* data;
  DWORD size;
};
// Writes the values in the order given, in one transaction: other
// processes see all of them or none, and one commit costs less than one
// per value. Nothing is written when any of them fails.
LSTATUS SetValues(const std::string& key, const ValueWrite* values, size_t count);
// RegQueryValueExW semantics for the type, data and size out-parameters.
LSTATUS QueryValue(const std::string& key, const std::string& name, DWORD* type, BYTE* data, DWORD* size);
LSTATUS DeleteValue(const std::string& key, const std::string& name);
// Removes the key, its values and everything below it.
LSTATUS DeleteTree(const std::string& key);

// The number kept for `name`, allocating the next unused one from `first`
// up to `last` the first time any process asks. 0 when the store fails or
// the range is used up.
uint32_t Atom(const std::string& name, const std::string& display, uint32_t first, uint32_t last);

// Closes this process's connection; the next call opens the file again from
// the current environment. For tests that point XDG_CONFIG_HOME elsewhere.
void CloseStore();

}  // namespace platform::registry_store
