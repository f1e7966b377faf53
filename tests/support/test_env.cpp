// Private per-process environment for tests (see test_env.h).
#include "tests/support/test_env.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace qs::test {

namespace fs = std::filesystem;

namespace {

fs::path MakeRoot() {
  const char* base = std::getenv("QS_TEST_TMP");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qst-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  fs::path root(templ);
  const char* subs[] = {"home", "config", "run", "docs", "tmp"};
  for (const char* s : subs) fs::create_directories(root / s);
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  return root;
}

struct RootHolder {
  fs::path root = MakeRoot();
  pid_t owner = getpid();
  ~RootHolder() {
    // Children forked by a test must not remove the parent's folders.
    if (getpid() != owner) return;
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

RootHolder& Holder() {
  static RootHolder holder;
  return holder;
}

}  // namespace

const fs::path& PrivateRoot() { return Holder().root; }

fs::path SourceDir() {
  const char* s = std::getenv("QS_SOURCE_DIR");
  return s ? fs::path(s) : fs::current_path();
}

fs::path BinDir() {
  const char* s = std::getenv("QS_BIN_DIR");
  return s ? fs::path(s) : fs::read_symlink("/proc/self/exe").parent_path();
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path_ = PrivateRoot() / ("t" + std::to_string(counter++));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qs::test
