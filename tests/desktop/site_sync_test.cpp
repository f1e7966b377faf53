// A folder of saved pages imported into a book and imported again after a
// change: which nodes are added, updated, left alone or removed, the
// modification log entries each change adds, the reading order of a
// folder's pages and the folder nodes of a recursive import.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "desktop/store/book_file.h"
#include "desktop/import/site_pages.h"
#include "desktop/import/site_sync.h"
#include "tests/support/test_env.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;
using test::WriteFileBytes;

using Files = std::vector<std::pair<std::string, std::string>>;

class SiteSync : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = dir_.path() / "site";
    fs::create_directories(site_ / "css");
    WriteFileBytes(site_ / "css" / "site.css", "body { color: #333 }");
    WriteFileBytes(site_ / "index.html",
                   "<title>Home</title><link rel=stylesheet href=css/site.css><a href=b.html>b</a>");
    WriteFileBytes(site_ / "b.html", "<title>Bee</title><link rel=stylesheet href=css/site.css><p>bee</p>");
    WriteFileBytes(site_ / "c.html", "<title>Sea</title><p>text only</p>");
    fs::create_directories(dir_.path() / "books");
    std::string error;
    book_ = CQSBookFile::Create((dir_.path() / "books").string(), "Site", &error);
    ASSERT_TRUE(book_) << error;
    ASSERT_TRUE(book_->SetTracking(true));
  }

  QSSyncReport Sync(QSSiteImportOptions options = {}) {
    options.folder = site_;
    if (options.base_url.empty()) options.base_url = "http://example.org/site/";
    QSSyncReport report;
    std::string error;
    EXPECT_TRUE(SyncSiteFolder(*book_, options, &report, &error)) << error;
    return report;
  }

  // Action per path of a report, unchanged pages included.
  static std::map<std::string, QSSyncAction> Actions(const QSSyncReport& r) {
    std::map<std::string, QSSyncAction> m;
    for (const auto& s : r.steps) m[s.path] = s.action;
    return m;
  }

  // "TYPE title" per pending entry, the title of the node it is for.
  std::vector<std::string> Entries() {
    std::vector<QSLogRecord> logs;
    EXPECT_TRUE(book_->GetLogs(&logs));
    std::vector<std::string> out;
    for (const auto& l : logs) {
      QSNodeRecord n;
      out.push_back(l.type + " " + (book_->GetNode(l.data_id, &n) ? n.title : std::to_string(l.data_id)));
    }
    return out;
  }

  std::vector<std::string> Titles() {
    std::vector<QSNodeRecord> nodes;
    EXPECT_TRUE(book_->GetNodes(&nodes));
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(std::string(n.parent ? "  " : "") + n.title);
    return out;
  }

  test::TempDir dir_;
  fs::path site_;
  std::unique_ptr<CQSBookFile> book_;
};

TEST_F(SiteSync, FirstImportAddsEveryPageWithItsEntries) {
  QSSyncReport r = Sync();
  EXPECT_EQ(r.Count(QSSyncAction::kAdded), 3u);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Home", "Bee", "Sea"}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"NodeCreated Home", "NodeDataModified Home", "NodeCreated Bee",
                                                 "NodeDataModified Bee", "NodeCreated Sea", "NodeDataModified Sea"}));
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book_->GetNodes(&nodes));
  EXPECT_EQ(nodes[1].url, "http://example.org/site/b.html");
}

// A second import after one change to the site.
struct ResyncCase {
  const char* name;
  std::function<void(const fs::path& site)> change;
  bool remove_gone;
  bool dry_run;
  std::map<std::string, QSSyncAction> actions;  // by path; the rest unchanged
  std::vector<std::string> entries;             // added by the second import
  std::vector<std::string> titles;              // the book afterwards
};

TEST_F(SiteSync, ImportingAgainChangesOnlyWhatChanged) {
  using A = QSSyncAction;
  const std::vector<std::string> kAll{"Home", "Bee", "Sea"};
  const std::vector<ResyncCase> cases = {
      {"unchanged", [](const fs::path&) {}, false, false, {}, {}, kAll},
      {"changed page",
       [](const fs::path& s) { WriteFileBytes(s / "c.html", "<title>Sea</title><p>more text</p>"); },
       false, false, {{"c.html", A::kUpdated}}, {"NodeDataModified Sea"}, kAll},
      {"changed page and title",
       [](const fs::path& s) { WriteFileBytes(s / "c.html", "<title>Ocean</title><p>text only</p>"); },
       false, false, {{"c.html", A::kUpdated}}, {"NodeDataModified Ocean", "NodeModified Ocean"},
       {"Home", "Bee", "Ocean"}},
      {"changed resource only",
       [](const fs::path& s) { WriteFileBytes(s / "css" / "site.css", "body { color: #000 }"); },
       false, false, {{"index.html", A::kUpdated}, {"b.html", A::kUpdated}},
       {"NodeDataModified Home", "NodeDataModified Bee"}, kAll},
      {"new page",
       [](const fs::path& s) { WriteFileBytes(s / "d.html", "<title>Dee</title>"); },
       false, false, {{"d.html", A::kAdded}}, {"NodeCreated Dee", "NodeDataModified Dee"},
       {"Home", "Bee", "Sea", "Dee"}},
      {"removed page kept", [](const fs::path& s) { fs::remove(s / "b.html"); }, false, false,
       {{"http://example.org/site/b.html", A::kGone}}, {}, kAll},
      {"removed page deleted", [](const fs::path& s) { fs::remove(s / "b.html"); }, true, false,
       {{"http://example.org/site/b.html", A::kDeleted}}, {"NodeDeleted 2"}, {"Home", "Sea"}},
      {"dry run changes nothing",
       [](const fs::path& s) {
         fs::remove(s / "b.html");
         WriteFileBytes(s / "c.html", "<title>Ocean</title>");
         WriteFileBytes(s / "d.html", "<title>Dee</title>");
       },
       true, true,
       {{"http://example.org/site/b.html", A::kDeleted}, {"c.html", A::kUpdated}, {"d.html", A::kAdded}}, {}, kAll},
  };
  for (const ResyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path());
    SetUp();
    Sync();
    ASSERT_TRUE(book_->ClearLogs());
    std::vector<QSNodeRecord> before;
    ASSERT_TRUE(book_->GetNodes(&before));
    std::map<int32_t, Files> files_before;
    for (const auto& n : before) ASSERT_TRUE(book_->GetArticleFiles(n.id, &files_before[n.id]));

    c.change(site_);
    QSSiteImportOptions options;
    options.remove_gone = c.remove_gone;
    options.dry_run = c.dry_run;
    QSSyncReport r = Sync(options);

    std::map<std::string, QSSyncAction> want = c.actions;
    for (const char* page : {"index.html", "b.html", "c.html"})
      if (fs::exists(site_ / page) && !want.count(page)) want[page] = A::kUnchanged;
    EXPECT_EQ(Actions(r), want);
    EXPECT_EQ(Entries(), c.entries);
    EXPECT_EQ(Titles(), c.titles);
    if (c.dry_run) {
      for (const auto& n : before) {
        Files now;
        ASSERT_TRUE(book_->GetArticleFiles(n.id, &now));
        EXPECT_EQ(now, files_before[n.id]) << n.title;
      }
    }
  }
}

TEST_F(SiteSync, ARecursiveImportMirrorsTheFoldersWithPages) {
  fs::create_directories(site_ / "guide" / "deep");
  fs::create_directories(site_ / "guide" / "images");
  fs::create_directories(site_ / "b_files");
  fs::create_directories(site_ / ".hidden");
  WriteFileBytes(site_ / "guide" / "images" / "i.png", "PNG");
  WriteFileBytes(site_ / "guide" / "start.html", "<title>Start</title><img src=images/i.png>");
  WriteFileBytes(site_ / "guide" / "deep" / "x.html", "<title>X</title>");
  WriteFileBytes(site_ / "b_files" / "saved.html", "<title>Saved by a browser</title>");
  WriteFileBytes(site_ / ".hidden" / "h.html", "<title>Hidden</title>");

  QSSiteImportOptions options;
  options.recursive = true;
  QSSyncReport r = Sync(options);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Home", "Bee", "Sea", "Start", "  Start", "  X", "  X"}));
  EXPECT_EQ(r.Count(QSSyncAction::kAdded, true), 2u);
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book_->GetNodes(&nodes));
  EXPECT_EQ(nodes[3].type, kNodeTypeFolder);
  EXPECT_EQ(nodes[3].url, "http://example.org/site/guide/");
  EXPECT_EQ(nodes[6].url, "http://example.org/site/guide/deep/x.html");

  // Again: nothing changes, no folder twice. Without --recursive the pages
  // of the subfolders are out of reach and so never gone.
  ASSERT_TRUE(book_->ClearLogs());
  r = Sync(options);
  EXPECT_EQ(r.Count(QSSyncAction::kUnchanged), 5u);
  EXPECT_EQ(r.steps.size(), 5u);
  r = Sync();
  EXPECT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(Entries(), std::vector<std::string>{});

  // A new page in a new folder brings its folder; a folder that is gone
  // goes with its pages.
  fs::remove_all(site_ / "guide" / "deep");
  fs::create_directories(site_ / "more");
  WriteFileBytes(site_ / "more" / "m.html", "<title>M</title>");
  options.remove_gone = true;
  r = Sync(options);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Home", "Bee", "Sea", "Start", "  Start", "M", "  M"}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"NodeCreated M", "NodeCreated M", "NodeDataModified M",
                                                 "NodeDeleted 7", "NodeDeleted 6"}));
  EXPECT_EQ(r.Count(QSSyncAction::kDeleted, true), 1u);
  EXPECT_EQ(r.Count(QSSyncAction::kDeleted), 1u);
}

TEST_F(SiteSync, AGoneNodeThatHoldsOtherNodesStays) {
  QSSiteImportOptions options;
  options.remove_gone = true;
  Sync(options);
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book_->GetNodes(&nodes));
  ASSERT_TRUE(book_->AddNode(nodes[1].id, "My own note", ""));
  fs::remove(site_ / "b.html");
  QSSyncReport r = Sync(options);
  EXPECT_EQ(r.Count(QSSyncAction::kGone), 1u);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Home", "Bee", "  My own note", "Sea"}));
}

TEST_F(SiteSync, AFailedImportLeavesTheBookAsItWas) {
  Sync();
  ASSERT_TRUE(book_->ClearLogs());
  WriteFileBytes(site_ / "c.html", "<title>Sea</title><p>changed</p>");
  WriteFileBytes(site_ / "d.html", "<title>Refused</title>");
  // The book refuses the last node, after the change to "Sea" was written.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(book_->Path().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON nodes WHEN NEW.title = 'Refused' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book_->GetNodes(&nodes));
  Files sea_before;
  ASSERT_TRUE(book_->GetArticleFiles(nodes[2].id, &sea_before));

  QSSiteImportOptions options;
  options.folder = site_;
  options.base_url = "http://example.org/site/";
  QSSyncReport report;
  std::string error;
  EXPECT_FALSE(SyncSiteFolder(*book_, options, &report, &error));
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Home", "Bee", "Sea"}));
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  Files sea_after;
  ASSERT_TRUE(book_->GetArticleFiles(nodes[2].id, &sea_after));
  EXPECT_EQ(sea_after, sea_before);
}

TEST_F(SiteSync, RepeatedWarningsBecomeOneLineWithACount) {
  WriteFileBytes(site_ / "index.html", "<title>Home</title><img src=gone.png>");
  WriteFileBytes(site_ / "b.html", "<title>Bee</title><img src=gone.png>");
  WriteFileBytes(site_ / "c.html", "<title>Sea</title><img src=gone.png><img src=other.png>");
  QSSyncReport r = Sync();
  std::vector<std::string> lines = WarningLines(r.warnings);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("3 pages (first \"index.html\"): left out ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("gone.png"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("page \"c.html\": left out ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("other.png"), std::string::npos) << lines[1];
}

TEST_F(SiteSync, ADryRunListsWhatItWouldDo) {
  QSSiteImportOptions options;
  options.dry_run = true;
  std::string listing = SyncListing(Sync(options), true);
  EXPECT_EQ(listing,
            "add\t-\tHome\tindex.html\nadd\t-\tBee\tb.html\nadd\t-\tSea\tc.html\n"
            "Dry run, the book is unchanged. It would import 3 pages: 3 added, 0 updated, 0 unchanged.\n");
  EXPECT_EQ(Titles(), std::vector<std::string>{});
  Sync();
  fs::remove(site_ / "c.html");
  EXPECT_EQ(SyncListing(Sync(), false),
            "gone\t3\tSea\thttp://example.org/site/c.html\n"
            "Imported 2 pages: 0 added, 0 updated, 2 unchanged; 1 node(s) of gone pages kept (--delete removes them).\n");
}

// --- The site's own order and nesting, across its folders -------------------

struct SiteShapeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pages;  // path below the site, HTML
  bool by_files;
  std::vector<std::string> tree;  // titles in book order, two blanks per level
};

// Pages here have a style sheet each, so every one is an article the
// worker sends.
std::string Page(const std::string& title, const std::string& more = "") {
  return "<title>" + title + "</title><link rel=stylesheet href=/s.css>" + more;
}

TEST_F(SiteSync, TheSitesOwnOrderAndNestingAcrossFolders) {
  const std::vector<SiteShapeCase> cases = {
      {"the home page, then its next chain across folders, then the pages outside it",
       {{"index.html", Page("Home", "<link rel=next href=guide/index.html>")},
        {"genindex-A.html", Page("Index A")},
        {"search.html", Page("Search")},
        {"guide/index.html", Page("Guide", "<link rel=next href=one.html>")},
        {"guide/one.html", Page("One", "<link rel=next href=../api/two.html>")},
        {"api/two.html", Page("Two")}},
       false,
       {"Home", "Guide", "  Guide", "  One", "Two", "  Two", "Index A", "Search"}},
      {"the longest chain first when the home page has no next",
       {{"index.html", Page("Home")},
        {"about.html", Page("About")},
        {"contents.html", Page("Contents", "<link rel=next href=a.html>")},
        {"a.html", Page("A", "<link rel=next href=b.html>")},
        {"b.html", Page("B")}},
       false,
       {"Home", "Contents", "A", "B", "About"}},
      {"a chain broken by a missing page goes on where a page names it as previous",
       {{"index.html", Page("Home")},
        {"contents.html", Page("Contents", "<link rel=next href=news.html>")},
        {"news.html", Page("News", "<link rel=next href=changelog.html>")},  // left out by a packager
        {"tutorial.html", Page("Tutorial", "<link rel=prev href=changelog.html><link rel=next href=t1.html>")},
        {"t1.html", Page("T1", "<link rel=next href=t2.html>")},
        {"t2.html", Page("T2", "<link rel=next href=t3.html>")},
        {"t3.html", Page("T3")}},
       false,
       {"Home", "Contents", "News", "Tutorial", "T1", "T2", "T3"}},
      {"nested by rel=up and by the trail's access key u; up to the home page is the top",
       {{"index.html", Page("Home", "<link rel=next href=part.html>")},
        {"part.html", Page("Part", "<link rel=next href=chapter.html><link rel=up href=index.html>")},
        {"chapter.html", Page("Chapter", "<link rel=next href=section.html><link rel=up href=part.html>")},
        {"section.html", Page("Section", "<a accesskey=u href=chapter.html>Up</a>")},
        {"loose.html", Page("Loose", "<link rel=parent href=lost.html>")},
        {"lost.html", Page("Lost", "<link rel=parent href=loose.html>")}},  // a loop is cut
       false,
       {"Home", "Part", "  Chapter", "    Section", "Loose", "  Lost"}},
      {"--order files keeps each folder's own order and the folders' names",
       {{"index.html", Page("Home", "<link rel=next href=guide/one.html>")},
        {"z.html", Page("Zed")},
        {"guide/one.html", Page("One", "<link rel=up href=../z.html>")}},
       true,
       {"Home", "Zed", "guide", "  One"}},
  };
  for (const SiteShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(site_);
    WriteFileBytes(site_ / "s.css", "p{}");
    for (const auto& [path, html] : c.pages) {
      fs::create_directories((site_ / path).parent_path());
      WriteFileBytes(site_ / path, html);
    }
    std::string error;
    book_ = CQSBookFile::Create((dir_.path() / "books").string(), c.name, &error);
    ASSERT_TRUE(book_) << error;
    QSSiteImportOptions options;
    options.recursive = true;
    options.order_by_files = c.by_files;
    QSSyncReport r = Sync(options);
    std::vector<QSNodeRecord> nodes;
    ASSERT_TRUE(book_->GetNodes(&nodes));
    std::map<int32_t, int> depth;
    std::vector<std::string> tree;
    for (const QSNodeRecord& n : nodes) {
      depth[n.id] = n.parent ? depth[n.parent] + 1 : 0;
      tree.push_back(std::string(2 * depth[n.id], ' ') + n.title);
    }
    EXPECT_EQ(tree, c.tree);
    EXPECT_FALSE(r.Unpublishable());
    // Imported again, the site finds every node where it is.
    EXPECT_EQ(Sync(options).Count(QSSyncAction::kUnchanged), c.pages.size());
  }
}

// A page that only redirects is no article; links to it lead to its
// target's, the redirect's fragment or the link's own kept.
TEST_F(SiteSync, PagesThatOnlyRedirectAreNotImportedAndLinksToThemLeadOn) {
  WriteFileBytes(site_ / "old.html",
                 "<title>Redirection</title><meta http-equiv=\"refresh\" content=\"0;URL=b.html#top\">"
                 "<p>Redirecting to <a href=b.html>b.html</a>");
  WriteFileBytes(site_ / "older.html", "<meta http-equiv=Refresh content=\"0; url='old.html'\">");
  WriteFileBytes(site_ / "slow.html",
                 Page("Slow", "<meta http-equiv=refresh content=\"5; url=b.html\"><p>read me first"));
  WriteFileBytes(site_ / "index.html",
                 "<title>Home</title><link rel=stylesheet href=css/site.css>"
                 "<a href=old.html>a</a><a href=older.html#s>b</a><a href=slow.html>c</a>");
  QSSyncReport r = Sync();
  EXPECT_EQ(r.redirects, 2u);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Home", "Bee", "Sea", "Slow"}));
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book_->GetNodes(&nodes));
  Files files;
  ASSERT_TRUE(book_->GetArticleFiles(nodes[0].id, &files));
  EXPECT_NE(files[0].second.find("<a href=\"http://example.org/site/b.html#top\">a</a>"), std::string::npos)
      << files[0].second;
  EXPECT_NE(files[0].second.find("<a href=\"http://example.org/site/b.html#s\">b</a>"), std::string::npos);
  EXPECT_NE(files[0].second.find("<a href=\"http://example.org/site/slow.html\">c</a>"), std::string::npos);
  EXPECT_NE(SyncListing(r, false).find("; 2 pages that only redirect not imported"), std::string::npos)
      << SyncListing(r, false);
}

// Pages that are links are read only when their real file lies under the
// root; the others are named, not imported.
TEST_F(SiteSync, PagesThatAreLinksAreConfinedToTheRoot) {
  fs::create_directories(dir_.path() / "elsewhere");
  WriteFileBytes(dir_.path() / "elsewhere" / "statement.html", "<title>Statement</title><p>private");
  WriteFileBytes(dir_.path() / "key.pem", "-----BEGIN PRIVATE KEY-----");
  fs::create_directories(site_ / "sub");
  fs::create_symlink(site_ / "b.html", site_ / "sub" / "bee-again.html");            // inside
  fs::create_symlink(dir_.path() / "elsewhere" / "statement.html", site_ / "st.html");  // outside
  fs::create_symlink(dir_.path() / "key.pem", site_ / "notes.html");                   // outside
  fs::create_symlink(site_ / "loop2.html", site_ / "loop1.html");                      // a loop
  fs::create_symlink(site_ / "loop1.html", site_ / "loop2.html");
  fs::create_symlink(site_ / "gone.html", site_ / "dangling.html");                    // nowhere
  QSSiteImportOptions options;
  options.recursive = true;
  QSSyncReport r = Sync(options);
  std::map<std::string, std::string> left_out;
  for (const auto& l : r.left_out) left_out[l.path] = l.why;
  EXPECT_EQ(left_out.size(), 5u);
  EXPECT_NE(left_out["st.html"].find("outside " + fs::weakly_canonical(site_).string()), std::string::npos);
  EXPECT_NE(left_out["notes.html"].find("outside"), std::string::npos);
  EXPECT_NE(left_out["loop1.html"].find("leads nowhere"), std::string::npos);
  EXPECT_NE(left_out["dangling.html"].find("leads nowhere"), std::string::npos);
  EXPECT_EQ(Actions(r).count("sub/bee-again.html"), 1u);
  for (const auto& t : Titles()) EXPECT_EQ(t.find("Statement"), std::string::npos);
  const std::string listing = SyncListing(r, false);
  EXPECT_NE(listing.find("left out\t-\ta link to a file outside"), std::string::npos) << listing;
  // Imported alone, such a page is refused.
  QSImportedPage page;
  std::string error;
  EXPECT_FALSE(ReadSavedPage(site_ / "st.html", "", &page, &error));
  EXPECT_NE(error.find("outside"), std::string::npos) << error;
}

// A part of a site whose pages use the site's shared files: without a root
// that reaches them, no page has a file of its own, which the summary says
// with the root to use; with it, every page carries them.
TEST_F(SiteSync, APartOfASiteNeedsTheSitesRoot) {
  fs::create_directories(site_ / "_static");
  fs::create_directories(site_ / "tutorial");
  WriteFileBytes(site_ / "_static" / "theme.css", "body{background:url(bg.png)}");
  WriteFileBytes(site_ / "_static" / "bg.png", "PNG");
  for (const char* name : {"index.html", "one.html"})
    WriteFileBytes(site_ / "tutorial" / name, "<title>T</title><link rel=stylesheet href=../_static/theme.css>");
  WriteFileBytes(site_ / "tutorial" / "plain.html", "<title>Plain</title><p>words");
  const fs::path part = site_ / "tutorial";
  QSSiteImportOptions options;
  QSSyncReport r;
  std::string error;
  options.folder = part;
  options.dry_run = true;
  ASSERT_TRUE(SyncSiteFolder(*book_, options, &r, &error)) << error;
  EXPECT_TRUE(r.Unpublishable());
  EXPECT_EQ(r.lone_outside.size(), 2u);
  EXPECT_EQ(r.lone_plain, std::vector<std::string>{"plain.html"});
  const std::string listing = SyncListing(r, true);
  EXPECT_NE(listing.find("2 pages will not be published: their files are outside " + fs::canonical(part).string() +
                         " (first \"index.html\"); import with --root " + fs::canonical(site_).string() + "\n"),
            std::string::npos)
      << listing;

  options.dry_run = false;
  options.root = site_;
  ASSERT_TRUE(SyncSiteFolder(*book_, options, &r, &error)) << error;
  EXPECT_FALSE(r.Unpublishable());
  std::vector<QSNodeRecord> nodes;
  ASSERT_TRUE(book_->GetNodes(&nodes));
  ASSERT_EQ(nodes.size(), 3u);
  Files files;
  ASSERT_TRUE(book_->GetArticleFiles(nodes[0].id, &files));
  EXPECT_EQ(files.size(), 3u);  // the page, its sheet and the sheet's image
}

// A site larger than the bytes the reading may hold is read again page by
// page at its import, and imports the same.
TEST_F(SiteSync, PagesBeyondTheHeldBytesAreReadAgainAndImportTheSame) {
  fs::create_directories(site_ / "more");
  WriteFileBytes(site_ / "more" / "m.html", "<title>M</title><link rel=stylesheet href=../css/site.css><a href=../b.html>b</a>");
  auto book_of = [&](std::optional<size_t> keep) {
    std::string error;
    book_ = CQSBookFile::Create((dir_.path() / "books").string(), "Site", &error);
    EXPECT_TRUE(book_) << error;
    QSSiteImportOptions options;
    options.recursive = true;
    options.keep_bytes = keep;
    Sync(options);
    std::vector<QSNodeRecord> nodes;
    EXPECT_TRUE(book_->GetNodes(&nodes));
    std::vector<std::pair<std::string, Files>> shape;
    for (const QSNodeRecord& n : nodes) {
      Files files;
      EXPECT_TRUE(book_->GetArticleFiles(n.id, &files));
      shape.emplace_back(n.title + " " + n.url, files);
    }
    return shape;
  };
  const auto held = book_of(std::nullopt);
  EXPECT_EQ(book_of(0), held);
  EXPECT_EQ(held.size(), 5u);  // four pages and the folder

  QSSite site;
  std::string error;
  QSSiteReadOptions read;
  read.recursive = true;
  read.keep_bytes = 0;
  ASSERT_TRUE(ReadSite(site_, read, &site, &error)) << error;
  for (const auto& f : site.folders)
    for (const auto& p : f.pages) EXPECT_FALSE(p.held || !p.source.html.empty()) << p.path;
  EXPECT_EQ(site.folders[1].title, "M");
}

// --- Reading order of one folder ---------------------------------------------

struct OrderCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pages;  // file name, HTML
  std::vector<std::string> order;
};

TEST(SiteOrder, IndexFirstThenTheNextChainThenNames) {
  const std::vector<OrderCase> cases = {
      {"names, numbers by value", {{"part10.html", ""}, {"part2.html", ""}, {"intro.html", ""}},
       {"intro.html", "part2.html", "part10.html"}},
      {"index.html first", {{"a.html", ""}, {"index.html", ""}, {"index.htm", ""}},
       {"index.html", "a.html", "index.htm"}},
      {"the page the others call home",
       {{"a.html", "<link rel=home href=toc.html>"},
        {"b.html", "<a rel='up' href='./toc.html#top'>up</a>"},
        {"c.html", "<link rel=home href=a.html>"},
        {"toc.html", ""}},
       {"toc.html", "a.html", "b.html", "c.html"}},
      {"the next chain from the index",
       {{"index.html", "<link rel=next href=z.html>"},
        {"a.html", ""},
        {"m.html", "<link rel='prev next' href=a.html>"},
        {"z.html", "<link rel=next href=m.html>"}},
       {"index.html", "z.html", "m.html", "a.html"}},
      {"a chain that does not start at the index",
       {{"index.html", ""}, {"b.html", "<link rel=next href=a.html>"}, {"a.html", ""}, {"c.html", ""}},
       {"index.html", "b.html", "a.html", "c.html"}},
      {"a loop, an outside and a missing next",
       {{"a.html", "<link rel=next href=b.html>"},
        {"b.html", "<link rel=next href=a.html>"},
        {"c.html", "<link rel=next href=../other/d.html><link rel=next href=gone.html>"}},
       // A loop has no first page: it comes after the pages that start a
       // chain (here one of its own), entered at its first page by name.
       {"c.html", "a.html", "b.html"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QSSitePage> pages;
    for (const auto& [name, html] : c.pages) {
      QSSitePage p;
      p.file = "/site/" + name;
      p.url = "http://example.org/site/" + name;
      p.key = LinkAddressKey(p.url);
      ReadPageNavigation(html, p.url, &p);
      pages.push_back(std::move(p));
    }
    OrderSitePages(&pages);
    std::vector<std::string> got;
    for (const auto& p : pages) got.push_back(p.file.filename().string());
    EXPECT_EQ(got, c.order);
  }
}

}  // namespace
}  // namespace qs::desktop
