// Test support: a private folder that stands in for the program's own
// folder. Code that reads files beside the program (translations, strconv
// tables, the WebShareSettings log folder) finds this folder instead of the
// build output, which the whole test run shares with the real programs: a
// test that wrote there, and crashed before cleaning up, would change what
// every later run reads.
#pragma once

#include <string>

#include "platform/folders.h"
#include "platform/wide.h"
#include "tests/support/test_env.h"

namespace qs::test {

class PrivateProgramFolder {
 public:
  // The executable seems to be `<folder>/<program>` for the object's life.
  explicit PrivateProgramFolder(const std::string& program = "QuirestackBookWebUploader") {
    platform::SetModuleFileNameForTesting(platform::Utf8ToWide(dir_.File(program)).c_str());
  }
  ~PrivateProgramFolder() { platform::SetModuleFileNameForTesting(nullptr); }
  PrivateProgramFolder(const PrivateProgramFolder&) = delete;
  PrivateProgramFolder& operator=(const PrivateProgramFolder&) = delete;

  // The folder, without a trailing separator.
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace qs::test
