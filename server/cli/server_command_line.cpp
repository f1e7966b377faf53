// Parsing the command line of qsweb-server.
#include "server/cli/server_command_line.h"

namespace qs::server {
namespace {

bool ParseNumber(const std::string& text, long min, long max, long* value) {
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

const char* ServerUsage() {
  return "usage:\n"
         "  qsweb-server [serve] --data DIR [--host ADDR] [--port N] [--public-host NAME]\n"
         "               [--port-file FILE] [--log FILE] [--max-upload-mb N] [--behind-tls]\n"
         "  qsweb-server adduser NAME --data DIR [--hash-iterations N]\n"
         "                                          (password from standard input or a prompt)\n"
         "  qsweb-server passwd NAME --data DIR [--hash-iterations N]\n"
         "  qsweb-server --version\n"
         "defaults: --host 127.0.0.1 --port 8080 (0 picks a free port and prints it),\n"
         "          --public-host: the host the server list names (default: --host)\n"
         "          --max-upload-mb 1024; --behind-tls: clients come through a TLS proxy\n"
         "            (the session cookie is marked Secure)\n"
         "          --hash-iterations: PBKDF2 rounds of the stored hash (default 600000, at least 1000)\n";
}

bool ParseServerCommandLine(const std::vector<std::string>& args, QSServerCommand* c, std::string* error) {
  size_t i = 0;
  if (i < args.size() && (args[i] == "serve" || args[i] == "adduser" || args[i] == "passwd")) {
    c->kind = args[i] == "serve"     ? QSServerCommand::Kind::kServe
              : args[i] == "adduser" ? QSServerCommand::Kind::kAddUser
                                     : QSServerCommand::Kind::kPasswd;
    ++i;
    if (c->kind != QSServerCommand::Kind::kServe) {
      if (i >= args.size() || args[i].rfind("--", 0) == 0) {
        *error = "missing user name";
        return false;
      }
      c->user = args[i++];
    }
  }
  bool serving = c->kind == QSServerCommand::Kind::kServe;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      c->kind = QSServerCommand::Kind::kHelp;
      return true;
    }
    if (a == "--version") {
      c->kind = QSServerCommand::Kind::kVersion;
      return true;
    }
    if (a == "--behind-tls") {
      if (!serving) {
        *error = a + " applies only when serving";
        return false;
      }
      c->options.behind_tls = true;
      continue;
    }
    bool takes_value = a == "--data" || a == "--host" || a == "--port" || a == "--public-host" ||
                       a == "--port-file" || a == "--log" || a == "--max-upload-mb" || a == "--hash-iterations";
    if (!takes_value) {
      *error = "unknown argument: " + a;
      return false;
    }
    if (a == "--hash-iterations" && serving) {
      *error = a + " applies only to adduser and passwd";
      return false;
    }
    if (a != "--data" && a != "--hash-iterations" && !serving) {
      *error = a + " applies only when serving";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = "missing value after " + a;
      return false;
    }
    const std::string& v = args[++i];
    long n = 0;
    if (a == "--data") {
      c->options.data_dir = v;
    } else if (a == "--host") {
      c->options.host = v;
    } else if (a == "--port") {
      if (!ParseNumber(v, 0, 65535, &n)) {
        *error = "--port needs a number from 0 to 65535";
        return false;
      }
      c->options.port = static_cast<int>(n);
    } else if (a == "--public-host") {
      c->options.public_host = v;
    } else if (a == "--port-file") {
      c->port_file = v;
    } else if (a == "--log") {
      c->log_file = v;
    } else if (a == "--max-upload-mb") {
      if (!ParseNumber(v, 1, 4096, &n)) {
        *error = "--max-upload-mb needs a number from 1 to 4096";
        return false;
      }
      c->options.max_upload_bytes = static_cast<size_t>(n) << 20;
    } else if (a == "--hash-iterations") {
      if (!ParseNumber(v, kMinPasswordIterations, 100000000, &n)) {
        *error = "--hash-iterations needs a number from " + std::to_string(kMinPasswordIterations) + " to 100000000";
        return false;
      }
      c->hash_iterations = static_cast<uint32_t>(n);
    }
  }
  if (c->options.data_dir.empty()) {
    *error = "missing --data DIR";
    return false;
  }
  return true;
}

}  // namespace qs::server
