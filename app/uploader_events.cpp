// The progress channel over the registry and window messages (see
// uploader_events.h).
#include "app/uploader_events.h"

#include "platform/registry.h"

namespace qs::app {

using platform::DWORD;
using platform::HKEY;

CUploaderEvents::CUploaderEvents(platform::HWND window)
    : messages_key_(host::kMessagesKey), window_(window), message_(platform::RegisterWindowMessageW(host::kMessagesWindowMessage)) {}

platform::HRESULT CUploaderEvents::QueryInterface(const platform::IID& iid, void** out) {
  if (!out) return platform::E_POINTER;
  if (iid == platform::IUnknown::kIID) {
    *out = static_cast<platform::IUnknown*>(this);
    AddRef();
    return platform::S_OK;
  }
  *out = nullptr;
  return platform::E_NOINTERFACE;
}

uint32_t CUploaderEvents::AddRef() { return refs_.Add(); }
uint32_t CUploaderEvents::Release() { return refs_.Sub(); }

CUploaderEvents::~CUploaderEvents() { CloseKey(); }

int32_t CUploaderEvents::ClearMessages() {
  CloseKey();
  return platform::SHDeleteKeyW(platform::HKEY_CURRENT_USER, messages_key_);
}

bool CUploaderEvents::Listening() const { return window_ && platform::IsWindow(window_); }

bool CUploaderEvents::OpenKey() {
  if (key_) return true;
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_CURRENT_USER, messages_key_, 0, platform::KEY_ALL_ACCESS, &key) !=
          platform::ERROR_SUCCESS &&
      platform::RegCreateKeyExW(platform::HKEY_CURRENT_USER, messages_key_, 0, nullptr, 0, platform::KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) != platform::ERROR_SUCCESS)
    return false;
  key_ = key;
  return true;
}

void CUploaderEvents::CloseKey() {
  if (key_) platform::RegCloseKey(key_);
  key_ = nullptr;
}

void CUploaderEvents::WriteValues(const platform::RegValueWrite* values, size_t count) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!OpenKey()) return;
    if (platform::RegSetValues(key_, values, count) == platform::ERROR_SUCCESS) return;
    // The key was deleted under the kept handle (or the handle went bad):
    // open or create it afresh, once.
    CloseKey();
  }
}

void CUploaderEvents::WriteValue(const char16_t* name, DWORD type, const void* data, DWORD size) {
  platform::RegValueWrite value{name, type, static_cast<const platform::BYTE*>(data), size};
  WriteValues(&value, 1);
}

namespace {

// REG_DWORD is four bytes, least significant first.
struct DwordBytes {
  explicit DwordBytes(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<platform::BYTE>(v >> (8 * i));
  }
  platform::BYTE bytes[4];
};

}  // namespace

void CUploaderEvents::WriteDword(const char16_t* name, int32_t value) {
  DwordBytes b(value);
  WriteValue(name, platform::REG_DWORD, b.bytes, sizeof b.bytes);
}

void CUploaderEvents::WriteDwordPair(const char16_t* first, int32_t first_value, const char16_t* second,
                                     int32_t second_value) {
  DwordBytes a(first_value), b(second_value);
  const platform::RegValueWrite values[2] = {{first, platform::REG_DWORD, a.bytes, sizeof a.bytes},
                                             {second, platform::REG_DWORD, b.bytes, sizeof b.bytes}};
  WriteValues(values, 2);
}

void CUploaderEvents::WriteText(const char16_t* name, const platform::WString& text) {
  // The text and its terminating zero: (length + 1) * 2 bytes.
  WriteValue(name, platform::REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

int64_t CUploaderEvents::Send(host::EUploaderEventCode code) { return platform::SendMessageW(window_, message_, code, 0); }

int64_t CUploaderEvents::OnMasterProgress(int32_t position, int32_t maximum) {
  if (!Listening()) return 0;
  WriteDwordPair(host::kValueMasterProgress, position, host::kValueMasterProgressMax, maximum);
  return Send(host::kCodeMasterProgress);
}

int64_t CUploaderEvents::OnDetailProgress(int32_t position, int32_t maximum) {
  if (!Listening()) return 0;
  WriteDwordPair(host::kValueDetailProgress, position, host::kValueDetailProgressMax, maximum);
  return Send(host::kCodeDetailProgress);
}

int64_t CUploaderEvents::OnStatus(const platform::WString& text) {
  if (!Listening()) return 0;
  WriteText(host::kValueStatus, text);
  return Send(host::kCodeStatus);
}

int64_t CUploaderEvents::OnError(const platform::WString& text) {
  if (!Listening()) return 0;
  WriteText(host::kValueError, text);
  return Send(host::kCodeError);
}

int64_t CUploaderEvents::OnWarning(const platform::WString& text) {
  if (!Listening()) return 0;
  WriteText(host::kValueWarning, text);
  return Send(host::kCodeWarning);
}

int64_t CUploaderEvents::Complete() {
  if (!Listening()) return 0;
  WriteDword(host::kValueComplete, 1);
  return Send(host::kCodeComplete);
}

bool CUploaderEvents::IsCanceled() {
  if (!Listening()) return false;
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_CURRENT_USER, messages_key_, 0, platform::KEY_READ, &key) !=
      platform::ERROR_SUCCESS)
    return false;
  // Whatever the type, up to four bytes are read as a little-endian number;
  // a longer value does not fit and counts as no request.
  platform::BYTE bytes[4] = {0, 0, 0, 0};
  DWORD size = sizeof bytes;
  platform::LSTATUS rc = platform::RegQueryValueExW(key, host::kValueCanceled, nullptr, nullptr, bytes, &size);
  platform::RegCloseKey(key);
  if (rc != platform::ERROR_SUCCESS) return false;
  uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return value != 0;
}

}  // namespace qs::app
