// Server and web book addresses of the web-share settings (see
// share_address.h).
#include "desktop/publish/share_address.h"

#include <algorithm>
#include <cctype>

#include "desktop/store/book_file.h"

namespace qs::desktop {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = v;
  return true;
}

// The host as it stands in a URL: an IPv6 address goes in brackets.
std::string UrlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

std::string Origin(const std::string& host, int port) {
  bool secure = port == 443;
  std::string origin = std::string(secure ? "https://" : "http://") + UrlHost(host);
  if (port != 443 && port != 80) origin += ":" + std::to_string(port);
  return origin;
}

bool ParseServerUrl(const std::string& url, QSServerAddress* address, std::string* error) {
  std::string lower = Lower(url);
  bool secure = false;
  size_t at = 0;
  if (lower.rfind("http://", 0) == 0) {
    at = 7;
  } else if (lower.rfind("https://", 0) == 0) {
    secure = true;
    at = 8;
  } else {
    *error = "not an http:// or https:// address";
    return false;
  }
  size_t end = url.find_first_of("/?#", at);
  std::string authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::string rest = end == std::string::npos ? "" : url.substr(end);
  if (!rest.empty() && rest != "/") {
    *error = "give the server's address without a path (the worker posts to fixed paths at its root)";
    return false;
  }
  if (authority.find('@') != std::string::npos) {
    *error = "no user name in the address: use --user";
    return false;
  }
  std::string host, port_text;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) {
      *error = "an IPv6 host without its closing ']'";
      return false;
    }
    host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') {
      *error = "unexpected text after the host";
      return false;
    }
    if (!after.empty()) port_text = after.substr(1);
    if (after == ":") port_text = "-";
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port_text = colon + 1 < authority.size() ? authority.substr(colon + 1) : "-";
  }
  if (host.empty()) {
    *error = "no host in the address";
    return false;
  }
  int port = secure ? 443 : 80;
  if (!port_text.empty() && !ParsePort(port_text, &port)) {
    *error = "not a port number (1-65535)";
    return false;
  }
  if (secure && port != 443) {
    *error = "the worker speaks HTTPS only on port 443";
    return false;
  }
  if (!secure && port == 443) {
    *error = "port 443 means HTTPS to the worker: write https://";
    return false;
  }
  address->host = host;
  address->port = port;
  address->server_list_url = Origin(host, port) + kServerListPath;
  return true;
}

std::string HostAndPort(const std::string& host, int port) { return UrlHost(host) + ":" + std::to_string(port); }

std::string WebBookAddress(const std::string& host, int port, const std::string& web_book_guid) {
  std::string guid = Lower(GuidRegistryText(web_book_guid));
  if (host.empty() || guid.size() != 38 || port < 1 || port > 65535) return {};
  return Origin(host, port) + "/books/" + guid.substr(1, 36) + "/";
}

int SharePort(const std::optional<std::string>& setting) {
  if (!setting) return kDefaultSharePort;
  int port = 0;
  return ParsePort(*setting, &port) ? port : 0;
}

}  // namespace qs::desktop
