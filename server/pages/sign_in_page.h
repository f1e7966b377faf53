// The readers' sign-in page: a plain form (no script) that posts the name
// and password to /qsweb/signin, with the address to go back to after it.
#pragma once

#include <string>

namespace qs::server {

inline constexpr char kSignInPath[] = "/qsweb/signin";
inline constexpr char kSignOutPath[] = "/qsweb/signout";

// `message` (empty: none) says why the form is shown again; `next` is the
// local address the reader returns to, already checked (see
// LocalReturnPath).
std::string RenderSignInPage(const std::string& message, const std::string& next);

// `path` when it is an address on this server ("/..." but not "//..." and
// no backslash or control character), so a sign-in never sends a reader
// on to another site; otherwise "/".
std::string LocalReturnPath(const std::string& path);

}  // namespace qs::server
