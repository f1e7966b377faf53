// Asking a server for its limits.
#include "desktop/publish/server_limits.h"

#include <sstream>

#include "desktop/publish/server_request.h"

namespace qs::desktop {

std::optional<uint64_t> AskUploadLimit(const std::string& host, int port) {
  QSServerReply reply = AskServer(host, port, "/qsweb/api/limits.jsp");
  if (!reply.answered || reply.http_status != 200) return std::nullopt;
  std::istringstream lines(reply.body);
  std::string name;
  uint64_t value = 0;
  while (lines >> name >> value) {
    if (name == "max_upload_bytes") return value > 0 ? std::optional<uint64_t>(value) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qs::desktop
