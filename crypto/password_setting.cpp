// Reading the shared passphrase from the settings file beside the programs.
#include "crypto/password_setting.h"

#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/native_path.h"
#include "util/kel_global.h"

std::filesystem::path PasswordSettingsFile() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / "passphrase.ini";
}

std::string ReadPasswordPassphrase(const std::filesystem::path& file) {
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  constexpr std::string_view kKey = "PasswordPassphrase=";
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() != kPasswordPassphraseLength) return {};
    for (char c : value)
      if (c < 0x20 || c > 0x7E) return {};
    return value;
  }
  return {};
}

std::string PasswordPassphrase() {
  std::string passphrase = ReadPasswordPassphrase(PasswordSettingsFile());
  // Without it every stored password decrypts to nothing and only the
  // server's refusal would show; say why once per process.
  static std::once_flag told;
  if (passphrase.empty())
    std::call_once(told, [] {
      KelWriteLog(u"The passphrase setting (" + platform::PathFromNative(PasswordSettingsFile().string()) +
                  u", PasswordPassphrase) is missing or malformed: stored passwords cannot be used.");
    });
  return passphrase;
}
