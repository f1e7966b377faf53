// The server list against a real HTTP server on the loopback: which servers
// a list yields, how a host is found, and the logged texts of every failure.
#include "serverlist/server_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/urlmon.h"
#include "tests/serverlist/list_server.h"

using platform::Utf8ToWide;
using platform::WString;
using qs::test::CListServer;
using qs::test::RecordingGlobal;

namespace {

const WString kGetFailed = u"Failed to get server list!";

class ServerList : public ::testing::Test {
 protected:
  std::filesystem::path LocalCopy() { return std::filesystem::path(platform::WideToUtf8(log_.GetTempFolder())) / "QSWebServerList.xml"; }

  RecordingGlobal log_;
  CListServer server_;
};

std::string List(const std::string& root, const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- published servers -->\n<" + root + ">\n" + children +
         "\n</" + root + ">\n";
}

}  // namespace

TEST_F(ServerList, FindsTheRootInAnyCase) {
  for (const char* root : {"QSWebServerList", "qswebserverlist", "QSWEBSERVERLIST"}) {
    server_.SetBody(List(root, "  <QSWebServer Host=\"books.example\" Port=\"8080\"/>"));
    CQSBookWebUploaderServerList list(server_.Url("/list.xml"));
    EXPECT_TRUE(list.Load()) << root;
    ASSERT_EQ(list.size(), 1u) << root;
    EXPECT_EQ(list[0].Host, u"books.example");
    EXPECT_EQ(list[0].Port, 8080);
  }
  EXPECT_TRUE(log_.lines.empty());
  // The download is kept in the temporary folder.
  EXPECT_EQ(qs::test::ReadFileBytes(LocalCopy()), List("QSWEBSERVERLIST", "  <QSWebServer Host=\"books.example\" Port=\"8080\"/>"));
}

TEST_F(ServerList, KeepsOnlyServersWithHostAndPort) {
  server_.SetBody(List("QSWebServerList",
                       "  <QSWebServer Description=\"Main \xE4\xB8\xAD\" Host=\"main.example\" Port=\"81\" "
                       "RegURL=\"http://main.example/reg\" HomeURL=\"http://main.example/\" "
                       "BookURL=\"http://main.example/book\" PersonURL=\"http://main.example/me\"><Child/>text</QSWebServer>\n"
                       "  <qswebserver Host=\"lower.example\" Port=\"80\"/>\n"
                       "  <Other Host=\"other.example\"/>\n"
                       "  <!-- <QSWebServer Host=\"comment.example\"/> -->\n"
                       "  <QSWebServer Host=\"zero.example\" Port=\"0\"/>\n"
                       "  <QSWebServer Host=\"\" Port=\"80\"/>\n"
                       "  <QSWebServer Port=\"80\"/>\n"
                       "  <QSWebServer Host=\"noport.example\"/>\n"
                       "  <QSWebServer Host=\"suffix.example\" Port=\"8081abc\"/>\n"
                       "  <QSWebServer Host=\"letters.example\" Port=\"abc\"/>\n"
                       "  <QSWebServer Host=\"negative.example\" Port=\"-1\"/>\n"));
  CQSBookWebUploaderServerList list(server_.Url("/list.xml"));
  ASSERT_TRUE(list.Load());
  struct Expected {
    const char16_t* host;
    int32_t port;
  } expected[] = {{u"main.example", 81}, {u"noport.example", 80}, {u"suffix.example", 8081}, {u"negative.example", -1}};
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].Host, expected[i].host);
    EXPECT_EQ(list[i].Port, expected[i].port);
  }
  EXPECT_EQ(list[0].Description, u"Main \u4e2d");
  EXPECT_EQ(list[0].RegURL, u"http://main.example/reg");
  EXPECT_EQ(list[0].HomeURL, u"http://main.example/");
  EXPECT_EQ(list[0].BookURL, u"http://main.example/book");
  EXPECT_EQ(list[0].PersonURL, u"http://main.example/me");
  EXPECT_EQ(list[1].Description, u"");
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ServerList, MatchesTheWholeHostIgnoringCase) {
  server_.SetBody(List("QSWebServerList",
                       "<QSWebServer Host=\"Books.Example\" Port=\"80\"/>"
                       "<QSWebServer Host=\"twice.example\" Port=\"80\"/>"
                       "<QSWebServer Host=\"twice.example\" Port=\"8080\"/>"
                       "<QSWebServer Host=\"\xC3\x9C" "ber.example\" Port=\"80\"/>"));
  CQSBookWebUploaderServerList list(server_.Url("/list.xml"));
  ASSERT_TRUE(list.Load());
  struct Case {
    const char16_t* host;
    int index;
  } cases[] = {
      {u"books.example", 0}, {u"BOOKS.EXAMPLE", 0},      {u"Books.Example", 0},        {u"twice.example", 1},
      {u"\u00fcber.example", 3}, {u"books.example:81", -1}, {u"http://books.example", -1}, {u" books.example", -1},
      {u"books.example.", -1},  {u"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.FindHost(c.host), c.index) << platform::WideToUtf8(c.host);
    EXPECT_EQ(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/list.xml"), c.host), c.index >= 0)
        << platform::WideToUtf8(c.host);
  }
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ServerList, FailuresLogTheirTexts) {
  const WString kNoXml = u"Failed to load xml file!";
  const WString kInvalid = u"Invalid server list file!";
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    std::vector<WString> log;
  } cases[] = {
      {"only a server with port 0", "/list.xml", List("QSWebServerList", "<QSWebServer Host=\"h\" Port=\"0\"/>"),
       {kGetFailed}},
      {"only a server with an empty host", "/list.xml", List("QSWebServerList", "<QSWebServer Port=\"80\"/>"),
       {kGetFailed}},
      {"no servers", "/list.xml", List("QSWebServerList", ""), {kGetFailed}},
      {"malformed XML", "/list.xml", "<QSWebServerList><QSWebServer Host=\"h\"></QSWebServerList>",
       {kNoXml, kGetFailed}},
      {"an empty file", "/list.xml", "", {kNoXml, kGetFailed}},
      {"an HTML page", "/list.xml", "<html><body>Not here</body></html>", {kInvalid, kGetFailed}},
      {"the root one level down", "/list.xml", "<Wrap><QSWebServerList><QSWebServer Host=\"h\"/></QSWebServerList></Wrap>",
       {kInvalid, kGetFailed}},
      {"not found", "/status/404", "", {kGetFailed, kGetFailed}},
      {"server error", "/status/500", "", {kGetFailed, kGetFailed}},
      {"a reply cut in the middle", "/cut", "", {kGetFailed, kGetFailed}},
  };
  for (const Case& c : cases) {
    log_.lines.clear();
    server_.SetBody(c.body);
    EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url(c.path), u"h")) << c.what;
    EXPECT_EQ(log_.lines, c.log) << c.what;
  }
}

TEST_F(ServerList, UnreachableAddressLogsTwice) {
  const WString urls[] = {
      Utf8ToWide("http://127.0.0.1:" + std::to_string(qs::test::ClosedPort()) + "/qsweb/serverlist.xml"),
      u"not a url",
      u"ftp://127.0.0.1/qsweb/serverlist.xml",
      u"",
  };
  for (const WString& url : urls) {
    log_.lines.clear();
    EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(url, u"books.example"));
    EXPECT_EQ(log_.lines, (std::vector<WString>{kGetFailed, kGetFailed})) << platform::WideToUtf8(url);
  }
}

TEST_F(ServerList, WithoutATemporaryFolderNothingIsDownloaded) {
  server_.SetBody(List("QSWebServerList", "<QSWebServer Host=\"books.example\"/>"));
  qs::test::TempDir work;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(work.path());
  {
    RecordingGlobal no_folder{WString()};
    EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/list.xml"), u"books.example"));
    EXPECT_EQ(no_folder.lines, (std::vector<WString>{kGetFailed, kGetFailed}));
  }
  std::filesystem::current_path(previous);
  // Not even in the working directory.
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

TEST_F(ServerList, AFailedDownloadKeepsButIgnoresTheEarlierCopy) {
  const std::string good = List("QSWebServerList", "<QSWebServer Host=\"books.example\"/>");
  server_.SetBody(good);
  ASSERT_TRUE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/list.xml"), u"books.example"));
  EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/cut"), u"books.example"));
  EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/status/404"), u"books.example"));
  EXPECT_EQ(qs::test::ReadFileBytes(LocalCopy()), good);
  // Nothing half-written is left beside it.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(platform::WideToUtf8(log_.GetTempFolder())))) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
  // A redirect is followed to the list.
  EXPECT_TRUE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/redirect"), u"books.example"));
}

TEST_F(ServerList, AStalledServerEndsTheDownload) {
  const platform::UrlDownloadLimits saved = platform::GetUrlDownloadLimits();
  platform::SetUrlDownloadLimits({1, 1});
  EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/stall"), u"books.example"));
  platform::SetUrlDownloadLimits(saved);
  EXPECT_EQ(log_.lines, (std::vector<WString>{kGetFailed, kGetFailed}));
}

TEST_F(ServerList, ListsUpToTheDownloadBoundAreReadInFull) {
  // Many servers, just under the bound: read in full, the last one found.
  std::string servers;
  const std::string filler(4000, 'd');
  const size_t room = static_cast<size_t>(platform::kMaxDownloadBytes) - 1000;
  for (int i = 0;; ++i) {
    std::string server = "<QSWebServer Description=\"" + filler + "\" Host=\"host" + std::to_string(i) + ".example\"/>\n";
    if (servers.size() + server.size() > room) break;
    servers += server;
  }
  servers += "<QSWebServer Host=\"last.example\" Port=\"80\"/>";
  const std::string list = List("QSWebServerList", servers);
  ASSERT_LE(list.size(), static_cast<size_t>(platform::kMaxDownloadBytes));
  server_.SetBody(list);
  EXPECT_TRUE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/list.xml"), u"last.example"));
  EXPECT_TRUE(log_.lines.empty());
  server_.SetBody("");
}

// A list server that sends more than any list holds cannot fill the
// temporary folder: the download stops at the bound, whether the body is
// announced, chunked without a length, or a small gzip body that decodes
// to far more; the check fails as for any list that cannot be had.
TEST_F(ServerList, ListsBeyondTheDownloadBoundAreRefused) {
  const size_t over = static_cast<size_t>(platform::kMaxDownloadBytes) + 1;
  const std::string big = List("QSWebServerList", "<QSWebServer Host=\"h\"/>" + std::string(over, ' '));
  struct Case {
    const char* what;
    std::string path;
    std::string body;
  } cases[] = {
      {"announced", "/list.xml", big},
      {"chunked", "/chunked/" + std::to_string(over), ""},
      {"gzip decoding to 8 times the bound", "/gzip", std::string(8 * over, ' ')},
  };
  for (const Case& c : cases) {
    log_.lines.clear();
    server_.SetBody(c.body);
    EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url(c.path), u"h")) << c.what;
    EXPECT_EQ(log_.lines, (std::vector<WString>{kGetFailed, kGetFailed})) << c.what;
    EXPECT_FALSE(std::filesystem::exists(LocalCopy())) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(LocalCopy().parent_path())) << c.what << ": a part file was left";
  }
  server_.SetBody("");
}

// A published list with a doctype named after its root lists its servers.
TEST_F(ServerList, ADoctypeBeforeTheRootIsPassedOver) {
  for (const char* doctype : {"<!DOCTYPE QSWebServerList>", "<!DOCTYPE QSWebServerList [ <!-- servers --> ]>"}) {
    server_.SetBody(std::string("<?xml version=\"1.0\"?>\n") + doctype +
                    "\n<!-- published -->\n<QSWebServerList><QSWebServer Host=\"books.example\"/></QSWebServerList>");
    EXPECT_TRUE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/list.xml"), u"books.example"))
        << doctype;
  }
  EXPECT_TRUE(log_.lines.empty());
}

// A list that declares entities is refused before anything is expanded: a
// 40 KB list whose attributes name a 20 KB entity 2,000 times would
// otherwise become 40 MB of host names at every check.
TEST_F(ServerList, AListThatDeclaresEntitiesIsRefused) {
  std::string servers;
  for (int i = 0; i < 20; ++i) {
    servers += "<QSWebServer Host=\"books.example\" Description=\"";
    for (int k = 0; k < 100; ++k) servers += "&big;";
    servers += "\"/>\n";
  }
  const std::string list = "<!DOCTYPE QSWebServerList [<!ENTITY big \"" + std::string(20000, 'x') + "\">]>\n" +
                           "<QSWebServerList>\n" + servers + "</QSWebServerList>\n";
  ASSERT_LT(list.size(), 64u * 1024);
  server_.SetBody(list);
  EXPECT_FALSE(CQSBookWebUploaderServerList::IsHostInServerList(server_.Url("/list.xml"), u"books.example"));
  EXPECT_EQ(log_.lines, (std::vector<WString>{u"Failed to load xml file!", kGetFailed}));
}
