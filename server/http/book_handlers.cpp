// Publishing the web books: the book list, each book's index, the articles'
// files and the attachments. Only books, nodes and attachments the store
// knows are served, and files only from their own folders.
#include <httplib.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "server/pages/book_feeds.h"
#include "server/pages/book_pages.h"
#include "server/pages/page_policy.h"
#include "server/files/content_types.h"
#include "server/text/guid_text.h"
#include "server/text/markup_escape.h"
#include "server/http/qsweb_server.h"
#include "server/files/safe_open.h"
#include "server/files/zip_extract.h"

namespace qs::server {
namespace {

void NotFound(httplib::Response& res) { res.status = 404; }

// A page the server wrote itself: its policy lets the search form be sent.
void ServerPage(httplib::Response& res, const std::string& html) {
  res.headers.erase("Content-Security-Policy");
  res.set_header("Content-Security-Policy", kServerPagePolicy);
  res.set_content(html, "text/html; charset=utf-8");
}

// Results on one page of search results.
constexpr int kSearchResults = 50;
// Longer queries are cut: nobody types more, and the work stays bounded.
constexpr size_t kMaxQueryBytes = 512;
// Entries of a book's feed.
constexpr int kFeedEntries = 30;

// The canonical GUID in `segment`, or empty; `redirect` is set when the
// segment names a GUID in another spelling.
std::string BookSegment(const std::string& segment, bool* redirect) {
  std::string guid = CanonicalGuid(segment);
  *redirect = !guid.empty() && guid != segment;
  return guid;
}

// Whether any of the ranges asked for overlaps a file of `size` bytes. The
// library sends the parts that do; when none does, the answer is 416.
bool AnyRangeSatisfiable(const httplib::Ranges& ranges, uint64_t size) {
  for (const auto& [first, last] : ranges) {
    if (first < 0 ? last > 0 && size > 0 : static_cast<uint64_t>(first) < size) return true;
  }
  return false;
}

void ServeFile(const httplib::Request& req, std::shared_ptr<CServedFile> file, const std::string& content_type,
               httplib::Response& res) {
  size_t size = static_cast<size_t>(file->size());
  if (!req.ranges.empty() && !AnyRangeSatisfiable(req.ranges, size)) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  // The library sends the bytes of a range that runs past the end but
  // states its end as asked; ending it at the file's last byte makes the
  // stated range the one sent. The request object is the library's own
  // (not const), handed to handlers as const.
  for (auto& [first, last] : const_cast<httplib::Ranges&>(req.ranges)) {
    if (first >= 0 && (last < 0 || static_cast<uint64_t>(last) >= size)) last = static_cast<ssize_t>(size) - 1;
  }
  res.set_content_provider(size, content_type, [file](size_t offset, size_t length, httplib::DataSink& sink) {
    char buffer[64 * 1024];
    size_t want = std::min(length, sizeof buffer);
    ssize_t n = pread(file->fd(), buffer, want, static_cast<off_t>(offset));
    if (n <= 0) return false;
    return sink.write(buffer, static_cast<size_t>(n));
  });
}

// A Content-Disposition that keeps the name: an ASCII fallback and the
// UTF-8 name in RFC 5987 form.
std::string AttachmentDisposition(const std::string& name) {
  std::string fallback;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    fallback += (u < 0x20 || u >= 0x7f || c == '"' || c == '\\' || c == '/') ? '_' : c;
  }
  if (fallback.empty()) fallback = "attachment";
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + EscapePathSegment(name);
}

}  // namespace

void CQSWebServer::BookList(const httplib::Request&, httplib::Response& res) {
  std::vector<QSBookRecord> books = store_.ListBooks();
  ServerPage(res, RenderBookList(books));
}

void CQSWebServer::BookIndex(const httplib::Request& req, httplib::Response& res) {
  bool redirect = false;
  std::string book = BookSegment(req.matches[1], &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect || req.path.back() != '/') return res.set_redirect("/books/" + book + "/", 301);
  QSBookRecord record;
  std::vector<QSNodeRecord> nodes;
  std::vector<QSAttachmentRecord> attachments;
  if (!store_.ReadBookTree(book, &record, &nodes, &attachments)) return NotFound(res);
  ServerPage(res, RenderBookIndex(record, nodes, attachments));
}

void CQSWebServer::ReadingView(const httplib::Request& req, httplib::Response& res) {
  bool book_redirect = false, node_redirect = false;
  std::string book = BookSegment(req.matches[1], &book_redirect);
  std::string node = BookSegment(req.matches[2], &node_redirect);
  if (book.empty() || node.empty()) return NotFound(res);
  if (book_redirect || node_redirect || req.path.back() != '/')
    return res.set_redirect("/books/" + book + "/read/" + node + "/", 301);
  QSBookRecord record;
  std::vector<QSNodeRecord> nodes;
  std::vector<QSAttachmentRecord> attachments;
  if (!store_.ReadBookTree(book, &record, &nodes, &attachments)) return NotFound(res);
  std::optional<std::string> page = RenderReadingView(record, nodes, node);
  if (!page) return NotFound(res);
  ServerPage(res, *page);
}

void CQSWebServer::Search(const httplib::Request& req, httplib::Response& res) {
  bool redirect = false;
  std::string book = BookSegment(req.matches[1], &redirect);
  if (book.empty()) return NotFound(res);
  std::string query = req.get_param_value("q");
  if (query.size() > kMaxQueryBytes) query.resize(kMaxQueryBytes);
  if (redirect) return res.set_redirect("/books/" + book + "/search?q=" + EscapePathSegment(query), 301);
  QSBookRecord record;
  std::vector<QSNodeRecord> nodes;
  std::vector<QSAttachmentRecord> attachments;
  if (!store_.ReadBookTree(book, &record, &nodes, &attachments)) return NotFound(res);
  ServerPage(res, RenderSearchResults(record, nodes, query, search_.Search(book, query, kSearchResults)));
}

void CQSWebServer::ContentsJson(const httplib::Request& req, httplib::Response& res) {
  bool redirect = false;
  std::string book = BookSegment(req.matches[1], &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect) return res.set_redirect("/books/" + book + "/contents.json", 301);
  QSBookRecord record;
  std::vector<QSNodeRecord> nodes;
  std::vector<QSAttachmentRecord> attachments;
  if (!store_.ReadBookTree(book, &record, &nodes, &attachments)) return NotFound(res);
  res.set_content(RenderContentsJson(record, nodes), "application/json");
}

void CQSWebServer::AtomFeed(const httplib::Request& req, httplib::Response& res) {
  bool redirect = false;
  std::string book = BookSegment(req.matches[1], &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect) return res.set_redirect("/books/" + book + "/feed.atom", 301);
  QSBookRecord record;
  std::vector<QSNodeRecord> nodes;
  std::vector<QSAttachmentRecord> attachments;
  if (!store_.ReadBookTree(book, &record, &nodes, &attachments)) return NotFound(res);
  res.set_content(RenderAtomFeed(record, nodes, search_.RecentChanges(book, kFeedEntries)),
                  "application/atom+xml; charset=utf-8");
}

void CQSWebServer::Article(const httplib::Request& req, httplib::Response& res) {
  bool book_redirect = false, node_redirect = false;
  std::string book = BookSegment(req.matches[1], &book_redirect);
  std::string node = BookSegment(req.matches[2], &node_redirect);
  if (book.empty() || node.empty()) return NotFound(res);
  std::string rest = req.matches[3];
  if (book_redirect || node_redirect || rest.empty()) {
    if (rest.empty()) rest = "/";
    // Only the checked parts go back into the address.
    if (rest != "/" && !IsSafeEntryName(rest.substr(1))) return NotFound(res);
    return res.set_redirect("/books/" + book + "/" + node + EscapeUrlPath(rest), 301);
  }
  std::string relative = rest.substr(1);
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  if (!IsSafeEntryName(relative)) return NotFound(res);
  auto n = store_.FindNode(book, node);
  if (!n || !n->has_content) return NotFound(res);
  auto file = std::make_shared<CServedFile>();
  if (!file->Open(folders_.NodeFolder(book, node), relative)) return NotFound(res);
  ServeFile(req, file, ContentTypeForName(relative), res);
}

void CQSWebServer::Attachment(const httplib::Request& req, httplib::Response& res) {
  bool redirect = false;
  std::string book = BookSegment(req.matches[1], &redirect);
  if (book.empty()) return NotFound(res);
  int64_t id = std::stoll(req.matches[2]);
  if (redirect) return res.set_redirect("/books/" + book + "/attachments/" + std::to_string(id), 301);
  std::optional<QSAttachmentRecord> record = store_.FindAttachment(book, id);
  if (!record || !record->has_data) return NotFound(res);
  auto file = std::make_shared<CServedFile>();
  if (!file->Open(folders_.BookFolder(book), "attachments/" + std::to_string(id))) return NotFound(res);
  res.set_header("Content-Disposition", AttachmentDisposition(record->name));
  ServeFile(req, file, ContentTypeForName(record->name), res);
}

}  // namespace qs::server
