// Sets the system ANSI code page (QUIRESTACK_ACP) for the life of the object
// and puts the previous setting back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace qs::test {

class ScopedAcp {
 public:
  explicit ScopedAcp(uint32_t code_page) {
    if (const char* old = std::getenv("QUIRESTACK_ACP")) old_ = old;
    setenv("QUIRESTACK_ACP", std::to_string(code_page).c_str(), 1);
  }
  ~ScopedAcp() {
    if (old_)
      setenv("QUIRESTACK_ACP", old_->c_str(), 1);
    else
      unsetenv("QUIRESTACK_ACP");
  }
  ScopedAcp(const ScopedAcp&) = delete;
  ScopedAcp& operator=(const ScopedAcp&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace qs::test
