// Helpers shared by the fuzz targets: a property check that names what
// failed before aborting (libFuzzer then saves the input), a private
// temporary folder made once per process and removed at exit, a way to
// hand an input to code that only reads files, and the choice of the ANSI
// code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

// Aborts with the failed condition and its place when `cond` is false.
#define QS_FUZZ_CHECK(cond)                                                                       \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);            \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)

namespace qs::fuzz {

// A folder below $TMPDIR (or /tmp) made at the first call and removed with
// everything in it when the process exits normally.
class CFuzzTempFolder {
 public:
  explicit CFuzzTempFolder(const char* tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qs-" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~CFuzzTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  CFuzzTempFolder(const CFuzzTempFolder&) = delete;
  CFuzzTempFolder& operator=(const CFuzzTempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `size` bytes at `data` to the file `path`, replacing it.
inline void WriteInputFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

// Makes the system ANSI code page one of a Western, a Simplified Chinese
// and a Japanese page, picked by `selector`, so the 8-bit paths run with
// single-byte and double-byte pages alike. The setting is read afresh at
// every call of GetACP.
inline uint32_t SelectAnsiCodePage(uint8_t selector) {
  static const char* const kPages[] = {"1252", "936", "932"};
  const char* page = kPages[selector % 3];
  setenv("QUIRESTACK_ACP", page, 1);
  return static_cast<uint32_t>(std::atoi(page));
}

inline std::string_view AsChars(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace qs::fuzz
