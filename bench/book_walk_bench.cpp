// Walking a book of 10,000 nodes through the desktop application's object
// model, as the worker does when it creates the entries of a whole book
// (first node, then next after next) and when it maps article addresses
// (all nodes, item by item), plus the worker's link-entry pass over every
// article node. A step must cost the same in a small book and a large one.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "host/qs_host.h"
#include "bench/scratch_environment.h"
#include "desktop/store/book_file.h"
#include "desktop/store/book_objects.h"
#include "platform/guid.h"

namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::IUnknown;
using namespace qs::host;

// 100 folders of 99 article nodes each, plus the folders: 10,000 nodes.
constexpr int kFolders = 100;
constexpr int kPagesPerFolder = 99;

struct BigBook {
  fs::path folder;
  std::string guid;

  BigBook() {
    qs::bench::Scratch();
    std::string templ = "/tmp/qs-bench-book-XXXXXX";
    folder = mkdtemp(templ.data()) ? templ : "/tmp";
    std::string error;
    auto file = qs::desktop::CQSBookFile::Create(folder.string(), "Big book", &error);
    if (!file) return;
    guid = file->Guid();
    std::string path = file->Path();
    file.reset();
    // The rows go in with one transaction: through the editing API each node
    // is a commit of its own, which would make the set-up the benchmark.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO nodes(guid, parent, position, type, title, url) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                       -1, &insert, nullptr);
    auto add = [&](int64_t parent, int position, int type, const std::string& title, const std::string& url) {
      platform::GUID g;
      platform::CoCreateGuid(&g);
      std::string text = platform::WideToUtf8(platform::GuidToText(g));
      sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, parent);
      sqlite3_bind_int(insert, 3, position);
      sqlite3_bind_int(insert, 4, type);
      sqlite3_bind_text(insert, 5, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, url.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      return sqlite3_last_insert_rowid(db);
    };
    for (int f = 0; f < kFolders; ++f) {
      int64_t parent = add(0, f, 0, "Folder " + std::to_string(f), "");
      for (int p = 0; p < kPagesPerFolder; ++p) {
        std::string name = std::to_string(f) + "-" + std::to_string(p);
        add(parent, p, 1, "Page " + name, "http://example.org/" + name + ".html");
      }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~BigBook() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  ComPtr<IQSBook> Open() const {
    std::string f = folder.string();
    ComPtr<IQSBook> book = qs::desktop::NewBookObject([f] { return platform::Utf8ToWide(f); });
    if (platform::Failed(book->OpenBook(platform::Utf8ToWide(guid)))) return {};
    return book;
  }
};

const BigBook& Book() {
  static BigBook book;
  return book;
}

// First node, then next after next, to the end: the walk of a book whose
// entries are created from scratch.
void BM_WalkForward(benchmark::State& state) {
  ComPtr<IQSBook> book = Book().Open();
  if (!book) {
    state.SkipWithError("no book");
    return;
  }
  int64_t steps = 0;
  for (auto _ : state) {
    ComPtr<IUnknown> node;
    book->GetFirstNode(node.Put());
    while (node) {
      ComPtr<IUnknown> next;
      book->GetNextNode(node.Get(), next.Put());
      node = next;
      ++steps;
    }
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_WalkForward)->Unit(benchmark::kMillisecond);

// Last node, then previous after previous: the walk behind "quirestack://last"
// and "quirestack://prev".
void BM_WalkBackward(benchmark::State& state) {
  ComPtr<IQSBook> book = Book().Open();
  if (!book) {
    state.SkipWithError("no book");
    return;
  }
  int64_t steps = 0;
  for (auto _ : state) {
    ComPtr<IUnknown> node;
    book->GetLastNode(node.Put());
    while (node) {
      ComPtr<IUnknown> prev;
      book->GetPrevNode(node.Get(), prev.Put());
      node = prev;
      ++steps;
    }
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_WalkBackward)->Unit(benchmark::kMillisecond);

// All nodes as a collection, each item asked for its type and address: the
// worker's map of article addresses.
void BM_AllNodesWithAddresses(benchmark::State& state) {
  ComPtr<IQSBook> book = Book().Open();
  if (!book) {
    state.SkipWithError("no book");
    return;
  }
  int64_t items = 0;
  for (auto _ : state) {
    ComPtr<IUnknown> all;
    book->GetAllNodes(all.Put());
    auto nodes = all.As<IQSNodeCollection>();
    int32_t count = 0;
    nodes->GetCount(&count);
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<IUnknown> item;
      nodes->GetItem(i, item.Put());
      auto node = item.As<IQSNode>();
      int32_t type = 0;
      platform::WString url;
      node->GetNodeType(&type);
      node->GetURL(&url);
      ++items;
    }
  }
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_AllNodesWithAddresses)->Unit(benchmark::kMillisecond);

// Opening the book and walking it once, so the first read of the order is
// counted too.
void BM_OpenAndWalkOnce(benchmark::State& state) {
  int64_t steps = 0;
  for (auto _ : state) {
    ComPtr<IQSBook> book = Book().Open();
    ComPtr<IUnknown> node;
    book->GetFirstNode(node.Put());
    while (node) {
      ComPtr<IUnknown> next;
      book->GetNextNode(node.Get(), next.Put());
      node = next;
      ++steps;
    }
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_OpenAndWalkOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
