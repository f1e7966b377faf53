// The search index follows the published book after its updates failed:
// the index is broken behind the server's back (its table renamed by
// another program), entries are applied meanwhile, and once the index
// works again a re-sent entry or the next start brings it in line; the
// failures are logged and counted. Also: a page replaced by a new upload
// is found by its new words only, and `reindex` makes a lost index again.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/server/server_harness.h"

using namespace qs::test;

namespace {

const std::string kBook = "0d000000-0000-0000-0000-00000000000d";
const std::string kKept = "d1000000-0000-0000-0000-000000000001";
const std::string kRenamed = "d2000000-0000-0000-0000-000000000002";
const std::string kDropped = "d3000000-0000-0000-0000-000000000003";

std::string NodeMsg(const std::string& guid, const std::string& title) {
  return MsgText({{"guid", "{" + guid + "}"}, {"parent", ""}, {"position", "0"}, {"type", "1"},
                  {"title", title}, {"url", ""}});
}

std::string Page(const std::string& words) { return "<html><body><p>" + words + "</p></body></html>"; }

class SearchFollowUp : public ::testing::Test {
 protected:
  SearchFollowUp() {
    server_.AddUser("ann", "pw");
    client_ = server_.Client();
    cookie_ = LogIn(*client_, "ann", "pw");
  }

  // Posts the entry under `sn`; its status text.
  std::string Send(httplib::Client& client, const std::string& sn, const std::string& type, const std::string& msg,
                   const std::string* zip = nullptr) {
    return StatusOf(PostUpload(client, cookie_, {"{" + kBook + "}", sn, type, msg, zip, ""}));
  }
  // The archive is kept: sent again, it must be the same bytes.
  std::string Put(const std::string& sn, const std::string& node, const std::string& words) {
    last_zip_ = WriterZip({{"index.html", Page(words)}});
    return Send(*client_, sn, "NodeDataModified", MsgText({{"guid", node}}), &last_zip_);
  }
  std::string PutAgain(const std::string& sn, const std::string& node, const std::string& zip) {
    return Send(*client_, sn, "NodeDataModified", MsgText({{"guid", node}}), &zip);
  }
  // The nodes a search of the book lists through `client`, sorted.
  static std::vector<std::string> Found(httplib::Client& client, const std::string& query) {
    httplib::Params params{{"q", query}};
    auto r = client.Get(("/books/" + kBook + "/search").c_str(), params, httplib::Headers{});
    std::vector<std::string> nodes;
    if (!r || r->status != 200) {
      ADD_FAILURE() << "search for " << query << ": " << (r ? r->status : 0);
      return nodes;
    }
    std::string prefix = "<li><a href=\"/books/" + kBook + "/read/";
    for (size_t at = r->body.find(prefix); at != std::string::npos; at = r->body.find(prefix, at + 1))
      nodes.push_back(r->body.substr(at + prefix.size(), 36));
    std::sort(nodes.begin(), nodes.end());
    return nodes;
  }

  static std::string Feed(httplib::Client& client) {
    auto r = client.Get(("/books/" + kBook + "/feed.atom").c_str());
    return r ? r->body : std::string();
  }

  CRunningServer server_;
  std::unique_ptr<httplib::Client> client_;
  std::string cookie_;
  std::string last_zip_;
};

using Nodes = std::vector<std::string>;

}  // namespace

TEST_F(SearchFollowUp, AReplacedPageIsFoundByItsNewWordsOnly) {
  ASSERT_EQ(Send(*client_, "1", "BookCreated", MsgText({{"title", "B"}})), "OK");
  ASSERT_EQ(Send(*client_, "2", "NodeCreated", NodeMsg(kKept, "Kept")), "OK");
  ASSERT_EQ(Put("3", kKept, "oldalpha shared"), "OK");
  ASSERT_EQ(Found(*client_, "oldalpha"), Nodes{kKept});
  ASSERT_EQ(Put("4", kKept, "newbravo shared"), "OK");
  const struct {
    const char* query;
    Nodes found;
  } cases[] = {{"newbravo", {kKept}}, {"oldalpha", {}}, {"shared", {kKept}}, {"kept", {kKept}}};
  for (const auto& c : cases) EXPECT_EQ(Found(*client_, c.query), c.found) << c.query;
}

// Each way back: the entry applied while the index was broken is sent
// again by the worker, or the server starts again (here a second instance
// on the same records, as after a restart).
TEST_F(SearchFollowUp, UpdatesThatFailedAreMadeWhenAnEntryIsReSentOrAtTheNextStart) {
  for (const bool resend : {true, false}) {
    SCOPED_TRACE(resend ? "re-sent" : "next start");
    static int round = 0;
    const std::string base = std::to_string(++round * 100);
    auto sn = [&](int n) { return base.substr(0, base.size() - 2) + std::to_string(10 + n); };
    // The book made afresh: the round before left its pages.
    ASSERT_EQ(Send(*client_, sn(0), "BookCreated", MsgText({{"title", "B"}})), "OK");
    for (const auto& node : {kKept, kRenamed, kDropped}) {
      ASSERT_EQ(Send(*client_, sn(1) + node.substr(0, 2), "NodeCreated", NodeMsg(node, "Plain")), "OK");
      ASSERT_EQ(Put(sn(2) + node.substr(0, 2), node, "before" + base), "OK");
    }
    ASSERT_EQ(Found(*client_, "before" + base), (Nodes{kKept, kRenamed, kDropped}));
    uint64_t failures = server_.server().SearchIndexFailures();

    ASSERT_TRUE(RunSqlBehindServer(server_, "search.db", "ALTER TABLE pages RENAME TO pages_away;"));
    // The publication stands while the index cannot follow.
    EXPECT_EQ(Put(sn(3), kKept, "after" + base), "OK");
    const std::string applied_zip = last_zip_;
    EXPECT_EQ(Send(*client_, sn(4), "NodeModified", NodeMsg(kRenamed, "Retitled" + base)), "OK");
    EXPECT_EQ(Send(*client_, sn(5), "NodeDeleted", MsgText({{"guid", "{" + kDropped + "}"}})), "OK");
    // The index follows off the uploads' path: the three have met it by now.
    server_.server().SettleSearchIndex();
    EXPECT_EQ(server_.server().SearchIndexFailures(), failures + 3);
    auto lines = server_.LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(" server search index: ") != std::string::npos; }),
              static_cast<long>(failures + 3));
    ASSERT_TRUE(RunSqlBehindServer(server_, "search.db", "ALTER TABLE pages_away RENAME TO pages;"));
    // Behind: the old text, the old title, the deleted page (which the
    // results leave out, but the feed, made from the index, still lists).
    EXPECT_EQ(Found(*client_, "after" + base), Nodes{});
    EXPECT_EQ(Found(*client_, "before" + base), (Nodes{kKept, kRenamed}));
    EXPECT_NE(Feed(*client_).find("urn:uuid:" + kDropped), std::string::npos);

    std::unique_ptr<CRunningServer> restarted;
    httplib::Client* reader = client_.get();
    std::unique_ptr<httplib::Client> restarted_client;
    if (resend) {
      EXPECT_EQ(PutAgain(sn(3), kKept, applied_zip), "OK");
      server_.server().SettleSearchIndex();
    } else {
      restarted = std::make_unique<CRunningServer>(server_.store_location());
      restarted_client = restarted->Client();
      reader = restarted_client.get();
    }
    const struct {
      std::string query;
      Nodes found;
    } cases[] = {{"after" + base, {kKept}},
                 {"before" + base, {kRenamed}},
                 {"retitled" + base, {kRenamed}},
                 {"plain", {kKept}}};
    for (const auto& c : cases) EXPECT_EQ(Found(*reader, c.query), c.found) << c.query;
    EXPECT_EQ(Feed(*reader).find("urn:uuid:" + kDropped), std::string::npos);
    EXPECT_EQ(server_.server().SearchIndexFailures(), failures + 3) << "nothing failed on the way back";
    // Ready for the next round: every node gone.
    for (const auto& node : {kKept, kRenamed})
      ASSERT_EQ(Send(*client_, sn(6) + node.substr(0, 2), "NodeDeleted", MsgText({{"guid", "{" + node + "}"}})), "OK");
  }
}
