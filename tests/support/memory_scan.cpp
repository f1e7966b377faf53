// The search of this process's memory: the mappings from /proc/self/maps,
// the pages that hold anything from /proc/self/pagemap, the bytes from
// /proc/self/mem, and every window of the patterns looked up by its first
// eight bytes.
#include "tests/support/memory_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace qs::test {

namespace {

constexpr uint64_t kMask8 = 0xA5A5A5A5A5A5A5A5ull;
constexpr size_t kPage = 4096;
// Read at a time; the buffer is mapped apart and left out of the search.
constexpr size_t kChunk = 1 << 20;
// The sanitizers reserve shadow mappings of terabytes; no heap is that big.
constexpr uint64_t kLargestRegion = 4ull << 30;

struct Region {
  uintptr_t start;
  uintptr_t end;
  std::string name;
};

// The writable mappings worth searching: private or shared, anonymous,
// heap or a writable data segment; not stacks nor the kernel's pages.
std::vector<Region> WritableRegions() {
  std::ifstream maps("/proc/self/maps");
  if (!maps) {
    std::fprintf(stderr, "cannot read /proc/self/maps\n");
    std::abort();
  }
  std::vector<Region> out;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode, name;
    in >> range >> perms >> offset >> dev >> inode;
    std::getline(in >> std::ws, name);
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (name.rfind("[stack", 0) == 0 || name == "[vvar]" || name == "[vdso]" || name == "[vsyscall]") continue;
    size_t dash = range.find('-');
    Region r{std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16),
             name.empty() ? "[anon]" : name};
    if (r.end - r.start > kLargestRegion) continue;
    out.push_back(std::move(r));
  }
  return out;
}

// The masked first eight bytes of every window of `min_run` bytes, and the
// patterns and offsets they begin.
class WindowIndex {
 public:
  WindowIndex(const std::vector<MaskedBytes>& patterns, size_t min_run) : patterns_(patterns), min_run_(min_run) {
    for (size_t p = 0; p < patterns.size(); ++p) {
      const MaskedBytes& m = patterns[p];
      for (size_t off = 0; off + min_run <= m.size(); ++off) {
        uint64_t key = 0;
        for (size_t k = 0; k < 8; ++k) key |= static_cast<uint64_t>(m.masked(off + k)) << (8 * k);
        starts_[key].emplace_back(p, off);
        filter_[Hash(key) % kFilterBits / 64] |= 1ull << (Hash(key) % 64);
      }
    }
  }

  // Finds in `bytes`, which lie at `address`.
  void Search(const uint8_t* bytes, size_t size, uintptr_t address, const std::string& region,
              std::vector<MemoryFind>& finds) const {
    for (size_t i = 0; i + min_run_ <= size; ++i) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      const uint64_t key = word ^ kMask8;  // little-endian, as the index was built
      const uint64_t h = Hash(key);
      if (!(filter_[h % kFilterBits / 64] & (1ull << (h % 64)))) continue;
      auto it = starts_.find(key);
      if (it == starts_.end()) continue;
      size_t longest = 0;
      size_t pattern = 0;
      for (const auto& [p, off] : it->second) {
        const MaskedBytes& m = patterns_[p];
        size_t n = 8;
        while (off + n < m.size() && i + n < size &&
               static_cast<uint8_t>(bytes[i + n] ^ MaskedBytes::kMask) == m.masked(off + n))
          ++n;
        if (n >= min_run_ && n > longest) {
          longest = n;
          pattern = p;
        }
      }
      if (longest) {
        finds.push_back({patterns_[pattern].name(), address + i, longest, region});
        i += longest - 1;
      }
    }
  }

 private:
  static constexpr size_t kFilterBits = 1 << 20;
  static uint64_t Hash(uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return key;
  }

  const std::vector<MaskedBytes>& patterns_;
  size_t min_run_;
  std::unordered_map<uint64_t, std::vector<std::pair<size_t, size_t>>> starts_;
  std::vector<uint64_t> filter_ = std::vector<uint64_t>(kFilterBits / 64, 0);
};

// Runs of pages of [start, end) that hold anything (in memory or swapped
// out); pages never touched read as zeros and are passed over. Without
// the page map the whole range counts.
std::vector<std::pair<uintptr_t, uintptr_t>> PagesInUse(int pagemap, uintptr_t start, uintptr_t end) {
  std::vector<std::pair<uintptr_t, uintptr_t>> runs;
  if (pagemap < 0) {
    runs.emplace_back(start, end);
    return runs;
  }
  uint64_t entries[512];
  uintptr_t run_start = 0;
  bool in_run = false;
  for (uintptr_t page = start; page < end;) {
    size_t n = std::min<size_t>(512, (end - page) / kPage);
    ssize_t got = pread(pagemap, entries, n * 8, static_cast<off_t>(page / kPage * 8));
    if (got <= 0) {
      // Unreadable: take the rest whole.
      if (!in_run) run_start = page;
      runs.emplace_back(run_start, end);
      return runs;
    }
    size_t read_entries = static_cast<size_t>(got) / 8;
    for (size_t k = 0; k < read_entries; ++k, page += kPage) {
      bool used = (entries[k] >> 62) & 3;  // present or swapped
      if (used && !in_run) {
        run_start = page;
        in_run = true;
      } else if (!used && in_run) {
        runs.emplace_back(run_start, page);
        in_run = false;
      }
    }
  }
  if (in_run) runs.emplace_back(run_start, end);
  return runs;
}

}  // namespace

std::vector<MemoryFind> FindInOwnMemory(const std::vector<MaskedBytes>& patterns, size_t min_run) {
  if (min_run < 8) min_run = 8;
  WindowIndex index(patterns, min_run);
  std::vector<Region> regions = WritableRegions();
  int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) {
    std::perror("/proc/self/mem");
    std::abort();
  }
  int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  void* mapped = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) std::abort();
  auto* buffer = static_cast<uint8_t*>(mapped);
  const auto own_start = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t own_end = own_start + kChunk;

  std::vector<MemoryFind> finds;
  for (const Region& region : regions) {
    for (auto [from, to] : PagesInUse(pagemap, region.start, region.end)) {
      // Runs that cross a chunk's end are found by reading the next chunk
      // from min_run - 1 bytes before it.
      for (uintptr_t at = from; at < to;) {
        if (at < own_end && at + kChunk > own_start && at >= own_start) {
          at = own_end;
          continue;
        }
        size_t want = std::min<uintptr_t>(kChunk, to - at);
        if (at < own_start && at + want > own_start) want = own_start - at;
        ssize_t got = pread(mem, buffer, want, static_cast<off_t>(at));
        if (got <= 0) {
          at = (at / kPage + 1) * kPage;  // an unreadable page: skip it
          continue;
        }
        index.Search(buffer, static_cast<size_t>(got), at, region.name, finds);
        uintptr_t next = at + static_cast<uintptr_t>(got);
        at = next < to && static_cast<size_t>(got) >= min_run ? next - (min_run - 1) : next;
      }
    }
  }
  munmap(mapped, kChunk);
  if (pagemap >= 0) close(pagemap);
  close(mem);
  return finds;
}

std::string DescribeFinds(const std::vector<MemoryFind>& finds) {
  std::string out;
  char line[128];
  for (const MemoryFind& f : finds) {
    std::snprintf(line, sizeof line, "%zu bytes of the %s at 0x%llx in ", f.length, f.pattern.c_str(),
                  static_cast<unsigned long long>(f.address));
    out += line + f.region + "\n";
  }
  return out;
}

bool Found(const std::vector<MemoryFind>& finds, const std::string& name) {
  for (const MemoryFind& f : finds)
    if (f.pattern == name) return true;
  return false;
}

}  // namespace qs::test
