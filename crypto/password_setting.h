// The passphrase of stored passwords. It is shared with the desktop side, so
// it lives in a settings file beside the programs ("passphrase.ini", key
// PasswordPassphrase), not in the code of either.
#pragma once

#include <filesystem>
#include <string>

inline constexpr size_t kPasswordPassphraseLength = 26;

// The settings file beside the running program.
std::filesystem::path PasswordSettingsFile();

// The PasswordPassphrase value of `file`: exactly 26 printable ASCII (blank included)
// characters. Empty when the file cannot be read, the key is missing or the
// value has another form, so that no key is made from a damaged setting.
std::string ReadPasswordPassphrase(const std::filesystem::path& file);

// ReadPasswordPassphrase(PasswordSettingsFile()), read afresh at every call.
std::string PasswordPassphrase();
