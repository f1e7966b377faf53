// The addresses a book's web-share settings stand for, as the desktop side
// shows and sets them: the server a user names with `book share --server`,
// and the address of the published web book a publication ends with.
//
// The worker speaks HTTPS exactly when the port is 443 and posts to fixed
// paths at the root of the server, so a server address is a scheme, a host
// and a port, nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qs::desktop {

// Where the reference server publishes its server list, below its origin.
inline constexpr char kServerListPath[] = "/qsweb/serverlist.xml";
// The port the worker uses when a book sets none.
inline constexpr int kDefaultSharePort = 80;

struct QSServerAddress {
  std::string host;             // as it goes into the book's "Host"
  int port = kDefaultSharePort;  // as it goes into "HostPort"
  std::string server_list_url;  // origin + kServerListPath
};

// Reads "http://HOST[:PORT][/]" or "https://HOST[:443][/]" (an IPv6 host in
// brackets). False, with why in `error`, for anything the worker could not
// reach as written: another scheme, a path, a user name, HTTPS on a port
// other than 443, plain HTTP on 443, a port outside 1-65535.
bool ParseServerUrl(const std::string& url, QSServerAddress* address, std::string* error);

// "scheme://HOST[:PORT]" as the worker reaches the server: https exactly on
// 443, the port left out when it is the scheme's own.
std::string Origin(const std::string& host, int port);

// "HOST:PORT" (an IPv6 host in brackets), as the worker connects.
std::string HostAndPort(const std::string& host, int port);

// The web book's address on the server the settings name:
// "http://HOST:PORT/books/<guid>/" with the GUID in the server's form (lower
// case, no braces); https and no port for 443, no port for 80. Empty when the
// host is empty or the GUID is not a GUID.
std::string WebBookAddress(const std::string& host, int port, const std::string& web_book_guid);

// The port a "HostPort" setting names as the worker reads it (only the
// plain decimal text of 1-65535), the default when the setting is absent, 0
// when it is unusable.
int SharePort(const std::optional<std::string>& setting);

}  // namespace qs::desktop
