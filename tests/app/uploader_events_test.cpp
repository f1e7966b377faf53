// The progress channel: what the desktop application's window receives and
// can read at the moment of each message, silence without a live window,
// and the reading of its request to stop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/uploader_events.h"
#include "platform/message_window.h"
#include "platform/registry.h"
#include "tests/support/bounded_wait.h"
#include "tests/app/window_listener.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"
#include "tests/support/window_process.h"

namespace qs::app {
namespace {

using platform::DWORD;
using test::MessagesKeyExists;
using test::ReadMessagesValue;
using test::WindowListener;

class UploaderEvents : public ::testing::Test {
 protected:
  void SetUp() override { platform::SHDeleteKeyW(platform::HKEY_CURRENT_USER, host::kMessagesKey); }
  void TearDown() override { platform::SHDeleteKeyW(platform::HKEY_CURRENT_USER, host::kMessagesKey); }

  static void SetCanceled(DWORD type, std::vector<uint8_t> bytes) {
    platform::RegKey key;
    ASSERT_EQ(key.Create(platform::HKEY_CURRENT_USER, host::kMessagesKey), platform::ERROR_SUCCESS);
    ASSERT_EQ(platform::RegSetValueExW(key.get(), host::kValueCanceled, 0, type, bytes.data(),
                                       static_cast<DWORD>(bytes.size())),
              platform::ERROR_SUCCESS);
  }
};

TEST_F(UploaderEvents, WindowReadsTheValuesOfEachOfTheSixCodes) {
  WindowListener window;
  CUploaderEvents events(window.hwnd());
  EXPECT_EQ(events.OnMasterProgress(3, 10), 101);
  EXPECT_EQ(events.OnDetailProgress(1024, 4096), 102);
  EXPECT_EQ(events.OnStatus(u"Initializing..."), 103);
  EXPECT_EQ(events.OnError(u"System error: Caf\u00e9 \u4e2d"), 104);
  EXPECT_EQ(events.OnWarning(u"System warning: skipped"), 106);
  EXPECT_EQ(events.Complete(), 105);

  auto reports = window.Reports();
  ASSERT_EQ(window.Codes(), (std::vector<uint64_t>{1, 2, 3, 4, 6, 5}));
  using Values = std::map<std::string, std::string>;
  EXPECT_EQ(reports[0].values, (Values{{"ProgressMasterProgress", "3"}, {"ProgressMasterProgressMax", "10"}}));
  EXPECT_EQ(reports[1].values, (Values{{"ProgressDetailProgress", "1024"}, {"ProgressDetailProgressMax", "4096"}}));
  EXPECT_EQ(reports[2].values, (Values{{"Status", "Initializing..."}}));
  EXPECT_EQ(reports[3].values, (Values{{"Error", "System error: Caf\xC3\xA9 \xE4\xB8\xAD"}}));
  EXPECT_EQ(reports[4].values, (Values{{"Warning", "System warning: skipped"}}));
  EXPECT_EQ(reports[5].values, (Values{{"Complete", "1"}}));
  for (const auto& r : reports) EXPECT_EQ(r.lparam, 0);

  // Numbers are REG_DWORD of 4 bytes, texts REG_SZ with their terminating
  // zero.
  EXPECT_EQ(reports[0].raw["ProgressMasterProgress"], std::make_pair(platform::REG_DWORD, DWORD{4}));
  EXPECT_EQ(reports[5].raw["Complete"], std::make_pair(platform::REG_DWORD, DWORD{4}));
  EXPECT_EQ(reports[2].raw["Status"], std::make_pair(platform::REG_SZ, DWORD{(15 + 1) * 2}));
  EXPECT_EQ(reports[3].raw["Error"].second, DWORD{(20 + 1) * 2});  // UTF-16 units, not bytes of UTF-8
}

TEST_F(UploaderEvents, LaterReportOfAKindReplacesTheEarlierOne) {
  WindowListener window;
  CUploaderEvents events(window.hwnd());
  events.OnStatus(u"first, and longer");
  events.OnStatus(u"second");
  events.OnDetailProgress(1, 2);
  events.OnDetailProgress(2, 2);
  EXPECT_EQ(ReadMessagesValue(host::kValueStatus), "second");
  EXPECT_EQ(ReadMessagesValue(host::kValueDetailProgress), "2");
  // A negative position is written as its 32-bit pattern.
  events.OnMasterProgress(-1, 0);
  EXPECT_EQ(ReadMessagesValue(host::kValueMasterProgress), "4294967295");
}

TEST_F(UploaderEvents, WithoutALiveWindowNothingIsWrittenOrSent) {
  platform::HWND stale;
  {
    WindowListener gone;
    stale = gone.hwnd();
  }
  struct Case {
    const char* what;
    platform::HWND window;
  } cases[] = {
      {"no window", nullptr},
      {"a window that is gone", stale},
      {"a number that is no window", platform::HwndFromNumber(123456789)},
  };
  for (const auto& c : cases) {
    SetCanceled(platform::REG_DWORD, {1, 0, 0, 0});
    CUploaderEvents events(c.window);
    EXPECT_FALSE(events.IsCanceled()) << c.what;
    // ClearMessages does not look at the window.
    EXPECT_EQ(events.ClearMessages(), static_cast<int32_t>(platform::ERROR_SUCCESS)) << c.what;
    EXPECT_FALSE(MessagesKeyExists()) << c.what;
    EXPECT_EQ(events.OnMasterProgress(1, 2), 0);
    EXPECT_EQ(events.OnDetailProgress(1, 2), 0);
    EXPECT_EQ(events.OnStatus(u"s"), 0);
    EXPECT_EQ(events.OnError(u"e"), 0);
    EXPECT_EQ(events.OnWarning(u"w"), 0);
    EXPECT_EQ(events.Complete(), 0);
    EXPECT_FALSE(MessagesKeyExists()) << c.what;
  }
}

TEST_F(UploaderEvents, WindowDestroyedDuringTheRunSilencesTheChannel) {
  WindowListener window;
  CUploaderEvents events(window.hwnd());
  EXPECT_EQ(events.OnStatus(u"one"), 103);
  EXPECT_EQ(events.OnStatus(u"two"), 103);
  window.Destroy();
  EXPECT_EQ(events.OnStatus(u"three"), 0);
  EXPECT_EQ(events.Complete(), 0);
  EXPECT_EQ(window.Codes(), (std::vector<uint64_t>{3, 3}));
  EXPECT_EQ(ReadMessagesValue(host::kValueStatus), "two");
  EXPECT_EQ(ReadMessagesValue(host::kValueComplete), "<missing>");
  SetCanceled(platform::REG_DWORD, {1, 0, 0, 0});
  EXPECT_FALSE(events.IsCanceled());
}

// The desktop application in a process of its own reads both values of
// every detail report while the worker waits, through the shared page or,
// after the worker paused long enough for the window to sleep, the socket:
// every report arrives, in order, its position and maximum read together.
TEST_F(UploaderEvents, ReportsToAnotherProcessArriveInOrderWithBothValues) {
  const platform::UINT message = platform::RegisterWindowMessageW(host::kMessagesWindowMessage);
  auto [pid, window] = qs::test::StartWindowProcess(
      [message, reports = 0LL](platform::UINT m, platform::WPARAM code, platform::LPARAM) mutable -> platform::LRESULT {
        if (m != message || code != host::kCodeDetailProgress) _exit(0);
        long long position = std::atoll(ReadMessagesValue(host::kValueDetailProgress).c_str());
        long long maximum = std::atoll(ReadMessagesValue(host::kValueDetailProgressMax).c_str());
        // The n-th report carries n * 1,024: its own values, not the ones
        // before.
        ++reports;
        return position == reports * 1024 && maximum == position + 7 ? 1 : -1;
      });
  ASSERT_NE(window, nullptr);
  CUploaderEvents events(window);
  int wrong = 0;
  for (int32_t i = 1; i <= 2000; ++i) {
    if (i % 400 == 0) usleep(20 * 1000);
    if (events.OnDetailProgress(i * 1024, i * 1024 + 7) != 1) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  events.OnStatus(u"done");  // ends the window's process
  int status = 0;
  ASSERT_EQ(qs::test::WaitChild(pid, &status, "the window's process"), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(UploaderEvents, CanceledIsReadAsAFourByteNumberOfAnyType) {
  WindowListener window;
  CUploaderEvents events(window.hwnd());
  EXPECT_FALSE(events.IsCanceled()) << "no key";
  struct Case {
    const char* what;
    DWORD type;
    std::vector<uint8_t> bytes;
    bool canceled;
  } cases[] = {
      {"DWORD 0", platform::REG_DWORD, {0, 0, 0, 0}, false},
      {"DWORD 1", platform::REG_DWORD, {1, 0, 0, 0}, true},
      {"DWORD high bit", platform::REG_DWORD, {0, 0, 0, 0x80}, true},
      {"two bytes", platform::REG_BINARY, {1, 0}, true},
      {"top byte only", platform::REG_BINARY, {0, 0, 0, 1}, true},
      {"no bytes", platform::REG_BINARY, {}, false},
      {"text \"1\" (4 bytes)", platform::REG_SZ, {'1', 0, 0, 0}, true},
      {"QWORD 1: longer than 4 bytes", platform::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"five bytes", platform::REG_BINARY, {1, 1, 1, 1, 1}, false},
  };
  for (const auto& c : cases) {
    SetCanceled(c.type, c.bytes);
    EXPECT_EQ(events.IsCanceled(), c.canceled) << c.what;
  }
  // Another value under the key, but no "Canceled".
  platform::RegKey key;
  ASSERT_EQ(key.Open(platform::HKEY_CURRENT_USER, host::kMessagesKey, platform::KEY_ALL_ACCESS), platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::RegDeleteValueW(key.get(), host::kValueCanceled), platform::ERROR_SUCCESS);
  events.OnStatus(u"x");
  EXPECT_FALSE(events.IsCanceled()) << "missing value";
  EXPECT_TRUE(window.Reports().size() == 1);  // reading sends nothing
}

TEST_F(UploaderEvents, ClearMessagesRemovesTheWholeKeyTree) {
  WindowListener window;
  CUploaderEvents events(window.hwnd());
  events.OnStatus(u"old");
  SetCanceled(platform::REG_DWORD, {1, 0, 0, 0});
  platform::RegKey sub;
  ASSERT_EQ(sub.Create(platform::HKEY_CURRENT_USER, std::u16string(host::kMessagesKey) + u"\\Sub"), platform::ERROR_SUCCESS);
  sub.Close();
  EXPECT_EQ(events.ClearMessages(), static_cast<int32_t>(platform::ERROR_SUCCESS));
  EXPECT_FALSE(MessagesKeyExists());
  EXPECT_FALSE(events.IsCanceled());
  // The first report after it builds the key again.
  events.OnWarning(u"again");
  EXPECT_EQ(ReadMessagesValue(host::kValueWarning), "again");
  EXPECT_EQ(ReadMessagesValue(host::kValueStatus), "<missing>");
  // So does the first report after someone else deleted the key.
  ASSERT_EQ(platform::SHDeleteKeyW(platform::HKEY_CURRENT_USER, host::kMessagesKey), platform::ERROR_SUCCESS);
  EXPECT_EQ(events.OnStatus(u"after"), 103);
  EXPECT_EQ(window.Reports().back().values["Status"], "after");
  EXPECT_EQ(ReadMessagesValue(host::kValueWarning), "<missing>");
}

TEST_F(UploaderEvents, ReleaseNeverDestroysAndOnlyIUnknownIsAnswered) {
  CUploaderEvents events(nullptr);
  EXPECT_EQ(events.AddRef(), 1u);
  EXPECT_EQ(events.Release(), 0u);
  EXPECT_EQ(events.AddRef(), 1u);  // still alive
  void* out = &events;
  EXPECT_EQ(events.QueryInterface(platform::IID{1, 2, 3, {4}}, &out), platform::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(events.QueryInterface(platform::IUnknown::kIID, &out), platform::S_OK);
  EXPECT_EQ(out, static_cast<platform::IUnknown*>(&events));
  EXPECT_EQ(events.Release(), 1u);
}

// A registry store that cannot be read: reports still reach the window (with
// nothing to read), nothing crashes, and no stop is seen.
TEST_F(UploaderEvents, UnreadableRegistryIsPassedOver) {
  WindowListener window;
  CUploaderEvents events(window.hwnd());
  qs::test::TempDir broken;
  std::filesystem::create_directories(broken.path() / "quirestack");
  qs::test::WriteFileBytes(broken.path() / "quirestack" / "registry.mdb", std::string(8192, '\x7F'));
  auto config = std::make_unique<qs::test::ScopedEnv>("XDG_CONFIG_HOME", broken.path().string());
  platform::RegCloseStore();

  EXPECT_EQ(events.OnStatus(u"lost"), 103);
  EXPECT_EQ(events.OnMasterProgress(1, 1), 101);
  EXPECT_FALSE(events.IsCanceled());
  EXPECT_NE(events.ClearMessages(), static_cast<int32_t>(platform::ERROR_SUCCESS));
  auto reports = window.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].values["Status"], "<missing>");

  config.reset();
  platform::RegCloseStore();
  EXPECT_EQ(events.OnStatus(u"back"), 103);
  EXPECT_EQ(ReadMessagesValue(host::kValueStatus), "back");
}

}  // namespace
}  // namespace qs::app
