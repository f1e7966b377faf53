// A publisher with books on several servers: each book publishes to the
// server it is shared to (the user's server list names them all), a book
// shared to another server is sent there whole, `publish --all` sends a
// book again, and `book share --server` checks the server it is given.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class Servers : public PublishFixture {
 protected:
  void SetUp() override {
    PublishFixture::SetUp();
    // The worker reads the list `book share` keeps, not the environment's.
    list_url_->Set(nullptr);
    fs::create_directories(dir_.path() / "second");
    ASSERT_EQ(RunProgram("qsweb-server",
                         {"adduser", "ann", "--data", (dir_.path() / "second").string(), "--hash-iterations", "1000"},
                         std::string(kAnnPassword) + "\n")
                  .exit_code,
              0);
    second_ = std::make_unique<ServerProcess>(dir_.path() / "second", std::vector<std::string>{}, "127.0.0.2");
  }

  Result ShareTo(const std::string& book, const std::string& server) {
    return RunProgram("quirestack", {"book", "share", book, "--server", server, "--user", "ann"},
                      std::string(kAnnPassword) + "\n", true);
  }

  // A second book of one article.
  std::string MakeBook(const std::string& title) {
    Result made = RunProgram("quirestack", {"book", "create", title});
    std::string book = made.out.substr(0, made.out.find('\n'));
    EXPECT_EQ(RunProgram("quirestack", {"book", "add-node", book, "Tea " + title, "--url", "http://example.org/tea.html",
                                        "--article", (SourceDir() / "data" / "sample-book" / "tea").string()})
                  .exit_code,
              0);
    return book;
  }

  std::string WebBookOf(const std::string& book) {
    std::string saved = book_;
    book_ = book;
    std::string web = WebBook();
    book_ = saved;
    return web;
  }

  int Status(const ServerProcess& server, const std::string& book) {
    int status = 0;
    Get(server, "/books/" + WebBookOf(book) + "/", &status);
    return status;
  }

  std::unique_ptr<ServerProcess> second_;
};

TEST_F(Servers, TwoBooksOnTwoServersPublishInEitherOrder) {
  const std::string other = MakeBook("Other");
  ASSERT_EQ(ShareTo(book_, server_->Base()).exit_code, 0);
  ASSERT_EQ(ShareTo(other, second_->Base()).exit_code, 0);
  const std::vector<std::vector<std::string>> orders = {{book_, other}, {other, book_}};
  for (const auto& order : orders) {
    for (const std::string& book : order) {
      ASSERT_EQ(RunProgram("quirestack", {"book", "rename", book, "Renamed " + book}).exit_code, 0);
      Result run = RunProgram("quirestack", {"publish", book, "--plain"});
      EXPECT_EQ(run.exit_code, 0) << run.out;
    }
  }
  EXPECT_EQ(Status(*server_, book_), 200);
  EXPECT_EQ(Status(*second_, other), 200);
  EXPECT_EQ(Status(*second_, book_), 404);
  EXPECT_EQ(Status(*server_, other), 404);
}

TEST_F(Servers, AMovedBookIsSentWholeAndTheServerItLeftLeavesTheList) {
  ASSERT_EQ(ShareTo(book_, server_->Base()).exit_code, 0);
  ASSERT_EQ(PublishNow().exit_code, 0);
  Result moved = ShareTo(book_, second_->Base());
  ASSERT_EQ(moved.exit_code, 0) << moved.out;
  EXPECT_TRUE(Has(moved.out, "The book moved from ann at 127.0.0.1:" + std::to_string(server_->port()) +
                                 " to ann at 127.0.0.2:" + std::to_string(second_->port()) +
                                 ": the next publication sends the whole book."))
      << moved.out;
  // No book is shared to the first server any more: the list names only
  // the second.
  const size_t at = moved.out.find("server list file://");
  ASSERT_NE(at, std::string::npos) << moved.out;
  std::string path = moved.out.substr(at + 19, moved.out.find(' ', at + 19) - at - 19);
  for (size_t p; (p = path.find("%20")) != std::string::npos;) path.replace(p, 3, " ");
  const std::string list = ReadFileBytes(path);
  EXPECT_TRUE(Has(list, "Host=\"127.0.0.2\"")) << list;
  EXPECT_FALSE(Has(list, "Host=\"127.0.0.1\"")) << list;

  Result dry = RunProgram("quirestack", {"publish", book_, "--dry-run"});
  EXPECT_EQ(dry.out, "The next publication sends the whole book (4 nodes, 1 attachment).\n");
  Result run = PublishNow();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(Has(run.out, "Published " + std::to_string(kSampleEntries) + " entries to " + second_->Base())) << run.out;
  int status = 0;
  EXPECT_TRUE(Has(Get(*second_, "/books/" + WebBook() + "/", &status), "Brewing tea"));

  // The operator removes it: --all sends it again.
  ASSERT_EQ(RunProgram("qsweb-server", {"books", "remove", WebBook(), "--data", second_->data().string()}).exit_code, 0);
  EXPECT_EQ(RunProgram("quirestack", {"publish", book_, "--dry-run"}).out,
            "The next publication sends nothing (the web book is up to date).\n");
  Result all = RunProgram("quirestack", {"publish", book_, "--all", "--plain"});
  EXPECT_EQ(all.exit_code, 0) << all.out;
  EXPECT_TRUE(Has(all.out, "Sending the whole book (4 nodes, 1 attachment).")) << all.out;
  EXPECT_TRUE(Has(Get(*second_, "/books/" + WebBook() + "/", &status), "Brewing tea"));
}

TEST_F(Servers, ShareChecksTheServerItIsGiven) {
  const std::string port = std::to_string(server_->port());
  Result local = ShareTo(book_, "http://localhost:" + port);
  ASSERT_EQ(local.exit_code, 0) << local.out;
  EXPECT_TRUE(Has(local.out, "localhost is 127.0.0.1 in the server's list: the book uses 127.0.0.1")) << local.out;
  EXPECT_TRUE(Has(RunProgram("quirestack", {"book", "show", book_}).out, "param Host 127.0.0.1\n"));
  Result run = PublishNow();
  EXPECT_EQ(run.exit_code, 0) << run.out;

  // A server that does not answer: nothing changes.
  second_->Stop();
  Result down = ShareTo(book_, second_->Base());
  EXPECT_EQ(down.exit_code, 1);
  EXPECT_TRUE(Has(down.out, "quirestack: book share: no answer from 127.0.0.2:" + std::to_string(second_->port()) +
                                ": connection refused"))
      << down.out;
  EXPECT_TRUE(Has(RunProgram("quirestack", {"book", "show", book_}).out, "param HostPort " + port + "\n"));
}

}  // namespace
}  // namespace qs::test
