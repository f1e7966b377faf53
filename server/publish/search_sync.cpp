// Following the search index up from the store's marks, and reindexing.
#include "server/publish/search_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

#include "server/files/safe_open.h"
#include "server/text/page_text.h"

namespace qs::server {
namespace {

// Pages larger than this are indexed by their first part.
constexpr uint64_t kMaxIndexedPageBytes = 16u << 20;

// Marks followed up in one pass; a pass goes on until none is left.
constexpr int kPendingBatch = 256;

}  // namespace

std::string ArticleText(const std::string& folder) {
  CServedFile file;
  if (!file.Open(folder, "index.html")) return {};
  std::string bytes(static_cast<size_t>(std::min<uint64_t>(file.size(), kMaxIndexedPageBytes)), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = pread(file.fd(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return PageTextFromHtml(bytes);
}

CSearchSync::CSearchSync(IServerStore& store, const CBookFolders& folders, ISearchIndex& index,
                         std::function<void(const std::string&)> log)
    : store_(store), folders_(folders), index_(index), log_(std::move(log)) {}

int64_t CSearchSync::NewMark() {
  // Nanoseconds, made strictly increasing within the process: two changes
  // of one node never share a mark, and instances on one store meet on a
  // value only by landing on the same nanosecond.
  static std::mutex mutex;
  static int64_t last = 0;
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::lock_guard<std::mutex> lock(mutex);
  last = std::max(last + 1, now);
  return last;
}

void CSearchSync::Failed(const std::string& what) {
  ++failures_;
  if (log_) log_("search index: " + what + "; kept for a later follow-up");
}

bool CSearchSync::UpdateNode(ISearchIndex& index, const std::string& book, const std::string& node, int64_t changed,
                             const std::string* text) {
  std::optional<QSNodeRecord> record = store_.FindNode(book, node);
  // Gone, or never had a page: nothing of it may be found.
  if (!record || !record->has_content) return index.RemovePages(book, {node});
  if (changed == 0) return index.SetTitle(book, node, record->title);
  std::string read;
  if (!text) read = ArticleText(folders_.NodeFolder(book, node));
  return index.PutPage(book, node, record->title, text ? *text : read, changed);
}

bool CSearchSync::SyncNode(const std::string& book, const std::string& node, int64_t changed, int64_t mark,
                           const std::string* text) {
  if (queue_) {
    // The record and the folder are read when the update runs: following
    // a change late is always right (see above).
    std::optional<std::string> kept;
    if (text) kept = *text;
    queue_->Post(
        book, kept ? kept->size() : 0,
        [this, book, node, changed, kept](ISearchIndex& index) {
          return UpdateNode(index, book, node, changed, kept ? &*kept : nullptr);
        },
        [this, book, node, mark](bool ok) {
          if (!ok) return Failed("cannot update the page of node " + node + " of book " + book);
          if (mark != 0) store_.ClearSearchPending(book, node, mark);
        });
    return true;
  }
  bool ok = UpdateNode(index_, book, node, changed, text);
  if (!ok) {
    Failed("cannot update the page of node " + node + " of book " + book);
    return false;
  }
  // A failure here only makes the page be made once more later.
  if (mark != 0) store_.ClearSearchPending(book, node, mark);
  return true;
}

bool CSearchSync::SyncRemoved(const std::string& book, const std::vector<std::string>& nodes, int64_t mark) {
  if (queue_) {
    queue_->Post(
        book, 0, [book, nodes](ISearchIndex& index) { return index.RemovePages(book, nodes); },
        [this, book, nodes, mark](bool ok) {
          if (!ok) return Failed("cannot remove " + std::to_string(nodes.size()) + " pages of book " + book);
          for (const auto& node : nodes) store_.ClearSearchPending(book, node, mark);
        });
    return true;
  }
  if (!index_.RemovePages(book, nodes)) {
    Failed("cannot remove " + std::to_string(nodes.size()) + " pages of book " + book);
    return false;
  }
  for (const auto& node : nodes) store_.ClearSearchPending(book, node, mark);
  return true;
}

bool CSearchSync::SyncPending(const std::string& book) {
  bool all = true;
  // Marks that failed stay: a pass after them would meet them again, so
  // the walk goes on from the last one seen, not from the start.
  std::string after_book, after_node;
  for (;;) {
    std::vector<QSSearchPending> marks = store_.ListSearchPending(book, kPendingBatch);
    size_t followed = 0;
    for (const auto& m : marks) {
      if (std::tie(m.book, m.node) <= std::tie(after_book, after_node)) continue;
      ++followed;
      if (!SyncNode(m.book, m.node, m.changed, m.mark)) all = false;
      after_book = m.book;
      after_node = m.node;
    }
    if (marks.size() < static_cast<size_t>(kPendingBatch) || followed == 0) return all;
  }
}

bool CSearchSync::ReindexBook(const std::string& book, uint64_t* pages) {
  std::map<std::string, int64_t> known;
  for (const auto& change : index_.RecentChanges(book, 1 << 30)) known[change.node] = change.changed;
  if (!index_.RemoveBook(book)) {
    Failed("cannot clear book " + book);
    return false;
  }
  uint64_t count = 0;
  bool ok = true;
  for (const auto& node : store_.ListNodes(book)) {
    if (!node.has_content) continue;
    std::string folder = folders_.NodeFolder(book, node.guid);
    int64_t changed = 0;
    auto it = known.find(node.guid);
    if (it != known.end()) {
      changed = it->second;
    } else {
      struct stat st{};
      changed = stat(folder.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 1;
    }
    if (!index_.PutPage(book, node.guid, node.title, ArticleText(folder), changed)) {
      Failed("cannot index node " + node.guid + " of book " + book);
      ok = false;
      continue;
    }
    ++count;
  }
  if (pages) *pages = count;
  return ok;
}

}  // namespace qs::server
