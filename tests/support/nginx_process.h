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
  // `runtime` (nginx's pid file there tells when it has bound its port). A port found free can be taken by another program before
  // nginx binds it: with 0, another free port is tried then; with a port
  // given, port_taken() says so (and no test failure is added), for the
  // caller to choose again.
  CNginxProcess(std::filesystem::path runtime, int port, const std::function<std::string(int port)>& config);
  ~CNginxProcess();
  CNginxProcess(const CNginxProcess&) = delete;
  CNginxProcess& operator=(const CNginxProcess&) = delete;

  // Whether nginx answered on its port (a test failure is added when not).
  bool running() const { return pid_ > 0; }
  // nginx could not bind the port it was given: another program has it.
  bool port_taken() const { return port_taken_; }
  int port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // nginx's error log and its standard error, for failure messages.
  std::string Errors() const;

 private:
  enum class QSStart { kRunning, kPortTaken, kFailed };
  QSStart Start(const std::function<std::string(int)>& config);

  std::filesystem::path runtime_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool port_taken_ = false;
};

}  // namespace qs::test
