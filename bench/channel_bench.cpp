// Cost of one progress report through the platform layer: the worker
// checks the window, writes two REG_DWORD values as one change on its kept
// key and sends one message; the window reads the two values while
// handling it.
// The worker reports after every 1,024 bytes it uploads, so a report must
// stay within 5 microseconds of wall time and 10 of CPU time of both
// threads together. The parts are measured on their own too, and
// so is the durable save of the store that a writing process makes every
// few seconds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/message_window.h"
#include "bench/scratch_environment.h"
#include "host/qs_worker_channel.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace {

using namespace platform;

const char16_t* const kKey = qs::host::kMessagesKey;

using qs::bench::Scratch;

// One value written the way the progress channel writes it.
void WriteValue(const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS &&
      RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
          ERROR_SUCCESS) {
    return;
  }
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// A position and its maximum as one change, the way the progress channel
// writes them on the key it keeps open.
void WritePair(HKEY key, DWORD position, DWORD maximum) {
  const RegValueWrite pair[] = {{u"DetailPosition", REG_DWORD, reinterpret_cast<const BYTE*>(&position), 4},
                                {u"DetailMax", REG_DWORD, reinterpret_cast<const BYTE*>(&maximum), 4}};
  RegSetValues(key, pair, 2);
}

// The desktop side's handler: reads both values back.
LRESULT ReadBoth(UINT, WPARAM, LPARAM) {
  RegKey key;
  if (key.Open(HKEY_CURRENT_USER, kKey) != ERROR_SUCCESS) return 0;
  DWORD pos = 0, max = 0;
  key.QueryDword(u"DetailPosition", &pos);
  key.QueryDword(u"DetailMax", &max);
  return pos <= max ? 1 : 0;
}

void BM_ProgressReport(benchmark::State& state) {
  Scratch();
  MessageWindow window;
  if (!window.Create(ReadBoth)) {
    state.SkipWithError("no window");
    return;
  }
  const UINT message = RegisterWindowMessageW(qs::host::kMessagesWindowMessage);
  RegKey key;
  if (key.Create(HKEY_CURRENT_USER, kKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    state.SkipWithError("no key");
    return;
  }
  DWORD position = 0;
  for (auto _ : state) {
    if (!IsWindow(window.hwnd())) {
      state.SkipWithError("window gone");
      break;
    }
    position += 1024;
    WritePair(key.get(), position, 1u << 30);
    benchmark::DoNotOptimize(SendMessageW(window.hwnd(), message, 3, 0));
  }
}
// CPU time of both threads: the window's handler does the reading.
BENCHMARK(BM_ProgressReport)->MeasureProcessCPUTime();

void BM_RegistryValueWrite(benchmark::State& state) {
  Scratch();
  DWORD v = 0;
  for (auto _ : state) WriteValue(u"DetailPosition", ++v);
}
BENCHMARK(BM_RegistryValueWrite);

void BM_RegistryPairWrite(benchmark::State& state) {
  Scratch();
  RegKey key;
  if (key.Create(HKEY_CURRENT_USER, kKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    state.SkipWithError("no key");
    return;
  }
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    WritePair(key.get(), v, v);
  }
}
BENCHMARK(BM_RegistryPairWrite);

// The desktop side's reading of a report just written, as it happens: a
// key's values are kept only until the next change, so each read here
// follows a write (not timed).
void BM_RegistryValueRead(benchmark::State& state) {
  Scratch();
  RegKey key;
  if (key.Create(HKEY_CURRENT_USER, kKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    state.SkipWithError("no key");
    return;
  }
  DWORD v = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++v;
    WritePair(key.get(), v, v);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ReadBoth(0, 0, 0));
  }
}
BENCHMARK(BM_RegistryValueRead);

// One durable save of the store (a copy flushed to disk and renamed into
// place), forced by a change before each.
void BM_RegistryFlush(benchmark::State& state) {
  Scratch();
  RegKey key;
  if (key.Create(HKEY_CURRENT_USER, kKey, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    state.SkipWithError("no key");
    return;
  }
  DWORD v = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++v;
    WritePair(key.get(), v, v);
    state.ResumeTiming();
    if (RegFlushKey(key.get()) != ERROR_SUCCESS) {
      state.SkipWithError("flush failed");
      break;
    }
  }
}
BENCHMARK(BM_RegistryFlush)->UseRealTime();

void BM_SendMessage(benchmark::State& state) {
  Scratch();
  MessageWindow window;
  if (!window.Create([](UINT m, WPARAM, LPARAM) -> LRESULT { return m; })) {
    state.SkipWithError("no window");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(window.hwnd(), 0xC000, 1, 2));
}
BENCHMARK(BM_SendMessage)->MeasureProcessCPUTime();

void BM_IsWindow(benchmark::State& state) {
  Scratch();
  MessageWindow window;
  if (!window.Create([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; })) {
    state.SkipWithError("no window");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(IsWindow(window.hwnd()));
}
BENCHMARK(BM_IsWindow);

}  // namespace

BENCHMARK_MAIN();
