// The store behind the HKEY_CURRENT_USER stand-in and the registered window
// message numbers: one memory-mapped LMDB file per user, shared by every
// process of the user (the worker writes while the desktop side reads). The
// registry calls in registry.h and RegisterWindowMessageW are built on this;
// nothing else should use it directly.
//
// Keys and value names arrive here already folded (case-insensitive lookups
// are plain equality on the folded UTF-8 text); a key is its full path from
// the root with '\' between the parts, the root itself being "".
//
// Durability: a committed change is in the shared file mapping when the call
// returns, so it survives the crash of any program. The file itself is not
// flushed at each commit (that would cost a hundred times the write); a
// durable copy is saved instead, at most every few seconds while a process
// writes, on Flush, when a process closes the store and when one opens it
// and finds changes not saved yet. After the machine restarts, the store
// starts again from that copy: a power cut loses at most the changes made
// since the last save, and never leaves a damaged store behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform::registry_store {

// Path of the store file: $XDG_CONFIG_HOME/quirestack/registry.mdb, with
// ~/.config when XDG_CONFIG_HOME is unset. Beside it: "-lock" (the readers'
// table), "-saved" (the durable copy) and "-state" (the boot the file
// belongs to and the last change saved).
std::string StorePath();

// Every call returns ERROR_SUCCESS or a Windows error code; a store that
// cannot be opened or read gives ERROR_REGISTRY_IO_FAILED or
// ERROR_REGISTRY_CORRUPT and is tried again at the next call. Paths and
// names too long for the store give ERROR_BAD_PATHNAME (keys) and
// ERROR_INVALID_PARAMETER (values).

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
// processes see all of them or none. Nothing is written when any of them
// fails.
LSTATUS SetValues(const std::string& key, const ValueWrite* values, size_t count);
// RegQueryValueExW semantics for the type, data and size out-parameters.
LSTATUS QueryValue(const std::string& key, const std::string& name, DWORD* type, BYTE* data, DWORD* size);
LSTATUS DeleteValue(const std::string& key, const std::string& name);
// Removes the key, its values and everything below it.
LSTATUS DeleteTree(const std::string& key);

// Saves the durable copy now when anything changed since the last save.
LSTATUS Flush();

// The number kept for `name`, allocating the next unused one from `first`
// up to `last` the first time any process asks. 0 when the store fails or
// the range is used up.
uint32_t Atom(const std::string& name, const std::string& display, uint32_t first, uint32_t last);

// Saves what is not saved yet and closes this process's connection; the
// next call opens the file again from the current environment. For tests
// that point XDG_CONFIG_HOME elsewhere.
void CloseStore();

}  // namespace platform::registry_store
