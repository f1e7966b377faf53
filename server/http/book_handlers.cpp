// Publishing the web books: the book list, each book's index, the articles'
// files and the attachments. Only books, nodes and attachments the store
// knows are served, and files only from their own folders.
#include <algorithm>
#include <memory>
#include <optional>

#include "server/pages/book_pages.h"
#include "server/files/content_types.h"
#include "server/text/guid_text.h"
#include "server/text/markup_escape.h"
#include "server/http/qsweb_server.h"
#include "server/files/safe_open.h"
#include "server/files/zip_extract.h"

namespace qs::server {
namespace {

void NotFound(QSHttpResponse& res) { res.status = 404; }

// The canonical GUID in `segment`, or empty; `redirect` is set when the
// segment names a GUID in another spelling.
std::string BookSegment(const std::string& segment, bool* redirect) {
  std::string guid = CanonicalGuid(segment);
  *redirect = !guid.empty() && guid != segment;
  return guid;
}

// A decimal number of at most 19 digits from `at`, moving `at` past it.
std::optional<uint64_t> RangeNumber(std::string_view s, size_t* at) {
  size_t start = *at;
  uint64_t n = 0;
  while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9' && *at - start < 19) n = n * 10 + static_cast<uint64_t>(s[(*at)++] - '0');
  if (*at == start) return std::nullopt;
  return n;
}

enum class QSRangeKind { kWhole, kPart, kUnsatisfiable };

// The byte range a Range header asks for in a file of `size` bytes. Only
// the first range of a list is served (a multi-part reply is not made); a
// header that is not a byte range is ignored, as if absent.
QSRangeKind ParseRange(std::string_view header, uint64_t size, uint64_t* first, uint64_t* last) {
  constexpr std::string_view kBytes = "bytes=";
  if (header.substr(0, kBytes.size()) != kBytes) return QSRangeKind::kWhole;
  std::string_view spec = header.substr(kBytes.size());
  spec = spec.substr(0, spec.find(','));
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  size_t at = 0;
  if (!spec.empty() && spec[0] == '-') {
    at = 1;
    auto suffix = RangeNumber(spec, &at);
    if (!suffix || at != spec.size()) return QSRangeKind::kWhole;
    if (*suffix == 0 || size == 0) return QSRangeKind::kUnsatisfiable;
    *first = size - std::min(*suffix, size);
    *last = size - 1;
    return QSRangeKind::kPart;
  }
  auto from = RangeNumber(spec, &at);
  if (!from || at >= spec.size() || spec[at] != '-') return QSRangeKind::kWhole;
  ++at;
  std::optional<uint64_t> to;
  if (at < spec.size()) {
    to = RangeNumber(spec, &at);
    if (!to || at != spec.size() || *to < *from) return QSRangeKind::kWhole;
  }
  if (*from >= size) return QSRangeKind::kUnsatisfiable;
  *first = *from;
  // A range running past the end is sent, and stated, up to the last byte.
  *last = to ? std::min(*to, size - 1) : size - 1;
  return QSRangeKind::kPart;
}

void ServeFile(const QSHttpRequest& req, std::shared_ptr<CServedFile> file, const std::string& content_type,
               QSHttpResponse& res) {
  uint64_t size = file->size();
  uint64_t first = 0, last = 0;
  std::string range = req.Header("Range");
  QSRangeKind kind = range.empty() ? QSRangeKind::kWhole : ParseRange(range, size, &first, &last);
  res.AddHeader("Accept-Ranges", "bytes");
  if (kind == QSRangeKind::kUnsatisfiable) {
    res.status = 416;
    res.AddHeader("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  res.content_type = content_type;
  res.file = std::move(file);
  if (kind == QSRangeKind::kPart) {
    res.status = 206;
    res.AddHeader("Content-Range",
                  "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    res.file_offset = first;
    res.file_length = last - first + 1;
  } else {
    res.file_length = size;
  }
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

void CQSWebServer::BookList(const QSHttpRequest&, QSHttpResponse& res) {
  std::vector<QSBookRecord> books = store_.ListBooks();
  res.SetContent(RenderBookList(books), "text/html; charset=utf-8");
}

void CQSWebServer::BookIndex(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(segment, &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect || req.path.back() != '/') return res.Redirect("/books/" + book + "/");
  QSBookRecord record;
  std::vector<QSNodeRecord> nodes;
  std::vector<QSAttachmentRecord> attachments;
  if (!store_.ReadBookTree(book, &record, &nodes, &attachments)) return NotFound(res);
  res.SetContent(RenderBookIndex(record, nodes, attachments), "text/html; charset=utf-8");
}

void CQSWebServer::Article(const QSHttpRequest& req, const std::string& book_segment, const std::string& node_segment,
                           const std::string& rest_path, QSHttpResponse& res) {
  bool book_redirect = false, node_redirect = false;
  std::string book = BookSegment(book_segment, &book_redirect);
  std::string node = BookSegment(node_segment, &node_redirect);
  if (book.empty() || node.empty()) return NotFound(res);
  std::string rest = rest_path;
  if (book_redirect || node_redirect || rest.empty()) {
    if (rest.empty()) rest = "/";
    // Only the checked parts go back into the address.
    if (rest != "/" && !IsSafeEntryName(rest.substr(1))) return NotFound(res);
    return res.Redirect("/books/" + book + "/" + node + EscapeUrlPath(rest));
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

void CQSWebServer::Attachment(const QSHttpRequest& req, const std::string& book_segment, const std::string& id_text,
                              QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(book_segment, &redirect);
  if (book.empty()) return NotFound(res);
  int64_t id = std::stoll(id_text);
  if (redirect) return res.Redirect("/books/" + book + "/attachments/" + std::to_string(id));
  std::optional<QSAttachmentRecord> record = store_.FindAttachment(book, id);
  if (!record || !record->has_data) return NotFound(res);
  auto file = std::make_shared<CServedFile>();
  if (!file->Open(folders_.BookFolder(book), "attachments/" + std::to_string(id))) return NotFound(res);
  res.AddHeader("Content-Disposition", AttachmentDisposition(record->name));
  ServeFile(req, file, ContentTypeForName(record->name), res);
}

}  // namespace qs::server
