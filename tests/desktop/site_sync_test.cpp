// A folder of saved pages imported into a book and imported again after a
// change: which nodes are added, updated, left alone or removed, the
// modification log entries each change adds, the reading order of a
// folder's pages and the folder nodes of a recursive import.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>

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
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Home", "Bee", "Sea", "guide", "  Start", "  deep", "  X"}));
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
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Home", "Bee", "Sea", "guide", "  Start", "more", "  M"}));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"NodeCreated more", "NodeCreated M", "NodeDataModified M",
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
