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
         "  qsweb-server [serve] --data DIR [--files DIR] [--host ADDR] [--port N] [--public-host NAME] [--public-port N]\n"
         "               [--port-file FILE] [--log FILE] [--max-upload-mb N] [--behind-tls]\n"
         "               [--quota-mb N] [--quota-books N] [--quota-nodes N] [--trusted-proxy ADDR ...]\n"
         "               [--max-connections-per-address N] [--default-visibility public|unlisted|private]\n"
         "  qsweb-server adduser NAME --data DIR [--hash-iterations N] [--reader]   (also: users add NAME ...)\n"
         "                                          (password from standard input or a prompt;\n"
         "                                          --reader: reads the private books it is named on,\n"
         "                                          publishes nothing)\n"
         "  qsweb-server passwd NAME --data DIR [--hash-iterations N]   (also: users passwd NAME ...)\n"
         "  qsweb-server users list --data DIR       name, books, bytes stored\n"
         "  qsweb-server users remove NAME --data DIR   the user, their sessions, books and files\n"
         "  qsweb-server books list --data DIR       GUID, owner, title, nodes, bytes stored\n"
         "  qsweb-server books remove GUID --data DIR\n"
         "  qsweb-server books visibility GUID public|unlisted|private --data DIR\n"
         "  qsweb-server reindex [--book GUID] --data DIR [--files DIR]\n"
         "                                          search made again from the published files\n"
         "  qsweb-server nginx-config --files DIR [--upstream HOST:PORT ...] [--listen PORT]\n"
         "               [--max-upload-mb N] [--runtime DIR]   an nginx configuration serving the books' files\n"
         "  qsweb-server --version\n"
         "every command takes --database postgresql://USER@HOST[:PORT]/DB: the records in that\n"
         "  PostgreSQL database, shared by every instance given it (the files stay in --data,\n"
         "  a folder the instances share); default: SQLite files in --data. Keep the password\n"
         "  out of the URI (and so out of process lists) in ~/.pgpass or PGPASSFILE.\n"
         "defaults: --host 127.0.0.1 --port 8080 (0 picks a free port and prints it),\n"
         "          --public-host, --public-port: the host and port the server list names\n"
         "            (default: --host and the bound port; behind a proxy, the proxy's)\n"
         "          --trusted-proxy ADDR: an address or CIDR block (repeatable) whose X-Forwarded-For\n"
         "            names the client (behind nginx: nginx's address); none by default\n"
         "          --max-upload-mb 1024; --behind-tls: clients come through a TLS proxy\n"
         "            (the session cookie is marked Secure)\n"
         "          --files DIR: the files folder the instances share (serve, users remove,\n"
         "            books remove; default: --data)\n"
         "          nginx-config: --upstream 127.0.0.1:8080 (repeat for each instance) --listen 80;\n"
         "            --runtime DIR: nginx's pid, logs and temporary files there (default: nginx's own)\n"
         "          --hash-iterations: PBKDF2 rounds of the stored hash (default 600000, at least 1000)\n"
         "          quotas per user: --quota-mb 10240 --quota-books 1000 --quota-nodes 200000 (0: no limit)\n"
         "          --max-connections-per-address 512: more from one address (an IPv6 /64) are\n"
         "            answered 503 with Retry-After\n"
         "          --default-visibility public: who may read a book its first upload makes (public: listed;\n"
         "            unlisted: by its address, not listed; private: its owner, the readers it names and\n"
         "            holders of its share links)\n";
}

namespace {

// The command words before the options: "serve", "adduser NAME", "passwd
// NAME", "users list|remove NAME|passwd NAME", "books list|remove GUID".
// `*i` moves past them.
bool ParseCommandWords(const std::vector<std::string>& args, size_t* i, QSServerCommand* c, std::string* error) {
  using Kind = QSServerCommand::Kind;
  auto word = [&](size_t at) -> std::string { return at < args.size() ? args[at] : std::string(); };
  auto operand = [&](std::string* out, const char* what) {
    std::string v = word(*i);
    if (v.empty() || v.rfind("--", 0) == 0) {
      *error = std::string("missing ") + what;
      return false;
    }
    *out = v;
    ++*i;
    return true;
  };
  std::string first = word(*i);
  if (first == "nginx-config") {
    ++*i;
    c->kind = Kind::kNginxConfig;
    return true;
  }
  if (first == "reindex") {
    ++*i;
    c->kind = Kind::kReindex;
    return true;
  }
  if (first == "serve") {
    ++*i;
    return true;
  }
  if (first == "adduser" || first == "passwd") {
    ++*i;
    c->kind = first == "adduser" ? Kind::kAddUser : Kind::kPasswd;
    return operand(&c->user, "user name");
  }
  if (first == "users" || first == "books") {
    ++*i;
    std::string verb = word(*i);
    ++*i;
    if (first == "users" && verb == "list") {
      c->kind = Kind::kUsersList;
      return true;
    }
    if (first == "users" && (verb == "remove" || verb == "passwd" || verb == "add")) {
      c->kind = verb == "remove" ? Kind::kUsersRemove : verb == "add" ? Kind::kAddUser : Kind::kPasswd;
      return operand(&c->user, "user name");
    }
    if (first == "books" && verb == "list") {
      c->kind = Kind::kBooksList;
      return true;
    }
    if (first == "books" && verb == "remove") {
      c->kind = Kind::kBooksRemove;
      return operand(&c->book, "book GUID");
    }
    if (first == "books" && verb == "visibility") {
      c->kind = Kind::kBooksVisibility;
      std::string value;
      if (!operand(&c->book, "book GUID") || !operand(&value, "visibility (public, unlisted or private)")) return false;
      std::optional<QSVisibility> v = ParseVisibility(value);
      if (!v) {
        *error = "the visibility is public, unlisted or private, not " + value;
        return false;
      }
      c->visibility = *v;
      return true;
    }
    *error = verb.empty() ? "missing command after " + first : "unknown command: " + first + " " + verb;
    return false;
  }
  return true;
}

bool IsServeOption(const std::string& a) {
  return a == "--host" || a == "--port" || a == "--public-host" || a == "--public-port" || a == "--port-file" || a == "--log" ||
         a == "--max-upload-mb" || a == "--quota-mb" || a == "--quota-books" || a == "--quota-nodes" ||
         a == "--trusted-proxy" || a == "--max-connections-per-address" || a == "--default-visibility";
}

}  // namespace

bool ParseServerCommandLine(const std::vector<std::string>& args, QSServerCommand* c, std::string* error) {
  size_t i = 0;
  if (!ParseCommandWords(args, &i, c, error)) return false;
  using Kind = QSServerCommand::Kind;
  bool serving = c->kind == Kind::kServe;
  bool nginx = c->kind == Kind::kNginxConfig;
  bool removing = c->kind == Kind::kUsersRemove || c->kind == Kind::kBooksRemove;
  // reindex reads the published files as removing does.
  bool reindexing = c->kind == Kind::kReindex;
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
    if (a == "--reader") {
      if (c->kind != QSServerCommand::Kind::kAddUser) {
        *error = a + " applies only to adduser (users add)";
        return false;
      }
      c->reader = true;
      continue;
    }
    if (a == "--behind-tls") {
      if (!serving) {
        *error = a + " applies only when serving";
        return false;
      }
      c->options.behind_tls = true;
      continue;
    }
    if (a == "--book" && !reindexing) {
      *error = a + " applies only to reindex";
      return false;
    }
    bool takes_value = a == "--data" || a == "--database" || a == "--hash-iterations" || a == "--files" || a == "--book" ||
                       a == "--upstream" ||
                       a == "--listen" || a == "--runtime" || IsServeOption(a);
    if (!takes_value) {
      *error = "unknown argument: " + a;
      return false;
    }
    bool sets_password = c->kind == QSServerCommand::Kind::kAddUser || c->kind == QSServerCommand::Kind::kPasswd;
    if (a == "--hash-iterations" && !sets_password) {
      *error = a + " applies only to adduser and passwd";
      return false;
    }
    if (a == "--files" && !serving && !nginx && !removing && !reindexing) {
      *error = a + " applies only to serve, nginx-config, users remove, books remove and reindex";
      return false;
    }
    if ((a == "--upstream" || a == "--listen" || a == "--runtime") != nginx && a != "--files" && a != "--data" && a != "--max-upload-mb") {
      *error = a + (nginx ? " does not apply to nginx-config" : " applies only to nginx-config");
      return false;
    }
    if (a == "--max-upload-mb" && !serving && !nginx) {
      *error = a + " applies only when serving";
      return false;
    }
    if (a != "--data" && a != "--database" && a != "--hash-iterations" && a != "--files" && a != "--max-upload-mb" &&
        a != "--book" && !serving && !nginx) {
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
    } else if (a == "--book") {
      c->book = v;
    } else if (a == "--files") {
      c->options.files_dir = v;
    } else if (a == "--upstream") {
      size_t colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0 || !ParseNumber(v.substr(colon + 1), 1, 65535, &n) ||
          v.find_first_of(" \t;{}'\"\\#") != std::string::npos) {
        *error = "--upstream needs HOST:PORT";
        return false;
      }
      c->upstreams.push_back(v);
    } else if (a == "--runtime") {
      c->nginx_runtime = v;
    } else if (a == "--listen") {
      if (!ParseNumber(v, 1, 65535, &n)) {
        *error = "--listen needs a number from 1 to 65535";
        return false;
      }
      c->listen_port = static_cast<int>(n);
    } else if (a == "--database") {
      if (!IsPostgresDatabase(v)) {
        *error = "--database needs a postgresql:// URI";
        return false;
      }
      c->options.database = v;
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
    } else if (a == "--public-port") {
      if (!ParseNumber(v, 1, 65535, &n)) {
        *error = "--public-port needs a number from 1 to 65535";
        return false;
      }
      c->options.public_port = static_cast<int>(n);
    } else if (a == "--trusted-proxy") {
      if (!CTrustedProxies().Add(v)) {
        *error = "--trusted-proxy needs an address or a CIDR block (10.0.0.0/8, fd00::/8)";
        return false;
      }
      c->options.trusted_proxies.push_back(v);
    } else if (a == "--default-visibility") {
      std::optional<QSVisibility> vis = ParseVisibility(v);
      if (!vis) {
        *error = "--default-visibility needs public, unlisted or private";
        return false;
      }
      c->options.default_visibility = *vis;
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
    } else if (a == "--max-connections-per-address") {
      if (!ParseNumber(v, 1, 100000, &n)) {
        *error = "--max-connections-per-address needs a number from 1 to 100000";
        return false;
      }
      c->options.transport.max_connections_per_address = static_cast<size_t>(n);
    } else if (a == "--quota-mb" || a == "--quota-books" || a == "--quota-nodes") {
      if (!ParseNumber(v, 0, 999999999, &n)) {
        *error = a + " needs a number from 0 (no limit) to 999999999";
        return false;
      }
      if (a == "--quota-mb") c->options.quotas.bytes = static_cast<uint64_t>(n) << 20;
      if (a == "--quota-books") c->options.quotas.books = n;
      if (a == "--quota-nodes") c->options.quotas.nodes = n;
    } else if (a == "--hash-iterations") {
      if (!ParseNumber(v, kMinPasswordIterations, 100000000, &n)) {
        *error = "--hash-iterations needs a number from " + std::to_string(kMinPasswordIterations) + " to 100000000";
        return false;
      }
      c->hash_iterations = static_cast<uint32_t>(n);
    }
  }
  if (nginx) {
    if (c->options.files_dir.empty()) c->options.files_dir = c->options.data_dir;
    if (c->options.files_dir.empty()) {
      *error = "missing --files DIR";
      return false;
    }
    if (c->upstreams.empty()) c->upstreams.push_back("127.0.0.1:8080");
    return true;
  }
  if (c->options.data_dir.empty()) {
    *error = "missing --data DIR";
    return false;
  }
  return true;
}

}  // namespace qs::server
