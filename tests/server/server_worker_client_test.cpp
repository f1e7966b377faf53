// The worker's own HTTP client (CKelHttpServer and its multipart body, as
// the upload loop uses them) against the server on the loopback: an upload
// the server refuses from its head, before reading the body, still gives
// the worker the server's reason, as a refusal after the body does.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "http/form_data.h"
#include "http/http_server.h"
#include "http/multipart_form_data.h"
#include "platform/stream.h"
#include "platform/wide.h"
#include "tests/http/http_test_support.h"
#include "tests/server/server_harness.h"

using namespace qs::test;
using platform::WString;

namespace {

// The status text of a reply's status block, or "<none>".
std::string StatusIn(const WString& reply) {
  std::string text = platform::WideToUtf8(reply);
  const std::string begin = "<!--QSStatusBegin", end = "QSStatusEnd-->";
  size_t from = text.find(begin);
  if (from == std::string::npos) return "<none>";
  from += begin.size();
  size_t to = text.find(end, from);
  return to == std::string::npos ? "<none>" : text.substr(from, to - from);
}

// Random bytes: nothing on the way can make them smaller.
std::string Noise(size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(21);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace

// Bodies much larger than the loopback's socket buffers take (a few MiB),
// so the server's refusal comes while the worker still has most of the
// body to send.
TEST(WorkerClient, AnUploadRefusedBeforeItsBodyIsReadShowsTheServersReason) {
  const struct {
    const char* what;
    bool log_in;
    size_t data_bytes;
    const char* status;
  } cases[] = {
      {"over the server's limit", true, 24u << 20, "The entry is 24 MiB; this server takes at most 16 MiB."},
      {"without a session", false, 12u << 20, "Not logged in, or the session has expired."},
  };
  CRunningServer server([](qs::server::QSServerOptions& o) { o.max_upload_bytes = 16u << 20; });
  server.AddUser("ann", "ann-pw");
  for (const auto& c : cases) {
    RecordingGlobal log;
    CKelHttpServer http;
    OpenLoopback(http, static_cast<uint16_t>(server.port()));
    if (c.log_in) {
      CKelHttpFormData login;
      login.AddField(u"method", u"login");
      login.AddField(u"user", u"ann");
      login.AddField(u"password", u"ann-pw");
      WString reply;
      ASSERT_TRUE(http.Request(u"/qsweb/api/login.jsp", login, reply, nullptr)) << c.what;
      ASSERT_EQ(StatusIn(reply), "OK") << c.what;
    }
    auto data = platform::NewMemStream();
    const std::string noise = Noise(c.data_bytes);
    uint32_t written = 0;
    ASSERT_TRUE(platform::Succeeded(data->Write(noise.data(), static_cast<uint32_t>(noise.size()), &written)));
    CKelHttpMultipartFormData form;
    form.AddField(u"guid", u"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}");
    form.AddField(u"sn", u"00000001");
    form.AddField(u"msgtype", u"AttachmentDataModified");
    form.AddField(u"msg", u"id=7&name=survey.bin");
    form.AddField(u"md5", platform::Utf8ToWide(Md5Text(noise)));
    form.AddFilePart(u"data", u"data.zip", data.Get());
    RecordingProgress progress;
    WString reply;
    EXPECT_TRUE(http.Request(u"/qsweb/api/upload.jsp", form, reply, &progress))
        << c.what << ": " << ::testing::PrintToString(log.Utf8Lines());
    EXPECT_EQ(StatusIn(reply), c.status) << c.what;
    // Every byte counted as handed over, as after a normal answer.
    EXPECT_FALSE(progress.reports.empty()) << c.what;
    if (!progress.reports.empty()) {
      EXPECT_EQ(progress.reports.back().first, progress.reports.back().second) << c.what;
    }
    EXPECT_TRUE(log.lines.empty()) << c.what << ": " << ::testing::PrintToString(log.Utf8Lines());
  }
}
