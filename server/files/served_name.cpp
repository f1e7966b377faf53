// The names of a node's folder the server serves (see served_name.h).
#include "server/files/served_name.h"

#include "server/files/zip_extract.h"

namespace qs::server {

std::string ServedFileName(std::string_view rest) {
  if (rest.empty() || rest.front() != '/') return {};
  std::string relative(rest.substr(1));
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  return IsSafeEntryName(relative) ? relative : std::string();
}

}  // namespace qs::server
