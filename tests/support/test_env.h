// Test support shared by every test program: a private environment per test
// process and a temporary folder that removes itself.
#pragma once

#include <filesystem>
#include <string>

namespace qs::test {

// The root of this process's private folders. The test main points HOME,
// XDG_CONFIG_HOME, XDG_RUNTIME_DIR, XDG_DOCUMENTS_DIR and TMPDIR below it
// before any test runs, so tests never touch the real user's registry store,
// windows or temporary files, and tests running side by side never meet.
const std::filesystem::path& PrivateRoot();

// Folder of the source tree (for fixtures) and of the built programs.
std::filesystem::path SourceDir();
std::filesystem::path BinDir();

// A fresh folder below the private root, deleted with everything in it when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name as text.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);

}  // namespace qs::test
