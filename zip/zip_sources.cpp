// The new-file mode the sources and the writer give (see zip_sources.h).
#include "zip/zip_sources.h"

#include <cstdio>

namespace {

// The permission bits a new file gets, so that the finished archive is as
// readable as any other file the user creates. Read once per process (the
// programs never change their umask): it cost four system calls per
// archive, one archive per article.
mode_t ReadNewFileMode() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

}  // namespace

mode_t NewFileMode() {
  static const mode_t mode = ReadNewFileMode();
  return mode;
}
