// Helpers shared by the HTTP tests: a recording diagnostics log, a progress
// sink that records (and may cancel), and a client session on a port.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/http_server.h"
#include "http/write_file_progress.h"
#include "platform/inet.h"
#include "platform/wide.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/recording_global.h"

namespace qs::test {


// Records every report; answers `cancel_answer` from the report numbered
// `cancel_at` on (1 = the first report).
class RecordingProgress final : public IKelHttpWriteFileProgress {
 public:
  explicit RecordingProgress(size_t cancel_at = 0, int32_t cancel_answer = 1)
      : cancel_at_(cancel_at), cancel_answer_(cancel_answer) {}
  platform::HRESULT QueryInterface(const platform::IID&, void** out) override {
    *out = nullptr;
    return platform::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t OnWriteFileProgress(uint32_t sent, uint32_t total) override {
    reports.emplace_back(sent, total);
    return cancel_at_ && reports.size() >= cancel_at_ ? cancel_answer_ : 0;
  }
  std::vector<std::pair<uint32_t, uint32_t>> reports;

 private:
  size_t cancel_at_;
  int32_t cancel_answer_;
};

// A CKelHttpServer initialised and opened for 127.0.0.1 at `port`.
inline void OpenLoopback(CKelHttpServer& server, uint16_t port) {
  ASSERT_TRUE(server.Init(u"QSWebBookUploaderHttpServer", nullptr, nullptr, u"127.0.0.1", port));
  ASSERT_TRUE(server.Open());
}

// Time-outs short enough for tests of dead servers, restored afterwards.
class ShortTimeouts {
 public:
  ShortTimeouts() : saved_(platform::GetInternetTimeouts()) {
    platform::SetInternetTimeouts({static_cast<uint32_t>(Scaled(std::chrono::milliseconds(2000)).count()),
                                   static_cast<uint32_t>(Scaled(std::chrono::milliseconds(400)).count())});
  }
  ~ShortTimeouts() { platform::SetInternetTimeouts(saved_); }

 private:
  platform::InternetTimeouts saved_;
};

}  // namespace qs::test
