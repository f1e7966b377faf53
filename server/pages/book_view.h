// What the reader's pages need of one web book, made once per change of
// the book and kept: the records, the tree in reading order and the whole
// contents as one resource, plain and compressed.
//
// A reading view then costs one read of the book's row (its change
// counter) and the rendering of the page's own branch, however large the
// book: the tree is read from the store only when the counter moved, by
// whichever instance sees that first. The counter is the store's, so
// every instance on a shared store sees every other's changes.
//
//   Find(book):  row = store.FindBook(book)            one row
//                kept view with row.changes?  -> it     no tree read
//                else ReadBookTree -> new view, kept    once per change
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/pages/book_outline.h"
#include "server/store/server_store.h"

namespace qs::server {

// One version of a book, never changed once made: shared by the requests
// that use it while a newer one may replace it in the cache.
class CBookView {
 public:
  CBookView(QSBookRecord book, std::vector<QSNodeRecord> nodes, std::vector<QSAttachmentRecord> attachments);
  CBookView(const CBookView&) = delete;
  CBookView& operator=(const CBookView&) = delete;

  const QSBookRecord& book() const { return book_; }
  const std::vector<QSNodeRecord>& nodes() const { return nodes_; }
  const std::vector<QSAttachmentRecord>& attachments() const { return attachments_; }
  const CBookOutline& outline() const { return outline_; }
  // The whole tree as the contents show it (no article marked), made on
  // first use; gzipped too, for the resource the reading view's script
  // fetches once per version.
  const std::string& ContentsHtml() const;
  const std::string& ContentsGzip() const;

 private:
  QSBookRecord book_;
  std::vector<QSNodeRecord> nodes_;
  std::vector<QSAttachmentRecord> attachments_;
  CBookOutline outline_;  // refers to nodes_, declared before it
  mutable std::once_flag contents_once_;
  mutable std::string contents_html_;
  mutable std::string contents_gzip_;
};

class CBookViews {
 public:
  // At most `capacity` books are kept, the least recently asked for going
  // first: a large book's view holds its whole tree.
  explicit CBookViews(size_t capacity = 32) : capacity_(capacity) {}

  // The current view of `book`, or null for a book the store does not know.
  std::shared_ptr<const CBookView> Find(IServerStore& store, const std::string& book);

 private:
  std::mutex mutex_;
  size_t capacity_;
  std::list<std::shared_ptr<const CBookView>> kept_;  // most recent first
};

}  // namespace qs::server
