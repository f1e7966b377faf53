// The server list the desktop side hands the worker. The worker checks a
// book's host against one list per user (the registry value ServerListURL),
// so that list must name every server the user shares books to: it is
// made here from each server's own list, kept when a book is shared to it.
//
// Files, in the books folder's "servers" folder:
//   <host>_<port>.xml       a server's own list, as it answered `book share`
//   QSWebServerList.xml     the list the worker reads: the servers of the
//                           kept lists that some book is shared to, merged
// A server no book is shared to any more loses its kept list when the
// merged list is written, so it leaves the list.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qs::desktop {

// A server that answered with its list.
struct QSCheckedServer {
  std::string host;  // the host a book uses there: the one the list names
  int port = 0;
  std::string list;  // the list's bytes
  // Set when the host given was another name of the one the list names
  // ("localhost is 127.0.0.1 in the server's list: the book uses 127.0.0.1").
  std::string note;
};

// Asks the server at host:port for its list (/qsweb/serverlist.xml) and
// checks it names the server: the host given, or a name of the same
// address (which is then the host to use). False with the reason in
// `error`: "no answer from HOST:PORT: connection refused", an HTTP status,
// not a list, a list that names another host.
bool CheckServer(const std::string& books_folder, const std::string& host, int port, QSCheckedServer* server,
                 std::string* error);

// Keeps the server's list among the user's.
bool KeepServerList(const std::string& books_folder, const QSCheckedServer& server, std::string* error);

// Writes the merged list of the servers in `used` (host, port, as the
// books' settings name them; a server without a kept list is left out)
// and drops every other kept list. Its file:// address in `url`.
bool WriteUserServerList(const std::string& books_folder, const std::vector<std::pair<std::string, int>>& used,
                         std::string* url, std::string* error);

}  // namespace qs::desktop
