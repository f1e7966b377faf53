// A recording IKelGlobal for tests: installed for the object's lifetime, it
// keeps every diagnostics log line and answers a temporary folder of the
// test's choosing (by default a private folder of its own).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/wide.h"
#include "tests/support/test_env.h"
#include "util/kel_global.h"

namespace qs::test {

class RecordingGlobal final : public IKelGlobal {
 public:
  RecordingGlobal() : temp_(std::make_unique<TempDir>()) {
    temp_folder_ = platform::Utf8ToWide(temp_->path().string() + "/");
    SetKelGlobal(this);
  }
  // Answers `temp_folder` as it is (empty or missing folders included).
  explicit RecordingGlobal(platform::WString temp_folder) : temp_folder_(std::move(temp_folder)) {
    SetKelGlobal(this);
  }
  ~RecordingGlobal() { SetKelGlobal(nullptr); }
  RecordingGlobal(const RecordingGlobal&) = delete;
  RecordingGlobal& operator=(const RecordingGlobal&) = delete;

  void WriteLog(const platform::WString& text) override { lines.push_back(text); }
  platform::WString GetTempFolder() override { return temp_folder_; }

  // The logged lines as UTF-8, for comparing with narrow literals.
  std::vector<std::string> Utf8Lines() const {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(platform::WideToUtf8(l));
    return out;
  }

  std::vector<platform::WString> lines;

 private:
  std::unique_ptr<TempDir> temp_;
  platform::WString temp_folder_;
};

}  // namespace qs::test
