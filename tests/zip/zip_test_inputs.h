// Small helpers the ZIP tests share for making their inputs: wide texts
// from UTF-8 or paths, and repeatable incompressible bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>

#include "platform/wide.h"

namespace ziptest {

inline platform::WString W(const char* utf8) { return platform::Utf8ToWide(utf8); }
inline platform::WString W(const std::string& utf8) { return platform::Utf8ToWide(utf8); }
inline platform::WString W(const std::filesystem::path& p) { return platform::Utf8ToWide(p.string()); }

// The same bytes for the same seed, so failures repeat.
inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace ziptest
