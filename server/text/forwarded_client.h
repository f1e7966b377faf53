// The client's address when requests come through proxies the operator
// trusts (nginx in front of several instances): the connection's peer is
// then the proxy, and the client is named in X-Forwarded-For, which each
// proxy extends with the address it was reached from.
//
// Only the entries the trusted proxies appended can be believed: whatever
// stands left of them came from the client, who may write anything there.
// So the client is the right-most entry that is not itself a trusted
// proxy, and a peer that is not trusted is the client, whatever headers it
// sends.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qs::server {

class CTrustedProxies {
 public:
  // Adds an address ("10.0.0.5", "::1") or a block in CIDR form
  // ("10.0.0.0/8", "fd00::/8"). False for anything else.
  bool Add(std::string_view text);
  bool empty() const { return blocks_.empty(); }
  // Whether `address` (IPv4, IPv6 or IPv4-mapped IPv6 text; an IPv6 zone
  // suffix is ignored) lies in one of the blocks.
  bool Contains(std::string_view address) const;

 private:
  // IPv4 is kept as IPv4-mapped IPv6, so both spellings of one address
  // match the same block.
  struct QSBlock {
    std::array<unsigned char, 16> bytes{};
    int prefix = 128;
  };
  std::vector<QSBlock> blocks_;
};

// The client of a request from `peer` carrying the X-Forwarded-For values
// `forwarded` (every such header, in order): `peer` unless it is a trusted
// proxy; else the right-most listed address that is not a trusted proxy
// (or the left-most when all are), written as IPv4 dotted or IPv6 text.
// An absent header, an empty list or an entry that is no plain address
// where the walk meets it gives `peer`.
std::string ForwardedClient(const CTrustedProxies& proxies, const std::string& peer,
                            const std::vector<std::string>& forwarded);

}  // namespace qs::server
