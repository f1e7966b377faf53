// The command line of `qsweb-server`:
//
//   qsweb-server [serve] --data DIR [--host ADDR] [--port N] [--public-host NAME]
//                [--port-file FILE] [--log FILE] [--max-upload-mb N] [--behind-tls]
//                [--trusted-proxy ADDR|CIDR ...] [--max-connections-per-address N]
//                [--default-visibility public|unlisted|private]
//   qsweb-server adduser NAME --data DIR [--hash-iterations N] [--reader]
//                (also users add NAME ...)
//                [--quota-mb N] [--quota-books N] [--quota-nodes N]
//   qsweb-server passwd NAME --data DIR [--hash-iterations N]
//   qsweb-server users list|remove NAME|passwd NAME --data DIR
//   qsweb-server books list|remove GUID --data DIR [--files DIR]
//   qsweb-server books visibility GUID public|unlisted|private --data DIR
//   qsweb-server reindex [--book GUID] --data DIR [--files DIR]
//   qsweb-server nginx-config --files DIR [--upstream HOST:PORT ...] [--listen PORT]
//                [--max-upload-mb N] [--runtime DIR]
//   qsweb-server --help
//   qsweb-server --version
//
// Every command also takes --database postgresql://...: the records in a
// PostgreSQL database that several instances share, instead of the SQLite
// files in the data folder.
//
// adduser and passwd read the password from standard input (one line), or
// prompt for it twice without echo when standard input is a terminal.
// --hash-iterations sets the PBKDF2 count of that one hash (default
// kDefaultPasswordIterations); the count is stored in the hash, so the
// user's logins cost what it says. Lower counts are for throw-away servers
// such as the test suite's, where each login would otherwise cost seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/auth/password_hash.h"
#include "server/http/qsweb_server.h"

namespace qs::server {

struct QSServerCommand {
  // `users passwd` is kPasswd.
  enum class Kind { kServe, kAddUser, kPasswd, kUsersList, kUsersRemove, kBooksList, kBooksRemove, kBooksVisibility,
              kReindex, kNginxConfig, kHelp, kVersion };
  Kind kind = Kind::kServe;
  std::string user;
  std::string book;  // as given; for reindex, empty: every book
  // books visibility: the book's new visibility.
  QSVisibility visibility = QSVisibility::kPublic;
  // adduser: an account that reads private books it is named on and
  // publishes nothing.
  bool reader = false;
  // PBKDF2 rounds of the hash adduser and passwd make.
  uint32_t hash_iterations = kDefaultPasswordIterations;
  QSServerOptions options;
  // Receives the bound port as decimal text once the server listens.
  std::string port_file;
  // Request log file (appended); standard error when empty.
  std::string log_file;
  // nginx-config: the instances ("host:port") and the port nginx listens on.
  std::vector<std::string> upstreams;
  int listen_port = 80;
  // nginx-config: where nginx keeps its pid, logs and temporary files;
  // empty: nginx's compiled-in places.
  std::string nginx_runtime;
};

// Parses the arguments after the program name. False with `error` set for
// an unknown option, a missing value or a bad number.
bool ParseServerCommandLine(const std::vector<std::string>& args, QSServerCommand* command, std::string* error);

// The usage text.
const char* ServerUsage();

}  // namespace qs::server
