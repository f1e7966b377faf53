// Test support: nginx run as the test's user, with its prefix, pid, logs
// and temporary folders in a folder of the test's, listening on a free
// loopback port; stopped (and waited for) when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qs::test {

// Where Debian installs nginx.
inline constexpr char kNginxProgram[] = "/usr/sbin/nginx";

// A loopback port nothing listened on a moment ago.
int FreeLoopbackPort();

class CNginxProcess {
 public:
  // `config(port)` gives the whole nginx.conf for listening on `port` (0:
  // a free one); its runtime folder (pid, logs, temporary files) should be
  // `runtime`.
  CNginxProcess(std::filesystem::path runtime, int port, const std::function<std::string(int port)>& config);
  ~CNginxProcess();
  CNginxProcess(const CNginxProcess&) = delete;
  CNginxProcess& operator=(const CNginxProcess&) = delete;

  // Whether nginx answered on its port (a test failure is added when not).
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // nginx's error log and its standard error, for failure messages.
  std::string Errors() const;

 private:
  std::filesystem::path runtime_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qs::test
