// The test window of the progress channel (see window_listener.h).
#include "tests/app/window_listener.h"

#include <gtest/gtest.h>

namespace qs::app::test {

using platform::DWORD;

std::string ReadMessagesValue(const char16_t* name, DWORD* type_out, DWORD* size_out) {
  platform::RegKey key;
  if (key.Open(platform::HKEY_CURRENT_USER, host::kMessagesKey, platform::KEY_READ) != platform::ERROR_SUCCESS)
    return "<missing>";
  uint8_t buffer[2048];
  DWORD type = 0, size = sizeof buffer;
  if (platform::RegQueryValueExW(key.get(), name, nullptr, &type, buffer, &size) != platform::ERROR_SUCCESS)
    return "<missing>";
  if (type_out) *type_out = type;
  if (size_out) *size_out = size;
  if (type == platform::REG_DWORD && size == 4)
    return std::to_string(uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 | uint32_t(buffer[2]) << 16 |
                          uint32_t(buffer[3]) << 24);
  if (type == platform::REG_SZ) {
    std::u16string text;
    for (DWORD i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8));
    if (!text.empty() && text.back() == 0) text.pop_back();
    return platform::WideToUtf8(text);
  }
  return "<type " + std::to_string(type) + ">";
}

bool MessagesKeyExists() {
  platform::RegKey key;
  return key.Open(platform::HKEY_CURRENT_USER, host::kMessagesKey, platform::KEY_READ) == platform::ERROR_SUCCESS;
}

WindowListener::WindowListener() : expected_message_(platform::RegisterWindowMessageW(host::kMessagesWindowMessage)) {
  EXPECT_NE(expected_message_, 0u);
  EXPECT_TRUE(window_.Create([this](platform::UINT m, platform::WPARAM w, platform::LPARAM l) { return Handle(m, w, l); }));
}

WindowListener::~WindowListener() { window_.Destroy(); }

platform::LRESULT WindowListener::Handle(platform::UINT message, platform::WPARAM code, platform::LPARAM lparam) {
  if (message != expected_message_) return -1;
  static const std::map<uint64_t, std::vector<const char16_t*>> kValues = {
      {host::kCodeMasterProgress, {host::kValueMasterProgress, host::kValueMasterProgressMax}},
      {host::kCodeDetailProgress, {host::kValueDetailProgress, host::kValueDetailProgressMax}},
      {host::kCodeStatus, {host::kValueStatus}},
      {host::kCodeError, {host::kValueError}},
      {host::kCodeComplete, {host::kValueComplete}},
      {host::kCodeWarning, {host::kValueWarning}},
  };
  Report r;
  r.code = code;
  r.lparam = lparam;
  auto it = kValues.find(code);
  if (it != kValues.end()) {
    for (const char16_t* name : it->second) {
      DWORD type = 0, size = 0;
      std::string key = platform::WideToUtf8(name);
      r.values[key] = ReadMessagesValue(name, &type, &size);
      r.raw[key] = {type, size};
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(r));
  }
  return static_cast<platform::LRESULT>(100 + code);
}

std::vector<Report> WindowListener::Reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

std::vector<uint64_t> WindowListener::Codes() const {
  std::vector<uint64_t> codes;
  for (const auto& r : Reports()) codes.push_back(r.code);
  return codes;
}

}  // namespace qs::app::test
