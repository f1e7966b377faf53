// What the handlers read from a request's head before deciding whether to
// read its body.
#pragma once

#include <cstdint>

namespace httplib {
struct Request;
}  // namespace httplib

namespace qs::server {

// The body length the head declares (Content-Length), or 0 when it
// declares none or no plain decimal number.
uint64_t DeclaredLength(const httplib::Request& req);

}  // namespace qs::server
