// Which file of a node's folder an address serves: the one rule for the
// server's article route and for the nginx configuration that serves the
// same files in front of it.
//
//   /books/<book>/<node>/a/b.css   a/b.css
//   /books/<book>/<node>/          index.html
//   /books/<book>/<node>/a/        a/index.html
//
// A name is served only when an archive entry could have made it
// (IsSafeEntryName), so no address reaches outside the node's folder or a
// file the server did not extract.
#pragma once

#include <string>
#include <string_view>

namespace qs::server {

// The file below the node's folder that `rest` names, `rest` being the
// address after /books/<book>/<node> (it starts with '/'); empty when no
// file may be served by that name.
std::string ServedFileName(std::string_view rest);

// The same rule in nginx's terms, for the location patterns of its
// configuration (PCRE). nginx serves a part of what the server serves and
// hands the rest to it: the book and node as canonical GUIDs (the server
// redirects other spellings), each path component neither empty nor
// starting with a dot (so staging folders and anything odd are the
// server's to answer).
inline constexpr char kNginxGuidPattern[] = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
inline constexpr char kNginxComponentPattern[] = "[^./][^/]*";

}  // namespace qs::server
