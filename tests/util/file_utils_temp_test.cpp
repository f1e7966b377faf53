// The program's temporary folder: created private, refused when it is not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_env.h"
#include "util/kel_global.h"
#include "util/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a folder of its own for one test.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::getenv("TMPDIR");
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  void TearDown() override { setenv("TMPDIR", old_.c_str(), 1); }

  fs::path Folder() const { return dir_.path() / "Quirestack"; }
  std::string Expected() const { return Folder().string() + "/"; }

  qs::test::TempDir dir_;
  std::string old_;
};

TEST_F(TempFolderTest, CreatedForTheUserAlone) {
  EXPECT_EQ(platform::WideToUtf8(ProgramTempFolder()), Expected());
  struct stat st;
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // Found again as it is; the library fallback uses the same rule.
  EXPECT_EQ(platform::WideToUtf8(ProgramTempFolder()), Expected());
  EXPECT_EQ(platform::WideToUtf8(KelGlobal().GetTempFolder()), Expected());
}

TEST_F(TempFolderTest, RefusedWhenNotPrivate) {
  fs::create_directory(Folder());
  chmod(Folder().c_str(), 0755);
  EXPECT_EQ(ProgramTempFolder(), u"");
  EXPECT_EQ(KelGlobal().GetTempFolder(), u"");
  struct stat st;
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // left as found
}

TEST_F(TempFolderTest, RefusedWhenALinkOrAFile) {
  fs::create_directory(dir_.path() / "elsewhere");
  chmod((dir_.path() / "elsewhere").c_str(), 0700);
  fs::create_directory_symlink(dir_.path() / "elsewhere", Folder());
  EXPECT_EQ(ProgramTempFolder(), u"");
  fs::remove(Folder());
  qs::test::WriteFileBytes(Folder(), "x");
  EXPECT_EQ(ProgramTempFolder(), u"");
}

TEST_F(TempFolderTest, RefusedWhenOwnedBySomeoneElse) {
  fs::create_directory(Folder());
  chmod(Folder().c_str(), 0700);
  if (chown(Folder().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to give the folder away";
  EXPECT_EQ(ProgramTempFolder(), u"");
}

TEST_F(TempFolderTest, RefusedWhenTheTempPathIsTooLong) {
  setenv("TMPDIR", ("/" + std::string(270, 't')).c_str(), 1);
  EXPECT_EQ(ProgramTempFolder(), u"");
}

}  // namespace
