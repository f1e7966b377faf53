// The server's own entry in the server-list format.
#include "server/pages/server_list_xml.h"

#include "server/text/markup_escape.h"

namespace qs::server {

std::string ServerOrigin(const std::string& host, int port) {
  bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string RenderServerList(const QSServerListEntry& e) {
  std::string origin = ServerOrigin(e.host, e.port);
  auto attr = [](const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + EscapeMarkup(value) + "\"";
  };
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QSWebServerList>\n  <QSWebServer") +
         attr("Description", e.description) + attr("Host", e.host) + attr("Port", std::to_string(e.port)) +
         attr("HomeURL", origin + "/") + attr("BookURL", origin + "/books/") + attr("PersonURL", origin + "/") +
         attr("RegURL", origin + "/qsweb/register.html") + "/>\n</QSWebServerList>\n";
}

}  // namespace qs::server
