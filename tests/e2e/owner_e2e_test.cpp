// A publisher's requests of the server about a web book, as its owner:
// `book unpublish` and `book delete --unpublish`, against a real
// qsweb-server, with the login the book stores.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace qs::test {
namespace {

using OwnerRequests = PublishFixture;

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(OwnerRequests, UnpublishTakesTheWebBookDownAndTheNextPublicationSendsItWhole) {
  ASSERT_EQ(PublishNow().exit_code, 0);
  const std::string index = "/books/" + WebBook() + "/";
  int status = 0;
  Get(*server_, index, &status);
  ASSERT_EQ(status, 200);

  Result down = RunProgram("quirestack", {"book", "unpublish", book_}, "", true);
  EXPECT_EQ(down.exit_code, 0) << down.out;
  EXPECT_TRUE(Has(down.out, "Took down the web book " + server_->Base() + index)) << down.out;
  EXPECT_TRUE(Has(down.out, "The next publication sends the whole book.")) << down.out;
  Get(*server_, index, &status);
  EXPECT_EQ(status, 404);
  // Gone already: the server says so, and the command fails.
  Result again = RunProgram("quirestack", {"book", "unpublish", book_}, "", true);
  EXPECT_EQ(again.exit_code, 1) << again.out;
  EXPECT_TRUE(Has(again.out, "cannot take down the web book: the server refused: This server has no such web book."))
      << again.out;

  Result back = PublishNow();
  EXPECT_EQ(back.exit_code, 0) << back.out;
  EXPECT_TRUE(Has(back.out, "Published " + std::to_string(kSampleEntries) + " entries")) << back.out;
  const std::string page = Get(*server_, index, &status);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(Has(page, "Brewing tea")) << page;
}

TEST_F(OwnerRequests, OnlyTheOwnersLoginTakesABookDown) {
  ASSERT_EQ(PublishNow().exit_code, 0);
  ASSERT_EQ(RunProgram("qsweb-server",
                       {"adduser", "bob", "--data", server_->data().string(), "--hash-iterations", "1000"},
                       "bob-password\n")
                .exit_code,
            0);
  const std::string index = "/books/" + WebBook() + "/";
  struct Case {
    const char* user;
    const char* password;
    const char* says;
  } cases[] = {
      {"ann", "not-her-password", "the server refused: Wrong user name or password."},
      {"bob", "bob-password", "the server refused: This web book belongs to another user."},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RunProgram("quirestack", {"book", "share", book_, "--host", "127.0.0.1", "--port",
                                        std::to_string(server_->port()), "--user", c.user},
                         std::string(c.password) + "\n")
                  .exit_code,
              0);
    Result r = RunProgram("quirestack", {"book", "unpublish", book_}, "", true);
    EXPECT_EQ(r.exit_code, 1) << c.user << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << c.user << r.out;
    int status = 0;
    Get(*server_, index, &status);
    EXPECT_EQ(status, 200) << c.user;
  }
  // A server that does not answer is named as such.
  server_->Stop();
  Result r = RunProgram("quirestack", {"book", "unpublish", book_}, "", true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.out, "no answer from 127.0.0.1:" + std::to_string(server_->port()) + ": connection refused"))
      << r.out;
}

TEST_F(OwnerRequests, DeleteTakesTheWebBookDownOnlyWhenAsked) {
  ASSERT_EQ(PublishNow().exit_code, 0);
  const std::string index = "/books/" + WebBook() + "/";
  int status = 0;
  Result kept = RunProgram("quirestack", {"book", "delete", book_, "--yes"}, "", true);
  EXPECT_EQ(kept.exit_code, 0) << kept.out;
  EXPECT_TRUE(Has(kept.out, "stays on the server (book delete --unpublish takes it down too)")) << kept.out;
  Get(*server_, index, &status);
  EXPECT_EQ(status, 200);

  // A second book, published and then deleted with its web book.
  Result made = RunProgram("quirestack", {"book", "create", "Second"});
  ASSERT_EQ(made.exit_code, 0);
  book_ = made.out.substr(0, made.out.find('\n'));
  ASSERT_EQ(RunProgram("quirestack", {"book", "add-node", book_, "Tea", "--url", "http://example.org/tea.html",
                                      "--article", (SourceDir() / "data" / "sample-book" / "tea").string()})
                .exit_code,
            0);
  Share(kAnnPassword);
  ASSERT_EQ(PublishNow().exit_code, 0);
  const std::string second = "/books/" + WebBook() + "/";
  Result gone = RunProgram("quirestack", {"book", "delete", book_, "--yes", "--unpublish"}, "", true);
  EXPECT_EQ(gone.exit_code, 0) << gone.out;
  Get(*server_, second, &status);
  EXPECT_EQ(status, 404);
  EXPECT_NE(RunProgram("quirestack", {"book", "show", book_}).exit_code, 0);
}

}  // namespace
}  // namespace qs::test
