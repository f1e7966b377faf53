// The download stand-in's answers: what is saved, and the result code of
// each kind of failure.
#include "platform/urlmon.h"

#include <gtest/gtest.h>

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
      {"file scheme", Utf8ToWide("file://" + dir.File("list.xml")), target, nullptr, platform::INET_E_INVALID_URL},
      {"no folder", server.Url("/list.xml"), Utf8ToWide(dir.File("missing/list.xml")), nullptr, platform::E_FAIL},
      {"a progress callback", server.Url("/list.xml"), target, &dummy, platform::E_INVALIDARG},
      {"no address", u"", target, nullptr, platform::E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::URLDownloadToFileW(nullptr, c.url, c.file, 0, c.callback), c.hr) << c.what;
    // Every failure leaves the earlier download as it was.
    EXPECT_EQ(qs::test::ReadFileBytes(dir.File("list.xml")), body) << c.what;
  }
}
