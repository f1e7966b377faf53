// The server's small parts on their own: password hashes, GUID and form
// texts, ZIP entry names, the failed-login limiter, the client behind
// trusted proxies and the command line.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "server/auth/login_limiter.h"
#include "server/auth/password_hash.h"
#include "server/auth/session_token.h"
#include "server/cli/server_command_line.h"
#include "server/files/zip_extract.h"
#include "server/text/form_text.h"
#include "server/text/forwarded_client.h"
#include "util/guid_text.h"
#include "server/text/page_text.h"
#include "server/text/size_text.h"

using namespace qs::server;

TEST(PasswordHash, MatchesOnlyItsOwnPasswordAndStoresSaltAndCount) {
  std::string a = HashPassword("correct horse", 1000);
  std::string b = HashPassword("correct horse", 1000);
  ASSERT_EQ(a.rfind("pbkdf2-sha256$1000$", 0), 0u) << a;
  EXPECT_NE(a, b) << "a fresh salt per hash";
  EXPECT_EQ(a.find("correct"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("correct horse", a));
  EXPECT_TRUE(VerifyPassword("correct horse", b));
  EXPECT_FALSE(VerifyPassword("correct horse ", a));
  EXPECT_FALSE(VerifyPassword("", a));
  EXPECT_EQ(HashPassword("x").rfind("pbkdf2-sha256$600000$", 0), 0u);
}

TEST(PasswordHash, MalformedHashTextsNeverMatch) {
  std::string good = HashPassword("pw", 1000);
  for (const std::string& bad : {std::string(), std::string("pw"), std::string("pbkdf2-sha256$1000$$"),
                                 std::string("pbkdf2-sha256$0$00$") + std::string(64, '0'),
                                 std::string("md5$1000") + good.substr(good.find('$', 14)),
                                 good.substr(0, good.size() - 2), good + "00", good.substr(0, good.rfind('$'))}) {
    EXPECT_FALSE(VerifyPassword("pw", bad)) << bad;
  }
}

TEST(GuidText, CanonicalFormIsLowerCaseWithoutBraces) {
  EXPECT_EQ(GuidAddressText("{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}"), "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  EXPECT_EQ(GuidAddressText("0a1b2c3d-4e5f-6789-abcd-ef0123456789"), "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  for (const char* bad : {"", "..", "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789", "0A1B2C3D-4E5F-6789-ABCD-EF012345678G",
                          "0A1B2C3D_4E5F-6789-ABCD-EF0123456789", "../../../../../../../../../../../../..",
                          "0A1B2C3D-4E5F-6789-ABCD-EF01234567890"}) {
    EXPECT_EQ(GuidAddressText(bad), "") << bad;
  }
}

// A page's text is read by its byte order mark before any declaration: the
// worker writes every page as UTF-8 with a mark and may leave the
// declaration of the set the page was saved in after its own.
TEST(PageText, TheByteOrderMarkComesBeforeTheDeclaration) {
  const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // UTF-8
  struct Case {
    std::string page;
    std::string text;
  } cases[] = {
      {"\xEF\xBB\xBF<html><head><meta charset=\"windows-1251\"></head><body>" + privet + "</body>", privet},
      {"<html><head><meta charset=\"windows-1251\"></head><body>\xCF\xF0\xE8\xE2\xE5\xF2</body>", privet},
      {std::string("\xFF\xFE<\0p\0>\0\x1F\x04", 10), "\xD0\x9F"},
  };
  for (const Case& c : cases) EXPECT_EQ(PageTextFromHtml(c.page), c.text) << c.page;
}

TEST(FormText, DecodesEscapesPlusAndKeepsFirstOfRepeatedKeys) {
  auto f = DecodeFormText("title=A%20b+c&guid=%7Bx%7D&title=second&empty=&bare&bad=%zz%4");
  EXPECT_EQ(f["title"], "A b c");
  EXPECT_EQ(f["guid"], "{x}");
  EXPECT_EQ(f["empty"], "");
  EXPECT_TRUE(f.count("bare"));
  EXPECT_EQ(f["bad"], "%zz%4");
}

TEST(ZipEntryName, OnlyRelativeNamesInsideTheFolderPass) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"index.html", true},          {"index_files/a.png", true}, {"index_files/", true},
      {"\xC3\xA4/\xE4\xB8\xAD.png", true}, {"a..b/c", true},      {"../x", false},
      {"a/../../x", false},          {"a/..", false},             {"..", false},
      {"/etc/passwd", false},        {"C:/x", false},             {"c:x", false},
      {"a\\..\\x", false},           {"a//b", false},             {"./a", false},
      {"", false},                   {"a/./b", false},            {"bad\xC3", false},
      {"\xC0\xAF", false},           {"tab\there", false},        {"a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << c.name;
  EXPECT_FALSE(IsSafeEntryName(std::string(256, 'a')));
  EXPECT_TRUE(IsSafeEntryName(std::string(255, 'a')));
  EXPECT_FALSE(IsSafeEntryName(std::string("a\0b", 3)));
}

TEST(LoginLimiter, RefusesAfterTheLimitUntilTheWindowHasPassed) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  QSLoginLimits limits;
  limits.failures_per_user_and_address = 3;
  limits.failures_per_address = 5;
  limits.failures_per_user = 100;
  limits.window = std::chrono::seconds(60);
  CLoginLimiter limiter(limits, [&now] { return now; });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Begin("ann", "10.0.0.1"));
  EXPECT_FALSE(limiter.Begin("ann", "10.0.0.1"));
  EXPECT_FALSE(limiter.Begin("ann", "10.0.0.2")) << "the same /24";
  EXPECT_TRUE(limiter.Begin("ann", "10.0.1.1")) << "another block";
  EXPECT_TRUE(limiter.Begin("bob", "10.0.0.1")) << "another user";
  // Spraying many names from one block meets the block's limit.
  EXPECT_TRUE(limiter.Begin("cid", "10.0.0.9"));
  EXPECT_FALSE(limiter.Begin("dan", "10.0.0.1"));
  now += std::chrono::seconds(61);
  EXPECT_TRUE(limiter.Begin("ann", "10.0.0.1"));
  EXPECT_TRUE(limiter.Begin("dan", "10.0.0.1"));
}

TEST(LoginLimiter, AnAccountIsLimitedFromEveryAddress) {
  auto now = std::chrono::steady_clock::time_point{};
  QSLoginLimits limits;
  limits.failures_per_user = 4;
  CLoginLimiter limiter(limits, [&now] { return now; });
  const char* addresses[] = {"192.0.2.1", "198.51.100.7", "2001:db8::1", "203.0.113.5"};
  for (const char* a : addresses) EXPECT_TRUE(limiter.Begin("ann", a)) << a;
  EXPECT_FALSE(limiter.Begin("ann", "100.64.0.1")) << "a fifth address";
  EXPECT_TRUE(limiter.Begin("bob", "100.64.0.1"));
}

TEST(LoginLimiter, SuccessClearsTheAttemptAndThePairsCount) {
  auto now = std::chrono::steady_clock::time_point{};
  QSLoginLimits limits;
  limits.failures_per_user_and_address = 2;
  limits.failures_per_user = 3;
  CLoginLimiter limiter(limits, [&now] { return now; });
  EXPECT_TRUE(limiter.Begin("ann", "a"));
  EXPECT_TRUE(limiter.Begin("ann", "a"));
  limiter.Succeeded("ann", "a");
  EXPECT_TRUE(limiter.Begin("ann", "a")) << "the pair starts again";
  EXPECT_TRUE(limiter.Begin("ann", "a"));
  EXPECT_FALSE(limiter.Begin("ann", "a")) << "two failures of the pair";
  // The account keeps the failures a success did not take back: 3 counted
  // (one of the first two went with the success), at the account's limit.
  EXPECT_FALSE(limiter.Begin("ann", "b"));
}

// Logins are limited per /24 and /64; connections per IPv4 address and
// per /64. Every spelling of one address lands in the same group.
TEST(AddressBlock, AddressesGroupIntoBlocksForLoginsAndConnections) {
  const struct {
    const char* address;
    const char* login_block;
    const char* connection_group;
  } cases[] = {
      {"127.0.0.2", "127.0.0.0/24", "127.0.0.2"},
      {"127.0.0.9", "127.0.0.0/24", "127.0.0.9"},
      {"10.1.2.3", "10.1.2.0/24", "10.1.2.3"},
      {"::ffff:10.1.2.200", "10.1.2.0/24", "10.1.2.200"},
      {"::FFFF:0a01:0203", "10.1.2.0/24", "10.1.2.3"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::ffff", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
      {"2001:0DB8:0001:0002:0:0:0:1", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64", "2001:db8:1:3::/64"},
      {"fe80::1", "fe80:0:0:0::/64", "fe80:0:0:0::/64"},
      {"::1", "0:0:0:0::/64", "0:0:0:0::/64"},
      {"::2", "0:0:0:0::/64", "0:0:0:0::/64"},
      {"not an address", "not an address", "not an address"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressBlock(c.address), c.login_block) << c.address;
    EXPECT_EQ(ConnectionGroup(c.address), c.connection_group) << c.address;
  }
}

// Every address of a block, in any spelling, counts against the block's
// limits; the account's limit counts every block.
TEST(LoginLimiter, EveryAddressOfABlockCountsAgainstItsLimit) {
  const struct {
    const char* what;
    QSLoginLimits limits;
    std::vector<std::string> addresses;  // the attempts' addresses, in turn
    int allowed;
  } cases[] = {
      {"one pair", {5, 100, 100, std::chrono::seconds(60)}, {"10.0.0.1"}, 5},
      {"one /24, the IPv4-mapped form too",
       {100, 7, 100, std::chrono::seconds(60)},
       {"10.0.0.1", "::ffff:10.0.0.2", "10.0.0.3"},
       7},
      {"one /64", {100, 6, 100, std::chrono::seconds(60)}, {"2001:db8::1", "2001:db8::2:1", "2001:db8:0:0:ffff::9"}, 6},
      {"the account from anywhere", {100, 100, 9, std::chrono::seconds(60)}, {"10.0.0.1", "10.9.0.1", "2001:db8::1"}, 9},
  };
  for (const auto& c : cases) {
    CLoginLimiter limiter(c.limits);
    int allowed = 0;
    for (size_t i = 0; i < 30; ++i) allowed += limiter.Begin("ann", c.addresses[i % c.addresses.size()]) ? 1 : 0;
    EXPECT_EQ(allowed, c.allowed) << c.what;
  }
}

TEST(SizeText, RefusalsNameTheSizeAndTheLimitInOneUnit) {
  const struct {
    uint64_t size, limit;
    const char* text;
  } cases[] = {
      {109ull << 20, 64ull << 20, "The entry is 109 MiB; this server takes at most 64 MiB."},
      {(109ull << 20) + 300, 64ull << 20, "The entry is 109 MiB; this server takes at most 64 MiB."},
      {(64ull << 20) + 1, 64ull << 20, "The entry is 64.1 MiB; this server takes at most 64 MiB."},
      {600ull << 10, 256ull << 10, "The entry is 600 KiB; this server takes at most 256 KiB."},
      {3ull << 30, 1ull << 30, "The entry is 3 GiB; this server takes at most 1 GiB."},
      {900, 500, "The entry is 900 bytes; this server takes at most 500 bytes."},
  };
  for (const auto& c : cases) EXPECT_EQ(OverLimitText(c.size, c.limit), c.text) << c.size;
}

TEST(SessionCookie, FindsItsValueAmongOthersAndSetsHttpOnlyWithExpiry) {
  EXPECT_EQ(FindCookie("a=1; QSWEBSESSION=abc ;b=2", kSessionCookieName), "abc");
  EXPECT_EQ(FindCookie("XQSWEBSESSION=abc", kSessionCookieName), "");
  std::string set = SessionSetCookie("tok", 0, 3600);
  EXPECT_EQ(set, "QSWEBSESSION=tok; Path=/qsweb/; Max-Age=3600; Expires=Thu, 01 Jan 1970 01:00:00 GMT; HttpOnly; SameSite=Strict");
  EXPECT_EQ(NewSessionToken().size(), 64u);
  EXPECT_NE(NewSessionToken(), NewSessionToken());
  EXPECT_EQ(SessionTokenDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ServerCommandLine, ReadsCommandsAndOptions) {
  QSServerCommand c;
  std::string error;
  ASSERT_TRUE(ParseServerCommandLine({"--data", "/d", "--port", "0", "--host", "0.0.0.0", "--public-host", "books.example",
                                      "--port-file", "p", "--log", "l", "--max-upload-mb", "8", "--behind-tls",
                                      "--trusted-proxy", "127.0.0.1", "--trusted-proxy", "fd00::/8"},
                                     &c, &error))
      << error;
  EXPECT_EQ(c.kind, QSServerCommand::Kind::kServe);
  EXPECT_EQ(c.options.data_dir, "/d");
  EXPECT_EQ(c.options.port, 0);
  EXPECT_EQ(c.options.host, "0.0.0.0");
  EXPECT_EQ(c.options.public_host, "books.example");
  EXPECT_EQ(c.port_file, "p");
  EXPECT_EQ(c.log_file, "l");
  EXPECT_EQ(c.options.max_upload_bytes, 8u << 20);
  EXPECT_TRUE(c.options.behind_tls);
  EXPECT_EQ(c.options.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "fd00::/8"}));

  QSServerCommand d;
  ASSERT_TRUE(ParseServerCommandLine({"adduser", "ann", "--data", "/d"}, &d, &error)) << error;
  EXPECT_EQ(d.kind, QSServerCommand::Kind::kAddUser);
  EXPECT_EQ(d.user, "ann");
  EXPECT_EQ(d.options.port, 8080);
  EXPECT_EQ(d.options.host, "127.0.0.1");
  EXPECT_EQ(d.hash_iterations, kDefaultPasswordIterations);

  QSServerCommand p;
  ASSERT_TRUE(ParseServerCommandLine({"passwd", "ann", "--hash-iterations", "1000", "--data", "/d"}, &p, &error))
      << error;
  EXPECT_EQ(p.kind, QSServerCommand::Kind::kPasswd);
  EXPECT_EQ(p.hash_iterations, 1000u);

  QSServerCommand q;
  ASSERT_TRUE(ParseServerCommandLine({"serve", "--data", "/d", "--quota-mb", "5", "--quota-books", "0", "--quota-nodes", "7",
                                      "--database", "postgres://qs@db:5433/books"},
                                     &q, &error))
      << error;
  EXPECT_EQ(q.options.database, "postgres://qs@db:5433/books");
  EXPECT_EQ(c.options.database, "") << "the embedded store unless told";
  EXPECT_EQ(q.options.quotas.bytes, 5u << 20);
  EXPECT_EQ(q.options.quotas.books, 0);
  EXPECT_EQ(q.options.quotas.nodes, 7);
  EXPECT_EQ(QSServerCommand().options.quotas.bytes, 10ull << 30) << "10 GiB unless told";
  EXPECT_EQ(q.options.default_visibility, QSVisibility::kPublic) << "new books are public unless told";
  QSServerCommand v;
  ASSERT_TRUE(ParseServerCommandLine({"--data", "/d", "--default-visibility", "private"}, &v, &error)) << error;
  EXPECT_EQ(v.options.default_visibility, QSVisibility::kPrivate);
  QSServerCommand r;
  ASSERT_TRUE(ParseServerCommandLine({"users", "add", "rita", "--reader", "--data", "/d"}, &r, &error)) << error;
  EXPECT_EQ(r.kind, QSServerCommand::Kind::kAddUser);
  EXPECT_TRUE(r.reader);
  EXPECT_FALSE(d.reader);
  QSServerCommand b;
  ASSERT_TRUE(ParseServerCommandLine({"books", "visibility", "{AB}", "unlisted", "--data", "/d"}, &b, &error)) << error;
  EXPECT_EQ(b.kind, QSServerCommand::Kind::kBooksVisibility);
  EXPECT_EQ(b.book, "{AB}");
  EXPECT_EQ(b.visibility, QSVisibility::kUnlisted);

  const struct {
    std::vector<std::string> args;
    QSServerCommand::Kind kind;
    const char* user;
    const char* book;
  } operators[] = {
      {{"users", "list", "--data", "/d"}, QSServerCommand::Kind::kUsersList, "", ""},
      {{"users", "remove", "bob", "--data", "/d"}, QSServerCommand::Kind::kUsersRemove, "bob", ""},
      {{"users", "passwd", "bob", "--data", "/d", "--hash-iterations", "1000"}, QSServerCommand::Kind::kPasswd, "bob", ""},
      {{"books", "list", "--data", "/d"}, QSServerCommand::Kind::kBooksList, "", ""},
      {{"books", "remove", "{AB}", "--data", "/d"}, QSServerCommand::Kind::kBooksRemove, "", "{AB}"},
      {{"users", "list", "--data", "/d", "--database", "postgresql://qs@db/books"}, QSServerCommand::Kind::kUsersList,
       "", ""},
  };
  for (const auto& o : operators) {
    QSServerCommand c2;
    ASSERT_TRUE(ParseServerCommandLine(o.args, &c2, &error)) << o.args[0] << " " << o.args[1] << ": " << error;
    EXPECT_EQ(c2.kind, o.kind) << o.args[1];
    EXPECT_EQ(c2.user, o.user);
    EXPECT_EQ(c2.book, o.book);
    EXPECT_EQ(c2.options.data_dir, "/d");
  }

  const std::vector<std::vector<std::string>> bad = {
      {},  // no data folder
      {"--data"},
      {"--data", "/d", "--port", "65536"},
      {"--data", "/d", "--port", "-1"},
      {"--data", "/d", "--port", "8o"},
      {"--data", "/d", "--password", "x"},
      {"adduser", "--data", "/d"},
      {"adduser", "ann", "--data", "/d", "--port", "1"},
      {"adduser", "ann", "--data", "/d", "--behind-tls"},
      {"--data", "/d", "--max-upload-mb", "0"},
      {"adduser", "ann", "--data", "/d", "--hash-iterations", "999"},
      {"adduser", "ann", "--data", "/d", "--hash-iterations", "1e6"},
      {"--data", "/d", "--hash-iterations", "1000"},  // a serving server makes no hashes
      {"--data", "/d", "--quota-books", "-1"},
      {"users", "--data", "/d"},
      {"users", "rename", "ann", "--data", "/d"},
      {"users", "remove", "--data", "/d"},
      {"users", "list", "--data", "/d", "--quota-mb", "1"},
      {"users", "list", "--data", "/d", "--hash-iterations", "1000"},
      {"books", "remove", "--data", "/d"},
      {"books", "list"},
      {"--data", "/d", "--database", "/var/lib/books.db"},  // a URI or nothing
      {"--data", "/d", "--database"},
      {"--data", "/d", "--trusted-proxy", "nginx.local"},
      {"--data", "/d", "--trusted-proxy", "10.0.0.0/40"},
      {"users", "list", "--data", "/d", "--trusted-proxy", "127.0.0.1"},
      {"--data", "/d", "--default-visibility", "secret"},
      {"users", "list", "--data", "/d", "--default-visibility", "private"},
      {"passwd", "ann", "--data", "/d", "--reader"},
      {"--data", "/d", "--reader"},
      {"books", "visibility", "{AB}", "--data", "/d"},
      {"books", "visibility", "{AB}", "hidden", "--data", "/d"},
  };
  for (const auto& args : bad) {
    QSServerCommand e;
    EXPECT_FALSE(ParseServerCommandLine(args, &e, &error)) << (args.empty() ? "" : args.back());
  }
}

// The client is read from X-Forwarded-For only when the peer is a trusted
// proxy, walking from the right past the trusted entries: whatever stands
// further left the client wrote itself.
TEST(ForwardedClient, OnlyTrustedProxiesNameTheClientAndOnlyFromTheRight) {
  CTrustedProxies proxies;
  for (const char* proxy : {"10.0.0.5", "192.168.0.0/16", "fd00::/8", "::1"}) ASSERT_TRUE(proxies.Add(proxy)) << proxy;
  const struct {
    const char* what;
    const char* peer;
    std::vector<std::string> forwarded;
    const char* client;
  } cases[] = {
      {"untrusted peer: its header is not read", "203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},
      {"trusted peer without a header", "10.0.0.5", {}, "10.0.0.5"},
      {"trusted peer, one client", "10.0.0.5", {"198.51.100.1"}, "198.51.100.1"},
      {"the IPv4-mapped peer is the same proxy", "::ffff:10.0.0.5", {"198.51.100.1"}, "198.51.100.1"},
      {"a chain of proxies", "10.0.0.5", {"198.51.100.1, 192.168.4.4,192.168.7.1"}, "198.51.100.1"},
      {"forged left-most entries", "10.0.0.5", {"1.2.3.4, 5.6.7.8, 198.51.100.1"}, "198.51.100.1"},
      {"forged entries beyond a chain", "10.0.0.5", {"1.2.3.4, 198.51.100.1, 192.168.1.1"}, "198.51.100.1"},
      {"a trusted entry the client wrote", "10.0.0.5", {"198.51.100.1, 10.0.0.5, 203.0.113.7"}, "203.0.113.7"},
      {"repeated headers are one list", "10.0.0.5", {"1.2.3.4", "198.51.100.1", "192.168.1.1"}, "198.51.100.1"},
      {"every entry trusted: the first", "10.0.0.5", {"192.168.0.1, 192.168.0.2"}, "192.168.0.1"},
      {"IPv6 client behind an IPv6 proxy", "fd00::7", {"2001:DB8:0:0::1"}, "2001:db8::1"},
      {"IPv6 loopback proxy", "::1", {"2001:db8::9, ::1"}, "2001:db8::9"},
      {"the mapped form of a client", "10.0.0.5", {"::ffff:198.51.100.1"}, "198.51.100.1"},
      {"a zone on the peer", "fd00::7%eth0", {"198.51.100.1"}, "198.51.100.1"},
      {"garbage", "10.0.0.5", {"not an address"}, "10.0.0.5"},
      {"a port", "10.0.0.5", {"198.51.100.1:443"}, "10.0.0.5"},
      {"brackets", "10.0.0.5", {"[2001:db8::1]"}, "10.0.0.5"},
      {"an empty entry", "10.0.0.5", {"1.2.3.4,,192.168.0.1"}, "10.0.0.5"},
      {"an empty value", "10.0.0.5", {""}, "10.0.0.5"},
      {"garbage left of the client is never read", "10.0.0.5", {"x y z, 198.51.100.1"}, "198.51.100.1"},
      {"a host name", "10.0.0.5", {"evil.example"}, "10.0.0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(ForwardedClient(proxies, c.peer, c.forwarded), c.client) << c.what;
  EXPECT_EQ(ForwardedClient(CTrustedProxies(), "10.0.0.5", {"198.51.100.1"}), "10.0.0.5") << "none trusted";

  for (const char* bad : {"", "10.0.0.0/33", "fd00::/129", "10.0.0.0/", "10.0.0.0/8/8", "10.0.0.0/-1", "localhost",
                          "10.0.0.1:80", "10.0.0.0/ 8"})
    EXPECT_FALSE(CTrustedProxies().Add(bad)) << bad;
  CTrustedProxies blocks;
  ASSERT_TRUE(blocks.Add("10.0.0.0/31"));
  ASSERT_TRUE(blocks.Add("2001:db8::/33"));
  for (const char* inside : {"10.0.0.0", "10.0.0.1", "::ffff:10.0.0.1", "2001:db8:7fff::1"}) EXPECT_TRUE(blocks.Contains(inside)) << inside;
  for (const char* outside : {"10.0.0.2", "2001:db8:8000::1", "garbage"}) EXPECT_FALSE(blocks.Contains(outside)) << outside;
}
