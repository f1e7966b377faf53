// Login sessions: a random token in an HttpOnly cookie on the client, and
// only the token's SHA-256 digest in the store, so a copy of the store opens
// no session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::server {

inline constexpr char kSessionCookieName[] = "QSWEBSESSION";
// A reader's session, made by the sign-in form, for every page and file.
inline constexpr char kReaderCookieName[] = "QSWEBREADER";
// A share link's token, for the one book the link opens.
inline constexpr char kShareCookieName[] = "QSWEBSHARE";

// 32 random bytes as 64 hexadecimal digits; empty when no randomness can be
// had.
std::string NewSessionToken();
// The lower-case hexadecimal SHA-256 digest of the token.
std::string SessionTokenDigest(std::string_view token);

// The value of the cookie `name` in a Cookie request header, or empty.
std::string FindCookie(std::string_view cookie_header, std::string_view name);

// Where a cookie goes and when a browser sends it along from another site.
struct QSCookieScope {
  std::string_view name;
  std::string path;
  // "Strict" for the worker's session; "Lax" for cookies a reader needs
  // when following a link to a book from elsewhere.
  std::string_view same_site;
};

// The Set-Cookie value for `token` lasting `lifetime_seconds` from `now`
// (seconds since 1970): HttpOnly, with both Max-Age and Expires.
std::string SetCookieValue(const QSCookieScope& scope, std::string_view token, int64_t now, int64_t lifetime_seconds);
// The Set-Cookie value that makes a client drop the cookie.
std::string ClearCookieValue(const QSCookieScope& scope);

// The worker's session: path /qsweb/, SameSite=Strict.
QSCookieScope SessionCookieScope();
// A reader's session: path /, SameSite=Lax.
QSCookieScope ReaderCookieScope();
// A share link's token: the book's folder only, SameSite=Lax.
QSCookieScope ShareCookieScope(const std::string& book);

std::string SessionSetCookie(std::string_view token, int64_t now, int64_t lifetime_seconds);
std::string SessionClearCookie();

}  // namespace qs::server
