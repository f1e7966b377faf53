// Session tokens, their digests and the session cookie.
#include "server/auth/session_token.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>
#include <vector>

#include "server/text/hex_text.h"

namespace qs::server {

std::string NewSessionToken() {
  std::vector<uint8_t> bytes(32);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return HexText(bytes);
}

std::string SessionTokenDigest(std::string_view token) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return HexText(digest, size);
}

std::string FindCookie(std::string_view header, std::string_view name) {
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(start, end - start);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view value = pair.substr(eq + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return std::string(value);
    }
    start = end + 1;
  }
  return {};
}

std::string SetCookieValue(const QSCookieScope& scope, std::string_view token, int64_t now, int64_t lifetime_seconds) {
  time_t expires = static_cast<time_t>(now + lifetime_seconds);
  struct tm tm{};
  gmtime_r(&expires, &tm);
  char date[64];
  strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(scope.name) + "=" + std::string(token) + "; Path=" + scope.path +
         "; Max-Age=" + std::to_string(lifetime_seconds) + "; Expires=" + date + "; HttpOnly; SameSite=" +
         std::string(scope.same_site);
}

std::string ClearCookieValue(const QSCookieScope& scope) {
  return std::string(scope.name) + "=; Path=" + scope.path +
         "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=" + std::string(scope.same_site);
}

QSCookieScope SessionCookieScope() { return {kSessionCookieName, "/qsweb/", "Strict"}; }
QSCookieScope ReaderCookieScope() { return {kReaderCookieName, "/", "Lax"}; }
QSCookieScope ShareCookieScope(const std::string& book) { return {kShareCookieName, "/books/" + book + "/", "Lax"}; }

std::string SessionSetCookie(std::string_view token, int64_t now, int64_t lifetime_seconds) {
  return SetCookieValue(SessionCookieScope(), token, now, lifetime_seconds);
}

std::string SessionClearCookie() { return ClearCookieValue(SessionCookieScope()); }

}  // namespace qs::server
