// Matching a route pattern (see route_pattern.h).
#include "server/http/route_pattern.h"

namespace qs::server {
namespace {

constexpr size_t kMaxIdDigits = 10;

bool IsDecimal(std::string_view s) {
  if (s.empty() || s.size() > kMaxIdDigits) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool MatchRoutePattern(std::string_view pattern, std::string_view path, QSRouteMatch* match) {
  QSRouteMatch m;
  size_t p = 0;  // in pattern
  size_t at = 0;  // in path
  while (p < pattern.size()) {
    if (pattern.substr(p) == "/?") {
      if (at < path.size() && path[at] == '/') ++at;
      p = pattern.size();
      break;
    }
    if (pattern[p] != '{') {
      if (at >= path.size() || path[at] != pattern[p]) return false;
      ++p;
      ++at;
      continue;
    }
    size_t close = pattern.find('}', p);
    std::string_view mark = pattern.substr(p + 1, close - p - 1);
    p = close + 1;
    if (mark == "rest") {
      m.rest = path.substr(at);
      at = path.size();
      continue;
    }
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(at, end - at);
    if (segment.empty()) return false;
    at = end;
    if (mark == "book") {
      m.book = segment;
    } else if (mark == "node") {
      m.node = segment;
    } else if (mark == "id") {
      if (!IsDecimal(segment)) return false;
      m.id = segment;
    } else {
      return false;
    }
  }
  if (at != path.size()) return false;
  *match = m;
  return true;
}

}  // namespace qs::server
