// A scratch registry store and runtime folder for the benchmarks, so they
// never touch the user's own. One per program: the registry connection stays
// on the store it first opened, which a child process must find too.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"

namespace qs::bench {

class ScratchEnvironment {
 public:
  ScratchEnvironment() {
    std::string templ = "/tmp/qs-bench-XXXXXX";
    if (mkdtemp(templ.data())) root_ = templ;
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  }
  ~ScratchEnvironment() {
    platform::RegCloseStore();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

inline ScratchEnvironment& Scratch() {
  static ScratchEnvironment env;
  return env;
}

}  // namespace qs::bench
