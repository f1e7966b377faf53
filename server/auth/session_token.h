// Login sessions: a random token in an HttpOnly cookie on the client, and
// only the token's SHA-256 digest in the store, so a copy of the store opens
// no session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::server {

inline constexpr char kSessionCookieName[] = "QSWEBSESSION";

// 32 random bytes as 64 hexadecimal digits; empty when no randomness can be
// had.
std::string NewSessionToken();
// The lower-case hexadecimal SHA-256 digest of the token.
std::string SessionTokenDigest(std::string_view token);

// The value of the cookie `name` in a Cookie request header, or empty.
std::string FindCookie(std::string_view cookie_header, std::string_view name);

// The Set-Cookie value for a new session lasting `lifetime_seconds` from
// `now` (seconds since 1970): path /qsweb/, HttpOnly, SameSite=Strict, with
// both Max-Age and Expires.
std::string SessionSetCookie(std::string_view token, int64_t now, int64_t lifetime_seconds);
// The Set-Cookie value that makes a client drop its session cookie.
std::string SessionClearCookie();

}  // namespace qs::server
