// The user's server list (see server_lists.h).
#include "desktop/publish/server_lists.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "desktop/publish/server_request.h"
#include "desktop/publish/share_address.h"
#include "serverlist/server_list.h"
#include "serverlist/server_list_xml.h"
#include "util/percent_text.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;

constexpr char kServersFolder[] = "servers";
constexpr char kMergedList[] = "QSWebServerList.xml";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

fs::path ServersFolder(const std::string& books_folder) { return fs::path(books_folder) / kServersFolder; }

// A kept list's file name: the host in lower case with anything but
// letters, digits, '.' and '-' as '_', then the port.
std::string KeptName(const std::string& host, int port) {
  std::string name;
  for (char c : Lower(host)) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  return name + "_" + std::to_string(port) + ".xml";
}

bool WriteFile(const fs::path& path, const std::string& bytes, std::string* error) {
  fs::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      *error = "cannot write " + part.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) {
    *error = "cannot write " + path.string() + ": " + ec.message();
    fs::remove(part, ec);
    return false;
  }
  return true;
}

bool ReadList(const fs::path& file, CQSBookWebUploaderServerList* list) {
  return list->LoadFile(platform::Utf8ToWide(file.string()));
}

// The addresses a host name stands for, as text.
std::set<std::string> Addresses(const std::string& host) {
  std::set<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) out.insert(text);
  }
  freeaddrinfo(found);
  return out;
}

bool SameMachine(const std::string& a, const std::string& b) {
  std::set<std::string> left = Addresses(a), right = Addresses(b);
  for (const std::string& address : left)
    if (right.count(address)) return true;
  return false;
}

std::string FileUrlOf(const fs::path& path) {
  return "file://" + PercentEncoded(path.string(), CKeptBytes::Unreserved().And("/"));
}

}  // namespace

bool CheckServer(const std::string& books_folder, const std::string& host, int port, QSCheckedServer* server,
                 std::string* error) {
  const std::string list_url = Origin(host, port) + kServerListPath;
  QSServerReply reply = AskServer(host, port, kServerListPath);
  if (!reply.answered) {
    *error = reply.failure;
    return false;
  }
  if (reply.http_status != 200) {
    *error = "server list " + list_url + ": the server answered HTTP " + std::to_string(reply.http_status);
    return false;
  }
  std::error_code ec;
  fs::create_directories(ServersFolder(books_folder), ec);
  const fs::path incoming = ServersFolder(books_folder) / "incoming.xml";
  if (!WriteFile(incoming, reply.body, error)) return false;
  CQSBookWebUploaderServerList list(platform::Utf8ToWide(list_url));
  bool read = ReadList(incoming, &list);
  fs::remove(incoming, ec);
  if (!read) {
    *error = "server list " + list_url + ": not a server list with a server in it";
    return false;
  }
  server->port = port;
  server->list = std::move(reply.body);
  server->note.clear();
  if (list.FindHost(platform::Utf8ToWide(host)) >= 0) {
    server->host = host;
    return true;
  }
  // The server names itself otherwise: the worker compares host names, so
  // the book must use the list's name, when it is the same machine.
  for (const QSWEBHOSTDATA& s : list) {
    std::string named = platform::WideToUtf8(s.Host);
    if (SameMachine(host, named)) {
      server->host = named;
      server->note = host + " is " + named + " in the server's list: the book uses " + named;
      return true;
    }
  }
  *error = "server list " + list_url + ": the server names itself " + platform::WideToUtf8(list.front().Host) +
           ", not " + host + "; share with --server " + Origin(platform::WideToUtf8(list.front().Host), port);
  return false;
}

bool KeepServerList(const std::string& books_folder, const QSCheckedServer& server, std::string* error) {
  std::error_code ec;
  fs::create_directories(ServersFolder(books_folder), ec);
  return WriteFile(ServersFolder(books_folder) / KeptName(server.host, server.port), server.list, error);
}

bool WriteUserServerList(const std::string& books_folder, const std::vector<std::pair<std::string, int>>& used,
                         std::string* url, std::string* error) {
  const fs::path folder = ServersFolder(books_folder);
  std::set<std::string> wanted;
  for (const auto& [host, port] : used) wanted.insert(KeptName(host, port));
  std::vector<QSWEBHOSTDATA> servers;
  std::error_code ec;
  std::vector<fs::path> kept;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kMergedList || it->path().extension() != ".xml") continue;
    kept.push_back(it->path());
  }
  std::sort(kept.begin(), kept.end());
  for (const fs::path& file : kept) {
    std::error_code remove_error;
    if (!wanted.count(file.filename().string())) {
      fs::remove(file, remove_error);
      continue;
    }
    CQSBookWebUploaderServerList list(platform::Utf8ToWide(FileUrlOf(file)));
    if (ReadList(file, &list)) servers.insert(servers.end(), list.begin(), list.end());
  }
  fs::create_directories(folder, ec);
  const fs::path merged = folder / kMergedList;
  if (!WriteFile(merged, ServerListXml(servers), error)) return false;
  *url = FileUrlOf(fs::absolute(merged, ec));
  return true;
}

}  // namespace qs::desktop
