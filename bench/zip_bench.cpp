// ZIP writer benchmarks. A real folder of HTML pages and images is archived
// with CKelZipFile and with `zip -8 -r -q` (the Info-ZIP command) in the same
// run; the ratio of the wall times is the figure to watch. A second pair
// archives a 64 MiB and a 1 GiB file in child processes and reports each
// child's peak resident memory, which must not grow with the file.
//
// The folder: $QS_ZIP_BENCH_FOLDER, else the first installed documentation
// folder of a list. The large files are sparse, with blocks of random data
// spread through them, and are deleted at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zip/kel_zip_file.h"

namespace {

namespace fs = std::filesystem;
using platform::Utf8ToWide;

fs::path BenchFolder() {
  if (const char* env = std::getenv("QS_ZIP_BENCH_FOLDER")) return env;
  for (const char* candidate : {"/usr/share/doc/nodejs", "/usr/share/doc/libxml2", "/usr/share/doc"})
    if (fs::is_directory(candidate)) return candidate;
  return {};
}

fs::path WorkFolder() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("qs-zip-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

// Ours: walk the folder and add every regular file under its relative name,
// following links to folders, as `zip -r` does.
bool ArchiveWithOurs(const fs::path& folder, const fs::path& archive) {
  fs::remove(archive);
  CKelZipFile zip;
  if (!zip.Create(Utf8ToWide(archive.string()))) return false;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().lexically_relative(folder).string();
    if (!zip.AddFile(Utf8ToWide(name), Utf8ToWide(it->path().string()))) return false;
  }
  return zip.Close();
}

// Runs a program in `cwd` and waits for it; true when it exits with 0.
bool RunProgram(const fs::path& cwd, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ArchiveWithInfoZip(const fs::path& folder, const fs::path& archive) {
  // An existing archive would be updated rather than written anew.
  fs::remove(archive);
  return RunProgram(folder, {"zip", "-8", "-r", "-q", archive.string(), "."});
}

double Seconds(const std::function<bool()>& run, bool* ok) {
  auto start = std::chrono::steady_clock::now();
  *ok = run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FolderBench(benchmark::State& state, bool ours) {
  fs::path folder = BenchFolder(), work = WorkFolder();
  if (folder.empty()) {
    state.SkipWithError("no folder to archive");
    return;
  }
  fs::path archive = work / (ours ? "ours.zip" : "infozip.zip");
  ArchiveWithOurs(folder, archive);  // warms the page cache
  for (auto _ : state) {
    bool ok = ours ? ArchiveWithOurs(folder, archive) : ArchiveWithInfoZip(folder, archive);
    if (!ok) state.SkipWithError("archiving failed");
  }
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
  fs::remove_all(work);
}

void BM_FolderCKelZipFile(benchmark::State& state) { FolderBench(state, true); }
void BM_FolderInfoZip8(benchmark::State& state) { FolderBench(state, false); }
BENCHMARK(BM_FolderCKelZipFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_FolderInfoZip8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Both tools in turn in every iteration, so that both see the same machine
// load; the counters give each one's mean time and their ratio.
void BM_FolderRatioToInfoZip8(benchmark::State& state) {
  fs::path folder = BenchFolder(), work = WorkFolder();
  if (folder.empty()) {
    state.SkipWithError("no folder to archive");
    return;
  }
  ArchiveWithOurs(folder, work / "warm.zip");
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    bool ok1 = false, ok2 = false;
    ours += Seconds([&] { return ArchiveWithOurs(folder, work / "ours.zip"); }, &ok1);
    theirs += Seconds([&] { return ArchiveWithInfoZip(folder, work / "infozip.zip"); }, &ok2);
    if (!ok1 || !ok2) state.SkipWithError("archiving failed");
  }
  double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1000;
  state.counters["zip8_ms"] = theirs / n * 1000;
  state.counters["ratio"] = ours / theirs;
  state.counters["ours_bytes"] = static_cast<double>(fs::file_size(work / "ours.zip"));
  state.counters["zip8_bytes"] = static_cast<double>(fs::file_size(work / "infozip.zip"));
  fs::remove_all(work);
}
BENCHMARK(BM_FolderRatioToInfoZip8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A sparse file of `size` bytes with 64 KiB of random data every 8 MiB, so
// the compressor sees both long runs and incompressible stretches.
void MakeLargeFile(const fs::path& path, uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
  std::mt19937 gen(7);
  std::vector<uint8_t> block(64 * 1024);
  for (uint64_t at = 0; at + block.size() <= size; at += 8 << 20) {
    for (uint8_t& b : block) b = static_cast<uint8_t>(gen());
    if (pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(block.size()))
      std::abort();
  }
  close(fd);
}

// Archives one large file in a child process; the child's peak resident
// set size is the figure.
void BM_LargeFilePeakMemory(benchmark::State& state) {
  uint64_t size = static_cast<uint64_t>(state.range(0)) << 20;
  fs::path work = WorkFolder();
  fs::path source = work / "large.bin", archive = work / "large.zip";
  MakeLargeFile(source, size);
  long maxrss_kb = 0;
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      CKelZipFile zip;
      bool ok = zip.Create(Utf8ToWide(archive.string())) &&
                zip.AddFile(u"large.bin", Utf8ToWide(source.string())) && zip.Close();
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("archiving failed");
    maxrss_kb = std::max(maxrss_kb, usage.ru_maxrss);
  }
  state.counters["child_maxrss_kB"] = static_cast<double>(maxrss_kb);
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
  state.SetBytesProcessed(static_cast<int64_t>(size * state.iterations()));
  fs::remove_all(work);
}
BENCHMARK(BM_LargeFilePeakMemory)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
