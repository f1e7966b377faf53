// The program's temporary folder: created private, refused when it is not,
// and a working one for every user of the machine.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"
#include "util/kel_global.h"
#include "util/temp_folder.h"
#include "tests/support/bounded_wait.h"

namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a folder of its own for one test.
class TempFolderTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return dir_.path() / "Quirestack"; }
  std::string Expected() const { return Folder().string() + "/"; }

  qs::test::TempDir dir_;
  qs::test::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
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
  tmpdir_.Set("/" + std::string(270, 't'));
  EXPECT_EQ(ProgramTempFolder(), u"");
}

// A folder every user may create names in, as /tmp is, and the per-user
// temporary folders made there instead of in /tmp. Outside the test's
// private root, which other users cannot enter.
class SharedTmp {
 public:
  SharedTmp() {
    const char* base = std::getenv("QS_TEST_TMP");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qst-shared-XXXXXX";
    if (mkdtemp(templ.data())) path_ = templ;
    chmod(path_.c_str(), 01777);
    platform::SetSharedTempFolderForTesting(path_.c_str());
  }
  ~SharedTmp() {
    platform::SetSharedTempFolderForTesting(nullptr);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

constexpr uid_t kOtherUser = 65534;  // nobody

// Runs `check` in a child process acting as kOtherUser; its result is the
// child's exit code (0 when all went well), 100+ when the child could not
// become that user, -1 when it did not end within 30 seconds.
template <typename Check>
int RunAsOtherUser(Check check) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(100);
    // Changing the user makes /proc/self root's; the sanitizers read it.
    prctl(PR_SET_DUMPABLE, 1);
    _exit(check());
  }
  if (pid < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + qs::test::Scaled(std::chrono::seconds(30));
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Writes "data" into `file`; true when all of it went.
bool WriteSmallFile(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fputs("data", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

TEST(TempFolderUsers, SecondUserOnTheSameMachineGetsAWorkingFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  SharedTmp shared;
  ASSERT_FALSE(shared.path().empty());
  qs::test::ScopedEnv no_tmpdir("TMPDIR", nullptr);

  // The first user's folder, with the shared name of old lying there too.
  const std::string first = shared.path().string() + "/quirestack-" + std::to_string(geteuid()) + "/Quirestack/";
  EXPECT_EQ(platform::WideToUtf8(ProgramTempFolder()), first);
  EXPECT_TRUE(WriteSmallFile(first + "mine"));
  fs::create_directory(shared.path() / "Quirestack");
  chmod((shared.path() / "Quirestack").c_str(), 0700);

  const std::string second = shared.path().string() + "/quirestack-" + std::to_string(kOtherUser) + "/Quirestack/";
  int result = RunAsOtherUser([&] {
    if (platform::WideToUtf8(ProgramTempFolder()) != second) return 1;
    if (!WriteSmallFile(second + "theirs")) return 2;
    // Nor can the second user look into the first one's folder.
    if (access(first.c_str(), R_OK | X_OK) == 0) return 3;
    return 0;
  });
  ASSERT_EQ(result, 0);

  struct stat st;
  ASSERT_EQ(stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((second + "theirs").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(qs::test::ReadFileBytes(first + "mine"), "data");
}

}  // namespace
