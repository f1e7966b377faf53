// Cost of one detail-progress report through CUploaderEvents, the way the
// worker makes it after every 1,024 bytes it uploads: the live-window check,
// the two REG_DWORD values (one change on the kept messages key) and the
// message, with the desktop side reading both values while handling
// it. The budget is 5 microseconds of wall time per report and 10 of CPU
// time of both sides together.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "app/uploader_events.h"
#include "platform/message_window.h"
#include "bench/bench_support.h"
#include "bench/scratch_environment.h"
#include "platform/registry.h"

namespace {

using namespace platform;

using qs::bench::ReadDetailValues;
using qs::bench::Scratch;

void BM_DetailProgressReport(benchmark::State& state) {
  Scratch();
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

// The desktop application in its own process, as it really is: there the
// reads cannot share the worker's connection or its page cache. Serves
// until the pipe closes; writes its window handle first.
[[noreturn]] void ServeInChild(int handle_fd, int stop_fd) {
  MessageWindow window;
  int64_t handle = window.Create(ReadDetailValues) ? HwndToNumber(window.hwnd()) : 0;
  bool told = write(handle_fd, &handle, sizeof handle) == sizeof handle;
  char c;
  while (told && read(stop_fd, &c, 1) < 0) {
  }
  window.Destroy();
  _exit(0);
}

double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_DetailProgressReportToAnotherProcess(benchmark::State& state) {
  Scratch();
  double own_before = ProcessCpuSeconds();
  int handle_pipe[2], stop_pipe[2];
  if (pipe(handle_pipe) != 0 || pipe(stop_pipe) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  double children_before = ChildrenCpuSeconds();
  pid_t pid = fork();
  if (pid == 0) {
    close(handle_pipe[0]);
    close(stop_pipe[1]);
    ServeInChild(handle_pipe[1], stop_pipe[0]);
  }
  close(handle_pipe[1]);
  close(stop_pipe[0]);
  int64_t handle = 0;
  bool ready = pid > 0 && read(handle_pipe[0], &handle, sizeof handle) == sizeof handle && handle != 0;
  close(handle_pipe[0]);
  if (ready) {
    qs::app::CUploaderEvents events(HwndFromNumber(handle));
    int32_t sent = 0;
    for (auto _ : state) {
      sent += 1024;
      if (events.OnDetailProgress(sent, 1 << 30) != 1) {
        state.SkipWithError("report not handled");
        break;
      }
    }
  } else {
    state.SkipWithError("no window in the other process");
  }
  double own = ProcessCpuSeconds() - own_before;
  close(stop_pipe[1]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  // The desktop side's CPU per report (its start-up included, spread thin),
  // and both sides' together: what a report costs the machine.
  double window = ChildrenCpuSeconds() - children_before;
  state.counters["window_cpu_us"] = benchmark::Counter(window * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["both_cpu_us"] = benchmark::Counter((own + window) * 1e6, benchmark::Counter::kAvgIterations);
}
// Wall time of the worker; CPU time is the worker's own, the window's is
// the window_cpu_us counter, both together both_cpu_us.
BENCHMARK(BM_DetailProgressReportToAnotherProcess)->UseRealTime();

void BM_IsCanceled(benchmark::State& state) {
  Scratch();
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
