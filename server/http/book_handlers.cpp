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
#include "server/files/file_reply.h"
#include "server/files/gzip_variant.h"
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

// Sends a stored file as DecideFileReply says: validators and 304, one
// range, or the kept compressed copy from `gzip_cache`.
void ServeFile(const httplib::Request& req, std::shared_ptr<CServedFile> file, const std::string& content_type,
               const std::string& gzip_cache, httplib::Response& res) {
  QSFileFacts facts;
  if (!FileFactsOf(file->fd(), content_type, &facts)) return NotFound(res);
  QSRequestHeaders asked{req.method,
                         req.get_header_value("If-None-Match"),
                         req.get_header_value("If-Modified-Since"),
                         req.get_header_value("If-Range"),
                         req.get_header_value("Range"),
                         req.get_header_value("Accept-Encoding")};
  QSFileReply reply = DecideFileReply(facts, asked);
  if (reply.gzip) {
    auto compressed = std::make_shared<CServedFile>();
    bool made = GzipVariant(file->fd(), facts, gzip_cache, compressed.get());
    SettleGzip(&reply, facts, made ? std::optional<uint64_t>(compressed->size()) : std::nullopt);
    if (made) file = compressed;
  }
  // The range was decided above; the library must not apply it again. The
  // request object is the library's own (not const), handed over as const.
  const_cast<httplib::Ranges&>(req.ranges).clear();
  res.status = reply.status;
  std::string type;
  for (const auto& [name, value] : reply.headers) {
    if (name == "Content-Type") type = value;
    else res.set_header(name, value);
  }
  if (reply.status == 304 || reply.status == 416) return;
  uint64_t first = reply.first;
  res.set_content_provider(static_cast<size_t>(reply.length), type,
                           [file, first](size_t offset, size_t length, httplib::DataSink& sink) {
                             char buffer[64 * 1024];
                             size_t want = std::min(length, sizeof buffer);
                             ssize_t n = pread(file->fd(), buffer, want, static_cast<off_t>(first + offset));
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
  ServeFile(req, file, ContentTypeForName(relative), folders_.NodeCompressedFolder(book, node), res);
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
  ServeFile(req, file, ContentTypeForName(record->name), folders_.AttachmentCompressedFolder(book, id), res);
}

}  // namespace qs::server
