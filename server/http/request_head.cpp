// Reading a request's head.
#include "server/http/request_head.h"

#include <httplib.h>

#include <string>

namespace qs::server {

uint64_t DeclaredLength(const httplib::Request& req) {
  std::string text = req.get_header_value("Content-Length");
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace qs::server
