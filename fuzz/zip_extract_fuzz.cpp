// libFuzzer target for the server's extraction of uploaded archives
// (ExtractZipToFolder, ExtractSingleZipEntry, IsSafeEntryName). The input
// is the archive. Each input is extracted into a fresh empty folder inside
// a private sandbox that also holds a file of its own, with small limits so
// that an archive which expands past them is reached quickly. Checked on
// every input:
// - nothing lands outside the target folder: afterwards the sandbox holds
//   the folder and its own file, unchanged, and nothing else;
// - nothing in the folder is a link or anything but a file or folder;
// - file count and sizes stay within the limits, on success and on failure
//   alike (a refused archive leaves at most what was inflated up to the
//   cap);
// - every path written is a safe entry name;
// - a refusal comes with a reason, a success without one;
// - a single-entry extraction writes exactly the size it reports.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/files/zip_extract.h"

namespace {

namespace fs = std::filesystem;

constexpr char kOwnFileName[] = "sandbox-own.txt";
constexpr char kOwnFileText[] = "not to be touched";

struct CSandbox {
  qs::fuzz::CFuzzTempFolder root{"zip-extract-fuzz"};
  fs::path folder = root.path() / "extracted";
  fs::path own_file = root.path() / kOwnFileName;
  fs::path single = root.path() / "single";
  qs::server::QSZipLimits limits;

  CSandbox() {
    limits.max_entries = 64;
    limits.max_entry_bytes = 256 * 1024;
    limits.max_total_bytes = 1024 * 1024;
    qs::fuzz::WriteInputFile(own_file, reinterpret_cast<const uint8_t*>(kOwnFileText), sizeof kOwnFileText - 1);
  }
};

CSandbox& Sandbox() {
  static CSandbox sandbox;
  return sandbox;
}

std::string ReadAll(const fs::path& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// The sandbox holds its own file, the target folder and, during a
// single-entry extraction, that file: nothing else.
void CheckSandbox(const CSandbox& s) {
  for (const fs::directory_entry& e : fs::directory_iterator(s.root.path())) {
    const fs::path& p = e.path();
    QS_FUZZ_CHECK(p == s.folder || p == s.own_file || p == s.single);
    QS_FUZZ_CHECK(!e.is_symlink());
  }
  QS_FUZZ_CHECK(ReadAll(s.own_file) == kOwnFileText);
}

// Checks what the extraction left in the target folder.
void CheckTree(const CSandbox& s) {
  uint64_t files = 0, total = 0;
  for (auto it = fs::recursive_directory_iterator(s.folder); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    QS_FUZZ_CHECK(lstat(it->path().c_str(), &st) == 0);
    QS_FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    const std::string relative = fs::relative(it->path(), s.folder).string();
    QS_FUZZ_CHECK(qs::server::IsSafeEntryName(relative));
    if (S_ISREG(st.st_mode)) {
      ++files;
      total += static_cast<uint64_t>(st.st_size);
      QS_FUZZ_CHECK(static_cast<uint64_t>(st.st_size) <= s.limits.max_entry_bytes);
    }
  }
  QS_FUZZ_CHECK(files <= s.limits.max_entries);
  QS_FUZZ_CHECK(total <= s.limits.max_total_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CSandbox& s = Sandbox();
  const std::string_view bytes = qs::fuzz::AsChars(data, size);

  fs::remove_all(s.folder);
  fs::create_directory(s.folder);
  std::string reason;
  const bool ok = qs::server::ExtractZipToFolder(bytes, s.folder.string(), s.limits, &reason);
  QS_FUZZ_CHECK(ok == reason.empty());
  CheckSandbox(s);
  CheckTree(s);
  fs::remove_all(s.folder);

  // An attachment archive: one entry, named "1".
  fs::remove(s.single);
  uint64_t written = 0;
  const bool single = qs::server::ExtractSingleZipEntry(bytes, "1", s.single.string(), s.limits, &written, &reason);
  QS_FUZZ_CHECK(single == reason.empty());
  CheckSandbox(s);
  if (single) {
    struct stat st {};
    QS_FUZZ_CHECK(lstat(s.single.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    QS_FUZZ_CHECK(static_cast<uint64_t>(st.st_size) == written && written <= s.limits.max_entry_bytes);
  }
  fs::remove(s.single);
  return 0;
}
