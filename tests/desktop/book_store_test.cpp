// The book store behind the desktop application's object model: books made
// with the editing API in a temporary books folder, then opened by GUID
// through CoCreateInstance and walked through the interfaces as the worker
// walks them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "host/qs_host.h"
#include "desktop/store/book_class.h"
#include "desktop/store/book_file.h"
#include "desktop/store/log_text.h"
#include "platform/com.h"
#include "platform/stream.h"
#include "sqlite/sqlite_db.h"
#include "tests/support/test_env.h"

namespace qs::desktop {
namespace {

namespace fs = std::filesystem;
using namespace qs::host;
using platform::ComPtr;
using platform::Failed;
using platform::IUnknown;
using platform::Succeeded;
using platform::WString;

std::string U8(const WString& w) { return platform::WideToUtf8(w); }
WString W(const std::string& s) { return platform::Utf8ToWide(s); }

std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> m;
  for (auto& [k, v] : DecodeLogText(text)) m[k] = v;
  return m;
}

// A books folder with the book class registered on it.
class BookStore : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() / "My Books";
    fs::create_directories(folder_);
    std::string f = folder_.string();
    RegisterBookClass([f] { return W(f + "/"); });
  }
  void TearDown() override { UnregisterBookClass(); }

  std::unique_ptr<CQSBookFile> NewBook(const std::string& title = "Travel notes") {
    std::string error;
    auto book = CQSBookFile::Create(folder_.string(), title, &error);
    EXPECT_TRUE(book) << error;
    return book;
  }

  // The book as the worker gets it: created by class, opened by GUID.
  ComPtr<IQSBook> OpenByClass(const std::string& guid, platform::HRESULT* open_result = nullptr) {
    ComPtr<IQSBook> book;
    EXPECT_TRUE(Succeeded(platform::CoCreateInstance(CLSID_QSBook, nullptr, platform::CLSCTX_ALL, IQSBook::kIID,
                                                     book.PutVoid())));
    platform::HRESULT hr = book->OpenBook(W(guid));
    if (open_result) *open_result = hr;
    return Succeeded(hr) ? book : ComPtr<IQSBook>();
  }

  static std::string Title(IUnknown* node) {
    ComPtr<IQSNode> n = ComPtr<IUnknown>(node).As<IQSNode>();
    WString t;
    if (!n || Failed(n->GetTitle(&t))) return "?";
    return U8(t);
  }

  test::TempDir dir_;
  fs::path folder_;
};

TEST_F(BookStore, WalksNodesInDepthFirstOrderBothWays) {
  auto file = NewBook();
  int32_t a = file->AddNode(0, "A", "", kNodeTypeFolder);
  int32_t b = file->AddNode(0, "B", "http://example.com/b.html");
  file->AddNode(a, "A1", "http://example.com/a1.html");
  int32_t a2 = file->AddNode(a, "A2", "");
  file->AddNode(a2, "A2x", "");
  ASSERT_NE(b, 0);
  auto book = OpenByClass(file->Guid());
  ASSERT_TRUE(book);

  std::vector<std::string> forward;
  ComPtr<IUnknown> node;
  ASSERT_TRUE(Succeeded(book->GetFirstNode(node.Put())));
  while (node) {
    forward.push_back(Title(node.Get()));
    ComPtr<IUnknown> next;
    ASSERT_TRUE(Succeeded(book->GetNextNode(node.Get(), next.Put())));
    node = next;
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"A", "A1", "A2", "A2x", "B"}));

  std::vector<std::string> backward;
  ASSERT_TRUE(Succeeded(book->GetLastNode(node.Put())));
  while (node) {
    backward.push_back(Title(node.Get()));
    ComPtr<IUnknown> prev;
    ASSERT_TRUE(Succeeded(book->GetPrevNode(node.Get(), prev.Put())));
    node = prev;
  }
  EXPECT_EQ(backward, (std::vector<std::string>{"B", "A2x", "A2", "A1", "A"}));

  ComPtr<IUnknown> all;
  ASSERT_TRUE(Succeeded(book->GetAllNodes(all.Put())));
  auto nodes = all.As<IQSNodeCollection>();
  ASSERT_TRUE(nodes);
  int32_t count = 0;
  ASSERT_TRUE(Succeeded(nodes->GetCount(&count)));
  std::vector<std::string> listed;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    ASSERT_TRUE(Succeeded(nodes->GetItem(i, item.Put())));
    listed.push_back(Title(item.Get()));
  }
  EXPECT_EQ(listed, forward);
  ComPtr<IUnknown> beyond;
  EXPECT_TRUE(Failed(nodes->GetItem(count, beyond.Put())));
  EXPECT_FALSE(beyond);
}

// The order a book object keeps for its walks follows every change: made
// through the same book file (the worker's own entries), or by another
// program writing the file meanwhile (the desktop side editing the book).
TEST_F(BookStore, KeptNodeOrderFollowsChangesFromEveryWriter) {
  auto file = NewBook();
  int32_t a = file->AddNode(0, "A", "", kNodeTypeFolder);
  file->AddNode(0, "B", "");
  auto book = OpenByClass(file->Guid());
  ASSERT_TRUE(book);
  auto walk = [&] {
    std::vector<std::string> titles;
    ComPtr<IUnknown> node;
    EXPECT_TRUE(Succeeded(book->GetFirstNode(node.Put())));
    while (node) {
      titles.push_back(Title(node.Get()));
      ComPtr<IUnknown> next;
      EXPECT_TRUE(Succeeded(book->GetNextNode(node.Get(), next.Put())));
      node = next;
    }
    return titles;
  };
  EXPECT_EQ(walk(), (std::vector<std::string>{"A", "B"}));
  // Entries the worker has made do not change the order.
  ComPtr<IUnknown> first;
  ASSERT_TRUE(Succeeded(book->GetFirstNode(first.Put())));
  ASSERT_TRUE(Succeeded(book.As<IQSBook2>()->GenCreateNodeModificationLogs(first.Get())));
  EXPECT_EQ(walk(), (std::vector<std::string>{"A", "B"}));
  // Another connection adds, renames and deletes nodes.
  int32_t a1 = file->AddNode(a, "A1", "");
  EXPECT_EQ(walk(), (std::vector<std::string>{"A", "A1", "B"}));
  ASSERT_TRUE(file->SetNodeTitle(a1, "A one"));
  EXPECT_EQ(walk(), (std::vector<std::string>{"A", "A one", "B"}));
  ComPtr<IUnknown> held;
  ASSERT_TRUE(Succeeded(book->GetNodeById(a1, held.Put())));
  ASSERT_TRUE(file->DeleteNode(a));
  EXPECT_EQ(walk(), (std::vector<std::string>{"B"}));
  // A node that has gone has no neighbours any more.
  ComPtr<IUnknown> next;
  EXPECT_TRUE(Failed(book->GetNextNode(held.Get(), next.Put())));
  EXPECT_FALSE(next);
}

// Entries added after the worker took its snapshot are not in it: they are
// left in the book for the next publication.
TEST_F(BookStore, EntriesAddedAfterTheSnapshotWaitForTheNextRun) {
  auto file = NewBook();
  ASSERT_TRUE(file->SetTracking(true));
  int32_t n = file->AddNode(0, "N", "");
  auto book2 = OpenByClass(file->Guid()).As<IQSBook2>();
  ComPtr<IUnknown> unk;
  ASSERT_TRUE(Succeeded(book2->GetModificationLogs(0, unk.Put())));
  ASSERT_TRUE(file->SetNodeTitle(n, "Renamed during the run"));
  auto logs = unk.As<IQSModificationCollection>();
  int32_t count = 0;
  ASSERT_TRUE(Succeeded(logs->GetCount(&count)));
  ASSERT_EQ(count, 1);
  ComPtr<IUnknown> item;
  ASSERT_TRUE(Succeeded(logs->GetItem(0, item.Put())));
  WString text;
  ASSERT_TRUE(Succeeded(item.As<IQSModificationLog>()->GetLogData(&text)));
  EXPECT_EQ(Fields(U8(text))["title"], "N");  // the text as it was when the change was made
  ASSERT_TRUE(Succeeded(item.As<IQSModificationLog>()->Delete()));
  std::vector<QSLogRecord> left;
  ASSERT_TRUE(file->GetLogs(&left));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].type, "NodeModified");
  EXPECT_EQ(Fields(left[0].text)["title"], "Renamed during the run");
}

TEST_F(BookStore, NodesByIdAnswerTheirFields) {
  auto file = NewBook();
  int32_t folder = file->AddNode(0, "Chapter", "", kNodeTypeFolder);
  int32_t page = file->AddNode(folder, "Caf\xC3\xA9 page", "http://example.com/cafe.html");
  auto book = OpenByClass(file->Guid());
  ASSERT_TRUE(book);

  ComPtr<IUnknown> unk;
  ASSERT_TRUE(Succeeded(book->GetNodeById(page, unk.Put())));
  auto node = unk.As<IQSNode>();
  ASSERT_TRUE(node);
  int32_t type = -1;
  WString title, url, guid;
  ASSERT_TRUE(Succeeded(node->GetNodeType(&type)));
  ASSERT_TRUE(Succeeded(node->GetTitle(&title)));
  ASSERT_TRUE(Succeeded(node->GetURL(&url)));
  ASSERT_TRUE(Succeeded(node->GetNodeGUID(&guid)));
  EXPECT_EQ(type, kQSNodeTypeArticle);
  EXPECT_EQ(U8(title), "Caf\xC3\xA9 page");
  EXPECT_EQ(U8(url), "http://example.com/cafe.html");
  EXPECT_EQ(GuidRegistryText(U8(guid)), U8(guid));  // braced, as the worker expects

  ASSERT_TRUE(Succeeded(book->GetNodeById(folder, unk.Put())));
  ASSERT_TRUE(Succeeded(unk.As<IQSNode>()->GetNodeType(&type)));
  EXPECT_EQ(type, 0);
  ComPtr<IUnknown> article;
  EXPECT_TRUE(Failed(unk.As<IQSNode>()->GetArticle(article.Put())));

  EXPECT_TRUE(Failed(book->GetNodeById(999, unk.Put())));
  EXPECT_FALSE(unk);
}

TEST_F(BookStore, ArticleIsWrittenWithItsResourcesUnderTheirPaths) {
  auto file = NewBook();
  int32_t n = file->AddNode(0, "Page", "http://example.com/");
  ASSERT_TRUE(file->SetArticleFile(n, "index.html", "<html><img src=\"index_files/a.png\"></html>"));
  ASSERT_TRUE(file->SetArticleFile(n, "index_files/a.png", std::string("\x89PNG\0\x01", 6)));
  ASSERT_TRUE(file->SetArticleFile(n, "index_files/sub/frame.htm", "<p>frame</p>"));
  auto book = OpenByClass(file->Guid());
  ASSERT_TRUE(book);

  ComPtr<IUnknown> unk, art;
  ASSERT_TRUE(Succeeded(book->GetNodeById(n, unk.Put())));
  ASSERT_TRUE(Succeeded(unk.As<IQSNode>()->GetArticle(art.Put())));
  auto article = art.As<IQSArticle>();
  ASSERT_TRUE(article);
  test::TempDir out;
  fs::path page = out.path() / "{GUID}" / "index.html";
  ASSERT_TRUE(Succeeded(article->SaveHtmlForProcess(W(page.string()))));
  EXPECT_EQ(test::ReadFileBytes(page), "<html><img src=\"index_files/a.png\"></html>");
  EXPECT_EQ(test::ReadFileBytes(out.path() / "{GUID}" / "index_files" / "a.png"), std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(test::ReadFileBytes(out.path() / "{GUID}" / "index_files" / "sub" / "frame.htm"), "<p>frame</p>");
}

// The worker's reads of one entry are one view of the book: another
// program's edit of the node waits until they end, so the node is never
// read half old and half new, and the next entry's reads see it. The
// worker's own writes go through inside the reads.
// Bytes many articles hold (a site's fonts and style sheets) are stored
// once; every article still gives all its files, and the bytes go with the
// last article that holds them. A book written one copy per file is
// brought to this form when opened.
TEST_F(BookStore, ASharedFileIsStoredOnceAndGoesWithItsLastHolder) {
  auto file = NewBook();
  const std::string font(1 << 20, 'F'), other(1000, 'O');
  auto blobs = [&](std::string* bytes = nullptr) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(file->Path().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw, "SELECT COUNT(*), COALESCE(SUM(length(data)), 0) FROM file_blobs", -1, &s, nullptr);
    int64_t count = -1;
    if (sqlite3_step(s) == SQLITE_ROW) {
      count = sqlite3_column_int64(s, 0);
      if (bytes) *bytes = std::to_string(sqlite3_column_int64(s, 1));
    }
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return count;
  };
  using Files = std::vector<std::pair<std::string, std::string>>;
  auto files_of = [&](int32_t node) {
    Files f;
    EXPECT_TRUE(file->GetArticleFiles(node, &f));
    return f;
  };
  const int32_t a = file->AddNode(0, "A", ""), b = file->AddNode(0, "B", "");
  int32_t c = file->AddNode(0, "C", "");
  ASSERT_TRUE(file->SetArticle(a, {{"index.html", "<p>a"}, {"index_files/font.woff", font}}));
  ASSERT_TRUE(file->SetArticle(b, {{"index.html", "<p>b"}, {"index_files/f.woff", font}}));
  ASSERT_TRUE(file->SetArticle(c, {{"index.html", "<p>a"}, {"index_files/font.woff", font}}));
  std::string bytes;
  EXPECT_EQ(blobs(&bytes), 3);  // two pages and one font
  EXPECT_EQ(bytes, std::to_string(font.size() + 8));
  EXPECT_EQ(files_of(b), (Files{{"index.html", "<p>b"}, {"index_files/f.woff", font}}));
  EXPECT_EQ(files_of(c), files_of(a));

  struct Step {
    const char* what;
    std::function<bool()> edit;
    int64_t blobs;
  } steps[] = {
      {"one holder's file replaced: the others keep theirs",
       [&] { return file->SetArticleFile(a, "index_files/font.woff", other); }, 4},
      {"the same article stored again", [&] { return file->SetArticle(b, files_of(b)); }, 4},
      {"one of two holders of the font deleted, and its own page", [&] { return file->DeleteNode(b); }, 3},
      {"the font's last holder deleted; its page is still another's", [&] { return file->DeleteNode(c); }, 2},
      {"the last one's files replaced", [&] { return file->SetArticle(a, {{"index.html", "<p>new"}}); }, 1},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(step.edit()) << step.what;
    EXPECT_EQ(blobs(), step.blobs) << step.what;
  }
  EXPECT_EQ(files_of(a), (Files{{"index.html", "<p>new"}}));

  // An older book: one row of bytes per file.
  ASSERT_TRUE(file->SetArticle(c = file->AddNode(0, "C", ""), {{"index.html", "<p>c"}, {"index_files/x.png", font}}));
  const std::string guid = file->Guid(), path = file->Path();
  file.reset();
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "BEGIN; CREATE TABLE old(node INTEGER NOT NULL, path TEXT NOT NULL, data BLOB NOT NULL, "
                           "PRIMARY KEY(node, path)); "
                           "INSERT INTO old SELECT f.node, f.path, b.data FROM article_files f JOIN file_blobs b ON "
                           "b.id = f.blob; INSERT INTO old SELECT node, 'index_files/y.png', data FROM old WHERE path "
                           "= 'index_files/x.png'; "
                           "DROP TABLE article_files; DROP TABLE file_blobs; ALTER TABLE old RENAME TO article_files; "
                           "UPDATE meta SET value = '1' WHERE key = 'format'; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  std::string error;
  file = CQSBookFile::Open(folder_.string(), guid, &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(files_of(c), (Files{{"index.html", "<p>c"}, {"index_files/x.png", font}, {"index_files/y.png", font}}));
  EXPECT_EQ(files_of(a), (Files{{"index.html", "<p>new"}}));
  EXPECT_EQ(blobs(), 3);
  ASSERT_TRUE(file->DeleteNode(c));
  EXPECT_EQ(blobs(), 1);
}

TEST_F(BookStore, ReadsOfOneEntrySeeOneStateOfTheBook) {
  auto file = NewBook();
  int32_t n = file->AddNode(0, "Old title", "http://example.com/a.html");
  ASSERT_TRUE(file->SetArticle(n, {{kArticlePage, "<p>old</p>"}}));
  auto book = OpenByClass(file->Guid());
  ASSERT_TRUE(book);
  auto reads = book.As<IQSBookReads>();
  ASSERT_TRUE(reads);
  // Another program's connection, which does not wait for locks.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file->Path().c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> other(raw, sqlite3_close);

  test::TempDir out;
  const fs::path page = out.path() / "{N}" / "index.html";
  auto read_node = [&] {
    ComPtr<IUnknown> unk, art;
    WString title;
    EXPECT_TRUE(Succeeded(book->GetNodeById(n, unk.Put())));
    EXPECT_TRUE(Succeeded(unk.As<IQSNode>()->GetTitle(&title)));
    EXPECT_TRUE(Succeeded(unk.As<IQSNode>()->GetArticle(art.Put())));
    EXPECT_TRUE(Succeeded(art.As<IQSArticle>()->SaveHtmlForProcess(W(page.string()))));
    return U8(title) + " " + test::ReadFileBytes(page);
  };

  ASSERT_TRUE(Succeeded(reads->BeginReads()));
  EXPECT_EQ(read_node(), "Old title <p>old</p>");
  // The worker's own write inside its reads.
  ComPtr<IUnknown> node;
  ASSERT_TRUE(Succeeded(book->GetNodeById(n, node.Put())));
  EXPECT_TRUE(Succeeded(book.As<IQSBook2>()->GenCreateNodeModificationLogs(node.Get())));
  EXPECT_EQ(read_node(), "Old title <p>old</p>");
  // The other program changes title and page in one transaction; its
  // commit goes through at once (the book keeps a write-ahead log), and
  // the reads still see the book as it was when they began.
  ASSERT_EQ(sqlite3_exec(other.get(),
                         "BEGIN IMMEDIATE; UPDATE nodes SET title = 'New title'; "
                         "UPDATE file_blobs SET data = CAST('<p>new</p>' AS BLOB);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(read_node(), "Old title <p>old</p>");
  ASSERT_TRUE(Succeeded(reads->EndReads()));
  EXPECT_EQ(reads->EndReads(), platform::S_FALSE);

  // The next reads see the change.
  ASSERT_TRUE(Succeeded(reads->BeginReads()));
  EXPECT_EQ(read_node(), "New title <p>new</p>");
  ASSERT_TRUE(Succeeded(reads->EndReads()));
}

TEST_F(BookStore, AttachmentsByIdAndAsCollection) {
  auto file = NewBook();
  int32_t first = file->AddAttachment("notes.txt", "plain text");
  int32_t second = file->AddAttachment("empty.bin", "");
  // Read from the store in several pieces.
  std::string large((5u << 20) / 2, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) ^ (i >> 20));
  int32_t third = file->AddAttachment("large.bin", large);
  auto book = OpenByClass(file->Guid());
  ASSERT_TRUE(book);

  ComPtr<IUnknown> unk;
  ASSERT_TRUE(Succeeded(book->GetAttachments(unk.Put())));
  auto list = unk.As<IQSAttachmentCollection>();
  ASSERT_TRUE(list);
  int32_t count = 0;
  ASSERT_TRUE(Succeeded(list->GetCount(&count)));
  ASSERT_EQ(count, 3);
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    ASSERT_TRUE(Succeeded(list->GetItem(i, item.Put())));
    WString name;
    ASSERT_TRUE(Succeeded(item.As<IQSAttachment>()->GetDisplayName(&name)));
    names.push_back(U8(name));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "empty.bin", "large.bin"}));

  // Saved at the stream's position, after what it holds.
  for (auto [id, bytes] : {std::pair<int32_t, std::string>{first, "plain text"}, {second, ""}, {third, large}}) {
    ASSERT_TRUE(Succeeded(book->GetAttachmentById(id, unk.Put())));
    auto stream = platform::NewMemStream();
    uint32_t written = 0;
    ASSERT_TRUE(Succeeded(stream->Write("head", 4, &written)));
    ASSERT_TRUE(Succeeded(unk.As<IQSAttachment>()->SaveToStream(stream.Get())));
    std::vector<uint8_t>* block = nullptr;
    ASSERT_TRUE(Succeeded(platform::GetHGlobalFromStream(stream.Get(), &block)));
    EXPECT_EQ(std::string(block->begin(), block->end()), "head" + bytes) << id;
  }
  EXPECT_TRUE(Failed(book->GetAttachmentById(third + 1, unk.Put())));
}

TEST_F(BookStore, ParamsWebBookGuidAndTracking) {
  auto file = NewBook();
  ASSERT_TRUE(file->SetParam("Host", "books.example.com"));
  ASSERT_TRUE(file->SetParam("UserName", ""));
  ASSERT_TRUE(file->SetWebBookGuid("{11111111-2222-3333-4444-555555555555}"));
  auto book = OpenByClass(file->Guid());
  ASSERT_TRUE(book);

  struct Case {
    const char* name;
    const char* fallback;
    const char* expected;
  } cases[] = {
      {"Host", "", "books.example.com"},
      {"host", "x", "books.example.com"},  // names ignore case
      {"HostPort", "80", "80"},            // absent: the default
      {"UserName", "nobody", ""},          // present but empty: not the default
  };
  for (const auto& c : cases) {
    WString value = u"stale";
    ASSERT_TRUE(Succeeded(book->GetParam(W(c.name), W(c.fallback), &value))) << c.name;
    EXPECT_EQ(U8(value), c.expected) << c.name;
  }

  auto book2 = book.As<IQSBook2>();
  ASSERT_TRUE(book2);
  WString web;
  ASSERT_TRUE(Succeeded(book2->GetWebBookGUID(&web)));
  EXPECT_EQ(U8(web), "{11111111-2222-3333-4444-555555555555}");
  bool on = true;
  ASSERT_TRUE(Succeeded(book2->GetTrackModification(&on)));
  EXPECT_FALSE(on);
  ASSERT_TRUE(Succeeded(book2->SetTrackModification(true)));
  ASSERT_TRUE(Succeeded(book2->GetTrackModification(&on)));
  EXPECT_TRUE(on);
  bool stored = false;
  ASSERT_TRUE(file->GetTracking(&stored));
  EXPECT_TRUE(stored);
}

TEST_F(BookStore, NewBookHasItsOwnWebBookGuid) {
  auto one = NewBook();
  auto two = NewBook();
  std::string g1, g2;
  ASSERT_TRUE(one->GetWebBookGuid(&g1));
  ASSERT_TRUE(two->GetWebBookGuid(&g2));
  EXPECT_FALSE(GuidRegistryText(g1).empty());
  EXPECT_NE(g1, g2);
  EXPECT_NE(g1, one->Guid());
}

// A book holds its stored passwords: other users may not read it.
TEST_F(BookStore, ANewBookFileIsTheUsersAlone) {
  const mode_t old_mask = umask(022);
  auto book = NewBook();
  umask(old_mask);
  ASSERT_TRUE(book);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    struct stat st{};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 1u);
}

// The collection the worker reads is a snapshot: it keeps every item and its
// order while the entries are deleted one by one.
TEST_F(BookStore, LogSnapshotKeepsItsItemsWhileEntriesAreDeleted) {
  auto file = NewBook();
  int32_t n = file->AddNode(0, "Page", "");
  ASSERT_TRUE(file->SetTracking(true));
  ASSERT_TRUE(file->SetNodeTitle(n, "Renamed"));
  int32_t att = file->AddAttachment("a.txt", "x");
  auto book = OpenByClass(file->Guid());
  auto book2 = book.As<IQSBook2>();
  ASSERT_TRUE(book2);

  ComPtr<IUnknown> unk;
  ASSERT_TRUE(Succeeded(book2->GetModificationLogs(0, unk.Put())));
  auto logs = unk.As<IQSModificationCollection>();
  ASSERT_TRUE(logs);
  int32_t count = 0;
  ASSERT_TRUE(Succeeded(logs->GetCount(&count)));
  ASSERT_EQ(count, 3);

  std::vector<std::string> seen;
  int32_t last_id = 0;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    ASSERT_TRUE(Succeeded(logs->GetItem(i, item.Put())));
    auto log = item.As<IQSModificationLog>();
    ASSERT_TRUE(log);
    int32_t id = 0, data_id = 0;
    WString type, text;
    ASSERT_TRUE(Succeeded(log->GetID(&id)));
    ASSERT_TRUE(Succeeded(log->GetType(&type)));
    ASSERT_TRUE(Succeeded(log->GetDataID(&data_id)));
    ASSERT_TRUE(Succeeded(log->GetLogData(&text)));
    EXPECT_GT(id, last_id);
    last_id = id;
    seen.push_back(U8(type) + " " + std::to_string(data_id));
    ASSERT_TRUE(Succeeded(log->Delete()));
    // Deleting it again is harmless.
    EXPECT_TRUE(Succeeded(log->Delete()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"NodeModified " + std::to_string(n),
                                            "AttachmentCreated " + std::to_string(att),
                                            "AttachmentDataModified " + std::to_string(att)}));
  std::vector<QSLogRecord> left;
  ASSERT_TRUE(file->GetLogs(&left));
  EXPECT_TRUE(left.empty());
}

// Every edit made while tracking is on records its entries, with texts that
// tell the server which object they are about and where it belongs.
TEST_F(BookStore, EditsWhileTrackingAddEntriesAServerCanUse) {
  auto file = NewBook("Book");
  int32_t quiet = file->AddNode(0, "Before tracking", "");
  ASSERT_TRUE(file->SetTracking(true));
  int32_t parent = file->AddNode(0, "Parent", "", kNodeTypeFolder);
  int32_t child = file->AddNode(parent, "Child", "http://example.com/c");
  ASSERT_TRUE(file->SetArticleFile(child, "index.html", "<p>c</p>"));
  ASSERT_TRUE(file->SetArticleFile(parent, "index.html", "<p>p</p>"));  // folder becomes an article
  int32_t att = file->AddAttachment("x.pdf", "%PDF");
  ASSERT_TRUE(file->SetAttachmentBytes(att, "%PDF-2"));
  ASSERT_TRUE(file->DeleteAttachment(att));
  ASSERT_TRUE(file->SetTitle("Book 2"));
  ASSERT_TRUE(file->DeleteNode(parent));
  ASSERT_NE(quiet, 0);

  std::vector<QSLogRecord> logs;
  ASSERT_TRUE(file->GetLogs(&logs));
  std::vector<std::string> kinds;
  for (const auto& l : logs) kinds.push_back(l.type);
  EXPECT_EQ(kinds, (std::vector<std::string>{"NodeCreated", "NodeCreated", "NodeDataModified", "NodeModified",
                                             "NodeDataModified", "AttachmentCreated", "AttachmentDataModified",
                                             "AttachmentDataModified", "AttachmentDeleted", "BookModified",
                                             "NodeDeleted", "NodeDeleted"}));
  QSNodeRecord p;
  auto created_child = Fields(logs[1].text);
  auto created_parent = Fields(logs[0].text);
  EXPECT_EQ(created_child["parent"], created_parent["guid"]);
  EXPECT_EQ(created_child["position"], "0");
  EXPECT_EQ(created_child["title"], "Child");
  EXPECT_EQ(created_child["url"], "http://example.com/c");
  EXPECT_EQ(created_child["type"], "1");
  EXPECT_EQ(created_parent["parent"], "");
  EXPECT_EQ(created_parent["position"], "1");  // after the node made before tracking
  EXPECT_EQ(logs[1].data_id, child);
  EXPECT_EQ(Fields(logs[2].text)["guid"], created_child["guid"]);
  EXPECT_EQ(Fields(logs[3].text)["type"], "1");
  EXPECT_EQ(Fields(logs[5].text)["name"], "x.pdf");
  EXPECT_EQ(Fields(logs[9].text)["title"], "Book 2");
  EXPECT_EQ(Fields(logs[9].text)["guid"], file->Guid());
  // Children go before their parents.
  EXPECT_EQ(Fields(logs[10].text)["guid"], created_child["guid"]);
  EXPECT_EQ(Fields(logs[11].text)["guid"], created_parent["guid"]);
  EXPECT_FALSE(file->GetNode(child, &p));
}

TEST_F(BookStore, GenOperationsAddTheCreatingEntries) {
  auto file = NewBook("Book");
  int32_t folder = file->AddNode(0, "Folder", "", kNodeTypeFolder);
  int32_t page = file->AddNode(folder, "Page", "http://example.com/p");
  int32_t att = file->AddAttachment("a.txt", "a");
  // An old entry, which the clear below must remove.
  ASSERT_TRUE(file->SetTracking(true));
  ASSERT_TRUE(file->SetTitle("Book"));
  ASSERT_TRUE(file->SetTracking(false));
  auto book = OpenByClass(file->Guid());
  auto book2 = book.As<IQSBook2>();
  ASSERT_TRUE(book2);

  ASSERT_TRUE(Succeeded(book2->ClearModificationLogs(2147483647)));
  ASSERT_TRUE(Succeeded(book2->GenCreateBookModificationLogs()));
  ComPtr<IUnknown> node;
  ASSERT_TRUE(Succeeded(book->GetFirstNode(node.Put())));
  while (node) {
    ASSERT_TRUE(Succeeded(book2->GenCreateNodeModificationLogs(node.Get())));
    ComPtr<IUnknown> next;
    ASSERT_TRUE(Succeeded(book->GetNextNode(node.Get(), next.Put())));
    node = next;
  }
  ComPtr<IUnknown> atts, item;
  ASSERT_TRUE(Succeeded(book->GetAttachments(atts.Put())));
  ASSERT_TRUE(Succeeded(atts.As<IQSAttachmentCollection>()->GetItem(0, item.Put())));
  ASSERT_TRUE(Succeeded(book2->GenCreateAttachmentModificationLogs(item.Get())));
  // Something that is not one of the book's objects is refused.
  EXPECT_TRUE(Failed(book2->GenCreateNodeModificationLogs(item.Get())));
  EXPECT_TRUE(Failed(book2->GenCreateNodeModificationLogs(nullptr)));
  // The preparation is one change, which switching tracking on commits.
  ASSERT_TRUE(Succeeded(book2->SetTrackModification(true)));

  std::vector<QSLogRecord> logs;
  ASSERT_TRUE(file->GetLogs(&logs));
  std::vector<std::string> got;
  for (const auto& l : logs) got.push_back(l.type + " " + std::to_string(l.data_id));
  auto s = [](int32_t v) { return std::to_string(v); };
  EXPECT_EQ(got, (std::vector<std::string>{"BookCreated 0", "NodeCreated " + s(folder), "NodeCreated " + s(page),
                                           "NodeDataModified " + s(page), "AttachmentCreated " + s(att),
                                           "AttachmentDataModified " + s(att)}));
  EXPECT_EQ(Fields(logs[0].text)["title"], "Book");
  EXPECT_EQ(Fields(logs[2].text)["parent"], Fields(logs[1].text)["guid"]);
}

TEST_F(BookStore, PreparationOfAnUntrackedBookIsOneChangeCommittedWhenTrackingGoesOn) {
  auto file = NewBook("Book");
  file->AddNode(0, "Page", "http://example.com/p");
  ASSERT_TRUE(file->SetTracking(true));
  ASSERT_TRUE(file->SetTitle("Book"));  // an entry of an earlier run
  ASSERT_TRUE(file->SetTracking(false));
  auto types = [&] {
    std::vector<QSLogRecord> logs;
    EXPECT_TRUE(file->GetLogs(&logs));
    std::vector<std::string> out;
    for (const auto& l : logs) out.push_back(l.type);
    return out;
  };
  auto prepare = [&](bool finish) {
    auto book = OpenByClass(file->Guid());
    auto book2 = book.As<IQSBook2>();
    ASSERT_TRUE(book2);
    ASSERT_TRUE(Succeeded(book2->ClearModificationLogs(2147483647)));
    ASSERT_TRUE(Succeeded(book2->GenCreateBookModificationLogs()));
    ComPtr<IUnknown> node;
    ASSERT_TRUE(Succeeded(book->GetFirstNode(node.Put())));
    ASSERT_TRUE(Succeeded(book2->GenCreateNodeModificationLogs(node.Get())));
    // Nothing of it shows in the file before it is complete.
    EXPECT_EQ(types(), std::vector<std::string>{"BookModified"});
    if (finish) {
      ASSERT_TRUE(Succeeded(book2->SetTrackModification(true)));
    }
  };
  // A run that ends first (failed, cancelled, killed) leaves the file as it was.
  prepare(false);
  bool on = true;
  ASSERT_TRUE(file->GetTracking(&on));
  EXPECT_FALSE(on);
  EXPECT_EQ(types(), std::vector<std::string>{"BookModified"});

  prepare(true);
  ASSERT_TRUE(file->GetTracking(&on));
  EXPECT_TRUE(on);
  EXPECT_EQ(types(), (std::vector<std::string>{"BookCreated", "NodeCreated", "NodeDataModified"}));
}

TEST_F(BookStore, ClearModificationLogsRemovesEntriesUpToTheLimit) {
  auto file = NewBook();
  ASSERT_TRUE(file->SetTracking(true));
  for (int i = 0; i < 3; ++i) file->AddNode(0, "N" + std::to_string(i), "", kNodeTypeFolder);
  std::vector<QSLogRecord> logs;
  ASSERT_TRUE(file->GetLogs(&logs));
  ASSERT_EQ(logs.size(), 3u);
  auto book2 = OpenByClass(file->Guid()).As<IQSBook2>();
  ASSERT_TRUE(Succeeded(book2->ClearModificationLogs(logs[1].id)));
  std::vector<QSLogRecord> left;
  ASSERT_TRUE(file->GetLogs(&left));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, logs[2].id);
}

TEST_F(BookStore, ArticleLinkEntriesOnlyForPagesThatLinkToOtherArticles) {
  auto file = NewBook();
  int32_t target = file->AddNode(0, "Target", "http://example.com/target.html");
  int32_t by_url = file->AddNode(0, "By URL", "http://example.com/a.html");
  int32_t by_scheme = file->AddNode(0, "By scheme", "");
  int32_t plain = file->AddNode(0, "Plain", "");
  int32_t pending = file->AddNode(0, "Pending", "");
  ASSERT_TRUE(file->SetArticleFile(target, "index.html", "<a href=\"http://example.com/target.html\">self</a>"));
  ASSERT_TRUE(file->SetArticleFile(by_url, "index.html", "<a href=\"http://example.com/target.html\">t</a>"));
  ASSERT_TRUE(file->SetArticleFile(by_scheme, "index_files/f.htm", "<a href=\"QuireStack://next\">n</a>"));
  ASSERT_TRUE(file->SetArticleFile(by_scheme, "index.html", "<p>frame page</p>"));
  ASSERT_TRUE(file->SetArticleFile(plain, "index.html", "<a href=\"http://elsewhere.org/\">x</a>"));
  ASSERT_TRUE(file->SetArticleFile(pending, "index.html", "<a href=\"pagedrift://first\">f</a>"));
  ASSERT_TRUE(file->SetTracking(true));
  ASSERT_TRUE(file->SetArticleFile(pending, "index.html", "<a href=\"pagedrift://first\">f</a>"));
  auto book = OpenByClass(file->Guid());
  auto book2 = book.As<IQSBook2>();
  for (int32_t id : {target, by_url, by_scheme, plain, pending}) {
    ComPtr<IUnknown> node;
    ASSERT_TRUE(Succeeded(book->GetNodeById(id, node.Put())));
    ASSERT_TRUE(Succeeded(book2->GenChangeNodeRelativeArticleModificationLogs(node.Get())));
  }
  std::vector<QSLogRecord> logs;
  ASSERT_TRUE(file->GetLogs(&logs));
  std::vector<int32_t> ids;
  for (const auto& l : logs) {
    EXPECT_EQ(l.type, "NodeDataModified");
    ids.push_back(l.data_id);
  }
  // The pending node keeps its one entry; the self link does not count.
  EXPECT_EQ(ids, (std::vector<int32_t>{pending, by_url, by_scheme}));
}

// Publishing again must not send an article whose links lead where they
// led: only a change of where they lead makes an entry.
TEST_F(BookStore, ArticleLinkEntriesOnlyWhenTheLinksLeadSomewhereElse) {
  auto file = NewBook();
  int32_t page = file->AddNode(0, "Page", "http://example.com/page.html");
  ASSERT_TRUE(file->SetArticleFile(page, "index.html",
                                   "<a href=\"http://example.com/later.html\">later</a><a href=\"quirestack://next\">n</a>"));
  int32_t next = file->AddNode(0, "Next", "http://example.com/next.html");
  ASSERT_TRUE(file->SetTracking(true));
  auto pending = [&] {
    std::vector<QSLogRecord> logs;
    EXPECT_TRUE(file->GetLogs(&logs));
    std::vector<int32_t> ids;
    for (const auto& l : logs) {
      if (l.type == "NodeDataModified") ids.push_back(l.data_id);
      bool existed = false;
      file->DeleteLog(l.id, &existed);  // as if sent
    }
    return ids;
  };
  ASSERT_TRUE(file->GenNodeLinkLogs(page));
  EXPECT_EQ(pending(), (std::vector<int32_t>{page})) << "first time: the links were never sent";
  ASSERT_TRUE(file->GenNodeLinkLogs(page));
  EXPECT_TRUE(pending().empty()) << "nothing changed";
  int32_t later = file->AddNode(0, "Later", "http://example.com/later.html");
  pending();
  ASSERT_TRUE(file->GenNodeLinkLogs(page));
  EXPECT_EQ(pending(), (std::vector<int32_t>{page})) << "a link now reaches a new article";
  ASSERT_TRUE(file->DeleteNode(next));
  pending();
  ASSERT_TRUE(file->GenNodeLinkLogs(page));
  EXPECT_EQ(pending(), (std::vector<int32_t>{page})) << "\"next\" now names another article";
  ASSERT_TRUE(file->GenNodeLinkLogs(page));
  ASSERT_TRUE(file->GenNodeLinkLogs(later));
  EXPECT_TRUE(pending().empty());
}

// A link leads to an article when the worker would rewrite it to that
// article: addresses compared in CKelURL's form (host case, dot segments,
// %xx escapes, fragment, file URLs), so adding the target makes an entry for
// the page, and deleting it makes another, which takes the stale link away.
TEST_F(BookStore, LinksMatchArticlesInTheFormTheWorkerCompares) {
  struct Case {
    const char* link;
    const char* target;
    bool leads;
  };
  const Case cases[] = {
      {"http://Site.Example/b.htm", "http://site.example/b.htm", true},
      {"http://site.example/a/../b.htm", "http://site.example/b.htm", true},
      {"http://site.example/%62.htm", "http://site.example/b.htm", true},
      {"HTTP://site.example/b.htm#part", "http://site.example/b.htm#top", true},
      {"file:///books/x/b%20c.htm", "file:///books/x/./b c.htm", true},
      {"http://site.example/B.htm", "http://site.example/b.htm", false},
      {"http://site.example/b.htm", "http://other.example/b.htm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto file = NewBook();
    int32_t page = file->AddNode(0, "Page", "http://site.example/page.htm");
    ASSERT_TRUE(file->SetArticleFile(page, "index.html", std::string("<a href=\"") + c.link + "\">b</a>"));
    ASSERT_TRUE(file->SetTracking(true));
    auto entries = [&] {
      std::vector<QSLogRecord> logs;
      EXPECT_TRUE(file->GetLogs(&logs));
      int n = 0;
      for (const auto& l : logs) {
        n += l.type == "NodeDataModified" && l.data_id == page;
        bool existed = false;
        file->DeleteLog(l.id, &existed);  // as if sent
      }
      return n;
    };
    ASSERT_TRUE(file->GenNodeLinkLogs(page));
    entries();
    int32_t target = file->AddNode(0, "B", c.target);
    ASSERT_TRUE(file->SetArticleFile(target, "index.html", "<p>b</p>"));
    entries();
    ASSERT_TRUE(file->GenNodeLinkLogs(page));
    EXPECT_EQ(entries(), c.leads ? 1 : 0) << "after adding the target";
    ASSERT_TRUE(file->DeleteNode(target));
    entries();
    ASSERT_TRUE(file->GenNodeLinkLogs(page));
    EXPECT_EQ(entries(), c.leads ? 1 : 0) << "after deleting the target";
  }
}

TEST_F(BookStore, UnknownOrMalformedGuidFailsToOpenAndStaysInTheFolder) {
  auto file = NewBook();
  // A book file outside the books folder that a path in the GUID could reach.
  test::WriteFileBytes(dir_.path() / "{00000000-0000-0000-0000-000000000000}.qsbook", "outside");
  fs::create_directories(folder_ / "sub");
  const char* guids[] = {
      "{6B1F3C2A-9D4E-4F10-8A7B-0C5D2E9F1A34}",  // well formed, no such book
      "",
      "6B1F3C2A-9D4E-4F10-8A7B-0C5D2E9F1A34",  // without braces
      "../{00000000-0000-0000-0000-000000000000}",
      "{00000000-0000-0000-0000-000000000000}/../../x",
      "sub/../{00000000-0000-0000-0000-000000000000}",
      "/etc/passwd",
      "{6B1F3C2A-9D4E-4F10-8A7B-0C5D2E9F1A3}",  // one digit short
  };
  for (const char* g : guids) {
    platform::HRESULT hr = 0;
    auto book = OpenByClass(g, &hr);
    EXPECT_FALSE(book) << g;
    EXPECT_TRUE(Failed(hr)) << g;
  }
  // A book is found by its GUID in any letter case.
  std::string lower = file->Guid();
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(OpenByClass(lower));
  // Nothing was created by the attempts (the open book's own -wal and -shm
  // files aside).
  int entries = 0;
  for (auto& e : fs::directory_iterator(folder_))
    entries += e.is_regular_file() && !e.path().string().ends_with("-wal") && !e.path().string().ends_with("-shm");
  EXPECT_EQ(entries, 1);
}

TEST_F(BookStore, CorruptOrForeignFilesFailToOpen) {
  const std::string guid = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
  fs::path path = BookFilePath(folder_.string(), guid);
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"junk bytes", [&] { test::WriteFileBytes(path, std::string(5000, '\x5A')); }},
      {"empty file", [&] { test::WriteFileBytes(path, ""); }},
      {"a folder", [&] { fs::create_directories(path); }},
      {"a database of something else",
       [&] {
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"a book file under another GUID's name",
       [&] {
         std::string error;
         auto other = CQSBookFile::Create(folder_.string(), "other", &error);
         ASSERT_TRUE(other);
         std::string from = other->Path();
         other.reset();
         fs::rename(from, path);
       }},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(path, ec);
    c.make();
    platform::HRESULT hr = 0;
    EXPECT_FALSE(OpenByClass(guid, &hr)) << c.what;
    EXPECT_TRUE(Failed(hr)) << c.what;
    std::string error;
    EXPECT_FALSE(CQSBookFile::Open(folder_.string(), guid, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST_F(BookStore, ArticlePathsCannotLeaveTheArticleFolder) {
  auto file = NewBook();
  int32_t n = file->AddNode(0, "Page", "");
  for (const char* bad : {"../x.html", "a/../../x", "/etc/x", "a\\b", "a//b", "./a", "", "a/"})
    EXPECT_FALSE(file->SetArticleFile(n, bad, "x")) << bad;
  ASSERT_TRUE(file->SetArticleFile(n, "index.html", "<p>ok</p>"));

  // A book written by something else with a path that climbs out: the
  // article refuses to be written, and nothing lands outside.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file->Path().c_str(), &db), SQLITE_OK);
    std::string sql = "INSERT INTO file_blobs(hash, data) VALUES(randomblob(32), x'41'); "
                      "INSERT INTO article_files(node, path, blob) VALUES(" + std::to_string(n) +
                      ", '../escaped.txt', last_insert_rowid())";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto book = OpenByClass(file->Guid());
  ComPtr<IUnknown> unk, art;
  ASSERT_TRUE(Succeeded(book->GetNodeById(n, unk.Put())));
  ASSERT_TRUE(Succeeded(unk.As<IQSNode>()->GetArticle(art.Put())));
  test::TempDir out;
  fs::path page = out.path() / "work" / "index.html";
  EXPECT_TRUE(Failed(art.As<IQSArticle>()->SaveHtmlForProcess(W(page.string()))));
  EXPECT_FALSE(fs::exists(out.path() / "escaped.txt"));
}

TEST_F(BookStore, OperationsBeforeOpenBookFail) {
  ComPtr<IQSBook> book;
  ASSERT_TRUE(Succeeded(platform::CoCreateInstance(CLSID_QSBook, nullptr, platform::CLSCTX_ALL, IQSBook::kIID,
                                                   book.PutVoid())));
  ComPtr<IUnknown> unk;
  WString value;
  EXPECT_TRUE(Failed(book->GetFirstNode(unk.Put())));
  EXPECT_TRUE(Failed(book->GetParam(u"Host", u"", &value)));
  EXPECT_TRUE(Failed(book.As<IQSBook2>()->GetModificationLogs(0, unk.Put())));
}

TEST(LogText, RoundTripsEveryByte) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string text = EncodeLogText({{"title", all}, {"a&b=c", "x y"}});
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto fields = DecodeLogText(text);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].second, all);
  EXPECT_EQ(fields[1].first, "a&b=c");
  EXPECT_EQ(fields[1].second, "x y");
  EXPECT_EQ(EncodeLogText({{"guid", "{AB-1}"}, {"parent", ""}}), "guid=%7BAB-1%7D&parent=");
}

// A write refused before SQLite records an error (a file larger than the
// store takes, here under a lowered limit) is named by its own reason, also
// after the rollback that follows, never as "not an error".
TEST(BookStoreErrors, AValueTooLargeIsNamedAsSuch) {
  test::TempDir dir;
  qs::sqlite::CQSDatabase db;
  ASSERT_TRUE(db.Open(dir.File("t.db"), true));
  ASSERT_TRUE(db.Exec("CREATE TABLE t(v BLOB)"));
  sqlite3_limit(db.Handle(), SQLITE_LIMIT_LENGTH, 1000);
  {
    qs::sqlite::CQSTransaction t(db);
    ASSERT_TRUE(t.Began());
    qs::sqlite::CQSStatement insert(db, "INSERT INTO t VALUES(?1)");
    EXPECT_FALSE(insert.BindBlob(1, std::string(2000, 'x')).Run());
  }
  EXPECT_EQ(db.LastError(), "string or blob too big");
}

}  // namespace
}  // namespace qs::desktop
