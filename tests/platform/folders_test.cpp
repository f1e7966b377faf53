// Folder and name queries: the executable, long paths, documents and
// temporary folders from the environment (the temporary one private to each
// user), the user name and its test seam.
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

using qs::test::ScopedEnv;

TEST(Folders, ModuleFileIsThisProgram) {
  char16_t buf[1024];
  DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(WideToUtf8(WStringView(buf, n)), fs::read_symlink("/proc/self/exe").string());
  // Too small: cut, terminated, and the buffer size returned.
  char16_t small[5];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[4], 0);
  EXPECT_EQ(WString(small), WString(buf, 4));
}

TEST(Folders, LongPathNeedsAnExistingPath) {
  qs::test::TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "b");
  const WString real = Utf8ToWide(fs::canonical(dir.path() / "a").string());
  char16_t buf[1024];
  WString link = Utf8ToWide(dir.File("b"));
  DWORD n = GetLongPathNameW(link.c_str(), buf, 1024);
  EXPECT_EQ(WString(buf, n), real);
  WString with_sep = link + u"/";
  n = GetLongPathNameW(with_sep.c_str(), buf, 1024);
  EXPECT_EQ(WString(buf, n), real + u"/");
  EXPECT_EQ(GetLongPathNameW(link.c_str(), buf, 3), real.size() + 1);
  EXPECT_EQ(GetLongPathNameW(u"/no/such/path", buf, 1024), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Folders, DocumentsFolderFromTheEnvironmentIsCreated) {
  qs::test::TempDir dir;
  char16_t buf[MAX_PATH];
  {
    ScopedEnv docs("XDG_DOCUMENTS_DIR", dir.File("docs/deeper"));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, buf), E_FAIL);  // missing, not asked to create
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
    EXPECT_EQ(WString(buf), Utf8ToWide(dir.File("docs/deeper")));
    EXPECT_TRUE(fs::is_directory(dir.path() / "docs" / "deeper"));
  }
  {
    // Not set: ~/Documents.
    ScopedEnv unset_docs("XDG_DOCUMENTS_DIR", "");
    ScopedEnv home("HOME", dir.File("home"));
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, buf), S_OK);
    EXPECT_EQ(WString(buf), Utf8ToWide(dir.File("home/Documents")));
  }
  {
    // A file in the way, or a path beyond MAX_PATH.
    qs::test::WriteFileBytes(dir.path() / "file", "x");
    ScopedEnv docs("XDG_DOCUMENTS_DIR", dir.File("file"));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, buf), E_FAIL);
  }
  {
    ScopedEnv docs("XDG_DOCUMENTS_DIR", dir.File(std::string(200, 'a') + "/" + std::string(100, 'b')));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, buf), E_FAIL);
  }
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x001A, nullptr, 0, buf), E_FAIL);  // another folder
}

// Points the per-user temporary folders at a shared folder of the test's
// own, standing in for /tmp.
class SharedTempFolder {
 public:
  SharedTempFolder() { SetSharedTempFolderForTesting(dir_.path().c_str()); }
  ~SharedTempFolder() { SetSharedTempFolderForTesting(nullptr); }
  // The folder GetTempPathW gives the effective user, without the '/'.
  fs::path Mine() const { return dir_.path() / ("quirestack-" + std::to_string(geteuid())); }

 private:
  qs::test::TempDir dir_;
};

WString TempPath() {
  char16_t buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  return n > 0 && n < MAX_PATH ? WString(buf, n) : WString();
}

TEST(Folders, TempPathIsTmpdirWhenSetToAnAbsolutePath) {
  ScopedEnv tmp("TMPDIR", "/var/tmp/x");
  EXPECT_EQ(TempPath(), u"/var/tmp/x/");
  char16_t buf[4];
  EXPECT_EQ(GetTempPathW(4, buf), 12u);
}

TEST(Folders, TempPathIsAPrivateFolderOfTheUserOtherwise) {
  SharedTempFolder shared;
  for (const char* tmpdir : {"", "relative"}) {
    SCOPED_TRACE(tmpdir);
    ScopedEnv tmp("TMPDIR", tmpdir);
    EXPECT_EQ(TempPath(), Utf8ToWide(shared.Mine().string() + "/"));
    struct stat st;
    ASSERT_EQ(lstat(shared.Mine().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
  // The size needed, like any other answer, and the folder is made by then.
  ScopedEnv tmp("TMPDIR", "");
  char16_t small[4];
  EXPECT_EQ(GetTempPathW(4, small), shared.Mine().string().size() + 2);
}

TEST(Folders, TempPathRefusesAFolderThatIsNotTheUsersAlone) {
  ScopedEnv tmp("TMPDIR", "");
  char16_t buf[MAX_PATH];
  {
    // Others may enter: refused and left as found.
    SharedTempFolder shared;
    fs::create_directory(shared.Mine());
    chmod(shared.Mine().c_str(), 0755);
    EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    struct stat st;
    ASSERT_EQ(stat(shared.Mine().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
  {
    // A link to a private folder elsewhere.
    SharedTempFolder shared;
    qs::test::TempDir elsewhere;
    chmod(elsewhere.path().c_str(), 0700);
    fs::create_directory_symlink(elsewhere.path(), shared.Mine());
    EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 0u);
  }
  {
    // Made first by another user, who could read and swap everything in it.
    SharedTempFolder shared;
    fs::create_directory(shared.Mine());
    chmod(shared.Mine().c_str(), 0700);
    if (chown(shared.Mine().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to give the folder away";
    EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
}

TEST(Folders, UserNameAndItsSeam) {
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  char16_t buf[260];
  DWORD size = 260;
  ASSERT_TRUE(GetUserNameW(buf, &size));
  EXPECT_EQ(WString(buf), Utf8ToWide(pw->pw_name));
  EXPECT_EQ(size, WString(buf).size() + 1);

  SetUserNameForTesting(u"NETWORK SERVICE");
  size = 260;
  ASSERT_TRUE(GetUserNameW(buf, &size));
  EXPECT_EQ(WString(buf), u"NETWORK SERVICE");
  size = 4;
  EXPECT_FALSE(GetUserNameW(buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 16u);
  SetUserNameForTesting(nullptr);
  size = 260;
  ASSERT_TRUE(GetUserNameW(buf, &size));
  EXPECT_EQ(WString(buf), Utf8ToWide(pw->pw_name));
}

}  // namespace
