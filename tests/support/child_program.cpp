// Test support: children with their standard streams on files.
#include "tests/support/child_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/bounded_wait.h"

extern char** environ;

namespace qs::test {

pid_t SpawnChild(const std::string& path, const std::vector<std::string>& args, const ChildStreams& streams) {
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  constexpr int kOutFlags = O_WRONLY | O_CREAT | O_TRUNC;
  if (!streams.in.empty()) posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
  if (!streams.out.empty()) posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), kOutFlags, 0600);
  if (streams.err_follows_out && !streams.out.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (!streams.err.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), kOutFlags, 0600);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int RunChild(const std::string& path, const std::vector<std::string>& args, const ChildStreams& streams) {
  pid_t pid = SpawnChild(path, args, streams);
  if (pid <= 0) return -1;
  int status = 0;
  if (WaitChild(pid, &status, path.c_str()) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace qs::test
