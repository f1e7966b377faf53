// Cost of one detail-progress report through CUploaderEvents, the way the
// worker makes it after every 1,024 bytes it uploads: the live-window check,
// the two REG_DWORD values (one change on the kept messages key) and the
// message, with the desktop side reading both values while handling
// it. The budget is 20 microseconds per report.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/uploader_events.h"
#include "platform/message_window.h"
#include "platform/registry.h"

namespace {

using namespace platform;

// A scratch registry store and runtime folder, so the benchmark never
// touches the user's own.
class ScratchEnvironment {
 public:
  ScratchEnvironment() {
    std::string templ = "/tmp/qs-events-bench-XXXXXX";
    if (mkdtemp(templ.data())) root_ = templ;
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  }
  ~ScratchEnvironment() {
    RegCloseStore();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

LRESULT ReadDetailValues(UINT, WPARAM, LPARAM) {
  RegKey key;
  if (key.Open(HKEY_CURRENT_USER, qs::app::kMessagesKey) != ERROR_SUCCESS) return 0;
  DWORD pos = 0, max = 0;
  key.QueryDword(qs::app::kValueDetailProgress, &pos);
  key.QueryDword(qs::app::kValueDetailProgressMax, &max);
  return pos <= max ? 1 : 0;
}

void BM_DetailProgressReport(benchmark::State& state) {
  static ScratchEnvironment scratch;
  MessageWindow window;
  if (!window.Create(ReadDetailValues)) {
    state.SkipWithError("no window");
    return;
  }
  qs::app::CUploaderEvents events(window.hwnd());
  int32_t sent = 0;
  for (auto _ : state) {
    sent += 1024;
    if (events.OnDetailProgress(sent, 1 << 30) != 1) {
      state.SkipWithError("report not handled");
      break;
    }
  }
}
// CPU time of both threads: the window's handler does the reading.
BENCHMARK(BM_DetailProgressReport)->MeasureProcessCPUTime()->UseRealTime();

void BM_IsCanceled(benchmark::State& state) {
  static ScratchEnvironment scratch;
  MessageWindow window;
  if (!window.Create(ReadDetailValues)) {
    state.SkipWithError("no window");
    return;
  }
  qs::app::CUploaderEvents events(window.hwnd());
  events.OnStatus(u"running");
  for (auto _ : state) benchmark::DoNotOptimize(events.IsCanceled());
}
BENCHMARK(BM_IsCanceled);

}  // namespace

BENCHMARK_MAIN();
