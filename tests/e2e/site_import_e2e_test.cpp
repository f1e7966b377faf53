// Real documentation sites, as Debian installs them, imported with
// `quirestack book import-dir`, published to `qsweb-server` by the worker
// and read back through HTTP as a reader's browser would: the Node.js API
// docs (the index and the first pages of its own table of contents, with
// their assets/ folder), the libxml2 tutorial (a DocBook manual with an
// images/ folder and a "next" chain) and data/sample-site (a windows-1251
// page, a page with no files of its own).
#include <gtest/gtest.h>
#include <gumbo.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "desktop/store/book_file.h"
#include "desktop/import/page_import.h"
#include "desktop/import/site_pages.h"
#include "desktop/import/url_text.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/machine_inputs.h"

namespace qs::test {
namespace {

namespace fs = std::filesystem;
using desktop::QSNodeRecord;

// scripts/setup.sh unpacks Debian's nodejs-doc here rather than installing it.
const fs::path kNodeDocs = "/opt/quirestack-test-sites/nodejs-doc/usr/share/doc/nodejs/api";
const fs::path kLibxmlTutorial = "/usr/share/doc/libxml2/html/tutorial";
constexpr const char* kNodeBase = "https://nodejs.org/docs/latest-v18.x/api/";
// Pages of the Node.js table of contents taken after its index: enough for
// every kind of page it has, few enough for a sanitized build.
constexpr size_t kNodePages = 8;

// The elements of a page, depth first, handed to `visit`.
void VisitElements(const std::string& html, const std::function<void(const GumboElement&)>& visit) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<const GumboNode*> stack{out->root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    visit(n->v.element);
    for (unsigned i = n->v.element.children.length; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(n->v.element.children.data[i]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

std::string Attr(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? a->value : "";
}

std::string TextOf(const GumboElement& e) {
  std::string text;
  for (unsigned i = 0; i < e.children.length; ++i) {
    const auto* c = static_cast<const GumboNode*>(e.children.data[i]);
    if (c->type == GUMBO_NODE_TEXT) text += c->v.text.text;
  }
  return text;
}

// url(...) and @import "..." references of a style sheet or style
// attribute.
std::vector<std::string> CssReferences(const std::string& css) {
  std::string lower = css;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::vector<std::string> refs;
  auto quoted_or_until = [&](size_t at, const char* stops) {
    while (at < css.size() && std::isspace(static_cast<unsigned char>(css[at]))) ++at;
    if (at < css.size() && (css[at] == '"' || css[at] == '\'')) {
      size_t end = css.find(css[at], at + 1);
      return end == std::string::npos ? std::string() : css.substr(at + 1, end - at - 1);
    }
    size_t end = css.find_first_of(stops, at);
    std::string v = css.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
    return v;
  };
  for (size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4))
    refs.push_back(quoted_or_until(at + 4, ")"));
  for (size_t at = lower.find("@import"); at != std::string::npos; at = lower.find("@import", at + 7)) {
    size_t v = lower.find_first_not_of(" \t\r\n", at + 7);
    if (v != std::string::npos && (css[v] == '"' || css[v] == '\'')) refs.push_back(quoted_or_until(v, ";"));
  }
  return refs;
}

// The stylesheets, images and CSS url()s a page names.
std::vector<std::string> ResourceReferences(const std::string& html) {
  std::vector<std::string> refs;
  VisitElements(html, [&](const GumboElement& e) {
    std::string rel = Attr(e, "rel");
    std::transform(rel.begin(), rel.end(), rel.begin(), [](unsigned char c) { return std::tolower(c); });
    if (e.tag == GUMBO_TAG_LINK && (rel.find("stylesheet") != std::string::npos || rel.find("icon") != std::string::npos))
      refs.push_back(Attr(e, "href"));
    if (e.tag == GUMBO_TAG_IMG || e.tag == GUMBO_TAG_SCRIPT) refs.push_back(Attr(e, "src"));
    if (!Attr(e, "background").empty()) refs.push_back(Attr(e, "background"));
    for (const auto& r : CssReferences(Attr(e, "style"))) refs.push_back(r);
    if (e.tag == GUMBO_TAG_STYLE)
      for (const auto& r : CssReferences(TextOf(e))) refs.push_back(r);
  });
  return refs;
}

// A reference the browser fetches from the page's own server.
bool IsRelative(const std::string& ref) {
  if (ref.empty() || ref[0] == '#' || ref[0] == '/') return false;
  return desktop::SchemeLength(ref) == 0;
}

// The node folder a rewritten link between articles ("../<guid>/" with
// an optional fragment) leads to; empty for any other link.
std::string ArticleLinkFolder(const std::string& href) {
  const size_t kGuid = 36;
  if (href.size() < 3 + kGuid + 1 || href.compare(0, 3, "../") != 0 || href[3 + kGuid] != '/') return {};
  std::string guid = href.substr(3, kGuid);
  if (guid.find_first_not_of("0123456789abcdef-") != std::string::npos) return {};
  std::string rest = href.substr(3 + kGuid + 1);
  return rest.empty() || rest[0] == '#' ? guid : std::string();
}

// The path of `ref` resolved against the server address `base`, without
// query or fragment.
std::string ServerPath(const std::string& base, const std::string& ref) {
  std::string url = desktop::ResolveUrl(base, ref);
  url = url.substr(0, url.find_first_of("?#"));
  size_t path = url.find('/', url.find("//") + 2);
  return path == std::string::npos ? "/" : url.substr(path);
}

class SiteImport : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& p : {kNodeDocs / "index.html", kLibxmlTutorial / "index.html"})
      ASSERT_TRUE(fs::exists(p)) << p << " is missing: scripts/setup.sh unpacks nodejs-doc and installs libxml2-doc";
    fs::create_directories(dir_.path() / "server");
    ASSERT_EQ(RunProgram("qsweb-server", {"adduser", "ann", "--data", (dir_.path() / "server").string()}, "pw\n")
                  .exit_code,
              0);
    server_ = std::make_unique<ServerProcess>(dir_.path() / "server");
    list_url_ = std::make_unique<ScopedEnv>("QUIRESTACK_SERVER_LIST_URL", server_->Base() + "/qsweb/serverlist.xml");
    CopyNodeDocs();
  }

  // The Node.js index, the first kNodePages pages its table of contents
  // lists, in its order, and the assets they share.
  void CopyNodeDocs() {
    node_ = dir_.path() / "node-api";
    fs::create_directories(node_);
    fs::copy(kNodeDocs / "assets", node_ / "assets", fs::copy_options::recursive);
    fs::copy_file(kNodeDocs / "index.html", node_ / "index.html");
    std::vector<std::string> listed;
    VisitElements(ReadFileBytes(kNodeDocs / "index.html"), [&](const GumboElement& e) {
      std::string href = Attr(e, "href");
      if (e.tag == GUMBO_TAG_A && Attr(e, "class").rfind("nav-", 0) == 0 && href.find('/') == std::string::npos &&
          href != "index.html" && std::find(listed.begin(), listed.end(), href) == listed.end())
        listed.push_back(href);
    });
    ASSERT_GE(listed.size(), kNodePages);
    for (size_t i = 0; i < kNodePages; ++i) fs::copy_file(kNodeDocs / listed[i], node_ / listed[i]);
  }

  Result Quirestack(const std::vector<std::string>& args, const std::string& input = "") {
    return RunProgram("quirestack", args, input);
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<ScopedEnv> list_url_;
  fs::path node_;
};

TEST_F(SiteImport, RealDocumentationSitesPublishAsAWebBookAReaderCanUse) {
  Result made = Quirestack({"book", "create", "Documentation"});
  ASSERT_EQ(made.exit_code, 0);
  const std::string book = made.out.substr(0, made.out.find('\n'));
  struct Site {
    std::string folder_node;
    fs::path dir;
    std::string base_url;
  };
  const std::vector<Site> sites = {
      {"Node.js", node_, kNodeBase},
      {"libxml2 tutorial", kLibxmlTutorial, ""},
      {"Tea garden", SourceDir() / "data" / "sample-site", ""},
  };
  for (const Site& s : sites) {
    ASSERT_EQ(Quirestack({"book", "add-node", book, s.folder_node}).exit_code, 0);
    std::vector<std::string> args{"book", "import-dir", book, s.dir.string(), "--recursive", "--parent", s.folder_node};
    if (!s.base_url.empty()) args.insert(args.end(), {"--base-url", s.base_url});
    Result imported = Quirestack(args);
    ASSERT_EQ(imported.exit_code, 0) << imported.out;
  }
  ASSERT_EQ(Quirestack({"book", "share", book, "--host", "127.0.0.1", "--port", std::to_string(server_->port()),
                        "--user", "ann"},
                       "pw\n")
                .exit_code,
            0);
  Result published = Quirestack({"publish", book, "--plain"});

  // The book as the desktop side holds it, and every source page by its
  // address.
  std::string error;
  const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
  auto file = desktop::CQSBookFile::Open((fs::path(docs ? docs : "") / "My Books").string(), book, &error);
  ASSERT_TRUE(file) << error;
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(file->GetNodes(&nodes));
  std::string web;
  ASSERT_TRUE(file->GetWebBookGuid(&web));
  web = web.substr(1, web.size() - 2);
  std::transform(web.begin(), web.end(), web.begin(), [](unsigned char c) { return std::tolower(c); });
  auto folder_of = [](const QSNodeRecord& n) {
    std::string g = n.guid.substr(1, n.guid.size() - 2);
    std::transform(g.begin(), g.end(), g.begin(), [](unsigned char c) { return std::tolower(c); });
    return g;
  };
  std::map<std::string, fs::path> source_by_key;  // LinkAddressKey -> the page's file
  std::set<std::string> source_names;
  for (const Site& s : sites) {
    desktop::QSSite site;
    ASSERT_TRUE(desktop::ReadSite(s.dir, s.base_url, true, &site, &error)) << error;
    for (const auto& f : site.folders)
      for (const auto& p : f.pages) {
        source_by_key[p.key] = p.file;
        source_names.insert(p.file.filename().string());
      }
  }
  std::map<std::string, std::string> article_by_key;  // LinkAddressKey -> node folder
  std::set<std::string> article_folders;
  std::vector<const QSNodeRecord*> articles;
  for (const auto& n : nodes) {
    if (n.type != desktop::kNodeTypeArticle) continue;
    articles.push_back(&n);
    article_by_key[desktop::LinkAddressKey(n.url)] = folder_of(n);
    article_folders.insert(folder_of(n));
  }
  ASSERT_EQ(articles.size(), source_by_key.size()) << "every page of the three sites is an article";

  // Every imported page is published, or named as skipped and the run
  // answers 1.
  const std::string book_path = "/books/" + web + "/";
  std::set<std::string> published_folders;
  size_t skipped = 0;
  for (const QSNodeRecord* n : articles) {
    int status = 0;
    Get(*server_, book_path + folder_of(*n) + "/", &status);
    if (status == 200) {
      published_folders.insert(folder_of(*n));
    } else {
      ++skipped;
      // Named in quotes, as the closing summary names a skipped article;
      // the progress lines show titles too, but bare.
      EXPECT_NE(published.out.find("\"" + n->title + "\""), std::string::npos)
          << "\"" << n->title << "\" is neither published (" << status << ") nor named in the publish output:\n"
          << published.out;
    }
  }
  EXPECT_EQ(published.exit_code, skipped ? 1 : 0) << published.out;
  EXPECT_GT(published_folders.size(), articles.size() / 2) << published.out;

  for (const QSNodeRecord* n : articles) {
    const std::string folder = folder_of(*n);
    if (!published_folders.count(folder)) continue;
    SCOPED_TRACE(n->title + " <" + n->url + ">");
    const std::string page_url = server_->Base() + book_path + folder + "/";
    const std::string html = Get(*server_, book_path + folder + "/");

    // Every relative stylesheet, image and CSS url() answers, also those
    // inside the style sheets.
    for (const std::string& ref : ResourceReferences(html)) {
      if (!IsRelative(ref)) continue;
      int status = 0;
      const std::string path = ServerPath(page_url, ref);
      const std::string body = Get(*server_, path, &status);
      EXPECT_EQ(status, 200) << ref << " -> " << path;
      if (status != 200 || path.size() < 4 || path.compare(path.size() - 4, 4, ".css") != 0) continue;
      for (const std::string& inner : CssReferences(body)) {
        if (!IsRelative(inner)) continue;
        int inner_status = 0;
        const std::string inner_path = ServerPath(server_->Base() + path, inner);
        Get(*server_, inner_path, &inner_status);
        EXPECT_EQ(inner_status, 200) << inner << " in " << path << " -> " << inner_path;
      }
    }

    // Every link of the source page to another imported page leads to that
    // page's article, and every link into the book leads to an article.
    std::set<std::string> wanted, linked;
    auto source = source_by_key.find(desktop::LinkAddressKey(n->url));
    ASSERT_NE(source, source_by_key.end());
    VisitElements(ReadFileBytes(source->second), [&](const GumboElement& e) {
      if (e.tag != GUMBO_TAG_A && e.tag != GUMBO_TAG_AREA) return;
      std::string href = Attr(e, "href");
      if (href.empty() || href[0] == '#') return;
      auto target = article_by_key.find(desktop::LinkAddressKey(desktop::ResolveUrl(n->url, href)));
      if (target != article_by_key.end() && target->second != folder) wanted.insert(target->second);
    });
    VisitElements(html, [&](const GumboElement& e) {
      std::string target = ArticleLinkFolder(Attr(e, "href"));
      if ((e.tag == GUMBO_TAG_A || e.tag == GUMBO_TAG_AREA) && !target.empty()) linked.insert(target);
    });
    for (const std::string& w : wanted) EXPECT_TRUE(linked.count(w)) << "no link to the article " << w;
    // (An article the worker skipped is named in the publish output; a
    // link to it still names it, and the article answers once it is sent.)
    for (const std::string& l : linked)
      EXPECT_TRUE(article_folders.count(l)) << "a link to " << l << ", which is no article of the book";

    // No page of the source sites was copied into the article.
    for (const auto& entry : fs::recursive_directory_iterator(server_->data() / "books" / web / folder)) {
      const std::string rel = fs::relative(entry.path(), server_->data() / "books" / web / folder).generic_string();
      const std::string ext = entry.path().extension().string();
      EXPECT_FALSE(rel != "index.html" && (ext == ".html" || ext == ".htm")) << "a page copied in: " << rel;
    }
  }

  // Titles in other scripts and encodings read right on the web index.
  const std::string index = Get(*server_, book_path);
  EXPECT_NE(index.find("\xD0\x9F\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xB0 \xD0\xBE \xD1\x87\xD0\xB0\xD0\xB5"),
            std::string::npos)
      << "the windows-1251 page's title \"Письма о чае\" is not on the index:\n"
      << index;
  for (const char* title : {"Libxml Tutorial", "The tea garden"})
    EXPECT_NE(index.find(title), std::string::npos) << title;
  // The Node.js pages share the ending " | Node.js v<version> Documentation":
  // the contents name the site once and list each page by the rest of its
  // title.
  EXPECT_NE(index.find(">Index</a>"), std::string::npos) << index;
  EXPECT_NE(index.find("<li class=\"site\">Node.js "), std::string::npos) << index;
  EXPECT_EQ(index.find("Index | Node.js"), std::string::npos) << index;

  // Importing the sites again changes nothing and adds no entry.
  std::vector<desktop::QSLogRecord> logs_before, logs;
  ASSERT_TRUE(file->GetLogs(&logs_before));
  for (const Site& s : sites) {
    std::vector<std::string> args{"book", "import-dir", book, s.dir.string(), "--recursive", "--parent", s.folder_node};
    if (!s.base_url.empty()) args.insert(args.end(), {"--base-url", s.base_url});
    Result again = Quirestack(args);
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_NE(again.out.find(" 0 added, 0 updated, "), std::string::npos) << again.out;
  }
  ASSERT_TRUE(file->GetLogs(&logs));
  EXPECT_EQ(logs.size(), logs_before.size());
}

}  // namespace
}  // namespace qs::test

// --- The sites' own shape: order, nesting, redirects, a part of a site ------

namespace qs::test {
namespace {

const fs::path kPythonDocs = "/usr/share/doc/python3.11/html";
const fs::path kPostgresDocs = "/usr/share/doc/postgresql-doc-15/html";

// Rust's documentation as rustup installs it, the first toolchain found.
// The tests run with a home of their own: the user's is the passwd entry's.
fs::path RustDocs() {
  const passwd* user = getpwuid(getuid());
  std::error_code ec;
  if (!user || !user->pw_dir) return {};
  for (const auto& t : fs::directory_iterator(fs::path(user->pw_dir) / ".rustup" / "toolchains", ec))
    if (fs::is_directory(t.path() / "share/doc/rust/html/std", ec)) return t.path() / "share/doc/rust/html";
  return {};
}

// The book's nodes in book order with each one's depth, and the file name
// of each article's source address.
struct BookShape {
  std::vector<QSNodeRecord> nodes;
  std::map<int32_t, int> depth;
  std::map<int32_t, size_t> place;
};

class SiteShape : public SiteImport {
 protected:
  std::string NewBook(const std::string& title) {
    Result made = Quirestack({"book", "create", title});
    EXPECT_EQ(made.exit_code, 0);
    return made.out.substr(0, made.out.find('\n'));
  }

  BookShape Shape(const std::string& book) {
    const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
    std::string error;
    auto file = desktop::CQSBookFile::Open((fs::path(docs ? docs : "") / "My Books").string(), book, &error);
    EXPECT_TRUE(file) << error;
    BookShape s;
    if (!file) return s;
    EXPECT_TRUE(file->GetNodes(&s.nodes));
    for (size_t i = 0; i < s.nodes.size(); ++i) {
      const QSNodeRecord& n = s.nodes[i];
      s.depth[n.id] = n.parent ? s.depth[n.parent] + 1 : 0;
      s.place[n.id] = i;
    }
    return s;
  }

  // The files below `from` named by `relative` paths (folders whole), in a
  // folder of the test's own.
  fs::path CopySubset(const fs::path& from, const std::string& name, const std::vector<std::string>& relative) {
    fs::path to = dir_.path() / name;
    for (const std::string& r : relative) {
      fs::create_directories((to / r).parent_path());
      fs::copy(from / r, to / r, fs::copy_options::recursive);
    }
    return to;
  }

  // The page the `rel=next` of `page` (a file) names, as a path relative to
  // `root`; empty for none.
  static std::string NextOf(const fs::path& root, const std::string& page) {
    std::string next;
    VisitElements(ReadFileBytes(root / page), [&](const GumboElement& e) {
      if (next.empty() && e.tag == GUMBO_TAG_LINK && Attr(e, "rel") == "next")
        next = (fs::path(page).parent_path() / Attr(e, "href")).lexically_normal().generic_string();
    });
    return next;
  }
};

// The Python docs' home page, then the tutorial in its own order, nested
// below its index page, and the general index pages only after them.
TEST_F(SiteShape, PythonDocsOpenWithTheSitesOwnOrderAndNesting) {
  QS_SKIP_WITHOUT(fs::exists(kPythonDocs / "tutorial" / "index.html"), "python3.11-doc");
  const fs::path site = CopySubset(kPythonDocs, "python",
                                   {"index.html", "contents.html", "genindex.html", "genindex-A.html",
                                    "genindex-B.html", "search.html", "tutorial", "_static"});
  const std::string book = NewBook("Python");
  Result imported = RunProgram("quirestack", {"book", "import-dir", book, site.string(), "--recursive"}, "", true);
  ASSERT_EQ(imported.exit_code, 0) << imported.out;
  BookShape s = Shape(book);
  ASSERT_FALSE(s.nodes.empty());
  EXPECT_EQ(s.nodes[0].url, desktop::FileUrl(fs::canonical(site)) + "/index.html") << "the home page first";

  // The tutorial's chain as its pages give it.
  std::vector<std::string> chain;
  for (std::string p = "tutorial/index.html"; !p.empty() && fs::exists(site / p) && chain.size() < 100;
       p = NextOf(site, p))
    chain.push_back(p);
  ASSERT_GT(chain.size(), 10u);
  std::vector<size_t> places;
  const QSNodeRecord* tutorial = nullptr;
  for (const std::string& p : chain) {
    const std::string url = desktop::FileUrl(fs::canonical(site)) + "/" + p;
    auto n = std::find_if(s.nodes.begin(), s.nodes.end(), [&](const QSNodeRecord& r) { return r.url == url; });
    ASSERT_NE(n, s.nodes.end()) << p;
    places.push_back(s.place[n->id]);
    if (!tutorial) {
      tutorial = &*n;
      EXPECT_EQ(s.depth[n->id], 0) << "the tutorial's index is a top page";
    } else {
      EXPECT_EQ(n->parent, tutorial->id) << p << " nests below the tutorial's index, as its trail says";
    }
  }
  EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << "the tutorial in its own order";
  for (const QSNodeRecord& n : s.nodes) {
    if (n.title.rfind("Index", 0) == 0) {
      EXPECT_GT(s.place[n.id], places.back()) << "\"" << n.title << "\" comes after the site's order";
    }
  }
}

// The PostgreSQL docs nest as their contents pages do: Part, Chapter,
// Section.
TEST_F(SiteShape, PostgresqlDocsNestAsTheirContents) {
  QS_SKIP_WITHOUT(fs::exists(kPostgresDocs / "tutorial.html"), "postgresql-doc-15");
  std::vector<std::string> files{"index.html", "stylesheet.css"};
  for (const auto& e : fs::directory_iterator(kPostgresDocs))
    if (e.path().filename().string().rfind("tutorial", 0) == 0) files.push_back(e.path().filename().string());
  const fs::path site = CopySubset(kPostgresDocs, "postgresql", files);
  const std::string book = NewBook("PostgreSQL");
  Result imported = RunProgram("quirestack", {"book", "import-dir", book, site.string()}, "", true);
  ASSERT_EQ(imported.exit_code, 0) << imported.out;

  // Each page's parent as the contents lists of the pages give it: the
  // home page's first (its top entries are the book's top), then each
  // page's own for the entries below it.
  std::map<std::string, std::string> expected;  // page -> parent page, "" for the top
  std::function<void(const GumboElement&, const std::string&)> walk = [&](const GumboElement& dl,
                                                                           const std::string& parent) {
    std::string last;
    for (unsigned i = 0; i < dl.children.length; ++i) {
      const auto* c = static_cast<const GumboNode*>(dl.children.data[i]);
      if (c->type != GUMBO_NODE_ELEMENT) continue;
      if (c->v.element.tag == GUMBO_TAG_DT) {
        std::string href;
        std::vector<const GumboNode*> stack{c};
        while (!stack.empty() && href.empty()) {
          const GumboNode* n = stack.back();
          stack.pop_back();
          if (n->type != GUMBO_NODE_ELEMENT) continue;
          if (n->v.element.tag == GUMBO_TAG_A) href = Attr(n->v.element, "href");
          for (unsigned k = n->v.element.children.length; k-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(n->v.element.children.data[k]));
        }
        href = href.substr(0, href.find('#'));
        if (!href.empty()) {
          expected.emplace(href, parent);
          last = href;
        }
      } else if (c->v.element.tag == GUMBO_TAG_DD) {
        for (unsigned k = 0; k < c->v.element.children.length; ++k) {
          const auto* d = static_cast<const GumboNode*>(c->v.element.children.data[k]);
          if (d->type == GUMBO_NODE_ELEMENT && d->v.element.tag == GUMBO_TAG_DL) walk(d->v.element, last);
        }
      }
    }
  };
  auto contents_of = [&](const std::string& page, const std::string& parent) {
    const std::string html = ReadFileBytes(site / page);
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    std::vector<const GumboNode*> stack{out->root};
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (n->type != GUMBO_NODE_ELEMENT) continue;
      if (n->v.element.tag == GUMBO_TAG_DL && Attr(n->v.element, "class") == "toc") {
        walk(n->v.element, parent);
        break;
      }
      for (unsigned k = n->v.element.children.length; k-- > 0;)
        stack.push_back(static_cast<const GumboNode*>(n->v.element.children.data[k]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  };
  contents_of("index.html", "");
  for (const std::string& f : files)
    if (f != "index.html" && f.size() > 5 && f.compare(f.size() - 5, 5, ".html") == 0) contents_of(f, f);

  BookShape s = Shape(book);
  std::map<int32_t, std::string> page_of;
  for (const QSNodeRecord& n : s.nodes) page_of[n.id] = n.url.substr(n.url.rfind('/') + 1);
  size_t checked = 0, deepest = 0;
  for (const QSNodeRecord& n : s.nodes) {
    auto want = expected.find(page_of[n.id]);
    if (want == expected.end() || (!want->second.empty() && !fs::exists(site / want->second))) continue;
    EXPECT_EQ(n.parent ? page_of[n.parent] : "", want->second) << page_of[n.id];
    deepest = std::max<size_t>(deepest, static_cast<size_t>(s.depth[n.id]));
    ++checked;
  }
  EXPECT_EQ(checked + 1, s.nodes.size()) << "every page but the home page is in a contents list";
  EXPECT_EQ(deepest, 2u) << "Part, Chapter, Section";
}

// Rust's std docs: the pages that only redirect are no articles, and no
// article links to one.
TEST_F(SiteShape, RustRedirectStubsGiveWayToTheirTargets) {
  const fs::path rust = RustDocs();
  QS_SKIP_WITHOUT(!rust.empty(), "Rust documentation from rustup");
  const fs::path part = rust / "std" / "thread";  // 24 pages, 22 that only redirect
  const std::string book = NewBook("Rust");
  Result imported =
      RunProgram("quirestack", {"book", "import-dir", book, part.string(), "--recursive", "--root", rust.string()}, "", true);
  ASSERT_EQ(imported.exit_code, 0) << imported.out;

  desktop::QSSite site;
  std::string error;
  desktop::QSSiteReadOptions read;
  read.recursive = true;
  read.root = rust;
  ASSERT_TRUE(desktop::ReadSite(part, read, &site, &error)) << error;
  ASSERT_GT(site.redirects.size(), 10u);
  EXPECT_NE(imported.out.find(std::to_string(site.redirects.size()) + " pages that only redirect not imported"),
            std::string::npos)
      << imported.out;

  BookShape s = Shape(book);
  std::set<std::string> articles;
  for (const QSNodeRecord& n : s.nodes) {
    EXPECT_NE(n.title, "Redirection");
    if (n.type == desktop::kNodeTypeArticle) articles.insert(desktop::LinkAddressKey(n.url));
  }
  const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
  auto file = desktop::CQSBookFile::Open((fs::path(docs ? docs : "") / "My Books").string(), book, &error);
  ASSERT_TRUE(file) << error;
  for (const QSNodeRecord& n : s.nodes) {
    std::vector<std::pair<std::string, std::string>> files;
    ASSERT_TRUE(file->GetArticleFiles(n.id, &files));
    if (files.empty()) continue;
    VisitElements(files[0].second, [&](const GumboElement& e) {
      if (e.tag != GUMBO_TAG_A) return;
      const std::string key = desktop::LinkAddressKey(Attr(e, "href"));
      EXPECT_EQ(site.redirects.count(key), 0u) << "a link to a redirect in " << n.title << ": " << Attr(e, "href");
    });
  }
  // (The site's own pages link to the targets; the stubs keep old
  // addresses alive for links from elsewhere. That a link to one leads on
  // is held by the import's own tests.)
}

// A page deep in a site, imported with the site's top folder as its root,
// is published with its style sheets; without it, the import says which
// root it needs and answers 1.
TEST_F(SiteShape, ADeepPageWithTheSitesRootPublishesWithItsStyles) {
  QS_SKIP_WITHOUT(fs::exists(kPythonDocs / "library" / "json.html"), "python3.11-doc");
  const std::string book = NewBook("Deep");
  const std::string page = (kPythonDocs / "library" / "json.html").string();
  Result alone = RunProgram("quirestack", {"book", "import", book, page}, "", true);
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_NE(alone.out.find("import with --root " + fs::canonical(kPythonDocs).string()), std::string::npos)
      << alone.out;
  // The node it added (its number, a line of its own) goes again.
  std::string id;
  for (size_t at = 0; at < alone.out.size();) {
    size_t end = alone.out.find('\n', at);
    std::string line = alone.out.substr(at, end - at);
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) id = line;
    at = end == std::string::npos ? alone.out.size() : end + 1;
  }
  ASSERT_EQ(Quirestack({"book", "delete-node", book, id}).exit_code, 0);
  Result rooted = RunProgram("quirestack", {"book", "import", book, page, "--root", kPythonDocs.string()}, "", true);
  ASSERT_EQ(rooted.exit_code, 0) << rooted.out;
  ASSERT_EQ(Quirestack({"book", "share", book, "--host", "127.0.0.1", "--port", std::to_string(server_->port()),
                        "--user", "ann"},
                       "pw\n")
                .exit_code,
            0);
  Result published = Quirestack({"publish", book, "--plain"});
  ASSERT_EQ(published.exit_code, 0) << published.out;
  BookShape s = Shape(book);
  ASSERT_EQ(s.nodes.size(), 1u);
  std::string web;
  const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
  std::string error;
  auto file = desktop::CQSBookFile::Open((fs::path(docs ? docs : "") / "My Books").string(), book, &error);
  ASSERT_TRUE(file && file->GetWebBookGuid(&web)) << error;
  auto lower_bare = [](std::string g) {
    g = g.substr(1, g.size() - 2);
    std::transform(g.begin(), g.end(), g.begin(), [](unsigned char c) { return std::tolower(c); });
    return g;
  };
  const std::string path = "/books/" + lower_bare(web) + "/" + lower_bare(s.nodes[0].guid) + "/";
  int status = 0;
  const std::string html = Get(*server_, path, &status);
  ASSERT_EQ(status, 200);
  size_t sheets = 0;
  VisitElements(html, [&](const GumboElement& e) {
    if (e.tag != GUMBO_TAG_LINK || Attr(e, "rel") != "stylesheet") return;
    ++sheets;
    int sheet_status = 0;
    const std::string css = Get(*server_, ServerPath(server_->Base() + path, Attr(e, "href")), &sheet_status);
    EXPECT_EQ(sheet_status, 200) << Attr(e, "href");
    EXPECT_FALSE(css.empty());
  });
  EXPECT_GE(sheets, 2u) << html.substr(0, 2000);
}

}  // namespace
}  // namespace qs::test
