// Address blocks and connection groups, read with inet_pton so that every
// spelling of an address (leading zeros, "::" anywhere, IPv4-mapped) lands
// in the same group.
#include "server/text/address_block.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace qs::server {
namespace {

// The parsed address: 4 bytes for IPv4 (an IPv4-mapped IPv6 address is
// taken as the IPv4 address it carries), 16 for IPv6, 0 for anything else.
struct QSParsedAddress {
  unsigned char bytes[16] = {};
  size_t size = 0;
};

QSParsedAddress Parse(const std::string& address) {
  QSParsedAddress p;
  if (inet_pton(AF_INET, address.c_str(), p.bytes) == 1) {
    p.size = 4;
  } else if (inet_pton(AF_INET6, address.c_str(), p.bytes) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(p.bytes, kMapped, sizeof kMapped) == 0) {
      std::memmove(p.bytes, p.bytes + 12, 4);
      p.size = 4;
    } else {
      p.size = 16;
    }
  }
  return p;
}

std::string Slash64(const unsigned char* b) {
  char text[64];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", b[0] << 8 | b[1], b[2] << 8 | b[3], b[4] << 8 | b[5],
                b[6] << 8 | b[7]);
  return text;
}

}  // namespace

std::string AddressBlock(const std::string& address) {
  QSParsedAddress p = Parse(address);
  if (p.size == 16) return Slash64(p.bytes);
  if (p.size != 4) return address;
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.0/24", p.bytes[0], p.bytes[1], p.bytes[2]);
  return text;
}

std::string ConnectionGroup(const std::string& address) {
  QSParsedAddress p = Parse(address);
  if (p.size == 16) return Slash64(p.bytes);
  if (p.size != 4) return address;
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", p.bytes[0], p.bytes[1], p.bytes[2], p.bytes[3]);
  return text;
}

}  // namespace qs::server
