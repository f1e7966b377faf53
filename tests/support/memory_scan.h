// A search of this process's own memory for bytes that should no longer be
// there, such as a password after the code that used it is done: the heap,
// anonymous writable mappings (where the sanitizers' allocator keeps its
// blocks) and writable data segments, live and freed blocks alike. Freed
// blocks that AddressSanitizer keeps poisoned in its quarantine are read
// through /proc/self/mem, which the sanitizer does not check, so they are
// searched like any other memory. Thread stacks are not searched.
//
// What is searched for is kept XOR-masked, so that the search itself never
// holds it in the clear and cannot find its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qs::test {

// A pattern kept masked in memory.
class MaskedBytes {
 public:
  static constexpr uint8_t kMask = 0xA5;

  explicit MaskedBytes(std::string name) : name_(std::move(name)) {}
  void Push(uint8_t clear) { masked_.push_back(static_cast<uint8_t>(clear ^ kMask)); }

  const std::string& name() const { return name_; }
  size_t size() const { return masked_.size(); }
  uint8_t masked(size_t i) const { return masked_[i]; }

 private:
  std::string name_;
  std::vector<uint8_t> masked_;
};

// One place where a run of a pattern's bytes lies.
struct MemoryFind {
  std::string pattern;  // the pattern's name
  uintptr_t address;
  size_t length;        // bytes of the pattern found in a row there
  std::string region;   // the mapping, as /proc/self/maps names it
};

// Every place where at least `min_run` (8 or more) consecutive bytes of
// one of the patterns lie. Aborts the test program when this process's
// memory cannot be read at all.
std::vector<MemoryFind> FindInOwnMemory(const std::vector<MaskedBytes>& patterns, size_t min_run);

// The finds as lines for a failure message.
std::string DescribeFinds(const std::vector<MemoryFind>& finds);

// Whether one of `finds` is of the pattern named `name`.
bool Found(const std::vector<MemoryFind>& finds, const std::string& name);

}  // namespace qs::test
