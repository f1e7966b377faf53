// Registry calls on the registry store: key handles, path rules and the
// Windows argument conventions; the storage itself is registry_store.cpp.
#include "platform/registry.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry_store.h"

namespace platform {

namespace {

namespace store = registry_store;

struct OpenKey {
  std::string key;      // folded path, the store's lookup text
  std::string display;  // path as the caller spelled it
  REGSAM sam;
};

using KeyRef = std::shared_ptr<const OpenKey>;

// Handles are numbers standing for table entries, so a stale or made-up
// handle gives ERROR_INVALID_HANDLE instead of touching freed memory.
// Entries are shared rather than copied out: a progress report makes
// several calls on its key, and copying the path's text each time cost an
// allocation per call.
class HandleTable {
 public:
  HKEY Add(OpenKey k) {
    auto entry = std::make_shared<const OpenKey>(std::move(k));
    std::lock_guard lock(mutex_);
    next_ += 4;
    keys_.emplace(next_, std::move(entry));
    return reinterpret_cast<HKEY>(next_);
  }
  // The entry for `h`, valid while held even if the handle is closed
  // meanwhile; false when it is not an open handle.
  bool Find(HKEY h, KeyRef* out) {
    if (h == HKEY_CURRENT_USER) {
      static const KeyRef root = std::make_shared<const OpenKey>(OpenKey{"", "", KEY_ALL_ACCESS});
      *out = root;
      return true;
    }
    std::lock_guard lock(mutex_);
    auto it = keys_.find(reinterpret_cast<uintptr_t>(h));
    if (it == keys_.end()) return false;
    *out = it->second;
    return true;
  }
  bool Remove(HKEY h) {
    std::lock_guard lock(mutex_);
    return keys_.erase(reinterpret_cast<uintptr_t>(h)) > 0;
  }

 private:
  std::mutex mutex_;
  uintptr_t next_ = 0x1000;
  std::unordered_map<uintptr_t, KeyRef> keys_;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // outlives static destructors
  return *table;
}

WStringView ViewOf(const char16_t* s) { return s ? WStringView(s) : WStringView(); }

// Key and value names are nearly always ASCII, where folding only maps A-Z
// to a-z; the general path goes through the case tables.
std::string FoldedUtf8(WStringView s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    if (c >= 0x80) return WideToUtf8(FoldText(s));
    out += static_cast<char>(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
  }
  return out;
}

// Joins `sub` below the key `base`. A sub key may end with one '\', but
// may not start with one or hold an empty part.
bool JoinPath(const OpenKey& base, WStringView sub, OpenKey* out) {
  if (!sub.empty() && sub.back() == u'\\') sub.remove_suffix(1);
  if (!sub.empty()) {
    if (sub.front() == u'\\' || sub.find(u"\\\\") != WStringView::npos) return false;
  }
  out->key = base.key;
  out->display = base.display;
  if (!sub.empty()) {
    if (!out->key.empty()) {
      out->key += '\\';
      out->display += '\\';
    }
    out->key += FoldedUtf8(sub);
    out->display += WideToUtf8(sub);
  }
  return true;
}

LSTATUS OpenImpl(HKEY parent, WStringView sub, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef base;
  OpenKey k;
  if (!Handles().Find(parent, &base)) return ERROR_INVALID_HANDLE;
  if (!JoinPath(*base, sub, &k)) return ERROR_BAD_PATHNAME;
  if (LSTATUS err = store::KeyExists(k.key)) return err;
  k.sam = sam;
  *result = Handles().Add(std::move(k));
  return ERROR_SUCCESS;
}

LSTATUS CreateImpl(HKEY parent, WStringView sub, REGSAM sam, HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef base;
  OpenKey k;
  if (!Handles().Find(parent, &base)) return ERROR_INVALID_HANDLE;
  if (!JoinPath(*base, sub, &k)) return ERROR_BAD_PATHNAME;
  bool created = false;
  if (LSTATUS err = store::CreateKey(k.key, k.display, base->key, &created)) return err;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  k.sam = sam;
  *result = Handles().Add(std::move(k));
  return ERROR_SUCCESS;
}

LSTATUS SetImpl(HKEY key, WStringView name, DWORD type, const BYTE* data, DWORD size) {
  KeyRef k;
  if (!Handles().Find(key, &k)) return ERROR_INVALID_HANDLE;
  if (!(k->sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  return store::SetValue(k->key, FoldedUtf8(name), WideToUtf8(name), type, data, size);
}

LSTATUS SetManyImpl(HKEY key, const RegValueWrite* values, size_t count) {
  KeyRef k;
  if (!Handles().Find(key, &k)) return ERROR_INVALID_HANDLE;
  if (!(k->sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (count == 0) return ERROR_SUCCESS;
  if (!values) return ERROR_INVALID_PARAMETER;
  std::vector<store::ValueWrite> writes;
  writes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const RegValueWrite& v = values[i];
    if (!v.data && v.size) return ERROR_INVALID_PARAMETER;
    WStringView name = ViewOf(v.name);
    writes.push_back(store::ValueWrite{FoldedUtf8(name), WideToUtf8(name), v.type, v.data, v.size});
  }
  return store::SetValues(k->key, writes.data(), writes.size());
}

LSTATUS QueryImpl(HKEY key, WStringView name, DWORD* type, BYTE* data, DWORD* size) {
  KeyRef k;
  if (!Handles().Find(key, &k)) return ERROR_INVALID_HANDLE;
  if (!(k->sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  return store::QueryValue(k->key, FoldedUtf8(name), type, data, size);
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* sub_key, DWORD, REGSAM sam, HKEY* result) {
  return OpenImpl(key, ViewOf(sub_key), sam, result);
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* sub_key, DWORD, char16_t*, DWORD, REGSAM sam, const void*,
                        HKEY* result, DWORD* disposition) {
  return CreateImpl(key, ViewOf(sub_key), sam, result, disposition);
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return SetImpl(key, ViewOf(name), type, data, size);
}

LSTATUS RegSetValues(HKEY key, const RegValueWrite* values, size_t count) {
  return SetManyImpl(key, values, count);
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  return QueryImpl(key, ViewOf(name), type, data, size);
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) {
  KeyRef k;
  if (!Handles().Find(key, &k)) return ERROR_INVALID_HANDLE;
  if (!(k->sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return store::DeleteValue(k->key, FoldedUtf8(ViewOf(name)));
}

LSTATUS RegFlushKey(HKEY key) {
  KeyRef k;
  if (!Handles().Find(key, &k)) return ERROR_INVALID_HANDLE;
  return store::Flush();
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS SHDeleteKeyW(HKEY key, const char16_t* sub_key) {
  KeyRef base;
  OpenKey k;
  if (!Handles().Find(key, &base)) return ERROR_INVALID_HANDLE;
  if (!JoinPath(*base, ViewOf(sub_key), &k)) return ERROR_BAD_PATHNAME;
  return store::DeleteTree(k.key);
}

void RegCloseStore() { store::CloseStore(); }

RegKey& RegKey::operator=(RegKey&& o) noexcept {
  if (this != &o) {
    Close();
    key_ = o.Release();
  }
  return *this;
}

LSTATUS RegKey::Open(HKEY parent, WStringView sub_key, REGSAM sam) {
  Close();
  return OpenImpl(parent, sub_key, sam, &key_);
}

LSTATUS RegKey::Create(HKEY parent, WStringView sub_key, REGSAM sam) {
  Close();
  return CreateImpl(parent, sub_key, sam, &key_, nullptr);
}

void RegKey::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

bool RegKey::QueryDword(WStringView name, DWORD* out) const {
  DWORD type = 0;
  BYTE b[4];
  DWORD size = sizeof b;
  if (QueryImpl(key_, name, &type, b, &size) != ERROR_SUCCESS) return false;
  if (type != REG_DWORD || size != 4) return false;
  *out = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
  return true;
}

bool RegKey::QueryString(WStringView name, WString* out, DWORD max_bytes) const {
  DWORD type = 0;
  DWORD size = 0;
  if (QueryImpl(key_, name, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > max_bytes) return false;
  std::string bytes(size, '\0');
  // The value may change between the two reads; a grown one is refused.
  if (QueryImpl(key_, name, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) != ERROR_SUCCESS) return false;
  WString text;
  text.reserve(size / 2);
  for (DWORD i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    if (c == 0) break;
    text += c;
  }
  *out = std::move(text);
  return true;
}

LSTATUS RegKey::SetDword(WStringView name, DWORD value) const {
  BYTE b[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
  return SetImpl(key_, name, REG_DWORD, b, 4);
}

LSTATUS RegKey::SetString(WStringView name, WStringView value) const {
  std::string bytes;
  bytes.reserve((value.size() + 1) * 2);
  for (char16_t c : value) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  bytes += '\0';
  bytes += '\0';
  return SetImpl(key_, name, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
}

}  // namespace platform
