// Quotas per user against the server on the loopback: stored bytes
// (inflated, counted on extraction), books and nodes; what deletes and
// replacements free; refusals that name the quota.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

#include "server/store/sqlite_server_store.h"
#include "tests/server/server_harness.h"

using namespace qs::test;
using qs::server::CSqliteServerStore;

namespace {

const std::string kBook = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
const std::string kBookDir = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
const std::string kA1 = "{A1000000-0000-0000-0000-000000000001}";
const std::string kA2 = "{A2000000-0000-0000-0000-000000000002}";
const std::string kA3 = "{A3000000-0000-0000-0000-000000000003}";
const std::string kA4 = "{A4000000-0000-0000-0000-000000000004}";

std::string NodeMsg(const std::string& guid, const std::string& parent = "") {
  return MsgText({{"guid", guid}, {"parent", parent}, {"position", "0"}, {"type", "1"}, {"title", "t"}, {"url", ""}});
}

// Zeros pack to almost nothing: only the inflated size can be counted.
std::string ZerosZip(const std::string& name, size_t kib) { return WriterZip({{name, std::string(kib << 10, '\0')}}); }

// Bytes that do not pack, so the body is as large as its content.
std::string Noise(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

class Quotas : public ::testing::Test {
 protected:
  Quotas()
      : server_([](qs::server::QSServerOptions& o) {
          o.quotas.bytes = 64 << 10;
          o.quotas.books = 2;
          o.quotas.nodes = 3;
        }) {
    server_.AddUser("ann", "ann-pw");
    server_.AddUser("bob", "bob-pw");
    client_ = server_.Client();
    ann_ = LogIn(*client_, "ann", "ann-pw");
  }

  // Posts one entry for `book` as ann; the reply's status text, with the
  // HTTP status in last_status_.
  std::string Send(const std::string& type, const std::string& msg, const std::string* zip = nullptr,
                   const std::string& book = kBook) {
    char sn[16];
    std::snprintf(sn, sizeof sn, "%08X", ++sn_);
    auto r = PostUpload(*client_, ann_, {book, sn, type, msg, zip, ""});
    last_status_ = r ? r->status : 0;
    return StatusOf(r);
  }
  qs::server::QSUsage Usage(const std::string& name) {
    auto store = server_.OpenStore();
    auto user = store->FindUser(name);
    auto usage = user ? store->FindUserUsage(user->id) : std::nullopt;
    return usage ? usage->usage : qs::server::QSUsage{-1, -1, -1};
  }
  std::string BookFolder() const { return server_.data_dir() + "/books/" + kBookDir; }

  CRunningServer server_;
  std::unique_ptr<httplib::Client> client_;
  std::string ann_;
  int sn_ = 0;
  int last_status_ = 0;
};

}  // namespace

TEST_F(Quotas, StoredBytesAreCountedInflatedAndFreedByReplacementsAndDeletes) {
  std::string a40 = ZerosZip("index.html", 40), a60 = ZerosZip("index.html", 60), a30 = ZerosZip("index.html", 30);
  std::string att10 = ZerosZip("5", 10), att30 = ZerosZip("5", 30);
  ASSERT_EQ(Send("NodeDataModified", MsgText({{"guid", kA1}}), &a40), "OK");
  EXPECT_EQ(Usage("ann").bytes, 40 << 10);

  // Over the room left: extraction stops there and nothing is kept.
  EXPECT_EQ(Send("NodeDataModified", MsgText({{"guid", kA2}}), &a30),
            "The quota of user ann is 64 KiB; this entry would store more than 64 KiB.");
  EXPECT_EQ(last_status_, 413);
  EXPECT_EQ(FilesBelow(BookFolder()), (std::vector<std::string>{"a1000000-0000-0000-0000-000000000001/index.html"}));
  EXPECT_EQ(Send("AttachmentDataModified", MsgText({{"id", "5"}, {"name", "a.bin"}}), &att30),
            "The quota of user ann is 64 KiB; this entry would store more than 64 KiB.");

  // A replacement counts what it frees.
  ASSERT_EQ(Send("NodeDataModified", MsgText({{"guid", kA1}}), &a60), "OK");
  EXPECT_EQ(Usage("ann").bytes, 60 << 10);

  // A subtree deleted in one entry frees its content and its attachments'
  // bytes follow their data.
  ASSERT_EQ(Send("NodeCreated", NodeMsg(kA2, kA1)), "OK");
  ASSERT_EQ(Send("NodeDeleted", MsgText({{"guid", kA1}})), "OK");
  EXPECT_EQ(Usage("ann").bytes, 0);
  EXPECT_EQ(Usage("ann").nodes, 0);
  ASSERT_EQ(Send("AttachmentDataModified", MsgText({{"id", "5"}, {"name", "a.bin"}}), &att10), "OK");
  ASSERT_EQ(Send("AttachmentDataModified", MsgText({{"id", "5"}, {"name", "a.bin"}}), &att30), "OK");
  EXPECT_EQ(Usage("ann").bytes, 30 << 10);
  ASSERT_EQ(Send("AttachmentDeleted", MsgText({{"id", "5"}})), "OK");
  EXPECT_EQ(Usage("ann").bytes, 0);
  EXPECT_EQ(Usage("bob").bytes, 0);
}

TEST_F(Quotas, BooksAndNodesAreCountedPerUser) {
  const std::string second = "{0B000000-0000-0000-0000-000000000002}";
  const std::string third = "{0C000000-0000-0000-0000-000000000003}";
  ASSERT_EQ(Send("BookCreated", "title=one"), "OK");
  ASSERT_EQ(Send("BookCreated", "title=two", nullptr, second), "OK");
  EXPECT_EQ(Send("BookCreated", "title=three", nullptr, third), "The quota of user ann is 2 books; this entry would make 3.");
  EXPECT_EQ(last_status_, 422);
  EXPECT_EQ(Usage("ann").books, 2);

  std::string zip = ZerosZip("index.html", 1);
  ASSERT_EQ(Send("NodeCreated", NodeMsg(kA1)), "OK");
  ASSERT_EQ(Send("NodeCreated", NodeMsg(kA2)), "OK");
  ASSERT_EQ(Send("NodeCreated", NodeMsg(kA3), nullptr, second), "OK");
  EXPECT_EQ(Send("NodeCreated", NodeMsg(kA4)), "The quota of user ann is 3 nodes; this entry would make 4.");
  EXPECT_EQ(last_status_, 422);
  // Content for a node not yet known would make one too.
  EXPECT_EQ(Send("NodeDataModified", MsgText({{"guid", kA4}}), &zip),
            "The quota of user ann is 3 nodes; this entry would make 4.");
  EXPECT_FALSE(std::filesystem::exists(BookFolder() + "/a4000000-0000-0000-0000-000000000004"));
  // Known nodes still change, and a delete makes room.
  EXPECT_EQ(Send("NodeModified", NodeMsg(kA2, kA1)), "OK");
  ASSERT_EQ(Send("NodeDeleted", MsgText({{"guid", kA3}}), nullptr, second), "OK");
  EXPECT_EQ(Send("NodeCreated", NodeMsg(kA4)), "OK");
  EXPECT_EQ(Usage("ann").nodes, 3);
}

TEST_F(Quotas, ABodyLargerThanTheWholeQuotaIsRefusedFromTheHead) {
  std::string big = WriterZip({{"index.bin", Noise(70 << 10)}});
  auto r = PostUpload(*client_, ann_, {kBook, "00000001", "NodeDataModified", MsgText({{"guid", kA1}}), &big, ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->get_header_value("Connection"), "close");
  EXPECT_NE(StatusOf(r).find("The quota of user ann is 64 KiB; this entry would store 7"), std::string::npos)
      << StatusOf(r);
  EXPECT_EQ(Usage("ann").books, 0);
}

TEST(QuotaCounters, AStoreFromBeforeTheCountersGetsThemFromItsRows) {
  TempDir temp;
  {
    // The tables as they were, with one book of two nodes and an
    // attachment of 7 bytes.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(temp.File("qsweb.db").c_str(), &db), SQLITE_OK);
    const char* old_schema =
        "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,"
        " created INTEGER NOT NULL);"
        "CREATE TABLE books(guid TEXT PRIMARY KEY, owner INTEGER NOT NULL REFERENCES users(id),"
        " title TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL);"
        "CREATE TABLE nodes(book TEXT NOT NULL REFERENCES books(guid), guid TEXT NOT NULL,"
        " parent TEXT NOT NULL DEFAULT '', position INTEGER NOT NULL DEFAULT 0, type INTEGER NOT NULL DEFAULT 1,"
        " title TEXT NOT NULL DEFAULT '', url TEXT NOT NULL DEFAULT '', has_content INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY(book, guid));"
        "CREATE TABLE attachments(book TEXT NOT NULL REFERENCES books(guid), id INTEGER NOT NULL,"
        " name TEXT NOT NULL DEFAULT '', has_data INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY(book, id));"
        "INSERT INTO users VALUES(1, 'ann', 'x', 0);"
        "INSERT INTO books VALUES('b', 1, 'B', 0);"
        "INSERT INTO nodes(book, guid, has_content) VALUES('b', 'n1', 1), ('b', 'n2', 0);"
        "INSERT INTO attachments VALUES('b', 1, 'a', 1, 7), ('b', 2, 'no data', 0, 99);";
    EXPECT_EQ(sqlite3_exec(db, old_schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  CSqliteServerStore store;
  std::string error;
  ASSERT_TRUE(store.Open(temp.path().string(), &error)) << error;
  auto usage = store.FindUserUsage(1);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->usage.books, 1);
  EXPECT_EQ(usage->usage.nodes, 2);
  EXPECT_EQ(usage->usage.bytes, 7);
  // The triggers follow from then on.
  std::vector<std::string> removed;
  ASSERT_TRUE(store.DeleteNodeTree("b", "n1", &removed));
  ASSERT_TRUE(store.SetNodeContent("b", "n2", true, 100));
  ASSERT_TRUE(store.DeleteAttachment("b", 1));
  usage = store.FindUserUsage(1);
  EXPECT_EQ(usage->usage.nodes, 1);
  EXPECT_EQ(usage->usage.bytes, 100);
}
