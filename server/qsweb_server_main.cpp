// Entry point of qsweb-server: the user-account and operators' commands, or the server
// itself until SIGINT or SIGTERM. The signals are taken by one thread with
// sigwait, so the stop runs as ordinary code, not in a signal handler.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/cli/nginx_config.h"
#include "server/cli/operator_commands.h"
#include "server/cli/server_command_line.h"
#include "server/http/log_file.h"
#include "server/auth/user_accounts.h"

using namespace qs::server;

namespace {

bool WritePortFile(const std::string& path, int port) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

int Serve(QSServerCommand& command) {
  // Blocked before any thread starts, so every thread inherits the mask and
  // only the waiting thread receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Declared before the server, so it goes after it: every request's line
  // is in, and the last batch is written at exit. Its writer thread starts
  // after the signals are blocked, like every other.
  std::unique_ptr<CBatchedLogFile> log_file;
  if (!command.log_file.empty()) {
    log_file = std::make_unique<CBatchedLogFile>();
    if (!log_file->Open(command.log_file)) {
      std::fprintf(stderr, "qsweb-server: cannot open the log %s\n", command.log_file.c_str());
      return 1;
    }
    command.options.log_sink = [log = log_file.get()](const std::string& line) { log->Add(line); };
  }

  CQSWebServer server(command.options);
  std::string error;
  if (!server.Open(&error)) {
    std::fprintf(stderr, "qsweb-server: %s\n", error.c_str());
    return 1;
  }
  if (!command.port_file.empty() && !WritePortFile(command.port_file, server.port())) {
    std::fprintf(stderr, "qsweb-server: cannot write %s\n", command.port_file.c_str());
    return 1;
  }
  std::printf("qsweb-server: listening on http://%s:%d/ (data %s); server list at http://%s:%d/qsweb/serverlist.xml\n",
              command.options.host.c_str(), server.port(), command.options.data_dir.c_str(),
              server.PublicHost().c_str(), server.port());
  std::printf("port %d\n", server.port());
  std::fflush(stdout);

  std::thread waiter([&server, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.Stop();
  });
  bool ok = server.Run();
  // Wake the waiter when the server ended on its own.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::printf("qsweb-server: stopped\n");
  return ok ? 0 : 1;
}

int Account(const QSServerCommand& command) {
  std::string password, error;
  if (!ReadNewPassword(stdin, &password, &error)) {
    std::fprintf(stderr, "qsweb-server: %s\n", error.c_str());
    return 1;
  }
  bool ok = command.kind == QSServerCommand::Kind::kAddUser
                ? AddServerUser({command.options.data_dir, command.options.database}, command.user, password, &error,
                                command.hash_iterations,
                                command.reader ? QSUserRole::kReader : QSUserRole::kPublisher)
                : SetServerUserPassword({command.options.data_dir, command.options.database}, command.user, password, &error,
                                        command.hash_iterations);
  WipeText(&password);
  if (!ok) {
    std::fprintf(stderr, "qsweb-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("qsweb-server: %s %s\n",
              command.kind != QSServerCommand::Kind::kAddUser ? "changed the password of"
              : command.reader                                ? "added reader"
                                                              : "added user",
              command.user.c_str());
  return 0;
}

// nginx's configuration names folders absolutely: it runs from its own
// prefix, not from here.
int PrintNginxConfig(const QSServerCommand& command) {
  std::error_code ec;
  QSNginxSettings settings;
  settings.files_dir = std::filesystem::absolute(command.options.files_dir, ec).lexically_normal().string();
  if (!command.nginx_runtime.empty())
    settings.runtime_dir = std::filesystem::absolute(command.nginx_runtime, ec).lexically_normal().string();
  while (settings.files_dir.size() > 1 && settings.files_dir.back() == '/') settings.files_dir.pop_back();
  while (settings.runtime_dir.size() > 1 && settings.runtime_dir.back() == '/') settings.runtime_dir.pop_back();
  settings.upstreams = command.upstreams;
  settings.listen_port = command.listen_port;
  settings.max_upload_bytes = command.options.max_upload_bytes;
  std::fputs(RenderNginxConfig(settings).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  QSServerCommand command;
  std::string error;
  if (!ParseServerCommandLine(args, &command, &error)) {
    std::fprintf(stderr, "qsweb-server: %s\n%s", error.c_str(), ServerUsage());
    return 2;
  }
  switch (command.kind) {
    case QSServerCommand::Kind::kHelp:
      std::fputs(ServerUsage(), stdout);
      return 0;
    case QSServerCommand::Kind::kVersion:
      std::printf("qsweb-server %s\n", QS_VERSION);
      return 0;
    case QSServerCommand::Kind::kServe:
      return Serve(command);
    case QSServerCommand::Kind::kNginxConfig:
      return PrintNginxConfig(command);
    case QSServerCommand::Kind::kAddUser:
    case QSServerCommand::Kind::kPasswd:
      return Account(command);
    default:
      if (!RunOperatorCommand(command, stdout, &error)) {
        std::fprintf(stderr, "qsweb-server: %s\n", error.c_str());
        return 1;
      }
      return 0;
  }
}
