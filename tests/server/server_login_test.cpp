// Users and login against the server on the loopback: only salted hashes
// are stored, the login sets an HttpOnly session cookie, wrong passwords
// and unknown users get the same refusal, repeated failures are refused
// without a check (counted per client, also behind a trusted proxy), and
// neither password nor cookie reaches the log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "server/auth/user_accounts.h"
#include "tests/server/server_harness.h"
#include "tests/support/bounded_wait.h"

using namespace qs::test;

namespace {

const std::string kPassword = "s3cret&pa=ss+w%41rd \xC3\xA4";

// Every byte of the store's files, so a clear password anywhere in them
// (tables, free pages, journal) would be found.
std::string StoreBytes(const std::string& data_dir) {
  std::string all;
  for (const char* suffix : {"", "-wal", "-journal"}) {
    std::error_code ec;
    std::string path = data_dir + "/qsweb.db" + suffix;
    if (std::filesystem::exists(path, ec)) all += ReadFileBytes(path);
  }
  return all;
}

}  // namespace

TEST(ServerUsers, OnlyASaltedHashIsStored) {
  CRunningServer s;
  s.AddUser("ann", kPassword);
  std::string error;
  EXPECT_FALSE(qs::server::AddServerUser(s.store_location(), "ann", "other", &error, kTestIterations));
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  EXPECT_FALSE(qs::server::AddServerUser(s.store_location(), " ann", "x", &error, kTestIterations));
  EXPECT_FALSE(qs::server::AddServerUser(s.store_location(), "bob", "", &error, kTestIterations));
  auto ann = s.OpenStore()->FindUser("ann");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->password_hash.rfind("pbkdf2-sha256$1000$", 0), 0u) << ann->password_hash;
  // The embedded store's files, read as bytes: no clear password in any
  // table, free page or journal.
  if (UsingTestDatabase()) return;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((s.data_dir() + "/qsweb.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, password_hash FROM users", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ann");
  std::string hash = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
  EXPECT_EQ(hash.rfind("pbkdf2-sha256$1000$", 0), 0u) << hash;
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(StoreBytes(s.data_dir()).find("s3cret"), std::string::npos);
}

TEST(ServerLogin, RightPasswordOpensASessionWithAnHttpOnlyCookie) {
  CRunningServer s;
  s.AddUser("ann", kPassword);
  auto client = s.Client();
  QSLoginReply reply = LogInReply(*client, "ann", kPassword);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.status_text, "OK");
  std::string cookie = reply.cookie;
  EXPECT_EQ(cookie.rfind("QSWEBSESSION=", 0), 0u);
  const std::string& set = reply.set_cookie;
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("; Max-Age=43200"), std::string::npos) << set;
  EXPECT_NE(set.find("; Expires="), std::string::npos) << set;
  // The store keeps a digest of the token, not the token.
  EXPECT_EQ(StoreBytes(s.data_dir()).find(cookie.substr(13)), std::string::npos);
}

TEST(ServerLogin, WrongPasswordAndUnknownUserGetTheSameRefusal) {
  CRunningServer s;
  s.AddUser("ann", kPassword);
  auto client = s.Client();
  for (auto [user, password] : {std::pair<std::string, std::string>{"ann", "wrong"},
                                {"ann", kPassword + "x"},
                                {"Ann", kPassword},
                                {"nobody", kPassword}}) {
    QSLoginReply reply = LogInReply(*client, user, password);
    EXPECT_EQ(reply.status, 401) << user;
    EXPECT_EQ(reply.status_text, "Wrong user name or password.");
    EXPECT_EQ(reply.set_cookie, "");
  }
}

TEST(ServerLogin, MalformedLoginsAreRefused) {
  CRunningServer s;
  s.AddUser("ann", kPassword);
  auto client = s.Client();
  // Credentials in the address instead of the body do not count.
  auto in_query = client->Post(("/qsweb/api/login.jsp?" + LoginBody("ann", kPassword)).c_str(), "",
                               "application/x-www-form-urlencoded");
  ASSERT_TRUE(in_query);
  EXPECT_EQ(in_query->status, 400);
  auto no_method = client->Post("/qsweb/api/login.jsp", "user=ann&password=" + kPassword, "application/x-www-form-urlencoded");
  ASSERT_TRUE(no_method);
  EXPECT_EQ(no_method->status, 400);
  auto multipart = client->Post("/qsweb/api/login.jsp", LoginBody("ann", kPassword), "text/plain");
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 400);
  EXPECT_NE(StatusOf(multipart), "OK");
}

TEST(ServerLogin, RepeatedFailuresAreRefusedEvenWithTheRightPassword) {
  CRunningServer s([](qs::server::QSServerOptions& o) { o.login_limits.failures_per_user_and_address = 3; });
  s.AddUser("ann", kPassword);
  s.AddUser("bob", "bobs");
  auto client = s.Client();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(LogIn(*client, "ann", "guess" + std::to_string(i)), "");
  QSLoginReply reply = LogInReply(*client, "ann", kPassword);
  EXPECT_EQ(reply.status, 429);
  EXPECT_EQ(reply.status_text, "Too many failed logins. Try again later.");
  EXPECT_EQ(reply.cookie, "");
  EXPECT_NE(LogIn(*client, "bob", "bobs"), "") << "another user from the same address";
}

// The test's client plays the proxy: trusted, the clients its
// X-Forwarded-For names are counted apart (and logged), so one client's
// failures lock out its own address block alone; from a peer that is not
// a trusted proxy, the header is the client's own text and every login
// counts against the peer's block.
TEST(ServerLogin, ClientsBehindATrustedProxyAreCountedApart) {
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted proxy" : "untrusted peer");
    CRunningServer s([&](qs::server::QSServerOptions& o) {
      o.login_limits.failures_per_address = 3;
      o.trusted_proxies = {"10.9.9.9"};
      if (trusted) o.trusted_proxies.push_back("127.0.0.0/8");
    });
    s.AddUser("ann", kPassword);
    s.AddUser("bob", "bobs");
    auto attacker = s.Client();
    attacker->set_default_headers({{"X-Forwarded-For", "203.0.113.5"}});
    auto reader = s.Client();
    // An entry left of the proxy's own is the client's to write: the
    // reader's forged one changes nothing.
    reader->set_default_headers({{"X-Forwarded-For", "203.0.113.5, 198.51.100.7"}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LogIn(*attacker, "ann", "guess" + std::to_string(i)), "");
    EXPECT_EQ(LogInReply(*attacker, "bob", "bobs").status, 429) << "the attacker's block is locked";
    EXPECT_EQ(LogInReply(*reader, "bob", "bobs").status, trusted ? 200 : 429);
    std::vector<std::string> lines;
    qs::test::WaitUntil([&] { return (lines = s.LogLines()).size() >= 5; }, "five log lines");
    const std::string reader_line = trusted ? " 198.51.100.7 POST /qsweb/api/login.jsp 200 " : " 127.0.0.1 POST ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(reader_line) != l.npos; }));
  }
}

TEST(ServerLog, OneLinePerRequestWithoutPasswordOrCookie) {
  CRunningServer s;
  s.AddUser("ann", kPassword);
  auto client = s.Client();
  std::string cookie = LogIn(*client, "ann", kPassword);
  ASSERT_NE(cookie, "");
  LogIn(*client, "ann", "wrong-pass");
  PostUpload(*client, cookie,
             {"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}", "00000001", "BookCreated", MsgText({{"title", "T"}})});
  client->Get("/qsweb/serverlist.xml?password=s3cret");
  // The server writes a request's line once the answer is out, so the
  // client may see the answer first.
  std::vector<std::string> lines;
  qs::test::WaitUntil([&] { return (lines = s.LogLines()).size() >= 4; }, "four log lines");
  ASSERT_EQ(lines.size(), 4u);
  // Lines of requests that end together may come in either order.
  auto logged = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  EXPECT_TRUE(logged(" 127.0.0.1 POST /qsweb/api/login.jsp 200 "));
  EXPECT_TRUE(logged(" POST /qsweb/api/login.jsp 401 "));
  EXPECT_TRUE(logged(" POST /qsweb/api/upload.jsp 200 "));
  EXPECT_TRUE(logged(" GET /qsweb/serverlist.xml 200 "));
  for (const auto& line : lines) EXPECT_NE(line.find("ms"), std::string::npos) << line;
  std::string token = cookie.substr(cookie.find('=') + 1);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong-pass"), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find("QSWEBSESSION"), std::string::npos) << line;
  }
}
