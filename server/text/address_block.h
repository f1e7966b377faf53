// Client addresses grouped the way one party commonly holds them, for the
// limits that count clients: one attacker usually has a whole IPv6 /64
// (often a whole IPv4 /24) and can pick any address in it at will, so a
// limit per exact address would count each of those as a new client.
#pragma once

#include <string>

namespace qs::server {

// The block `address` belongs to, for counting failed logins: "a.b.c.0/24"
// for IPv4 (also when written as an IPv4-mapped IPv6 address), the first
// four groups and "::/64" for IPv6 ("2001:db8:1:2::/64"); any other text
// stands for itself.
std::string AddressBlock(const std::string& address);

// The group `address` is counted in for the connection cap: an IPv4
// address (also an IPv4-mapped one) alone, written as dotted IPv4, since
// many people may share one IPv4 network behind a router; an IPv6 address
// by its /64 as AddressBlock writes it. Any other text stands for itself.
std::string ConnectionGroup(const std::string& address);

}  // namespace qs::server
