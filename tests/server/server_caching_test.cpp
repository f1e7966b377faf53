// Articles as a browser caches them: validators and 304, ranges from the
// stored file, and gzip copies that are made once, kept outside the
// article's folder and dropped with the content they were made from.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/server/server_harness.h"

using namespace qs::test;

namespace {

const std::string kBook = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
const std::string kBookDir = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
const std::string kNode = "a1000000-0000-0000-0000-000000000001";

std::string Page(const std::string& word) {
  std::string page = "<html><body>";
  for (int i = 0; i < 100; ++i) page += "<p>" + word + " " + std::to_string(i) + "</p>";
  return page + "</body></html>";
}

// A server with one logged-in user whose client takes bodies as they come
// (compressed ones stay compressed).
class Caching : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddUser("ann", "pw");
    client = server.Client();
    client->set_decompress(false);
    cookie = LogIn(*client, "ann", "pw");
  }

  CRunningServer server;
  decltype(server.Client()) client;
  std::string cookie;
};

}  // namespace

TEST_F(Caching, PagesRevalidateAndGoOutCompressedFromAKeptCopy) {
  int sn = 0;
  auto publish = [&](const std::string& type, const std::string* zip) {
    return StatusOf(PostUpload(*client, cookie, {kBook, std::to_string(++sn), type, MsgText({{"guid", kNode}}), zip}));
  };
  std::string first = WriterZip({{"index.html", Page("first")}});
  ASSERT_EQ(publish("NodeDataModified", &first), "OK");
  const std::string path = "/books/" + kBookDir + "/" + kNode + "/index.html";
  const std::string copies = server.data_dir() + "/gzip-cache/" + kBookDir + "/" + kNode;

  // The first asking finds no copy: the page goes out as it is while the
  // copy is made in the background, for the requests after it.
  auto first_ask = client->Get(path, {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(first_ask);
  EXPECT_EQ(first_ask->status, 200);
  EXPECT_EQ(first_ask->get_header_value("Content-Encoding"), "");
  EXPECT_EQ(first_ask->body, Page("first"));
  server.server().WaitForCompressedCopies();

  auto packed = client->Get(path, {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->status, 200);
  EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(packed->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_EQ(packed->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(Gunzip(packed->body), Page("first"));
  std::string tag = packed->get_header_value("ETag");
  EXPECT_EQ(tag.substr(tag.size() - 4), "-gz\"") << tag;
  ASSERT_EQ(FilesBelow(copies).size(), 1u);
  EXPECT_TRUE(FilesBelow(server.data_dir() + "/books/" + kBookDir + "/" + kNode) ==
              std::vector<std::string>{"index.html"});

  auto again = client->Get(path, {{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->body, "");
  auto since = client->Get(path, {{"If-Modified-Since", packed->get_header_value("Last-Modified")}});
  ASSERT_TRUE(since);
  EXPECT_EQ(since->status, 304);

  auto plain = client->Get(path);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, Page("first"));
  EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
  auto part = client->Get(path, {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-5"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "<html>");

  // New content: the copies of the old go, and the old tag no longer
  // revalidates.
  std::string second = WriterZip({{"index.html", Page("second")}});
  ASSERT_EQ(publish("NodeDataModified", &second), "OK");
  EXPECT_FALSE(std::filesystem::exists(copies));
  auto changed = client->Get(path, {{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body, Page("second"));
  server.server().WaitForCompressedCopies();
  auto changed_packed = client->Get(path, {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(changed_packed);
  EXPECT_EQ(Gunzip(changed_packed->body), Page("second"));
  EXPECT_TRUE(std::filesystem::exists(copies));

  ASSERT_EQ(publish("NodeDeleted", nullptr), "OK");
  EXPECT_FALSE(std::filesystem::exists(copies));
}

// Files up to 64 KiB go out in the head's write, larger ones from the page
// cache after it: either way every range and the compressed copy hold the
// exact bytes.
TEST_F(Caching, SmallAndLargeFilesGiveTheirExactBytesWholeInRangesAndCompressed) {
  // Text that packs, with no run of repeated bytes a wrong offset could hide.
  std::string large = "<html><body>";
  for (int i = 0; large.size() < 3 * 1024 * 1024 + 17; ++i) large += "<p>" + std::to_string(i * 7919) + "</p>";
  large += "</body></html>";
  std::string small = large.substr(0, 5000);
  // Sizes where a range's last byte is the file's last: one sent with the
  // head, one from the page cache.
  std::string thousand = large.substr(0, 1000);
  std::string k200 = large.substr(0, 200 * 1024);
  std::string zip =
      WriterZip({{"small.html", small}, {"large.html", large}, {"thousand.html", thousand}, {"k200.html", k200}});
  ASSERT_EQ(StatusOf(PostUpload(*client, cookie, {kBook, "1", "NodeDataModified", MsgText({{"guid", kNode}}), &zip})),
            "OK");
  const std::string folder = "/books/" + kBookDir + "/" + kNode + "/";

  const std::pair<const char*, const std::string*> files[] = {
      {"small.html", &small}, {"large.html", &large}, {"thousand.html", &thousand}, {"k200.html", &k200}};
  for (const auto& [name, file] : files) {
    const std::string path = folder + name;
    const uint64_t size = file->size();
    auto whole = client->Get(path);
    ASSERT_TRUE(whole) << path;
    EXPECT_TRUE(whole->body == *file) << path;
    struct {
      std::string range;
      uint64_t first, length;
    } cases[] = {
        {"bytes=0-0", 0, 1},
        {"bytes=1-4095", 1, 4095},
        {"bytes=100-", 100, size - 100},
        {"bytes=-7", size - 7, 7},
        {"bytes=" + std::to_string(size / 2) + "-" + std::to_string(size / 2 + 70000), size / 2,
         std::min<uint64_t>(70001, size - size / 2)},
        {"bytes=10-" + std::to_string(size - 1), 10, size - 10},
        {"bytes=10-" + std::to_string(size), 10, size - 10},
        {"bytes=" + std::to_string(size - 1) + "-" + std::to_string(size - 1), size - 1, 1},
    };
    for (const auto& c : cases) {
      auto part = client->Get(path, {{"Range", c.range}});
      ASSERT_TRUE(part) << path << " " << c.range;
      EXPECT_EQ(part->status, 206) << path << " " << c.range;
      EXPECT_TRUE(part->body == file->substr(c.first, c.length)) << path << " " << c.range;
      EXPECT_EQ(part->get_header_value("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                             std::to_string(std::min(c.first + c.length, size) - 1) + "/" +
                                                             std::to_string(size))
          << path << " " << c.range;
    }
    auto head = client->Head(path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(size)) << path;
    EXPECT_EQ(head->body, "");

    client->Get(path, {{"Accept-Encoding", "gzip"}});
    server.server().WaitForCompressedCopies();
    auto packed = client->Get(path, {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip") << path;
    EXPECT_TRUE(Gunzip(packed->body) == *file) << path;
  }
}
