// The kept views of the web books.
#include "server/pages/book_view.h"

#include "server/files/gzip_variant.h"
#include "server/pages/book_pages.h"

namespace qs::server {

CBookView::CBookView(QSBookRecord book, std::vector<QSNodeRecord> nodes, std::vector<QSAttachmentRecord> attachments)
    : book_(std::move(book)), nodes_(std::move(nodes)), attachments_(std::move(attachments)), outline_(nodes_) {}

const std::string& CBookView::ContentsHtml() const {
  std::call_once(contents_once_, [this] {
    contents_html_ = RenderContentsTree(*this);
    // Made once per version and sent many times: the smallest form.
    contents_gzip_ = GzipBytes(contents_html_, 9);
  });
  return contents_html_;
}

const std::string& CBookView::ContentsGzip() const {
  ContentsHtml();
  return contents_gzip_;
}

std::shared_ptr<const CBookView> CBookViews::Find(IServerStore& store, const std::string& book) {
  std::optional<QSBookRecord> row = store.FindBook(book);
  if (!row) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if ((*it)->book().guid != book) continue;
      if ((*it)->book().changes != row->changes) break;
      auto view = *it;
      kept_.splice(kept_.begin(), kept_, it);
      return view;
    }
  }
  // Read outside the lock: a large tree takes a while, and other books'
  // readers need not wait for it. Two readers of one new version may both
  // read it; the later simply replaces the earlier.
  QSBookRecord record;
  std::vector<QSNodeRecord> nodes;
  std::vector<QSAttachmentRecord> attachments;
  if (!store.ReadBookTree(book, &record, &nodes, &attachments)) return nullptr;
  auto view = std::make_shared<const CBookView>(std::move(record), std::move(nodes), std::move(attachments));
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if ((*it)->book().guid == book) {
      // Keep whichever is newer: a slow reader of an old version must not
      // put it back over a newer one.
      if ((*it)->book().changes > view->book().changes) return view;
      kept_.erase(it);
      break;
    }
  }
  kept_.push_front(view);
  if (kept_.size() > capacity_) kept_.pop_back();
  return view;
}

}  // namespace qs::server
