// Locating and creating the runtime folder.
#include "platform/runtime_folder.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/private_folder.h"

namespace platform {

namespace {

std::string RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is not a place every process agrees on.
  if (xdg && *xdg == '/') {
    std::string path = xdg;
    if (path.back() != '/') path += '/';
    return path + "quirestack";
  }
  return "/tmp/quirestack-" + std::to_string(geteuid());
}

}  // namespace

std::string RuntimeSubFolder(const char* sub) {
  std::string base = RuntimeFolder();
  if (!EnsurePrivateFolder(base)) return {};
  std::string path = base + "/" + sub;
  if (!EnsurePrivateFolder(path)) return {};
  return path + "/";
}

}  // namespace platform
