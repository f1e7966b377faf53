// Several server instances on one store, as they run behind a proxy: a
// session, a re-sent entry and failed logins count whichever instance gets
// them, quotas hold when entries arrive through two instances at once, and
// stores refuse a schema newer than the program. Runs on the embedded store
// and, under tests/support/with_postgres.sh, on PostgreSQL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "server/auth/login_limiter.h"
#include "server/store/pg_connection.h"
#include "server/store/server_store.h"
#include "tests/server/server_harness.h"

using namespace qs::test;

namespace {

const std::string kBook = "{5A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
const std::string kBookDir = "5a1b2c3d-4e5f-6789-abcd-ef0123456789";

std::string Sn(int n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", n);
  return text;
}

std::string Node(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "{B%07X-0000-0000-0000-000000000001}", n);
  return text;
}

// The node's GUID as the store keeps it.
std::string NodeKey(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "b%07x-0000-0000-0000-000000000001", n);
  return text;
}

std::string NodeMsg(int n, const std::string& title) {
  return MsgText({{"guid", Node(n)}, {"parent", ""}, {"position", "0"}, {"type", "1"}, {"title", title}, {"url", ""}});
}

std::string Send(httplib::Client& client, const std::string& cookie, int sn, const std::string& type,
                 const std::string& msg) {
  return StatusOf(PostUpload(client, cookie, {kBook, Sn(sn), type, msg, nullptr, ""}));
}

}  // namespace

TEST(SharedStore, SessionsEntriesAndFailedLoginsCountOnEveryInstance) {
  CRunningServer one([](qs::server::QSServerOptions& o) { o.login_limits.failures_per_user_and_address = 3; });
  CRunningServer two(one.store_location(),
                     [](qs::server::QSServerOptions& o) { o.login_limits.failures_per_user_and_address = 3; });
  one.AddUser("ann", "ann-pw");
  one.AddUser("bob", "bob-pw");
  auto c1 = one.Client();
  auto c2 = two.Client();

  // Three failures spread over both instances reach the limit of both.
  EXPECT_EQ(LogIn(*c1, "ann", "guess1"), "");
  EXPECT_EQ(LogIn(*c2, "ann", "guess2"), "");
  EXPECT_EQ(LogIn(*c1, "ann", "guess3"), "");
  EXPECT_EQ(LogInReply(*c2, "ann", "ann-pw").status, 429);
  EXPECT_EQ(LogInReply(*c1, "ann", "ann-pw").status, 429);

  // A session opened through one instance is taken by the other.
  std::string bob = LogIn(*c2, "bob", "bob-pw");
  ASSERT_NE(bob, "");
  ASSERT_EQ(Send(*c1, bob, 1, "NodeCreated", NodeMsg(1, "Old")), "OK");
  ASSERT_EQ(Send(*c2, bob, 2, "NodeModified", NodeMsg(1, "New")), "OK");
  // The worker re-sends the first entry, and another instance gets it: it
  // is confirmed, not applied again over the later change.
  EXPECT_EQ(Send(*c2, bob, 1, "NodeCreated", NodeMsg(1, "Old")), "OK");
  auto node = two.OpenStore()->FindNode(kBookDir, NodeKey(1));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->title, "New");
  for (auto* c : {c1.get(), c2.get()}) {
    auto page = c->Get(("/books/" + kBookDir + "/").c_str());
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(">New<"), std::string::npos) << page->body;
  }
}

// Entries checked against a quota and then recorded must go one at a time
// across instances, or two could each see room for one more node.
TEST(SharedStore, AQuotaHoldsWhenEntriesArriveThroughTwoInstancesAtOnce) {
  constexpr int kQuota = 4;
  auto adjust = [](qs::server::QSServerOptions& o) { o.quotas.nodes = kQuota; };
  CRunningServer one(adjust);
  CRunningServer two(one.store_location(), adjust);
  one.AddUser("ann", "ann-pw");
  std::string cookie;
  {
    auto c = one.Client();
    cookie = LogIn(*c, "ann", "ann-pw");
    // The book is claimed first, so the race is over its nodes alone.
    ASSERT_EQ(Send(*c, cookie, 1, "BookCreated", MsgText({{"title", "Race"}})), "OK");
  }
  constexpr int kSenders = 8, kEach = 4;
  std::atomic<int> accepted{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      auto c = (t % 2 ? two : one).Client();
      for (int i = 0; i < kEach; ++i) {
        int n = 100 + t * kEach + i;
        if (Send(*c, cookie, n, "NodeCreated", NodeMsg(n, "n" + std::to_string(n))) == "OK") ++accepted;
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(accepted.load(), kQuota);
  auto store = one.OpenStore();
  auto ann = store->FindUser("ann");
  ASSERT_TRUE(ann);
  EXPECT_EQ(store->FindUserUsage(ann->id)->usage.nodes, kQuota);
  EXPECT_EQ(store->ListNodes(kBookDir).size(), static_cast<size_t>(kQuota));
}

TEST(SharedStore, LoginLimitersOnOneStoreCountTogetherInOneWindow) {
  TempDir temp;
  CTestDatabase database;
  qs::server::QSStores stores;
  std::string error;
  ASSERT_TRUE(qs::server::OpenServerStores(database.uri(), temp.path().string(), &stores, &error)) << error;
  int64_t now_ms = 1700000000000;
  qs::server::QSLoginLimits limits;
  limits.failures_per_user_and_address = 3;
  limits.failures_per_address = 5;
  limits.failures_per_user = 100;
  limits.window = std::chrono::seconds(60);
  qs::server::CLoginLimiter a(limits, *stores.store, [&] { return now_ms; });
  qs::server::CLoginLimiter b(limits, *stores.store, [&] { return now_ms; });
  EXPECT_TRUE(a.Begin("ann", "10.0.0.1"));
  EXPECT_TRUE(b.Begin("ann", "10.0.0.2"));
  // Clears the pair's count and takes back one failure of the block.
  a.Succeeded("ann", "10.0.0.2");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE((i % 2 ? a : b).Begin("ann", "10.0.0.1")) << i;
  EXPECT_FALSE(a.Begin("ann", "10.0.0.1")) << "three failures of the pair, through both";
  EXPECT_TRUE(b.Begin("cid", "10.0.0.9"));
  EXPECT_FALSE(a.Begin("dan", "10.0.0.9")) << "five failures of the block";
  now_ms += 59999;
  EXPECT_FALSE(b.Begin("ann", "10.0.0.1")) << "still inside the window";
  now_ms += 1;
  EXPECT_TRUE(b.Begin("ann", "10.0.0.1")) << "the window has passed";
  EXPECT_TRUE(a.Begin("dan", "10.0.0.9"));
}

TEST(StoreSchema, AStoreNewerThanTheProgramIsRefused) {
  TempDir temp;
  CTestDatabase database;
  std::string data = temp.path().string(), error;
  for (int open = 0; open < 2; ++open) {
    qs::server::QSStores stores;
    ASSERT_TRUE(qs::server::OpenServerStores(database.uri(), data, &stores, &error)) << "open " << open << ": " << error;
  }
  if (UsingTestDatabase()) {
    qs::server::pg::CConnection conn;
    ASSERT_TRUE(conn.Open(database.uri(), &error)) << error;
    ASSERT_TRUE(conn.Run("UPDATE schema_version SET version = version + 1"));
  } else {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data + "/qsweb.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = version + 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  qs::server::QSStores stores;
  EXPECT_FALSE(qs::server::OpenServerStores(database.uri(), data, &stores, &error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}
