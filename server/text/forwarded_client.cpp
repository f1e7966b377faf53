// Trusted proxy blocks and the client address behind them, read with
// inet_pton so every spelling of an address (IPv4-mapped included) matches
// the same block.
#include "server/text/forwarded_client.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

namespace qs::server {
namespace {

using Bytes = std::array<unsigned char, 16>;

constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Plain address text as 16 bytes (IPv4 mapped into IPv6); `is_v4` tells
// which form the text had. Nothing for anything else: ports, brackets,
// host names, empty text.
std::optional<Bytes> ParseAddress(std::string_view text, bool* is_v4 = nullptr) {
  // inet_pton wants a terminated string; no address is longer than this.
  if (text.empty() || text.size() > 45) return std::nullopt;
  char buffer[46];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  Bytes bytes{};
  if (inet_pton(AF_INET, buffer, bytes.data() + 12) == 1) {
    std::memcpy(bytes.data(), kMappedPrefix, sizeof kMappedPrefix);
    if (is_v4) *is_v4 = true;
    return bytes;
  }
  if (inet_pton(AF_INET6, buffer, bytes.data()) == 1) {
    if (is_v4) *is_v4 = false;
    return bytes;
  }
  return std::nullopt;
}

bool InBlock(const Bytes& address, const Bytes& block, int prefix) {
  int whole = prefix / 8;
  if (std::memcmp(address.data(), block.data(), whole) != 0) return false;
  int rest = prefix % 8;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (address[whole] & mask) == (block[whole] & mask);
}

// The address as the log and the limiter read it: IPv4 (also an
// IPv4-mapped address) dotted, IPv6 in its short form.
std::string Text(const Bytes& bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  if (std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0)
    inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  else
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ParsePrefix(std::string_view text, int max, int* prefix) {
  if (text.empty() || text.size() > 3) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *prefix = v;
  return true;
}

}  // namespace

bool CTrustedProxies::Add(std::string_view text) {
  size_t slash = text.find('/');
  bool is_v4 = false;
  std::optional<Bytes> bytes = ParseAddress(text.substr(0, slash), &is_v4);
  if (!bytes) return false;
  QSBlock block;
  block.bytes = *bytes;
  if (slash != std::string_view::npos) {
    int prefix = 0;
    if (!ParsePrefix(text.substr(slash + 1), is_v4 ? 32 : 128, &prefix)) return false;
    block.prefix = is_v4 ? 96 + prefix : prefix;
  }
  blocks_.push_back(block);
  return true;
}

bool CTrustedProxies::Contains(std::string_view address) const {
  std::optional<Bytes> bytes = ParseAddress(address.substr(0, address.find('%')));
  if (!bytes) return false;
  for (const QSBlock& b : blocks_)
    if (InBlock(*bytes, b.bytes, b.prefix)) return true;
  return false;
}

std::string ForwardedClient(const CTrustedProxies& proxies, const std::string& peer,
                            const std::vector<std::string>& forwarded) {
  if (proxies.empty() || !proxies.Contains(peer)) return peer;
  // Repeated headers read as one list, in order.
  std::string list;
  for (const std::string& value : forwarded) list += (list.empty() ? "" : ",") + value;
  std::string_view rest = list;
  std::optional<Bytes> left_most;
  while (!rest.empty()) {
    size_t comma = rest.rfind(',');
    std::string_view entry = Trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    std::optional<Bytes> address = ParseAddress(entry);
    if (!address) return peer;
    if (!proxies.Contains(Text(*address))) return Text(*address);
    left_most = address;
  }
  // Every entry was a trusted proxy: the first of them began the chain.
  return left_most ? Text(*left_most) : peer;
}

}  // namespace qs::server
