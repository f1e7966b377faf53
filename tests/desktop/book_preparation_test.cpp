// The worker's preparation of an untracked book as the store answers it
// from what it keeps: the node entries from the kept node order say what
// the node table says, and the link lists kept with each article give the
// same entries and link signatures as scanning every page; any write of an
// article's files, through the store or by another program on the file,
// makes its list found again.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "desktop/store/book_file.h"
#include "desktop/store/log_text.h"
#include "desktop/import/site_sync.h"
#include "tests/support/machine_inputs.h"
#include "tests/support/test_env.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;

// A second connection to the book file, as another program (or an older
// version of this one) would have.
class CRawFile {
 public:
  explicit CRawFile(const std::string& path) { EXPECT_TRUE(db_.Open(path, false)) << db_.LastError(); }
  void Exec(const char* sql) { EXPECT_TRUE(db_.Exec(sql)) << sql << ": " << db_.LastError(); }
  int64_t Count(const char* sql) {
    CQSStatement s(db_, sql);
    return s.Row() ? s.Int(0) : -1;
  }
  std::map<std::string, std::string> Signatures() {
    std::map<std::string, std::string> out;
    CQSStatement s(db_, "SELECT key, value FROM meta WHERE key LIKE 'links:%'");
    while (s.Row()) out[s.Text(0)] = s.Text(1);
    return out;
  }
  CQSDatabase& db() { return db_; }

 private:
  CQSDatabase db_;
};

class BookPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() / "My Books";
    fs::create_directories(folder_);
    std::string error;
    book_ = CQSBookFile::Create(folder_.string(), "Links", &error);
    ASSERT_TRUE(book_) << error;
  }

  void Reopen() {
    std::string guid = book_->Guid(), error;
    book_.reset();
    book_ = CQSBookFile::Open(folder_.string(), guid, &error);
    ASSERT_TRUE(book_) << error;
  }

  using Entry = std::tuple<std::string, int32_t, std::string>;
  struct Prepared {
    std::vector<Entry> entries;
    std::map<std::string, std::string> signatures;
  };

  // The worker's preparation of the untracked book, and what it left.
  Prepared Prepare() {
    Prepared p;
    std::vector<QSNodeRecord> nodes;
    EXPECT_TRUE(book_->SetTracking(false));
    EXPECT_TRUE(book_->BeginPreparation());
    EXPECT_TRUE(book_->ClearLogs());
    EXPECT_TRUE(book_->GenCreateBookLogs());
    EXPECT_TRUE(book_->GetNodes(&nodes));
    for (const auto& n : nodes) EXPECT_TRUE(book_->GenCreateNodeLogs(n.id));
    EXPECT_TRUE(book_->SetTracking(true));
    std::vector<QSLogRecord> logs;
    EXPECT_TRUE(book_->GetLogs(&logs));
    for (const auto& l : logs) p.entries.emplace_back(l.type, l.data_id, l.text);
    p.signatures = CRawFile(book_->Path()).Signatures();
    return p;
  }

  test::TempDir dir_;
  fs::path folder_;
  std::unique_ptr<CQSBookFile> book_;
};

TEST_F(BookPreparation, StoredListsGiveThePreparationWhatScanningThePagesGives) {
  std::vector<fs::path> files;
  const fs::path site = test::InstalledDocumentationFolder(&files);
  QS_SKIP_WITHOUT(!site.empty(), "installed HTML documentation");
  QSSiteImportOptions options;
  options.folder = site;
  options.base_url = "https://docs.example/site/";
  options.recursive = true;
  QSSyncReport report;
  std::string error;
  ASSERT_TRUE(SyncSiteFolder(*book_, options, &report, &error)) << error;
  const int64_t articles = CRawFile(book_->Path()).Count("SELECT COUNT(*) FROM nodes WHERE type = 1");
  ASSERT_GT(articles, 10);
  // The import keeps every article's list.
  EXPECT_EQ(CRawFile(book_->Path()).Count("SELECT COUNT(*) FROM article_links"), articles);
  const Prepared from_lists = Prepare();

  // The same book as a program before the lists wrote it: the table and
  // its triggers are made again when it is opened, and the preparation
  // scans the pages and keeps what it found.
  {
    CRawFile raw(book_->Path());
    raw.Exec(
        "DROP TRIGGER article_links_file_added; DROP TRIGGER article_links_file_changed; "
        "DROP TRIGGER article_links_file_removed; "
        "DROP TABLE article_links");
  }
  Reopen();
  const Prepared scanned = Prepare();
  EXPECT_EQ(CRawFile(book_->Path()).Count("SELECT COUNT(*) FROM article_links"), articles);
  const Prepared from_kept = Prepare();

  EXPECT_EQ(from_lists.entries, scanned.entries);
  EXPECT_EQ(from_lists.signatures, scanned.signatures);
  EXPECT_EQ(from_kept.entries, scanned.entries);
  EXPECT_EQ(from_kept.signatures, scanned.signatures);
  // The pages link to each other, so the signatures say something.
  size_t linking = 0;
  for (const auto& [key, value] : scanned.signatures) linking += !value.empty();
  EXPECT_GT(linking, static_cast<size_t>(articles) / 4);
}

// After each writer makes the page link to the target, the page's links are
// found again, not taken from the list kept before.
TEST_F(BookPreparation, EveryWriteOfTheArticleMakesItsLinksFoundAgain) {
  const std::string link = "<a href=\"http://site.example/target.html\">t</a>";
  struct Case {
    const char* writer;
    std::function<void(CQSBookFile&, CRawFile&, int32_t)> write;
  };
  const Case cases[] = {
      {"the store, whole article",
       [&](CQSBookFile& b, CRawFile&, int32_t page) {
         ASSERT_TRUE(b.SetArticle(page, {{"index.html", link}}));
       }},
      {"the store, one more page",
       [&](CQSBookFile& b, CRawFile&, int32_t page) { ASSERT_TRUE(b.SetArticleFile(page, "index_files/f.htm", link)); }},
      {"another program, page changed",
       [&](CQSBookFile&, CRawFile& raw, int32_t page) {
         ASSERT_TRUE(CQSStatement(raw.db(),
                                  "UPDATE file_blobs SET data = ?1 WHERE id IN (SELECT blob FROM article_files WHERE node = ?2)")
                         .BindBlob(1, link)
                         .Bind(2, page)
                         .Run());
       }},
      {"another program, page added",
       [&](CQSBookFile&, CRawFile& raw, int32_t page) {
         ASSERT_TRUE(CQSStatement(raw.db(), "INSERT INTO file_blobs(hash, data) VALUES(randomblob(32), ?1)")
                         .BindBlob(1, link)
                         .Run());
         ASSERT_TRUE(CQSStatement(raw.db(),
                                  "INSERT INTO article_files(node, path, blob) VALUES(?1, 'b.html', last_insert_rowid())")
                         .Bind(1, page)
                         .Run());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    SetUp();
    int32_t target = book_->AddNode(0, "Target", "http://site.example/target.html");
    int32_t page = book_->AddNode(0, "Page", "http://site.example/page.html");
    ASSERT_TRUE(book_->SetArticle(target, {{"index.html", "<p>t</p>"}}));
    ASSERT_TRUE(book_->SetArticle(page, {{"index.html", "<p>no links yet</p>"}}));
    CRawFile raw(book_->Path());
    ASSERT_EQ(raw.Count("SELECT COUNT(*) FROM article_links"), 2);
    c.write(*book_, raw, page);
    ASSERT_TRUE(book_->GenNodeLinkLogs(page));
    const std::string key = "links:" + std::to_string(page);
    EXPECT_NE(raw.Signatures()[key].find("target.html"), std::string::npos);
  }
}

// Each node's entry names its parent and its place among its siblings,
// also after deletions and moves left gaps in the stored positions.
TEST_F(BookPreparation, NodeEntriesGiveParentAndPlaceAmongSiblings) {
  int32_t a = book_->AddNode(0, "A", "", kNodeTypeFolder);
  int32_t b = book_->AddNode(0, "B", "", kNodeTypeFolder);
  std::vector<int32_t> pages;
  for (int i = 0; i < 6; ++i) pages.push_back(book_->AddNode(i % 2 ? a : b, "P" + std::to_string(i), ""));
  ASSERT_TRUE(book_->DeleteNode(pages[0]));
  ASSERT_TRUE(book_->DeleteNode(pages[3]));
  ASSERT_TRUE(book_->MoveNode(pages[5], b, pages[2]));
  ASSERT_TRUE(book_->MoveNode(a, b, 0));
  const Prepared prepared = Prepare();
  // What the node table says, asked directly.
  CRawFile raw(book_->Path());
  size_t checked = 0;
  for (const auto& [type, id, text] : prepared.entries) {
    if (type != "NodeCreated") continue;
    CQSStatement s(raw.db(),
                   "SELECT n.guid, COALESCE(p.guid, ''), (SELECT COUNT(*) FROM nodes o WHERE o.parent = n.parent AND "
                   "(o.position < n.position OR (o.position = n.position AND o.id < n.id))), n.type, n.title, n.url "
                   "FROM nodes n LEFT JOIN nodes p ON p.id = n.parent WHERE n.id = ?1");
    s.Bind(1, id);
    ASSERT_TRUE(s.Row());
    EXPECT_EQ(text, EncodeLogText({{"guid", s.Text(0)},
                                   {"parent", s.Text(1)},
                                   {"position", s.Text(2)},
                                   {"type", s.Text(3)},
                                   {"title", s.Text(4)},
                                   {"url", s.Text(5)}}));
    ++checked;
  }
  EXPECT_EQ(checked, 6u);
}

}  // namespace
}  // namespace qs::desktop
