// The grammar of the server's route patterns, matched against a request's
// path (still percent-encoded, without the query). A pattern is the path
// written out, with a few marks in it:
//
//   {book} {node}   one path segment, not empty, taken as the book's or the
//                   node's segment (the handler checks that it is a GUID)
//   {id}            one segment of 1 to 10 decimal digits
//   {rest}          the rest of the path from there on, slashes included,
//                   possibly empty: only at the end
//   /?              at the end: the path may end with or without this '/'
//
// Everything else matches itself. "/books/{book}/read/{node}/?" matches
// "/books/B/read/N" and "/books/B/read/N/" but not ".../N//" or ".../N/x".
#pragma once

#include <string_view>

namespace qs::server {

// The segments a match took, as views into the path.
struct QSRouteMatch {
  std::string_view book;
  std::string_view node;
  std::string_view id;
  std::string_view rest;
};

// True when `path` is one `pattern` describes; `match` then holds what the
// marks took (the others stay empty).
bool MatchRoutePattern(std::string_view pattern, std::string_view path, QSRouteMatch* match);

}  // namespace qs::server
