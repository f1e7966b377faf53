// Named mutexes: one owner at a time across processes, the
// ERROR_ALREADY_EXISTS answer, release on close and when the owner dies.
#include "platform/mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/bounded_wait.h"

namespace {

using namespace platform;

const char16_t* const kName = u"QuirestackMutexTest";

// In a child process: 0 when the name could be taken, 1 when it was held,
// 2 on failure.
int TryInChild(const char16_t* name) {
  pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = CreateMutexW(nullptr, TRUE, name);
    if (!h) _exit(2);
    _exit(GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || qs::test::WaitChild(pid, &status, "the mutex child") != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(NamedMutex, SecondProcessFindsItHeldUntilClosed) {
  HANDLE first = CreateMutexW(nullptr, TRUE, kName);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(TryInChild(kName), 1);
  EXPECT_EQ(TryInChild(u"QuirestackMutexTestOther"), 0);

  // The same process asking again finds it held as well.
  HANDLE again = CreateMutexW(nullptr, TRUE, kName);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_EQ(TryInChild(kName), 1);  // closing a non-owner releases nothing

  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(TryInChild(kName), 0);
}

TEST(NamedMutex, GoesWithItsProcess) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    HANDLE h = CreateMutexW(nullptr, TRUE, kName);
    char ok = (h && GetLastError() == ERROR_SUCCESS) ? 'y' : 'n';
    if (write(p[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(p[1]);
  char ok = 0;
  ASSERT_EQ(read(p[0], &ok, 1), 1);
  close(p[0]);
  ASSERT_EQ(ok, 'y');
  HANDLE h = CreateMutexW(nullptr, TRUE, kName);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  h = CreateMutexW(nullptr, TRUE, kName);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
}

TEST(NamedMutex, BadNamesAndHandles) {
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, TRUE, u"a/b"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(CreateMutexW(nullptr, TRUE, u".."), nullptr);

  // Unnamed mutexes never meet.
  HANDLE a = CreateMutexW(nullptr, TRUE, nullptr);
  HANDLE b = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));

  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(nullptr));
  int not_a_handle = 0;
  EXPECT_FALSE(CloseHandle(&not_a_handle));
}

}  // namespace
