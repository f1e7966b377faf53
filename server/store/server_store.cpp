// The rules every store holds its records to, whichever database keeps
// them (see server_store.h).
#include "server/store/server_store.h"

namespace qs::server {

bool IsValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace qs::server
