// Test support: starting a program as a child with its standard streams on
// files, and running one to its end. Tests run the real programs (the
// worker, the server, the desktop CLI, nginx) this way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qs::test {

// Where a child's standard streams go; an empty name leaves the stream
// inherited. Files for output are created (0600) or truncated.
struct ChildStreams {
  std::string in;
  std::string out;
  std::string err;
  bool err_follows_out = false;  // standard error to the same file as output
};

// posix_spawn of `path` (an absolute path) with `args` after it and this
// process's environment; the child's pid, or -1 when it could not start.
pid_t SpawnChild(const std::string& path, const std::vector<std::string>& args, const ChildStreams& streams = {});

// Spawns and waits (bounded by the tests' wait limit) for the child's end:
// its exit code, or -1 when it did not start, end in time or end normally.
int RunChild(const std::string& path, const std::vector<std::string>& args, const ChildStreams& streams = {});

}  // namespace qs::test
