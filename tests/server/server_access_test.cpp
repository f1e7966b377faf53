// Who may read a web book, against the real server: every way a book is
// shown (front page, contents, reading view, files, attachments, search,
// contents.json, the feed, the print view, compressed copies, ranges,
// 304s) for each visibility and each kind of requester: strangers, the owner, readers
// named and not, other publishers, and holders of live, expired, revoked
// and other books' share links. A refusal is the 404 of a book that does
// not exist, logged once with who asked and from where, and no token is
// ever logged.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include "tests/server/server_harness.h"

using namespace qs::test;
using qs::server::QSUserRole;

namespace {

const std::string kBook = "{0B000000-0000-0000-0000-00000000000B}";
const std::string kBookDir = "0b000000-0000-0000-0000-00000000000b";
const std::string kOther = "{0C000000-0000-0000-0000-00000000000C}";
const std::string kOtherDir = "0c000000-0000-0000-0000-00000000000c";
// A book nobody published: what a refusal must look like.
const std::string kMissingDir = "0d000000-0000-0000-0000-00000000000d";
const std::string kNode = "a1000000-0000-0000-0000-000000000001";
const std::string kOtherNode = "a2000000-0000-0000-0000-000000000002";

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) { return MsgText(fields); }

// "NAME=value" of the Set-Cookie header named `name`, or empty.
std::string CookieOf(const httplib::Result& r, const std::string& name) {
  if (!r) return {};
  for (const auto& [key, value] : r->headers) {
    if (key == "Set-Cookie" && value.rfind(name + "=", 0) == 0) return value.substr(0, value.find(';'));
  }
  return {};
}

class Access : public ::testing::Test {
 protected:
  Access()
      : now_(static_cast<int64_t>(std::time(nullptr))),
        server_([this](qs::server::QSServerOptions& o) { o.clock = [this] { return now_.load(); }; }) {
    server_.AddUser("ann", "ann-pw");
    server_.AddUser("bob", "bob-pw");
    server_.AddUser("rita", "rita-pw", QSUserRole::kReader);
    server_.AddUser("ned", "ned-pw", QSUserRole::kReader);
    client_ = server_.Client();
    client_->set_decompress(false);
    ann_session_ = LogIn(*client_, "ann", "ann-pw");
    std::string text;
    for (int i = 0; i < 60; ++i) text += "The juniper hedge grows along the old garden wall. ";
    std::string page = "<html><head><title>Hedges</title></head><body><p>" + text + "</p></body></html>";
    zip_ = WriterZip({{"index.html", page}});
    other_zip_ = WriterZip({{"index.html", "<html><body>maple leaves</body></html>"}});
    attachment_ = WriterZip({{"3", "attached bytes"}});
    auto node = [](const std::string& guid, const std::string& title) {
      return MsgText({{"guid", "{" + guid + "}"}, {"parent", ""}, {"position", "0"}, {"type", "1"}, {"title", title},
                      {"url", ""}});
    };
    const QSTestUpload uploads[] = {
        {kBook, "1", "BookCreated", MsgText({{"title", "Garden notes"}})},
        {kBook, "2", "NodeCreated", node(kNode, "Hedges")},
        {kBook, "3", "NodeDataModified", MsgText({{"guid", kNode}}), &zip_},
        {kBook, "4", "AttachmentCreated", MsgText({{"id", "3"}, {"name", "plan.txt"}})},
        {kBook, "5", "AttachmentDataModified", MsgText({{"id", "3"}}), &attachment_},
        {kOther, "1", "BookCreated", MsgText({{"title", "Trees"}})},
        {kOther, "2", "NodeCreated", node(kOtherNode, "Maple")},
        {kOther, "3", "NodeDataModified", MsgText({{"guid", kOtherNode}}), &other_zip_},
    };
    for (const auto& u : uploads) EXPECT_EQ(StatusOf(PostUpload(*client_, ann_session_, u)), "OK") << u.msgtype;

    EXPECT_EQ(Owner("readers", {{"do", "add"}, {"name", "rita"}}).first, 200);
    for (const char* who : {"ann", "bob", "rita", "ned"}) signed_in_[who] = SignIn(who, std::string(who) + "-pw");
    live_link_ = FollowLink(CreateLink(kBook, 0));
    std::string expiring = CreateLink(kBook, 60);
    expiring_link_ = FollowLink(expiring);
    std::string revoked = CreateLink(kBook, 0);
    revoked_link_ = FollowLink(revoked);
    other_link_ = FollowLink(CreateLink(kOther, 0));
    // The newest link is the revoked one's: the third of the book.
    EXPECT_EQ(Owner("links", {{"do", "revoke"}, {"id", "3"}}).first, 200);

    // The compressed copy exists before the table asks for it, and its tag
    // is known.
    std::string file = "/books/" + kBookDir + "/" + kNode + "/";
    client_->Get(file, {{"Accept-Encoding", "gzip"}});
    server_.server().WaitForCompressedCopies();
    auto plain = client_->Get(file);
    if (plain) etag_ = plain->get_header_value("ETag");
    EXPECT_FALSE(etag_.empty());
    // The expiring link is past its time from here on.
    now_ += 120;
  }

  // A book owner's request as ann (or `user`), with the login the book
  // stores.
  std::pair<int, std::string> Owner(const std::string& action, std::vector<std::pair<std::string, std::string>> fields,
                                    const std::string& book = kBook, const std::string& user = "ann",
                                    const std::string& password = "") {
    fields.emplace_back("book", book);
    fields.emplace_back("user", user);
    fields.emplace_back("password", password.empty() ? user + "-pw" : password);
    auto r = client_->Post("/qsweb/owner/" + action, Form(fields), "application/x-www-form-urlencoded");
    if (!r) return {0, ""};
    return {r->status, r->body};
  }

  // A new link's token path ("/s/...").
  std::string CreateLink(const std::string& book, int expires) {
    auto [status, body] = Owner("links", {{"do", "create"}, {"expires", std::to_string(expires)}}, book);
    EXPECT_EQ(status, 200) << body;
    size_t at = body.find("/s/");
    if (at == std::string::npos) return {};
    std::string path = body.substr(at, body.find('\t', at) - at);
    tokens_.push_back(path.substr(3));
    return path;
  }

  // The share cookie a browser keeps after following `path`.
  std::string FollowLink(const std::string& path) {
    auto r = client_->Get(path);
    EXPECT_TRUE(r && r->status == 303);
    std::string cookie = CookieOf(r, "QSWEBSHARE");
    EXPECT_FALSE(cookie.empty());
    return cookie;
  }

  std::string SignIn(const std::string& user, const std::string& password) {
    auto r = client_->Post("/qsweb/signin", Form({{"user", user}, {"password", password}, {"next", "/"}}),
                           "application/x-www-form-urlencoded");
    EXPECT_TRUE(r && r->status == 303) << user;
    std::string cookie = CookieOf(r, "QSWEBREADER");
    EXPECT_FALSE(cookie.empty()) << user;
    tokens_.push_back(cookie.substr(cookie.find('=') + 1));
    return cookie;
  }

  std::atomic<int64_t> now_;
  CRunningServer server_;
  std::unique_ptr<httplib::Client> client_;
  std::string ann_session_;  // the worker's
  std::string zip_, other_zip_, attachment_;
  std::map<std::string, std::string> signed_in_;
  std::string live_link_, expiring_link_, revoked_link_, other_link_;
  std::vector<std::string> tokens_;
  std::string etag_;
};

struct What {
  const char* name;
  std::string path;  // below /books/<book>/; "" with `front` for the front page
  httplib::Headers headers;
  int status;  // when the book may be read
  const char* body_has;
  const char* encoding = "";
};

}  // namespace

TEST_F(Access, EveryViewOfABookObeysItsVisibilityForEveryRequester) {
  const std::string node = kNode + "/";
  const std::vector<What> whats = {
      {"contents", "", {}, 200, "Hedges"},
      {"reading view", "read/" + node, {}, 200, "Hedges"},
      {"article file", node, {}, 200, "juniper hedge"},
      {"attachment", "attachments/3", {}, 200, "attached bytes"},
      {"search", "search?q=juniper", {}, 200, "<mark>"},
      {"contents.json", "contents.json", {}, 200, "\"Hedges\""},
      {"feed", "feed.atom", {}, 200, "Hedges"},
      {"print view", "print/", {}, 200, "print-frame"},
      {"contents part", "contents.html", {}, 200, "Hedges"},
      {"gzip copy", node, {{"Accept-Encoding", "gzip"}}, 200, "", "gzip"},
      {"range", node, {{"Range", "bytes=0-5"}}, 206, "<html>"},
      {"304", node, {{"If-None-Match", etag_}}, 304, ""},
  };
  struct Who {
    const char* name;
    std::string cookie;
    bool named;        // owner or a reader the book names
    bool holds_link;   // a live link to this book
    const char* logged_as;
  };
  const std::vector<Who> whos = {
      {"stranger", "", false, false, "to a stranger"},
      {"owner", signed_in_["ann"], true, false, ""},
      {"reader named", signed_in_["rita"], true, false, ""},
      {"reader not named", signed_in_["ned"], false, false, "to user ned"},
      {"another publisher", signed_in_["bob"], false, false, "to user bob"},
      {"link holder", live_link_, false, true, ""},
      {"expired link", expiring_link_, false, false, "to a stranger with a link"},
      {"revoked link", revoked_link_, false, false, "to a stranger with a link"},
      {"other book's link", other_link_, false, false, "to a stranger with a link"},
  };
  for (const char* visibility : {"public", "unlisted", "private"}) {
    ASSERT_EQ(Owner("visibility", {{"value", visibility}}),
              std::make_pair(200, "<!--QSStatusBeginOKQSStatusEnd-->\n" + std::string(visibility) + "\n"));
    bool is_private = std::string(visibility) == "private";
    bool is_public = std::string(visibility) == "public";
    size_t logged_before = server_.LogLines().size();
    size_t refusals = 0;
    for (const Who& who : whos) {
      SCOPED_TRACE(std::string(visibility) + " book, " + who.name);
      httplib::Headers cookie;
      if (!who.cookie.empty()) cookie.emplace("Cookie", who.cookie);
      auto front = client_->Get("/", cookie);
      ASSERT_TRUE(front);
      EXPECT_EQ(front->body.find("/books/" + kBookDir + "/") != std::string::npos, is_public || who.named)
          << "front page";
      EXPECT_NE(front->body.find("/books/" + kOtherDir + "/"), std::string::npos) << "the public book stays listed";
      bool may_read = !is_private || who.named || who.holds_link;
      for (const What& what : whats) {
        SCOPED_TRACE(what.name);
        httplib::Headers h = what.headers;
        h.insert(cookie.begin(), cookie.end());
        auto r = client_->Get("/books/" + kBookDir + "/" + what.path, h);
        ASSERT_TRUE(r);
        if (may_read) {
          EXPECT_EQ(r->status, what.status);
          EXPECT_NE(r->body.find(what.body_has), std::string::npos) << r->body.substr(0, 300);
          EXPECT_EQ(r->get_header_value("Content-Encoding"), what.encoding);
          EXPECT_EQ(r->get_header_value("X-Robots-Tag"), is_public ? "" : "noindex");
          if (is_private) {
            EXPECT_EQ(r->get_header_value("Cache-Control").rfind("private", 0), 0u);
          }
        } else {
          ++refusals;
          auto missing = client_->Get("/books/" + kMissingDir + "/" + what.path, h);
          ASSERT_TRUE(missing);
          EXPECT_EQ(r->status, 404);
          EXPECT_EQ(r->status, missing->status);
          EXPECT_EQ(r->body, missing->body);
          if (what.path.empty()) {
            EXPECT_NE(r->body.find("href=\"/qsweb/signin\""), std::string::npos) << "the way in";
          }
          EXPECT_EQ(r->headers.size(), missing->headers.size());
          for (const char* header : {"Content-Type", "Cache-Control", "X-Robots-Tag", "Content-Encoding"})
            EXPECT_EQ(r->get_header_value(header), missing->get_header_value(header)) << header;
        }
      }
      // No other book's text is found through this one, or this one's
      // through another.
      auto elsewhere = client_->Get("/books/" + kOtherDir + "/search?q=juniper", cookie);
      ASSERT_TRUE(elsewhere);
      EXPECT_EQ(elsewhere->body.find("<mark>"), std::string::npos);
    }
    // One line per refused read of a private book, naming who and from
    // where; none for the others.
    std::vector<std::string> lines = server_.LogLines();
    std::vector<std::string> audit;
    for (size_t i = logged_before; i < lines.size(); ++i) {
      if (lines[i].find(" refused: ") != std::string::npos) audit.push_back(lines[i]);
    }
    EXPECT_EQ(audit.size(), is_private ? refusals : 0u);
    for (const Who& who : whos) {
      if (!is_private || !*who.logged_as) continue;
      size_t n = 0;
      for (const auto& line : audit) {
        n += line.find(" 127.0.0.1 refused: private book " + kBookDir + " " + who.logged_as) != std::string::npos;
      }
      EXPECT_GE(n, whats.size()) << who.name;
    }
  }
  for (const std::string& line : server_.LogLines()) {
    for (const std::string& token : tokens_) EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

TEST_F(Access, ReadersSignInAndOutAndNeverPublish) {
  EXPECT_EQ(Owner("visibility", {{"value", "private"}}).first, 200);
  std::string contents = "/books/" + kBookDir + "/";
  auto page = client_->Get("/qsweb/signin?next=" + contents);
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<form method=\"post\" action=\"/qsweb/signin\">"), std::string::npos);
  EXPECT_EQ(page->body.find("<script"), std::string::npos);
  // The form sends the reader back where they were, never to another site.
  for (const auto& [next, back] : std::vector<std::pair<std::string, std::string>>{
           {contents, contents}, {"//evil.example/", "/"}, {"https://evil.example/", "/"}, {"/\\evil", "/"}}) {
    auto r = client_->Post("/qsweb/signin", Form({{"user", "rita"}, {"password", "rita-pw"}, {"next", next}}),
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), back) << next;
  }
  std::string rita = signed_in_["rita"];
  auto read = client_->Get(contents, {{"Cookie", rita}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
  auto out = client_->Post("/qsweb/signout", {{"Cookie", rita}}, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  EXPECT_NE(out->get_header_value("Set-Cookie").find("QSWEBREADER=; "), std::string::npos);
  auto after = client_->Get(contents, {{"Cookie", rita}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 404) << "the session ended on the server, not only in the browser";

  // A reader's account logs in nowhere to publish, by either door.
  EXPECT_EQ(LogInReply(*client_, "rita", "rita-pw").status, 403);
  auto upload = PostUpload(*client_, signed_in_["ned"].replace(0, 11, "QSWEBSESSION"),
                           {kBook, "9", "BookModified", MsgText({{"title", "Mine"}})});
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 403);
  EXPECT_EQ(StatusOf(upload), "This account may read web books but not publish them.");
}

TEST_F(Access, SignInFailuresCountAgainstTheLoginLimits) {
  // The limit of one account from one address (5 failures) is reached
  // through the form as through the worker's login; then even the right
  // password is refused without being checked, by either door.
  int refused = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = client_->Post("/qsweb/signin", Form({{"user", "rita"}, {"password", "wrong"}}),
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    refused += r->status == 401;
  }
  EXPECT_EQ(refused, 5);
  auto limited = client_->Post("/qsweb/signin", Form({{"user", "rita"}, {"password", "rita-pw"}}),
                               "application/x-www-form-urlencoded");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(LogInReply(*client_, "rita", "rita-pw").status, 429);
}

TEST_F(Access, OnlyTheOwnerChangesWhoReadsABook) {
  struct Case {
    const char* what;
    const char* action;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string book;
    const char* user;
    const char* password;
    int status;
    const char* answer;
  };
  const std::string missing = "{" + kMissingDir + "}";
  const std::vector<Case> cases = {
      {"another user's book", "visibility", {{"value", "private"}}, kBook, "bob", "", 403,
       "<!--QSStatusBeginThis web book belongs to another user.QSStatusEnd-->"},
      {"a wrong password", "visibility", {{"value", "private"}}, kBook, "ann", "guess", 401, "Wrong user name"},
      {"a reader's login", "readers", {{"do", "list"}}, kBook, "rita", "", 403, "belongs to another user"},
      {"a book that does not exist", "links", {{"do", "list"}}, missing, "ann", "", 404, "has no such web book"},
      {"a visibility that does not exist", "visibility", {{"value", "secret"}}, kBook, "ann", "", 400,
       "public, unlisted or private"},
      {"an unknown reader", "readers", {{"do", "add"}, {"name", "zed"}}, kBook, "ann", "", 404, "No user zed"},
      {"a reader not named", "readers", {{"do", "remove"}, {"name", "ned"}}, kBook, "ann", "", 404, "not a reader"},
      {"a link of another book", "links", {{"do", "revoke"}, {"id", "4"}}, kBook, "ann", "", 404, "No link 4"},
      {"an unknown way", "links", {{"do", "extend"}}, kBook, "ann", "", 400, "do=create, list or revoke"},
      {"the readers", "readers", {{"do", "list"}}, kBook, "ann", "", 200, "OKQSStatusEnd-->\nname\nrita\n"},
      {"the links", "links", {{"do", "list"}}, kBook, "ann", "", 200, "\tnever\tlive\n"},
  };
  for (const Case& c : cases) {
    auto [status, body] = Owner(c.action, c.fields, c.book, c.user, c.password);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_NE(body.find(c.answer), std::string::npos) << c.what << ": " << body;
  }
  auto [status, links] = Owner("links", {{"do", "list"}});
  EXPECT_EQ(links.find("\n3\t"), std::string::npos) << "revoked links leave the list: " << links;
  EXPECT_NE(links.find("\n2\t"), std::string::npos) << links;
  EXPECT_NE(links.find("\texpired\n"), std::string::npos) << links;
  // Another publisher's refused change left the book as it was.
  EXPECT_EQ(server_.OpenStore()->FindBook(kBookDir)->visibility, qs::server::QSVisibility::kPublic);
  // Removing a reader takes the reading away at once.
  std::string contents = "/books/" + kBookDir + "/";
  EXPECT_EQ(Owner("visibility", {{"value", "private"}}).first, 200);
  EXPECT_EQ(client_->Get(contents, {{"Cookie", signed_in_["rita"]}})->status, 200);
  EXPECT_EQ(Owner("readers", {{"do", "remove"}, {"name", "rita"}}).first, 200);
  EXPECT_EQ(client_->Get(contents, {{"Cookie", signed_in_["rita"]}})->status, 404);
}

TEST_F(Access, ABookTakenDownTakesItsReadersAndLinksWithIt) {
  ASSERT_EQ(Owner("unpublish", {}).first, 200);
  auto store = server_.OpenStore();
  EXPECT_TRUE(store->ListShareLinks(kBookDir).empty());
  EXPECT_TRUE(store->ListBookReaders(kBookDir).empty());
  // Published again under the same GUID, it starts public and alone: no
  // earlier link or reader reads it, nor does a link of another book.
  EXPECT_EQ(StatusOf(PostUpload(*client_, ann_session_, {kBook, "6", "BookCreated", MsgText({{"title", "Again"}})})),
            "OK");
  EXPECT_EQ(Owner("visibility", {{"value", "private"}}).first, 200);
  const std::string contents = "/books/" + kBookDir + "/";
  for (const std::string& cookie : {live_link_, signed_in_["rita"], other_link_}) {
    auto r = client_->Get(contents, {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << cookie.substr(0, cookie.find('='));
  }
  EXPECT_EQ(client_->Get(contents, {{"Cookie", signed_in_["ann"]}})->status, 200);
}
