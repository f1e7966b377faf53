// File reading that keeps the system's reason for a
// failure ("Permission denied", "Is a directory"), so every message about a
// file says why, not only that it failed.
#pragma once

#include <filesystem>
#include <string>

// The whole file at `path` into `bytes`. False, with the system's reason
// in `reason`, when it cannot be opened or read whole.
bool ReadFileWithReason(const std::filesystem::path& path, std::string* bytes, std::string* reason);

// The system's text for an errno value.
std::string SystemReason(int error_number);
