// Windows and messages: delivery within a process and to another process,
// blocking until the handler is done, registered message numbers, and
// windows that are gone or never were.
#include "platform/message_window.h"
#include "platform/registry.h"
#include "platform/window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bounded_wait.h"
#include "tests/support/window_process.h"
#include "tests/support/test_env.h"

namespace {

using namespace platform;

TEST(Window, MessagesArriveInOrderWithTheirValues) {
  std::vector<std::string> seen;
  MessageWindow w;
  ASSERT_TRUE(w.Create([&](UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    seen.push_back(std::to_string(m) + " " + std::to_string(wp) + " " + std::to_string(lp));
    return static_cast<LRESULT>(seen.size()) * 10;
  }));
  ASSERT_NE(w.hwnd(), nullptr);
  EXPECT_TRUE(IsWindow(w.hwnd()));

  EXPECT_EQ(SendMessageW(w.hwnd(), 0xC001, 1, 2), 10);
  EXPECT_EQ(SendMessageW(w.hwnd(), 0xC001, UINT64_MAX, INT64_MIN), 20);
  EXPECT_EQ(SendMessageW(w.hwnd(), 7, 0, -1), 30);
  w.Destroy();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "49153 1 2");
  EXPECT_EQ(seen[1], "49153 18446744073709551615 -9223372036854775808");
  EXPECT_EQ(seen[2], "7 0 -1");
}

// A thread keeps its last connection to itself and the others in a shared
// table: talking to several windows in turn, each message still reaches its
// own window, and a window destroyed meanwhile is seen gone while the
// others go on.
TEST(Window, OneThreadTalkingToSeveralWindowsInTurn) {
  MessageWindow a, b, c;
  ASSERT_TRUE(a.Create([](UINT, WPARAM wp, LPARAM) -> LRESULT { return 100 + static_cast<LRESULT>(wp); }));
  ASSERT_TRUE(b.Create([](UINT, WPARAM wp, LPARAM) -> LRESULT { return 200 + static_cast<LRESULT>(wp); }));
  ASSERT_TRUE(c.Create([](UINT, WPARAM wp, LPARAM) -> LRESULT { return 300 + static_cast<LRESULT>(wp); }));
  const HWND ha = a.hwnd(), hb = b.hwnd(), hc = c.hwnd();
  for (WPARAM i = 0; i < 30; ++i) {
    EXPECT_TRUE(IsWindow(ha));
    EXPECT_EQ(SendMessageW(ha, 1, i, 0), 100 + static_cast<LRESULT>(i));
    EXPECT_EQ(SendMessageW(hb, 1, i, 0), 200 + static_cast<LRESULT>(i));
    if (i % 3 == 0) {
      EXPECT_EQ(SendMessageW(hc, 1, i, 0), 300 + static_cast<LRESULT>(i));
    }
  }
  b.Destroy();
  EXPECT_FALSE(IsWindow(hb));
  EXPECT_EQ(SendMessageW(hb, 1, 0, 0), 0);
  EXPECT_EQ(SendMessageW(ha, 1, 7, 0), 107);
  EXPECT_EQ(SendMessageW(hc, 1, 7, 0), 307);
  EXPECT_TRUE(IsWindow(hc));
  // Another thread has none of this thread's connections and opens its own.
  std::thread other([&] { EXPECT_EQ(SendMessageW(ha, 1, 9, 0), 109); });
  other.join();
  EXPECT_EQ(SendMessageW(ha, 1, 8, 0), 108);
}

TEST(Window, GoneOrMadeUpWindowsAnswerZero) {
  MessageWindow w;
  ASSERT_TRUE(w.Create([](UINT, WPARAM, LPARAM) -> LRESULT { return 5; }));
  HWND h = w.hwnd();
  EXPECT_EQ(SendMessageW(h, 1, 0, 0), 5);  // leaves a kept connection
  w.Destroy();
  EXPECT_EQ(w.hwnd(), nullptr);
  w.Destroy();  // twice is harmless

  for (HWND bad : {h, static_cast<HWND>(nullptr), HwndFromNumber(12345), HwndFromNumber(-1)}) {
    SCOPED_TRACE(HwndToNumber(bad));
    EXPECT_FALSE(IsWindow(bad));
    EXPECT_EQ(SendMessageW(bad, 1, 0, 0), 0);
  }
}

TEST(Window, HandlersMaySendMessagesAndDestroyTheirWindow) {
  MessageWindow other;
  ASSERT_TRUE(other.Create([](UINT m, WPARAM, LPARAM) -> LRESULT { return m + 1000; }));
  MessageWindow w;
  std::atomic<bool> destroyed{false};
  ASSERT_TRUE(w.Create([&](UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == 1) return SendMessageW(other.hwnd(), 3, 0, 0);  // another window
    if (m == 2) return SendMessageW(w.hwnd(), 4, 0, 0) + 1;  // itself
    if (m == 4) return 40;
    if (m == 9) {
      w.Destroy();
      destroyed = true;
      return static_cast<LRESULT>(wp);
    }
    return -1;
  }));
  HWND h = w.hwnd();
  EXPECT_EQ(SendMessageW(h, 1, 0, 0), 1003);
  EXPECT_EQ(SendMessageW(h, 2, 0, 0), 41);
  EXPECT_EQ(SendMessageW(h, 9, 77, 0), 77);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessageW(h, 1, 0, 0), 0);
}

// A handler destroys its window while another connection is kept to it:
// that connection reads as gone at once, before the handler has returned.
TEST(Window, DestroyedByItsHandlerIsGoneForOtherConnectionsAtOnce) {
  MessageWindow w;
  std::mutex mutex;
  std::condition_variable cv;
  int stage = 0;  // 1 handler entered, 2 second connection kept, 3 destroyed, 4 checked
  auto advance = [&](int to) {
    std::lock_guard lock(mutex);
    stage = to;
    cv.notify_all();
  };
  auto await = [&](int at) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, qs::test::Scaled(qs::test::kWaitLimit), [&] { return stage >= at; }))
      ADD_FAILURE() << "gave up waiting for stage " << at;
  };
  ASSERT_TRUE(w.Create([&](UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m != 9) return 0;
    advance(1);
    await(2);
    w.Destroy();
    advance(3);
    await(4);
    return 1;
  }));
  HWND h = w.hwnd();
  std::thread sender([&] { EXPECT_EQ(SendMessageW(h, 9, 0, 0), 1); });
  await(1);
  // The sender holds its connection, so this one is made anew and kept.
  EXPECT_TRUE(IsWindow(h));
  advance(2);
  await(3);
  BOOL during_handler = IsWindow(h);
  advance(4);
  sender.join();
  EXPECT_FALSE(during_handler);
  EXPECT_FALSE(IsWindow(h));
}

// The next message on the connection that carried the last answer finds the
// window gone too, without asking IsWindow first.
TEST(Window, MessageAfterTheLastAnswerGetsZero) {
  for (int round = 0; round < 20; ++round) {
    MessageWindow w;
    ASSERT_TRUE(w.Create([&](UINT m, WPARAM, LPARAM) -> LRESULT {
      if (m == 9) w.Destroy();
      return 5;
    }));
    HWND h = w.hwnd();
    EXPECT_EQ(SendMessageW(h, 1, 0, 0), 5);
    EXPECT_EQ(SendMessageW(h, 9, 0, 0), 5);
    EXPECT_EQ(SendMessageW(h, 1, 0, 0), 0);
    EXPECT_FALSE(IsWindow(h));
  }
}

TEST(Window, RegisteredNumbersFollowTheNameIgnoringCase) {
  UINT a = RegisterWindowMessageW(u"QuirestackBookWebUploaderMessages");
  UINT b = RegisterWindowMessageW(u"quirestackbookwebuploadermessages");
  UINT c = RegisterWindowMessageW(u"Some Other Message");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(a, b);
  EXPECT_GE(c, 0xC000u);
  EXPECT_NE(a, c);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

// The far side of the next test, run as a process of its own: it takes the
// runtime and config folders of the test that started it, makes a window,
// says its handle through a pipe and serves until told to go.
TEST(WindowPeerProcess, DISABLED_Serve) {
  const char* fd_text = std::getenv("QS_PEER_FD");
  if (!fd_text) GTEST_SKIP() << "only run by Window.MessageToAnotherProcessBlocksUntilHandled";
  setenv("XDG_RUNTIME_DIR", std::getenv("QS_PEER_RUNTIME"), 1);
  setenv("XDG_CONFIG_HOME", std::getenv("QS_PEER_CONFIG"), 1);
  RegCloseStore();
  const std::string log = std::getenv("QS_PEER_LOG");
  const UINT message = RegisterWindowMessageW(u"QuirestackTestMessages");
  ASSERT_NE(message, 0u);

  std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  MessageWindow w;
  ASSERT_TRUE(w.Create([&](UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg != message) return -1;
    if (wp == 1) {
      // Slow on purpose: the sender must still be waiting when this lands.
      usleep(200 * 1000);
      std::ofstream(log, std::ios::app) << wp << " " << lp << "\n";
      return 42;
    }
    if (wp == 2) {
      std::lock_guard lock(m);
      quit = true;
      cv.notify_one();
      return 7;
    }
    return 0;
  }));
  std::string handle = std::to_string(HwndToNumber(w.hwnd())) + "\n";
  int fd = std::atoi(fd_text);
  ASSERT_EQ(write(fd, handle.data(), handle.size()), static_cast<ssize_t>(handle.size()));
  close(fd);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return quit; });
  lock.unlock();
  w.Destroy();
}

// Reads the handle line a child writes; 0 when it wrote none.
int64_t ReadHandle(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  close(fd);
  return line.empty() ? 0 : std::stoll(line);
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (qs::test::WaitChild(pid, &status, "the window's process") != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Window, MessageToAnotherProcessBlocksUntilHandled) {
  qs::test::TempDir dir;
  const std::string log = dir.File("handled.txt");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    setenv("QS_PEER_FD", std::to_string(p[1]).c_str(), 1);
    setenv("QS_PEER_RUNTIME", std::getenv("XDG_RUNTIME_DIR"), 1);
    setenv("QS_PEER_CONFIG", std::getenv("XDG_CONFIG_HOME"), 1);
    setenv("QS_PEER_LOG", log.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    execl("/proc/self/exe", "test_platform", "--gtest_filter=WindowPeerProcess.DISABLED_Serve",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  HWND h = HwndFromNumber(ReadHandle(p[0]));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(IsWindow(h));

  const UINT message = RegisterWindowMessageW(u"QUIRESTACKTESTMESSAGES");
  EXPECT_EQ(SendMessageW(h, message, 1, -5), 42);
  // Written by the handler just before it returned.
  EXPECT_EQ(qs::test::ReadFileBytes(log), "1 -5\n");
  EXPECT_EQ(SendMessageW(h, message + 1, 1, 0), -1);
  EXPECT_EQ(SendMessageW(h, message, 2, 0), 7);
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessageW(h, message, 1, 0), 0);
  EXPECT_EQ(qs::test::ReadFileBytes(log), "1 -5\n");
}

TEST(Window, WindowOfAKilledProcessAnswersZero) {
  auto [pid, h] = qs::test::StartWindowProcess([](UINT, WPARAM, LPARAM) -> LRESULT { return 3; });
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(SendMessageW(h, 1, 0, 0), 3);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // The socket file is left behind; nobody listens on it.
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessageW(h, 1, 0, 0), 0);
}

// Whether the process maps a page a sender offered its window: the proof
// that messages to it go through shared memory, not the socket.
bool MapsHandoverPage(pid_t pid) {
  return qs::test::ReadFileBytes("/proc/" + std::to_string(pid) + "/maps").find("qs-window-page") !=
         std::string::npos;
}

// A window whose process is killed while its handler runs: the sender,
// waiting on the shared page where no answer will come, notices the dead
// socket within its time-out and gets 0.
TEST(Window, WindowKilledWhileHandlingEndsTheWait) {
  int entered_pipe[2];
  ASSERT_EQ(pipe(entered_pipe), 0);
  const int entered = entered_pipe[1];
  auto [pid, h] = qs::test::StartWindowProcess([entered](UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m != 2) return 3;
    if (write(entered, "h", 1) < 0) _exit(1);
    for (;;) pause();
  });
  close(entered_pipe[1]);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(SendMessageW(h, 1, 0, 0), 3);
  EXPECT_TRUE(MapsHandoverPage(pid));

  // Shared with the sending thread, which is left behind should it never
  // return.
  struct Outcome {
    std::atomic<bool> done{false};
    LRESULT result = -1;
    std::chrono::steady_clock::time_point at;
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, h] {
    // Messages in quick succession keep the window watching its page, so
    // the last one goes through the page, not the socket.
    for (int i = 0; i < 200; ++i) SendMessageW(h, 1, 0, 0);
    outcome->result = SendMessageW(h, 2, 0, 0);
    outcome->at = std::chrono::steady_clock::now();
    outcome->done = true;
  }).detach();
  char c;
  ASSERT_EQ(read(entered_pipe[0], &c, 1), 1);
  close(entered_pipe[0]);
  auto killed = std::chrono::steady_clock::now();
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // The time-out is tens of milliseconds; these limits only tell it from
  // none.
  ASSERT_TRUE(qs::test::WaitUntil([&] { return outcome->done.load(); }, "the sender's wait to end",
                                  std::chrono::milliseconds(5000)));
  EXPECT_EQ(outcome->result, 0);
  EXPECT_LT(outcome->at - killed, qs::test::Scaled(std::chrono::milliseconds(2000)));
  EXPECT_FALSE(IsWindow(h));
}

// A window that handled a message slowly answers and goes to sleep while
// its sender, asleep too by then, has not yet taken the answer: the next
// message must still wake it (over the socket), not wait in the shared
// page for a window that no longer looks there. Every fifth handler is
// slow, so the exchange passes that moment many times; the limit only
// tells a wait that ends from one that never does.
TEST(Window, AWindowAsleepBeforeItsAnswerIsTakenStillGetsTheNextMessage) {
  auto [pid, h] = qs::test::StartWindowProcess([](UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == 2) _exit(0);
    if (wp % 5 == 0) usleep(2000);
    return static_cast<LRESULT>(wp);
  });
  ASSERT_NE(h, nullptr);
  // Shared with the sending thread, which is left behind should it never
  // return.
  struct Outcome {
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
  };
  auto outcome = std::make_shared<Outcome>();
  constexpr int kMessages = 1000;
  std::thread([outcome, h] {
    for (WPARAM i = 1; i <= kMessages; ++i) {
      if (SendMessageW(h, 1, i, 0) != static_cast<LRESULT>(i)) ++outcome->wrong;
      ++outcome->answered;
    }
  }).detach();
  // The sending thread's connection, and its page, last as long as it runs.
  qs::test::WaitUntil([&] { return outcome->answered.load() >= 20; }, "the first messages to be answered");
  const bool paged = MapsHandoverPage(pid);
  bool all = qs::test::WaitUntil([&] { return outcome->answered.load() == kMessages; }, "every message to be answered",
                                 std::chrono::milliseconds(20000));
  if (!all) {
    // The stuck sender's wait ends with the window's process.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    qs::test::WaitUntil([&] { return outcome->answered.load() == kMessages; }, "the stuck sender to give up");
    return;
  }
  EXPECT_EQ(outcome->wrong.load(), 0);
  EXPECT_TRUE(paged);
  SendMessageW(h, 2, 0, 0);
  EXPECT_EQ(ExitCode(pid), 0);
}

// Many messages in a row to a window in another process, some after pauses
// long enough for the window to sleep (so they go over the socket) and most
// straight after the last answer (through the shared page): each arrives
// once, in order, with its values.
TEST(Window, MessagesToAnotherProcessKeepTheirOrderOnEitherPath) {
  auto [pid, h] = qs::test::StartWindowProcess([last = WPARAM{0}](UINT m, WPARAM wp, LPARAM lp) mutable -> LRESULT {
    if (m == 2) _exit(0);
    // In order, none lost or repeated, both parameters of one message.
    bool ok = wp == last + 1 && lp == -static_cast<LPARAM>(wp) * 3;
    last = wp;
    return ok ? static_cast<LRESULT>(wp) : -1;
  });
  ASSERT_NE(h, nullptr);
  int wrong = 0;
  for (WPARAM i = 1; i <= 3000; ++i) {
    if (i % 500 == 0) usleep(20 * 1000);
    if (SendMessageW(h, 1, i, -static_cast<LPARAM>(i) * 3) != static_cast<LRESULT>(i)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(MapsHandoverPage(pid));
  SendMessageW(h, 2, 0, 0);
  EXPECT_EQ(ExitCode(pid), 0);
}

}  // namespace
