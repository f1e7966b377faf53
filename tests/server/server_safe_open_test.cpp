// Opening served files below their folder, with the kernel's one-call
// resolution and with the component walk used where the kernel lacks it:
// the same table of paths must give the same answers both ways.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/files/safe_open.h"
#include "tests/support/test_env.h"

using namespace qs::server;
using qs::test::ReadFileBytes;
using qs::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Restores the resolution mode a test changed.
struct ResolutionMode {
  explicit ResolutionMode(bool one_call) : saved(CServedFile::OneCallResolution()) {
    CServedFile::SetOneCallResolution(one_call);
  }
  ~ResolutionMode() { CServedFile::SetOneCallResolution(saved); }
  bool saved;
};

class SafeOpen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // root/ is the served folder; outside.txt sits beside it.
    fs::create_directories(dir_.path() / "root/book/node/sub");
    std::ofstream(dir_.path() / "root/book/node/index.html") << "page";
    std::ofstream(dir_.path() / "root/book/node/sub/a.css") << "css!";
    std::ofstream(dir_.path() / "outside.txt") << "secret";
    fs::create_symlink(dir_.path() / "outside.txt", dir_.path() / "root/book/node/link.html");
    fs::create_symlink("index.html", dir_.path() / "root/book/node/near.html");
    fs::create_symlink(dir_.path(), dir_.path() / "root/book/up");
    fs::create_symlink("sub", dir_.path() / "root/book/node/alias");
    ASSERT_EQ(mkfifo((dir_.path() / "root/book/node/pipe").c_str(), 0600), 0);
  }
  TempDir dir_;
};

TEST_P(SafeOpen, OnlyRegularFilesReachedWithoutLinksAreOpened) {
  ResolutionMode mode(GetParam());
  CServingRoot root;
  ASSERT_TRUE(root.Open(dir_.File("root")));
  struct Case {
    const char* path;
    int64_t size;  // -1: refused
  } cases[] = {
      {"book/node/index.html", 4},  {"book/node/sub/a.css", 4},   {"book/node/link.html", -1},
      {"book/node/near.html", -1},  {"book/up/outside.txt", -1},  {"book/node/alias/a.css", -1},
      {"book/node/../node/index.html", -1}, {"book/./node/index.html", -1}, {"book//node/index.html", -1},
      {"/etc/passwd", -1},          {"book/node", -1},            {"book/node/pipe", -1},
      {"book/node/missing.html", -1}, {"", -1},                   {"book/node/index.html/", -1},
  };
  for (const auto& c : cases) {
    CServedFile file;
    bool opened = file.OpenBelow(root, c.path);
    EXPECT_EQ(opened, c.size >= 0) << c.path;
    if (opened) {
      EXPECT_EQ(static_cast<int64_t>(file.size()), c.size) << c.path;
      struct stat st{};
      ASSERT_EQ(fstat(file.fd(), &st), 0);
      EXPECT_EQ(file.inode(), static_cast<uint64_t>(st.st_ino)) << c.path;
      EXPECT_EQ(file.mtime_ns(), static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    }
  }
  // Opening by the folder's path follows the same rule.
  CServedFile by_path;
  EXPECT_TRUE(by_path.Open(dir_.File("root/book"), "node/index.html"));
  CServedFile linked;
  EXPECT_FALSE(linked.Open(dir_.File("root/book"), "node/link.html"));
}

INSTANTIATE_TEST_SUITE_P(BothWays, SafeOpen, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OneCall" : "Walk"; });

}  // namespace
