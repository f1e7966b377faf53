// Real documentation sites, as Debian installs them, imported with
// `quirestack book import-dir`, published to `qsweb-server` by the worker
// and read back through HTTP as a reader's browser would: the Node.js API
// docs (the index and the first pages of its own table of contents, with
// their assets/ folder), the libxml2 tutorial (a DocBook manual with an
// images/ folder and a "next" chain) and data/sample-site (a windows-1251
// page, a page with no files of its own).
#include <gtest/gtest.h>
#include <gumbo.h>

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
