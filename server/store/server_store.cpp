// The rules every store holds its records to, whichever database keeps
// them (see server_store.h).
#include "server/store/server_store.h"

#include "crypto/sha256.h"
#include "server/text/hex_text.h"

namespace qs::server {

bool IsValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string AppliedEntryFingerprint(std::string_view text) {
  std::string digest = Sha256(text);
  return HexText(reinterpret_cast<const uint8_t*>(digest.data()), digest.size());
}

}  // namespace qs::server
