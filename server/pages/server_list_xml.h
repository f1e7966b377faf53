// The server list a server publishes about itself at
// /qsweb/serverlist.xml: the root QSWebServerList with one QSWebServer
// element whose attributes Description, Host, Port, HomeURL, BookURL,
// PersonURL and RegURL describe this server. The worker compares Host with
// the host configured for a book, so Host is the name the operator tells
// users to configure, not necessarily the address the server binds.
#pragma once

#include <string>

namespace qs::server {

struct QSServerListEntry {
  std::string description;
  std::string host;
  int port = 0;
};

// The XML document, UTF-8. The URLs are http://<host>:<port>/ (home and
// personal page), .../books/ (books) and .../qsweb/register.html.
std::string RenderServerList(const QSServerListEntry& entry);

// http://host:port, with an IPv6 literal in brackets.
std::string ServerOrigin(const std::string& host, int port);

}  // namespace qs::server
