// The web book as a reader meets it on the server's own pages: the contents
// in reading order with collapsible folders and a shared title ending shown
// once, the reading view with its breadcrumb and previous/next, search over
// the pages' text (accents, Chinese from a GB2312 page, hostile queries),
// the JSON contents and the Atom feed; the uploaded pages stay as sent.
#include <gtest/gtest.h>
#include <archive.h>
#include <archive_entry.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "server/store/sqlite_search_index.h"
#include "tests/server/server_harness.h"

using namespace qs::test;

namespace {

const std::string kBook = "0b000000-0000-0000-0000-00000000000b";
const std::string kGuide = "f1000000-0000-0000-0000-000000000001";
const std::string kDeep = "f2000000-0000-0000-0000-000000000002";
const std::string kInstall = "a1000000-0000-0000-0000-000000000001";
const std::string kConfigure = "a2000000-0000-0000-0000-000000000002";
const std::string kCafe = "a3000000-0000-0000-0000-000000000003";
const std::string kTea = "a4000000-0000-0000-0000-000000000004";
const std::string kNotes = "a5000000-0000-0000-0000-000000000005";

std::string NodeMsg(const std::string& guid, const std::string& parent, int position, int type,
                    const std::string& title) {
  return MsgText({{"guid", "{" + guid + "}"},
                  {"parent", parent.empty() ? "" : "{" + parent + "}"},
                  {"position", std::to_string(position)},
                  {"type", std::to_string(type)},
                  {"title", title},
                  {"url", ""}});
}

std::string Html(const std::string& body) {
  return "<html><head><title>x</title></head><body>" + body + "</body></html>";
}

class WebBook : public ::testing::Test {
 protected:
  WebBook() {
    server_.AddUser("ann", "pw");
    client_ = server_.Client();
    cookie_ = LogIn(*client_, "ann", "pw");
    tea_page_ = ReadFileBytes(SourceDir() / "data/sample-book/tea/index.html");
    Send("BookCreated", MsgText({{"title", "Tool Book"}}));
    Send("NodeCreated", NodeMsg(kGuide, "", 0, 0, "Guide"));
    Send("NodeCreated", NodeMsg(kNotes, "", 2, 1, "Notes"));
    Send("NodeCreated", NodeMsg(kTea, "", 1, 1, "\xE6\xB3\xA1\xE8\x8C\xB6"));  // 泡茶
    Send("NodeCreated", NodeMsg(kDeep, kGuide, 2, 0, "Deep"));
    Send("NodeCreated", NodeMsg(kConfigure, kGuide, 1, 1, "Configure - Tool Docs"));
    Send("NodeCreated", NodeMsg(kInstall, kGuide, 0, 1, "Install - Tool Docs"));
    Send("NodeCreated", NodeMsg(kCafe, kDeep, 0, 1, "Caf\xC3\xA9 - Tool Docs"));
    Put(kInstall, Html("<h1>Install</h1><p>Run the installer&nbsp;twice.</p>"));
    // The head's end tag left out, as HTML allows.
    Put(kConfigure,
        "<html><head><title>hiddentitleword</title><body><p>Edit the settings file.</p>"
        "<script>var hiddenscriptword = 1;</script><style>.hiddenstyleword{}</style>");
    Put(kCafe, Html("<p>Order a cr&egrave;me br&#251;l&#xE9;e at the caf\xC3\xA9.</p>"));
    Put(kTea, tea_page_);
    Put(kNotes, Html("<p>Loose <b>notes</b> &lt;kept&gt;.</p>"));
  }

  void Send(const std::string& type, const std::string& msg, const std::string* zip = nullptr) {
    char sn[16];
    std::snprintf(sn, sizeof sn, "%08X", next_sn_++);
    auto r = PostUpload(*client_, cookie_, {"{" + kBook + "}", sn, type, msg, zip, ""});
    if (StatusOf(r) != "OK") ADD_FAILURE() << type << ": " << StatusOf(r);
  }
  void Put(const std::string& node, const std::string& page) {
    std::string zip = WriterZip({{"index.html", page}});
    Send("NodeDataModified", MsgText({{"guid", node}}), &zip);
  }
  std::string Get(const std::string& path, int want_status = 200) {
    auto r = client_->Get(path.c_str());
    if (!r) {
      ADD_FAILURE() << "no reply to " << path;
      return "";
    }
    EXPECT_EQ(r->status, want_status) << path;
    return r->body;
  }
  std::string Book() const { return "/books/" + kBook + "/"; }
  std::string Read(const std::string& node) const { return Book() + "read/" + node + "/"; }
  // The nodes a search lists, in its order.
  std::vector<std::string> Found(const std::string& query) {
    httplib::Params params{{"q", query}};
    auto r = client_->Get((Book() + "search").c_str(), params, httplib::Headers{});
    std::vector<std::string> nodes;
    if (!r || r->status != 200) {
      ADD_FAILURE() << "search for " << query << ": " << (r ? r->status : 0);
      return nodes;
    }
    std::string prefix = "<li><a href=\"" + Book() + "read/";
    for (size_t at = r->body.find(prefix); at != std::string::npos; at = r->body.find(prefix, at + 1))
      nodes.push_back(r->body.substr(at + prefix.size(), 36));
    return nodes;
  }

  CRunningServer server_;
  std::unique_ptr<httplib::Client> client_;
  std::string cookie_;
  std::string tea_page_;
  int next_sn_ = 1;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(WebBook, ContentsFollowTheBookOrderWithCollapsibleFoldersAndTheSiteNameOnce) {
  std::string page = Get(Book());
  auto link = [&](const std::string& node, const std::string& title) {
    return "<a href=\"" + Read(node) + "\">" + title + "</a>";
  };
  const std::string in_order[] = {
      "<details><summary><span class=\"folder\">Guide</span></summary>",
      "<li class=\"site\">Tool Docs</li>",
      link(kInstall, "Install"),
      link(kConfigure, "Configure"),
      "<details><summary><span class=\"folder\">Deep</span></summary>",
      link(kCafe, "Caf\xC3\xA9"),
      link(kTea, "\xE6\xB3\xA1\xE8\x8C\xB6"),
      link(kNotes, "Notes"),
  };
  size_t last = 0;
  for (const auto& part : in_order) {
    size_t at = page.find(part, last);
    ASSERT_NE(at, std::string::npos) << part << "\n" << page;
    last = at;
  }
  EXPECT_EQ(Count(page, "Tool Docs"), 1u) << page;
  EXPECT_EQ(page.find("aria-current"), std::string::npos);
  EXPECT_NE(page.find("<form class=\"search\" role=\"search\" method=\"get\" action=\"" + Book() + "search\">"),
            std::string::npos);
  auto r = client_->Get(Book().c_str());
  ASSERT_TRUE(r);
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("form-action 'self'"), std::string::npos);
  // The server's own script runs on its own pages, no other.
  EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_NE(Get("/qsweb/static/book.css").find("prefers-color-scheme:dark"), std::string::npos);
}

TEST_F(WebBook, TheReadingViewHasTheArticleItsPlaceAndItsNeighbours) {
  const struct {
    std::string node, prev, next;
    std::vector<std::string> crumbs;  // between the book and the page
    std::string title;
  } cases[] = {
      {kInstall, "", kConfigure, {"Guide"}, "Install"},
      {kConfigure, kInstall, kCafe, {"Guide"}, "Configure"},
      {kCafe, kConfigure, kTea, {"Guide", "Deep"}, "Caf\xC3\xA9"},
      {kNotes, kTea, "", {}, "Notes"},
  };
  for (const auto& c : cases) {
    std::string page = Get(Read(c.node));
    SCOPED_TRACE(c.title);
    EXPECT_NE(page.find("<iframe id=\"article\" class=\"article\" title=\""), std::string::npos) << page;
    EXPECT_NE(page.find("src=\"" + Book() + c.node + "/\"></iframe>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"" + Read(c.node) + "\" aria-current=\"page\">" + c.title + "</a>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("rel=\"prev\"") != std::string::npos, !c.prev.empty());
    EXPECT_EQ(page.find("rel=\"next\"") != std::string::npos, !c.next.empty());
    if (!c.prev.empty()) {
      EXPECT_NE(page.find("rel=\"prev\" href=\"" + Read(c.prev) + "\""), std::string::npos);
    }
    if (!c.next.empty()) {
      EXPECT_NE(page.find("rel=\"next\" href=\"" + Read(c.next) + "\""), std::string::npos);
    }
    std::string crumbs = "<ol><li><a href=\"" + Book() + "\">Tool Book</a></li>";
    for (const auto& folder : c.crumbs) crumbs += "<li>" + folder + "</li>";
    crumbs += "<li aria-current=\"page\">" + c.title + "</li></ol>";
    EXPECT_NE(page.find(crumbs), std::string::npos) << page;
    // The folders on the way to the article are open, no other.
    EXPECT_EQ(Count(page, "<details open>"), c.crumbs.size());
    for (const auto& folder : c.crumbs)
      EXPECT_NE(page.find("<details open><summary><span class=\"folder\">" + folder + "</span>"), std::string::npos);
  }
  // Folders, unknown nodes and other spellings.
  Get(Read(kGuide), 404);
  Get(Read("c0000000-0000-0000-0000-00000000000c"), 404);
  auto r = client_->Get((Book() + "read/{A1000000-0000-0000-0000-000000000001}").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), Read(kInstall));
}

TEST_F(WebBook, UploadedPagesStayByteForByte) {
  EXPECT_EQ(Get(Book() + kTea + "/"), tea_page_);
  EXPECT_EQ(Get(Book() + kNotes + "/index.html"), Html("<p>Loose <b>notes</b> &lt;kept&gt;.</p>"));
  // No script of theirs runs; their own figures (<object>, <embed>) load.
  auto r = client_->Get((Book() + kNotes + "/").c_str());
  ASSERT_TRUE(r);
  std::string policy = r->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("object-src 'self'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("allow-scripts"), std::string::npos) << policy;
}

// The reading view carries only the branch of the tree its article is on,
// a few neighbours a level, however many pages the book has; the whole
// tree is one resource per version of the book, kept by browsers, and a
// change of the book shows at once.
TEST_F(WebBook, TheReadingViewCarriesItsBranchAndTheWholeTreeIsOneKeptResource) {
  const int kMany = 60;
  for (int i = 0; i < kMany; ++i) {
    char guid[40];
    std::snprintf(guid, sizeof guid, "e%07d-0000-0000-0000-000000000000", i);
    Send("NodeCreated", NodeMsg(guid, kDeep, 1 + i, 1, "Extra " + std::to_string(i)));
  }
  std::string page = Get(Read(kCafe));
  size_t toc = page.find("<nav id=\"toc\"");
  ASSERT_NE(toc, std::string::npos) << page;
  std::string branch = page.substr(toc, page.find("</nav>", toc) - toc);
  EXPECT_LE(Count(branch, "<li"), 30u) << branch;
  EXPECT_NE(branch.find("Extra 7<"), std::string::npos) << branch;
  EXPECT_EQ(branch.find("Extra 8<"), std::string::npos) << "past the neighbours\n" << branch;
  EXPECT_NE(branch.find("<li class=\"more\">"), std::string::npos) << branch;
  EXPECT_NE(branch.find("aria-current=\"page\">Caf\xC3\xA9</a>"), std::string::npos) << branch;
  // The whole tree, at the address the page names.
  std::string marker = "data-contents=\"";
  size_t at = page.find(marker);
  ASSERT_NE(at, std::string::npos);
  std::string resource = page.substr(at + marker.size(), page.find('"', at + marker.size()) - at - marker.size());
  auto whole = client_->Get(resource.c_str());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_NE(whole->get_header_value("Cache-Control").find("immutable"), std::string::npos);
  for (int i = 0; i < kMany; ++i) EXPECT_NE(whole->body.find("Extra " + std::to_string(i) + "<"), std::string::npos) << i;
  // A change: the page and the resource's address follow it.
  Send("NodeModified", NodeMsg(kCafe, kDeep, 0, 1, "Tea room - Tool Docs"));
  std::string after = Get(Read(kCafe));
  EXPECT_NE(after.find("aria-current=\"page\">Tea room</a>"), std::string::npos) << after;
  EXPECT_EQ(after.find(resource), std::string::npos) << "a new version, a new address";
  auto stale = client_->Get(resource.c_str());
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->get_header_value("Cache-Control"), "no-cache");
  EXPECT_NE(stale->body.find("Tea room"), std::string::npos);
}

// The whole book as an EPUB: the mimetype first and stored, every article
// with content in reading order in the spine, as XHTML without scripts,
// links between articles leading to each other's XHTML, the contents from
// the tree; made again when the book changes.
TEST_F(WebBook, TheEpubHoldsEveryArticleInReadingOrder) {
  Put(kNotes, Html("<p>See <a href=\"../" + kInstall + "/#top\">installing</a>, <a href=\"../" + kGuide +
                   "/\">a folder</a>.</p><script>alert(1)</script><p onclick=\"x()\">end</p>"));
  auto read_epub = [&](std::map<std::string, std::string>* entries, std::vector<std::string>* order,
                       std::vector<bool>* stored) {
    auto r = client_->Get((Book() + "book.epub").c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/epub+zip");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("Tool Book.epub"), std::string::npos);
    std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(a.get());
    ASSERT_EQ(archive_read_open_memory(a.get(), r->body.data(), r->body.size()), ARCHIVE_OK);
    archive_entry* e = nullptr;
    while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
      std::string name = archive_entry_pathname(e);
      order->push_back(name);
      std::string bytes(static_cast<size_t>(archive_entry_size(e)), '\0');
      if (!bytes.empty()) {
        ASSERT_EQ(archive_read_data(a.get(), bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
      }
      (*entries)[name] = bytes;
    }
    // The stored mimetype: its bytes at offset 38, right after its name.
    stored->push_back(r->body.compare(30, 8, "mimetype") == 0 && r->body.compare(38, 20, "application/epub+zip") == 0);
  };
  std::map<std::string, std::string> entries;
  std::vector<std::string> order;
  std::vector<bool> stored;
  read_epub(&entries, &order, &stored);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "mimetype");
  EXPECT_TRUE(stored.front()) << "the mimetype entry is not stored first, without extra fields";
  const std::string opf = entries["EPUB/package.opf"];
  // The spine in reading order: Install, Configure, Café, 泡茶, Notes.
  std::vector<std::string> spine;
  std::map<std::string, std::string> href_of;
  for (size_t at = opf.find("<item id=\""); at != std::string::npos; at = opf.find("<item id=\"", at + 1)) {
    std::string id = opf.substr(at + 10, opf.find('"', at + 10) - at - 10);
    size_t h = opf.find("href=\"", at) + 6;
    href_of[id] = opf.substr(h, opf.find('"', h) - h);
  }
  for (size_t at = opf.find("<itemref idref=\""); at != std::string::npos; at = opf.find("<itemref idref=\"", at + 1)) {
    std::string id = opf.substr(at + 16, opf.find('"', at + 16) - at - 16);
    spine.push_back(href_of[id]);
  }
  std::vector<std::string> want;
  for (const auto& node : {kInstall, kConfigure, kCafe, kTea, kNotes}) want.push_back("a/" + node + "/index.xhtml");
  EXPECT_EQ(spine, want) << opf;
  for (const auto& page : want) {
    ASSERT_TRUE(entries.count("EPUB/" + page)) << page;
    EXPECT_EQ(entries["EPUB/" + page].find("<script"), std::string::npos) << page;
    EXPECT_EQ(entries["EPUB/" + page].find("onclick"), std::string::npos) << page;
  }
  const std::string notes = entries["EPUB/a/" + kNotes + "/index.xhtml"];
  EXPECT_NE(notes.find("<a href=\"../" + kInstall + "/index.xhtml#top\">installing</a>"), std::string::npos) << notes;
  EXPECT_NE(notes.find("<a>a folder</a>"), std::string::npos) << notes;
  EXPECT_NE(entries["EPUB/a/" + kTea + "/index.xhtml"].find("\xE7\x83\xAD\xE6\xB0\xB4"), std::string::npos)
      << "the GB2312 page's text, as UTF-8";
  const std::string nav = entries["EPUB/nav.xhtml"];
  EXPECT_NE(nav.find("<li><span>Guide</span>"), std::string::npos) << nav;
  EXPECT_LT(nav.find("Install"), nav.find("Notes")) << nav;
  // A change of the book makes it again.
  Send("NodeModified", NodeMsg(kNotes, "", 2, 1, "Field notes"));
  entries.clear();
  order.clear();
  read_epub(&entries, &order, &stored);
  EXPECT_NE(entries["EPUB/nav.xhtml"].find("Field notes"), std::string::npos);
}

// Addresses that name nothing get a page of the book's own style that
// offers its contents and search; a link to a page that was not published
// says so. The server's pages and texts go out compressed; the icon is
// there.
TEST_F(WebBook, NotFoundPagesOfferTheBookAndServerPagesAreCompressed) {
  const std::string kGone = "c0000000-0000-0000-0000-00000000000c";
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {Book() + kGone + "/", "This page was not published"},
      {Book() + kGuide + "/", "Page not found"},  // a folder
      {Read(kGone), "This page was not published"},
      {"/books/" + kGone + "/", "Not found"},
      {"/no/such/page", "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = client_->Get(c.path.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(r->body.find(c.says), std::string::npos) << r->body;
    EXPECT_NE(r->body.find(std::string("/qsweb/static/book.css")), std::string::npos);
    if (c.path.rfind(Book(), 0) == 0) {
      EXPECT_NE(r->body.find("href=\"" + Book() + "\" target=\"_top\">contents</a>"), std::string::npos) << r->body;
      EXPECT_NE(r->body.find("action=\"" + Book() + "search\""), std::string::npos);
    }
  }
  Get(Book() + kGone + "/index_files/missing.png", 404);

  for (const std::string& path : {Book(), Read(kInstall), Book() + "search?q=installer",
                                  std::string("/qsweb/static/reader.js"), std::string("/qsweb/static/book.css")}) {
    SCOPED_TRACE(path);
    auto plain = client_->Get(path.c_str());
    auto packed = client_->Get(path.c_str(), httplib::Headers{{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(plain && packed);
    EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
    // The client library may have inflated it already.
    EXPECT_EQ(packed->body.rfind("\x1f\x8b", 0) == 0 ? Gunzip(packed->body) : packed->body, plain->body);
  }
  auto icon = client_->Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/x-icon");
  EXPECT_EQ(icon->body.substr(0, 4), std::string("\0\0\1\0", 4));
}

TEST_F(WebBook, SearchFindsPagesByTheirWords) {
  const struct {
    std::string query;
    std::vector<std::string> found;
  } cases[] = {
      {"installer", {kInstall}},
      {"INSTALLER twice", {kInstall}},
      {"installer settings", {}},
      {"settings", {kConfigure}},
      {"hiddentitleword", {}},
      {"creme brulee", {kCafe}},                         // accents in references and in text
      {"caf\xC3\xA9", {kCafe}},                          // and in the query
      {"\xE7\x83\xAD\xE6\xB0\xB4", {kTea}},              // 热水, two characters inside a run
      {"\xE5\x85\xAB\xE5\x8D\x81\xE5\xBA\xA6", {kTea}},  // 八十度
      {"\xE8\x8C\xB6", {kTea}},                          // 茶, one character
      {"\xE6\xB0\xB4\xE7\x83\xAD", {}},                  // 水热: the characters, not in this order
      {"<kept>", {kNotes}},
      {"hiddenscriptword", {}},
      {"hiddenstyleword", {}},
      {"nothinglikethis", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.query), c.found) << c.query;
}

TEST_F(WebBook, SearchMarksHitsAndTakesAnyQuery) {
  httplib::Params params{{"q", "installer"}};
  auto r = client_->Get((Book() + "search").c_str(), params, httplib::Headers{});
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("Run the <mark>installer</mark> twice."), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("value=\"installer\""), std::string::npos);
  for (const std::string& hostile : std::vector<std::string>{
           "\"", "*", "NEAR(", "-", "a\" OR \"b", "title:Install", ")", "^", "'; DROP TABLE pages;--", "installer*",
           "\"installer", "<script>x</script>", std::string("a\0b", 3)}) {
    params = {{"q", hostile}};
    auto h = client_->Get((Book() + "search").c_str(), params, httplib::Headers{});
    ASSERT_TRUE(h) << hostile;
    EXPECT_EQ(h->status, 200) << hostile;
    EXPECT_EQ(h->body.find("<script>"), std::string::npos) << hostile;
  }
  EXPECT_EQ(Found("\"installer"), std::vector<std::string>{kInstall}) << "a quote is part of no word";
  EXPECT_EQ(Found("installer"), std::vector<std::string>{kInstall}) << "the index survives";
}

TEST_F(WebBook, SearchFollowsTitleChangesAndDeletions) {
  Send("NodeModified", NodeMsg(kConfigure, kGuide, 1, 1, "Setup - Tool Docs"));
  EXPECT_EQ(Found("setup"), std::vector<std::string>{kConfigure});
  Send("NodeDeleted", MsgText({{"guid", "{" + kGuide + "}"}}));
  EXPECT_EQ(Found("installer"), std::vector<std::string>{});
  EXPECT_EQ(Found("creme"), std::vector<std::string>{});
  EXPECT_EQ(Found("notes"), std::vector<std::string>{kNotes});
  // The deleted pages leave the index, not only the pages showing it.
  std::string feed = Get(Book() + "feed.atom");
  for (const auto& gone : {kInstall, kConfigure, kCafe}) EXPECT_EQ(feed.find("urn:uuid:" + gone), std::string::npos);
  EXPECT_NE(feed.find("urn:uuid:" + kNotes), std::string::npos);
}

TEST_F(WebBook, ContentsAsJsonFollowTheTree) {
  auto r = client_->Get((Book() + "contents.json").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  auto node = [&](const std::string& guid, const std::string& title, const char* type, bool readable,
                  const std::string& children) {
    return "{\"title\":\"" + title + "\",\"guid\":\"" + guid + "\",\"type\":\"" + type +
           "\",\"url\":" + (readable ? "\"" + Read(guid) + "\"" : std::string("null")) + ",\"children\":[" + children +
           "]}";
  };
  std::string want =
      "{\"title\":\"Tool Book\",\"guid\":\"" + kBook + "\",\"children\":[" +
      node(kGuide, "Guide", "folder", false,
           node(kInstall, "Install - Tool Docs", "article", true, "") + "," +
               node(kConfigure, "Configure - Tool Docs", "article", true, "") + "," +
               node(kDeep, "Deep", "folder", false, node(kCafe, "Caf\xC3\xA9 - Tool Docs", "article", true, ""))) +
      "," + node(kTea, "\xE6\xB3\xA1\xE8\x8C\xB6", "article", true, "") + "," +
      node(kNotes, "Notes", "article", true, "") + "]}\n";
  EXPECT_EQ(r->body, want);
}

TEST_F(WebBook, TheAtomFeedIsWellFormedAndListsTheChangedPages) {
  Send("NodeModified", NodeMsg(kInstall, kGuide, 0, 1, "Install & <run> - Tool Docs"));
  std::string feed = Get(Book() + "feed.atom");
  xmlDocPtr doc = xmlReadMemory(feed.data(), static_cast<int>(feed.size()), "feed.atom", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr) << feed;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "feed");
  ASSERT_NE(root->ns, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href), "http://www.w3.org/2005/Atom");
  std::map<std::string, int> seen;
  std::vector<std::string> titles;
  for (xmlNodePtr e = root->children; e; e = e->next) {
    if (e->type != XML_ELEMENT_NODE) continue;
    std::string name = reinterpret_cast<const char*>(e->name);
    ++seen[name];
    if (name != "entry") continue;
    for (xmlNodePtr f = e->children; f; f = f->next) {
      if (f->type != XML_ELEMENT_NODE) continue;
      ++seen["entry/" + std::string(reinterpret_cast<const char*>(f->name))];
      if (std::string(reinterpret_cast<const char*>(f->name)) == "title") {
        xmlChar* text = xmlNodeGetContent(f);
        titles.push_back(reinterpret_cast<const char*>(text));
        xmlFree(text);
      }
    }
  }
  xmlFreeDoc(doc);
  EXPECT_EQ(seen["title"], 1);
  EXPECT_EQ(seen["id"], 1);
  EXPECT_EQ(seen["updated"], 1);
  EXPECT_EQ(seen["entry"], 5);
  for (const char* part : {"entry/title", "entry/id", "entry/updated", "entry/link"}) EXPECT_EQ(seen[part], 5) << part;
  // The last change first; the title as the tree has it now.
  ASSERT_EQ(titles.size(), 5u);
  EXPECT_EQ(titles.front(), "Notes");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Install & <run> - Tool Docs"), titles.end());
}

// Titles are the bytes an upload sent: whatever they hold, the feed stays
// well-formed XML (characters XML cannot carry replaced) and contents.json
// valid UTF-8 (bytes that are not replaced), the rest of the title kept.
TEST_F(WebBook, FeedsAndJsonStayWellFormedForAnyTitle) {
  const struct {
    const char* what;
    std::string bad;
    std::string in_feed;  // what stands between "a" and "b" in the feed's title
    std::string in_json;  // in contents.json, as written
  } cases[] = {
      {"U+FFFE", "\xEF\xBF\xBE", "\xEF\xBF\xBD", "\xEF\xBF\xBE"},
      {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xEF\xBF\xBF"},
      {"a lone surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a 0xFF byte", "\xFF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"a cut sequence", "\xE6\xB3", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a control character", "\x01", "", "\\u0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Send("NodeModified", NodeMsg(kInstall, kGuide, 0, 1, "a" + c.bad + "b"));
    std::string feed = Get(Book() + "feed.atom");
    xmlDocPtr doc = xmlReadMemory(feed.data(), static_cast<int>(feed.size()), "feed.atom", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr) << feed;
    xmlFreeDoc(doc);
    EXPECT_NE(feed.find("<title>a" + c.in_feed + "b"), std::string::npos) << feed;
    std::string json = Get(Book() + "contents.json");
    EXPECT_TRUE(xmlCheckUTF8(reinterpret_cast<const xmlChar*>(json.c_str()))) << json;
    EXPECT_NE(json.find("\"title\":\"a" + c.in_json + "b\""), std::string::npos) << json;
  }
}

// A removed book's text leaves the index whole, so a book made later under
// the same GUID (by anyone) never shows it in its results.
TEST(SearchIndex, ARemovedBookLeavesNoText) {
  TempDir dir;
  qs::server::CSqliteSearchIndex index;
  std::string error;
  ASSERT_TRUE(index.Open(dir.path().string(), &error)) << error;
  ASSERT_TRUE(index.PutPage(kBook, kInstall, "Install", "the word zebra", 1));
  ASSERT_TRUE(index.PutPage(kBook, kNotes, "Notes", "another zebra", 2));
  const std::string other = "0c000000-0000-0000-0000-00000000000c";
  ASSERT_TRUE(index.PutPage(other, kInstall, "Install", "zebra crossing", 3));
  ASSERT_TRUE(index.RemoveBook(kBook));
  EXPECT_TRUE(index.Search(kBook, "zebra", 0, 10).hits.empty());
  EXPECT_TRUE(index.RecentChanges(kBook, 10).empty());
  EXPECT_EQ(index.Search("", "zebra", 0, 10).total, 1);
}

// What a reader expects of a query: the page titled with the words first,
// then titles that begin with them, then pages that only mention them; a
// beginning finds the word; the count is of every match, and the pages of
// results together list each match once.
TEST(SearchIndex, TitlesFirstPrefixesFindAndEveryMatchIsCounted) {
  TempDir dir;
  qs::server::CSqliteSearchIndex index;
  std::string error;
  ASSERT_TRUE(index.Open(dir.path().string(), &error)) << error;
  ASSERT_TRUE(index.PutPage(kBook, "select", "SELECT", "create table before select; create table again", 1));
  ASSERT_TRUE(index.PutPage(kBook, "space", "CREATE TABLESPACE", "where the files live", 2));
  ASSERT_TRUE(index.PutPage(kBook, "table", "CREATE TABLE", "makes a new table", 3));
  ASSERT_TRUE(index.PutPage(kBook, "graphs", "Graphs", "Dijkstra's shortest paths", 4));
  const int kFiller = 123;
  for (int i = 0; i < kFiller; ++i)
    ASSERT_TRUE(index.PutPage(kBook, "filler" + std::to_string(i), "Filler", "a common word", 10 + i));
  const struct {
    std::string query;
    std::vector<std::string> first;  // the first results, in order
    int64_t total;
  } cases[] = {
      {"create table", {"table", "space", "select"}, 3},
      {"CREATE TAB", {"table", "space", "select"}, 3},
      {"Dijk", {"graphs"}, 1},
      {"dijkstra shortest", {"graphs"}, 1},
      {"shortestpaths", {}, 0},
      {"comm", {}, kFiller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = index.Search(kBook, c.query, 0, 50);
    EXPECT_EQ(r.total, c.total);
    ASSERT_GE(r.hits.size(), c.first.size());
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(r.hits[i].node, c.first[i]) << i;
  }
  std::set<std::string> seen;
  for (int offset : {0, 50, 100, 150}) {
    auto r = index.Search(kBook, "common", offset, 50);
    EXPECT_EQ(r.total, kFiller) << offset;
    EXPECT_EQ(r.hits.size(), static_cast<size_t>(std::clamp(kFiller - offset, 0, 50))) << offset;
    for (const auto& hit : r.hits) EXPECT_TRUE(seen.insert(hit.node).second) << hit.node;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kFiller));
}
