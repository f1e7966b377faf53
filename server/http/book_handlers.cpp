// Publishing the web books: the book list, each book's index, the articles'
// files and the attachments. Only books, nodes and attachments the store
// knows are served, and files only from their own folders.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "server/pages/book_feeds.h"
#include "server/pages/book_pages.h"
#include "server/pages/page_policy.h"
#include "server/files/file_reply.h"
#include "server/files/gzip_copies.h"
#include "server/files/ensure_folder.h"
#include "server/files/gzip_variant.h"
#include "server/pages/book_epub.h"
#include "server/text/form_text.h"
#include "server/files/content_types.h"
#include "util/guid_text.h"
#include "server/text/markup_escape.h"
#include "server/http/qsweb_server.h"
#include "server/files/safe_open.h"
#include "server/files/served_name.h"

namespace qs::server {
namespace {

void NotFound(QSHttpResponse& res) { res.status = 404; }

// The canonical GUID in `segment`, or empty; `redirect` is set when the
// segment names a GUID in another spelling.
std::string BookSegment(const std::string& segment, bool* redirect) {
  std::string guid = GuidAddressText(segment);
  *redirect = !guid.empty() && guid != segment;
  return guid;
}

// Sends a stored file as DecideFileReply says: validators and 304, one
// range, or the kept compressed copy from `gzip_cache`; without a copy yet,
// the file as it is while `copies` makes one.
void ServeFile(const QSHttpRequest& req, std::shared_ptr<CServedFile> file, const std::string& content_type,
               const std::string& gzip_cache, CGzipCopies& copies, QSHttpResponse& res) {
  // The facts read when the file was opened: no second stat.
  QSFileFacts facts{file->size(), file->mtime_ns(), file->inode(), content_type};
  QSRequestHeaders asked{req.method,          req.Header("If-None-Match"), req.Header("If-Modified-Since"),
                         req.Header("If-Range"), req.Header("Range"),      req.Header("Accept-Encoding")};
  QSFileReply reply = DecideFileReply(facts, asked);
  if (reply.gzip) {
    auto compressed = std::make_shared<CServedFile>();
    bool made = copies.Find(file, facts, gzip_cache, compressed.get());
    SettleGzip(&reply, facts, made ? std::optional<uint64_t>(compressed->size()) : std::nullopt);
    if (made) file = compressed;
  }
  res.status = reply.status;
  for (auto& [name, value] : reply.headers) {
    if (name == "Content-Type") res.content_type = value;
    else res.AddHeader(name, value);
  }
  if (reply.status == 304 || reply.status == 416) return;
  res.file = std::move(file);
  res.file_offset = reply.first;
  res.file_length = reply.length;
}

// Pages and texts shorter than this go out as they are: compressing would
// save less than the header costs.
constexpr size_t kMinCompressedText = 256;

// A text the server made, compressed when the client takes it (at the
// quick level: made for this one reply).
void CompressedText(const QSHttpRequest& req, QSHttpResponse& res, std::string text, const std::string& type) {
  res.AddHeader("Vary", "Accept-Encoding");
  if (text.size() >= kMinCompressedText && AcceptsGzip(req.Header("Accept-Encoding"))) {
    std::string gz = GzipBytes(text, 6);
    if (!gz.empty() && gz.size() < text.size()) {
      res.AddHeader("Content-Encoding", "gzip");
      text = std::move(gz);
    }
  }
  res.SetContent(std::move(text), type);
}

// A page the server wrote itself: its policy lets the search form be sent
// and the server's own script run.
void ServerPage(const QSHttpRequest& req, QSHttpResponse& res, std::string html) {
  res.AddHeader("Content-Security-Policy", kServerPagePolicy);
  res.AddHeader("Cache-Control", "no-cache");
  CompressedText(req, res, std::move(html), "text/html; charset=utf-8");
}

// The styled answer for an address that names nothing.
void NotFoundPage(const QSHttpRequest& req, QSHttpResponse& res, const CBookView* view, bool unpublished) {
  ServerPage(req, res, RenderNotFound(view, unpublished));
  res.status = 404;
}

// Results on one page of search results.
constexpr int kSearchResults = 50;
// Longer queries are cut: nobody types more, and the work stays bounded.
constexpr size_t kMaxQueryBytes = 512;
// The page of results asked for: a number from 1, anything else the first.
int64_t ResultPageNumber(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return 1;
  return std::clamp<int64_t>(std::stoll(text), 1, kMaxResultPage);
}

// Entries of a book's feed.
constexpr int kFeedEntries = 30;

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

// Whether `node` names an article of the book without content, or nothing
// the book holds: what a link to a page that was not published names.
bool IsUnpublishedArticle(const CBookView& view, const std::string& node) {
  size_t at = view.outline().Find(node);
  if (at == CBookOutline::npos) return true;
  const QSNodeRecord& n = view.outline().nodes()[view.outline().order()[at].node];
  return n.type != 0 && !n.has_content;
}

}  // namespace

std::shared_ptr<const CBookView> CQSWebServer::ReaderBook(const QSHttpRequest&, const std::string& book) {
  if (HiddenBook(book)) return nullptr;
  return views_.Find(*stores_.store, book);
}

void CQSWebServer::BookList(const QSHttpRequest& req, QSHttpResponse& res) {
  // Public books for everyone; a signed-in reader also sees the unlisted
  // and private books they own or are named on.
  int64_t user = ReaderUser(req);
  std::vector<QSBookRecord> books;
  for (QSBookRecord& b : stores_.store->ListBooks()) {
    if (b.visibility == QSVisibility::kPublic || ReadsAsUser(user, b)) books.push_back(std::move(b));
  }
  std::string name;
  if (user != 0) {
    if (auto record = stores_.store->FindUserById(user)) name = record->name;
    // What one reader sees is theirs alone.
    res.AddHeader("Cache-Control", "private, no-cache");
  }
  ServerPage(req, res, RenderBookList(books, name));
}

void CQSWebServer::BookIndex(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(segment, &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect || req.path.back() != '/') return res.Redirect("/books/" + book + "/");
  auto view = ReaderBook(req, book);
  if (!view) return NotFoundPage(req, res, nullptr, false);
  ServerPage(req, res, RenderBookIndex(*view));
}

void CQSWebServer::ContentsResource(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(segment, &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect) return res.Redirect("/books/" + book + "/contents.html");
  auto view = ReaderBook(req, book);
  if (!view) return NotFound(res);
  // The address of this version is never reused for another, so a
  // browser keeps it; any other address is asked again.
  bool current = DecodeFormText(req.query)["v"] == std::to_string(view->book().changes);
  res.AddHeader("Cache-Control", current ? "public, max-age=31536000, immutable" : "no-cache");
  res.AddHeader("Vary", "Accept-Encoding");
  if (AcceptsGzip(req.Header("Accept-Encoding")) && !view->ContentsGzip().empty()) {
    res.AddHeader("Content-Encoding", "gzip");
    res.SetContent(view->ContentsGzip(), "text/html; charset=utf-8");
  } else {
    res.SetContent(view->ContentsHtml(), "text/html; charset=utf-8");
  }
}

void CQSWebServer::ReadingView(const QSHttpRequest& req, const std::string& book_segment,
                               const std::string& node_segment, QSHttpResponse& res) {
  bool book_redirect = false, node_redirect = false;
  std::string book = BookSegment(book_segment, &book_redirect);
  std::string node = BookSegment(node_segment, &node_redirect);
  if (book.empty() || node.empty()) return NotFound(res);
  if (book_redirect || node_redirect || req.path.back() != '/')
    return res.Redirect("/books/" + book + "/read/" + node + "/");
  auto view = ReaderBook(req, book);
  if (!view) return NotFoundPage(req, res, nullptr, false);
  std::optional<std::string> page = RenderReadingView(*view, node);
  if (!page) return NotFoundPage(req, res, view.get(), IsUnpublishedArticle(*view, node));
  ServerPage(req, res, std::move(*page));
}

void CQSWebServer::PrintView(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(segment, &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect || req.path.back() != '/') return res.Redirect("/books/" + book + "/print/");
  auto view = ReaderBook(req, book);
  if (!view) return NotFoundPage(req, res, nullptr, false);
  ServerPage(req, res, RenderPrintView(*view));
}

void CQSWebServer::BookDownload(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(segment, &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect) return res.Redirect("/books/" + book + "/book.epub");
  auto view = ReaderBook(req, book);
  if (!view) return NotFoundPage(req, res, nullptr, false);
  // One file per version of the book, made by the first reader who asks
  // for it, beside the book's compressed copies (and removed with them).
  std::string folder = folders_.CompressedRoot() + "/" + book + "/epub";
  std::string name = std::to_string(view->book().changes) + ".epub";
  auto file = std::make_shared<CServedFile>();
  if (!file->Open(folder, name)) {
    if (!EnsureFolder(folders_.CompressedRoot()) || !EnsureFolder(folders_.CompressedRoot() + "/" + book) ||
        !EnsureFolder(folder)) {
      res.status = 500;
      return;
    }
    std::string temp = folder + "/.tmp-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
      res.status = 500;
      return;
    }
    close(fd);
    CScopedPath cleanup(temp);
    std::string error;
    if (!WriteBookEpub(*view, folders_.BooksRoot(), temp, &error) ||
        std::rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
      res.status = 500;
      return;
    }
    cleanup.Release();
    // Older versions go: nobody asks for them again.
    std::error_code ec;
    for (const auto& old : std::filesystem::directory_iterator(folder, ec)) {
      if (old.path().filename() != name && old.path().extension() == ".epub") std::filesystem::remove(old.path(), ec);
    }
    if (!file->Open(folder, name)) {
      res.status = 500;
      return;
    }
  }
  std::string title = view->book().title.empty() ? "book" : view->book().title;
  res.AddHeader("Content-Disposition", AttachmentDisposition(title + ".epub"));
  ServeFile(req, file, "application/epub+zip", folder, gzip_copies_, res);
}

void CQSWebServer::Search(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(segment, &redirect);
  if (book.empty()) return NotFound(res);
  auto form = DecodeFormText(req.query);
  std::string query = form["q"];
  if (query.size() > kMaxQueryBytes) query.resize(kMaxQueryBytes);
  int64_t page = ResultPageNumber(form["page"]);
  if (redirect) return res.Redirect("/books/" + book + "/search?q=" + EscapePathSegment(query));
  auto view = ReaderBook(req, book);
  if (!view) return NotFoundPage(req, res, nullptr, false);
  QSSearchResults results =
      search_queue_->Search(book, query, static_cast<int>((page - 1) * kSearchResults), kSearchResults);
  ServerPage(req, res, RenderSearchResults(*view, query, results, page, kSearchResults));
}

void CQSWebServer::ContentsJson(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(segment, &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect) return res.Redirect("/books/" + book + "/contents.json");
  auto view = ReaderBook(req, book);
  if (!view) return NotFound(res);
  CompressedText(req, res, RenderContentsJson(view->book(), view->nodes()), "application/json");
}

void CQSWebServer::AtomFeed(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(segment, &redirect);
  if (book.empty()) return NotFound(res);
  if (redirect) return res.Redirect("/books/" + book + "/feed.atom");
  auto view = ReaderBook(req, book);
  if (!view) return NotFound(res);
  CompressedText(req, res, RenderAtomFeed(view->book(), view->nodes(), search_queue_->RecentChanges(book, kFeedEntries)),
                 "application/atom+xml; charset=utf-8");
}

void CQSWebServer::Article(const QSHttpRequest& req, const std::string& book_segment, const std::string& node_segment,
                           const std::string& rest_path, QSHttpResponse& res) {
  bool book_redirect = false, node_redirect = false;
  std::string book = BookSegment(book_segment, &book_redirect);
  std::string node = BookSegment(node_segment, &node_redirect);
  if (book.empty() || node.empty()) return NotFound(res);
  // A node named without a '/' after it is sent to its folder's address.
  bool bare = rest_path.empty();
  std::string rest = bare ? std::string("/") : rest_path;
  const std::string relative = ServedFileName(rest);
  if (relative.empty()) return NotFound(res);
  // Only the checked parts go back into the address.
  if (book_redirect || node_redirect || bare) return res.Redirect("/books/" + book + "/" + node + EscapeUrlPath(rest));
  auto n = HiddenBook(book) ? std::nullopt : stores_.store->FindNode(book, node);
  if (!n || !n->has_content) {
    // A link to a page of the book that was not published lands on a page
    // that says so, in the reader's frame; a missing file is a plain 404.
    if (relative != "index.html") return NotFound(res);
    auto view = ReaderBook(req, book);
    return NotFoundPage(req, res, view.get(), view && IsUnpublishedArticle(*view, node));
  }
  auto file = std::make_shared<CServedFile>();
  // Below the kept books folder: the book and node are canonical GUIDs.
  if (!file->OpenBelow(books_root_, book + "/" + node + "/" + relative)) return NotFound(res);
  ServeFile(req, file, ContentTypeForName(relative), folders_.NodeCompressedFolder(book, node), gzip_copies_, res);
}

void CQSWebServer::Attachment(const QSHttpRequest& req, const std::string& book_segment, const std::string& id_text,
                              QSHttpResponse& res) {
  bool redirect = false;
  std::string book = BookSegment(book_segment, &redirect);
  if (book.empty()) return NotFound(res);
  int64_t id = std::stoll(id_text);
  if (redirect) return res.Redirect("/books/" + book + "/attachments/" + std::to_string(id));
  std::optional<QSAttachmentRecord> record =
      HiddenBook(book) ? std::nullopt : stores_.store->FindAttachment(book, id);
  if (!record || !record->has_data) return NotFound(res);
  auto file = std::make_shared<CServedFile>();
  if (!file->OpenBelow(books_root_, book + "/attachments/" + std::to_string(id))) return NotFound(res);
  res.AddHeader("Content-Disposition", AttachmentDisposition(record->name));
  ServeFile(req, file, ContentTypeForName(record->name), folders_.AttachmentCompressedFolder(book, id), gzip_copies_, res);
}

}  // namespace qs::server
