// The download stand-in's answers: what is saved, and the result code of
// each kind of failure.
#include "platform/urlmon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/serverlist/list_server.h"

using platform::HRESULT;
using platform::Utf8ToWide;
using platform::WString;

TEST(UrlDownload, SavesTheBodyOrAnswersWhyNot) {
  qs::test::CListServer server;
  qs::test::TempDir dir;
  const std::string body = "<QSWebServerList>" + std::string(100000, ' ') + "</QSWebServerList>";
  server.SetBody(body);
  const WString target = Utf8ToWide(dir.File("list.xml"));
  EXPECT_EQ(platform::URLDownloadToFileW(nullptr, server.Url("/list.xml"), target, 0, nullptr), platform::S_OK);
  EXPECT_EQ(qs::test::ReadFileBytes(dir.File("list.xml")), body);

  const WString closed = Utf8ToWide("http://127.0.0.1:" + std::to_string(qs::test::ClosedPort()) + "/");
  int dummy = 0;
  struct Case {
    const char* what;
    WString url;
    WString file;
    void* callback;
    HRESULT hr;
  } cases[] = {
      {"not found", server.Url("/status/404"), target, nullptr, platform::INET_E_DOWNLOAD_FAILURE},
      {"server error", server.Url("/status/503"), target, nullptr, platform::INET_E_DOWNLOAD_FAILURE},
      {"cut reply", server.Url("/cut"), target, nullptr, platform::INET_E_DOWNLOAD_FAILURE},
      {"refused", closed, target, nullptr, platform::INET_E_CANNOT_CONNECT},
      {"other scheme", u"ftp://127.0.0.1/list.xml", target, nullptr, platform::INET_E_INVALID_URL},
      {"missing local file", Utf8ToWide("file://" + dir.File("missing.xml")), target, nullptr,
       platform::INET_E_DOWNLOAD_FAILURE},
      {"no folder", server.Url("/list.xml"), Utf8ToWide(dir.File("missing/list.xml")), nullptr, platform::E_FAIL},
      {"a progress callback", server.Url("/list.xml"), target, &dummy, platform::E_INVALIDARG},
      {"no address", u"", target, nullptr, platform::E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::URLDownloadToFileW(nullptr, c.url, c.file, 0, c.callback), c.hr) << c.what;
    // Every failure leaves the earlier download as it was.
    EXPECT_EQ(qs::test::ReadFileBytes(dir.File("list.xml")), body) << c.what;
  }
  // A list on the local disk (the one the desktop side writes) is read as
  // the system's download reads a file: address.
  qs::test::WriteFileBytes(dir.File("local.xml"), "<QSWebServerList/>");
  EXPECT_EQ(platform::URLDownloadToFileW(nullptr, Utf8ToWide("file://" + dir.File("local.xml")), target, 0, nullptr),
            platform::S_OK);
  EXPECT_EQ(qs::test::ReadFileBytes(dir.File("list.xml")), "<QSWebServerList/>");
}

namespace {

// Lowers the size bound for one test, so reaching it costs little.
class ScopedMaxBytes {
 public:
  explicit ScopedMaxBytes(int64_t max_bytes) : saved_(platform::GetUrlDownloadLimits()) {
    platform::UrlDownloadLimits limits = saved_;
    limits.max_bytes = max_bytes;
    platform::SetUrlDownloadLimits(limits);
  }
  ~ScopedMaxBytes() { platform::SetUrlDownloadLimits(saved_); }

 private:
  platform::UrlDownloadLimits saved_;
};

size_t FilesIn(const std::filesystem::path& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.is_regular_file();
  return n;
}

}  // namespace

TEST(UrlDownload, TheBoundIsTheDefaultLimit) {
  EXPECT_EQ(platform::UrlDownloadLimits().max_bytes, platform::kMaxDownloadBytes);
  EXPECT_EQ(platform::GetUrlDownloadLimits().max_bytes, platform::kMaxDownloadBytes);
}

// The bound counts the bytes as saved: a body of exactly the bound is
// saved, one byte more fails, however the body comes; a compressed body is
// counted decoded, and curl decodes it piece by piece, so a small body that
// decodes to a thousand times the bound is given up at the bound. A failure
// leaves the earlier file and nothing else.
TEST(UrlDownload, BodiesBeyondTheBoundFail) {
  constexpr int64_t kBound = 64 * 1024;
  ScopedMaxBytes bound(kBound);
  qs::test::CListServer server;
  qs::test::TempDir dir;
  const WString target = Utf8ToWide(dir.File("list.xml"));

  const std::string exact(kBound, 'x');
  struct Saved {
    const char* what;
    std::string path;
    std::string body;
  } saved[] = {
      {"announced", "/list.xml", exact},
      {"chunked", "/chunked/" + std::to_string(kBound), exact},
      {"gzip", "/gzip", exact},
  };
  for (const Saved& c : saved) {
    server.SetBody(c.body);
    std::filesystem::remove(dir.path() / "list.xml");
    ASSERT_EQ(platform::URLDownloadToFileW(nullptr, server.Url(c.path), target, 0, nullptr), platform::S_OK) << c.what;
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "list.xml"), static_cast<uintmax_t>(kBound)) << c.what;
  }

  const std::string earlier = qs::test::ReadFileBytes(dir.File("list.xml"));
  struct Refused {
    const char* what;
    std::string path;
    std::string body;
  } refused[] = {
      {"announced", "/list.xml", exact + "x"},
      {"chunked", "/chunked/" + std::to_string(kBound + 1), ""},
      {"gzip", "/gzip", exact + "x"},
      {"gzip bomb", "/gzip", std::string(1000 * kBound, '\0')},
  };
  for (const Refused& c : refused) {
    server.SetBody(c.body);
    EXPECT_EQ(platform::URLDownloadToFileW(nullptr, server.Url(c.path), target, 0, nullptr),
              platform::INET_E_DOWNLOAD_FAILURE)
        << c.what;
    EXPECT_EQ(qs::test::ReadFileBytes(dir.File("list.xml")), earlier) << c.what;
    EXPECT_EQ(FilesIn(dir.path()), 1u) << c.what << ": a part file was left";
  }
}
