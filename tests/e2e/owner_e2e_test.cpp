// A publisher's requests of the server about a web book, as its owner:
// `book unpublish` and `book delete --unpublish`, who may read it (`book
// visibility`, `book readers`, `book link`), against a real qsweb-server,
// with the login the book stores.
#include <gtest/gtest.h>
#include <httplib.h>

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

TEST_F(OwnerRequests, TheOwnerMakesABookPrivateNamesItsReadersAndSharesItByALink) {
  ASSERT_EQ(PublishNow().exit_code, 0);
  ASSERT_EQ(RunProgram("qsweb-server",
                       {"users", "add", "rita", "--reader", "--data", server_->data().string(), "--hash-iterations",
                        "1000"},
                       "rita-password\n")
                .exit_code,
            0);
  const std::string index = "/books/" + WebBook() + "/";
  httplib::Client client("127.0.0.1", server_->port());
  auto status_of = [&](const std::string& cookie) {
    auto r = client.Get(index, cookie.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", cookie}});
    return r ? r->status : 0;
  };
  auto set_cookie = [](const httplib::Result& r) {
    std::string value = r ? r->get_header_value("Set-Cookie") : "";
    return value.substr(0, value.find(';'));
  };

  Result made_private = RunProgram("quirestack", {"book", "visibility", book_, "private"}, "", true);
  EXPECT_EQ(made_private.exit_code, 0) << made_private.out;
  EXPECT_TRUE(Has(made_private.out, "The web book " + server_->Base() + index + " is private")) << made_private.out;
  EXPECT_EQ(status_of(""), 404);

  EXPECT_EQ(RunProgram("quirestack", {"book", "readers", book_, "add", "rita"}).exit_code, 0);
  EXPECT_EQ(RunProgram("quirestack", {"book", "readers", book_, "list"}).out, "name\nrita\n");
  auto signed_in = client.Post("/qsweb/signin", "user=rita&password=rita-password", "application/x-www-form-urlencoded");
  EXPECT_EQ(status_of(set_cookie(signed_in)), 200) << "the named reader, signed in";

  Result link = RunProgram("quirestack", {"book", "link", book_, "create", "--expires", "7d"});
  ASSERT_EQ(link.exit_code, 0) << link.out;
  const std::string prefix = server_->Base() + "/s/";
  ASSERT_TRUE(link.out.rfind(prefix, 0) == 0) << link.out;
  const std::string path = link.out.substr(server_->Base().size(), link.out.find('\n') - server_->Base().size());
  auto followed = client.Get(path);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 303);
  EXPECT_EQ(followed->get_header_value("Location"), index);
  const std::string share = set_cookie(followed);
  EXPECT_EQ(status_of(share), 200) << "the link's holder";
  Result listed = RunProgram("quirestack", {"book", "link", book_, "list"});
  EXPECT_TRUE(Has(listed.out, "\n1\t")) << listed.out;
  EXPECT_TRUE(Has(listed.out, "\tlive\n")) << listed.out;
  EXPECT_EQ(RunProgram("quirestack", {"book", "link", book_, "revoke", "1"}).exit_code, 0);
  EXPECT_EQ(status_of(share), 404) << "a revoked link reads nothing";

  // Wrong use is told before the server is asked; the server's refusals
  // come through as it words them.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } refused[] = {
      {{"book", "link", book_, "revoke"}, 2, "book link: create [--expires 7d], list or revoke ID"},
      {{"book", "link", book_, "list", "--expires", "1d"}, 2, "--expires goes with create"},
      {{"book", "link", book_, "create", "--expires", "soon"}, 2, "a number of days (7d)"},
      {{"book", "readers", book_, "add"}, 2, "book readers: add NAME, remove NAME or list"},
      {{"book", "visibility", book_, "secret"}, 1, "The visibility is public, unlisted or private."},
      {{"book", "readers", book_, "add", "zed"}, 1, "No user zed on this server."},
  };
  for (const auto& r : refused) {
    Result got = RunProgram("quirestack", r.args, "", true);
    EXPECT_EQ(got.exit_code, r.exit_code) << got.out;
    EXPECT_TRUE(Has(got.out, r.says)) << got.out;
  }
  EXPECT_EQ(RunProgram("quirestack", {"book", "visibility", book_, "public"}).exit_code, 0);
  EXPECT_EQ(status_of(""), 200);
}

}  // namespace
}  // namespace qs::test
