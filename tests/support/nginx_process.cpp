// Starting and stopping a private nginx for tests.
#include "tests/support/nginx_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/bounded_wait.h"
#include "tests/support/child_program.h"
#include "tests/support/test_env.h"

namespace qs::test {
namespace {

bool Answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

CNginxProcess::CNginxProcess(std::filesystem::path runtime, int port, const std::function<std::string(int)>& config)
    : runtime_(std::move(runtime)), port_(port ? port : FreeLoopbackPort()) {
  std::filesystem::create_directories(runtime_);
  const std::string conf = (runtime_ / "nginx.conf").string();
  WriteFileBytes(conf, config(port_));
  std::string program = kNginxProgram, prefix = runtime_.string() + "/";
  std::string stderr_file = (runtime_ / "stderr").string();
  // In the foreground, so this process is nginx's master and is waited
  // for; its workers run as this user too (a master started by root would
  // otherwise hand them to an unprivileged user that cannot read the
  // test's folders).
  std::string globals = "daemon off;";
  if (geteuid() == 0) {
    const passwd* me = getpwuid(geteuid());
    globals += std::string(" user ") + (me ? me->pw_name : "root") + ";";
  }
  ChildStreams streams;
  streams.in = "/dev/null";
  streams.err = stderr_file;
  pid_t pid = SpawnChild(program, {"-p", prefix, "-c", conf, "-e", (runtime_ / "error.log").string(), "-g", globals},
                         streams);
  if (pid <= 0) {
    ADD_FAILURE() << "cannot start " << program;
    return;
  }
  pid_ = pid;
  int status = 0;
  bool exited = false;
  WaitUntil(
      [&] {
        if (Answers(port_)) return true;
        exited = waitpid(pid_, &status, WNOHANG) == pid_;
        return exited;
      },
      "nginx to listen");
  if (exited || !Answers(port_)) {
    ADD_FAILURE() << "nginx did not start: " << Errors();
    if (!exited) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
}

CNginxProcess::~CNginxProcess() {
  if (pid_ <= 0) return;
  // Fast shutdown: the test is over, nothing is left to finish.
  kill(pid_, SIGTERM);
  int status = 0;
  WaitChild(pid_, &status, "nginx to stop");
}

std::string CNginxProcess::Errors() const {
  return ReadFileBytes(runtime_ / "stderr") + ReadFileBytes(runtime_ / "error.log");
}

}  // namespace qs::test
