// Packaging article folders as the worker does it for an upload (the
// desktop side writes the article into a working folder, every page is
// rewritten, the folder is zipped into memory: CQSBookWebUploader::
// PackageArticle on a real book of the store), beside `zip -8 -r -q` of the
// same article folders, exported from the book beforehand. Each round
// packs every listed node both ways, node by node in turn, so both see the
// same machine load.
//
//   article_package_bench --books DIR --book GUID --export DIR [--rounds N] [--ours-only] NODE_ID...
//
// The folder of node N is DIR/N (export). Prints one JSON object: the
// seconds of each round for each way (wall and CPU) and the bytes of the
// archives of the last round. With --ours-only zip is not run (its times and bytes are 0),
// so a system call count of the process (strace -c -f) is the engine's own.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/uploader_events.h"
#include "bench/bench_support.h"
#include "desktop/store/book_objects.h"
#include "uploader/book_reads.h"
#include "uploader/qs_book_web_uploader.h"
#include "util/heap_reuse.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU seconds (user + system) of this process, or of its waited-for
// children: the machine may be busy, and the CPU a way takes does not
// depend on that as much as its wall time does.
double CpuSeconds(int who) {
  rusage u {};
  getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// zip is started as a shell would start it. A fork of this process would
// mark every page of its heap copy-on-write, so the next packing of ours
// would fault on each page it writes: the peer's start would be charged to
// us, and the copying of our page tables to the peer.
bool ZipFolder(const fs::path& folder, const fs::path& archive) {
  fs::remove(archive);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  pid_t pid = -1;
  char* const args[] = {const_cast<char*>("zip"), const_cast<char*>("-8"), const_cast<char*>("-r"),
                        const_cast<char*>("-q"), const_cast<char*>(archive.c_str()), const_cast<char*>("."), nullptr};
  int rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (rc == 0) rc = posix_spawnp(&pid, "zip", &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "article_package_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The heap as the worker sets it up.
  qs::util::ReuseLargeAllocations();
  std::string books, guid;
  fs::path exported;
  int rounds = 3;
  bool ours_only = false;
  std::vector<int32_t> ids;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--books" || a == "--book" || a == "--export" || a == "--rounds") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--books") books = v;
      else if (a == "--book") guid = v;
      else if (a == "--export") exported = v;
      else rounds = std::atoi(v.c_str());
    } else if (a == "--ours-only") {
      ours_only = true;
    } else {
      ids.push_back(std::atoi(a.c_str()));
    }
  }
  if (books.empty() || guid.empty() || exported.empty() || ids.empty() || rounds < 1)
    return Fail("usage: --books DIR --book GUID --export DIR [--rounds N] [--ours-only] NODE_ID...");

  ComPtr<qs::host::IQSBook> book = qs::desktop::NewBookObject([books] { return Utf8ToWide(books); });
  if (Failed(book->OpenBook(Utf8ToWide(guid)))) return Fail("cannot open the book");
  qs::app::CUploaderEvents events(nullptr);
  CQSBookWebUploader engine(book.Get(), &events);

  const fs::path archive = exported / "zip8.zip";
  std::vector<double> ours, zip8, ours_cpu, zip_cpu;
  uint64_t ours_bytes = 0, zip_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    double ours_s = 0, zip_s = 0, ours_c = 0;
    const double zip_c0 = CpuSeconds(RUSAGE_CHILDREN);
    ours_bytes = zip_bytes = 0;
    for (int32_t id : ids) {
      // The node is looked up and packed in one span of reads, as the
      // worker's upload of an entry does it.
      auto reads = std::make_unique<CQSBookReads>(book);
      ComPtr<IUnknown> object;
      if (Failed(book->GetNodeById(id, object.Put())) || !object) return Fail("no node " + std::to_string(id));
      auto node = object.As<qs::host::IQSNode>();
      ComPtr<IStream> out;
      auto start = std::chrono::steady_clock::now();
      const double cpu0 = CpuSeconds(RUSAGE_SELF);
      EPackResult packed = node ? engine.PackageArticle(node.Get(), out) : EPackResult::kSkip;
      reads.reset();
      ours_c += CpuSeconds(RUSAGE_SELF) - cpu0;
      ours_s += Seconds(start);
      uint64_t size = 0;
      if (packed != EPackResult::kPacked || !out || Failed(out->GetSize(&size)))
        return Fail("node " + std::to_string(id) + " was not packed");
      ours_bytes += size;

      if (ours_only) continue;
      start = std::chrono::steady_clock::now();
      if (!ZipFolder(exported / std::to_string(id), archive)) return Fail("zip failed on node " + std::to_string(id));
      zip_s += Seconds(start);
      zip_bytes += fs::file_size(archive);
    }
    ours.push_back(ours_s);
    zip8.push_back(zip_s);
    ours_cpu.push_back(ours_c);
    zip_cpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - zip_c0);
  }
  fs::remove(archive);
  std::printf("{\"folders\": %zu, \"ours_s\": %s, \"zip_s\": %s, \"ours_cpu_s\": %s, \"zip_cpu_s\": %s, "
              "\"ours_bytes\": %llu, \"zip_bytes\": %llu}\n",
              ids.size(), qs::bench::JsonList(ours, 3).c_str(), qs::bench::JsonList(zip8, 3).c_str(),
              qs::bench::JsonList(ours_cpu, 3).c_str(), qs::bench::JsonList(zip_cpu, 3).c_str(),
              static_cast<unsigned long long>(ours_bytes), static_cast<unsigned long long>(zip_bytes));
  return 0;
}
