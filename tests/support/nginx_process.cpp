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
    : runtime_(std::move(runtime)) {
  std::filesystem::create_directories(runtime_);
  // A chosen port taken in the moment before nginx binds it: choose again.
  constexpr int kChoices = 10;
  for (int choice = 0; choice < kChoices; ++choice) {
    port_ = port ? port : FreeLoopbackPort();
    QSStart started = Start(config);
    if (started == QSStart::kRunning) return;
    if (started == QSStart::kPortTaken && port) {
      port_taken_ = true;
      return;
    }
    if (started == QSStart::kFailed) break;
  }
  ADD_FAILURE() << "nginx did not start: " << Errors();
}

CNginxProcess::QSStart CNginxProcess::Start(const std::function<std::string(int)>& config) {
  const std::string conf = (runtime_ / "nginx.conf").string();
  WriteFileBytes(conf, config(port_));
  std::string program = kNginxProgram, prefix = runtime_.string() + "/";
  std::string stderr_file = (runtime_ / "stderr").string();
  std::filesystem::remove(stderr_file);
  std::filesystem::remove(runtime_ / "error.log");
  std::filesystem::remove(runtime_ / "nginx.pid");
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
    return QSStart::kFailed;
  }
  pid_ = pid;
  int status = 0;
  bool exited = false;
  // nginx writes its pid file once it has bound its ports; another
  // program on the port would answer too.
  auto listening = [&] { return ReadFileBytes(runtime_ / "nginx.pid") == std::to_string(pid_) + "\n" && Answers(port_); };
  WaitUntil(
      [&] {
        if (listening()) return true;
        exited = waitpid(pid_, &status, WNOHANG) == pid_;
        return exited;
      },
      "nginx to listen");
  if (!exited && listening()) return QSStart::kRunning;
  if (!exited) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  // nginx says "bind() to 127.0.0.1:N failed (98: Address already in use)".
  return Errors().find("Address already in use") != std::string::npos ? QSStart::kPortTaken : QSStart::kFailed;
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
