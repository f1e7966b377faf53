// CQSWebServer: the reference web server behind `qsweb-server`. It speaks
// the server API the worker uses and publishes the uploaded web books:
//
//   GET  /qsweb/serverlist.xml    this server in the server-list format
//   POST /qsweb/api/login.jsp     method=login, user, password (URL-encoded)
//                                 -> session cookie and a status block
//   POST /qsweb/api/upload.jsp    one modification log entry (multipart)
//                                 -> status block
//   POST /qsweb/api/logout.jsp    ends the session of the cookie sent
//   GET, POST /qsweb/signin       the readers' sign-in form
//   POST /qsweb/signout           ends the reader's session
//   GET  /s/<token>               a share link: opens its one book
//   GET  /qsweb/access            204 when the requester may read the
//                                 book of X-Original-URI, else 403 (for
//                                 nginx's auth_request)
//   GET  /, /books/               the list of web books
//   GET  /books/<book>/           a book's contents
//   GET  /books/<book>/read/<node>/   the reading view of an article
//   GET  /books/<book>/search?q=&page=  search results
//   GET  /books/<book>/contents.html?v=  the whole tree, for the reading view
//   GET  /books/<book>/print/     the whole book to print
//   GET  /books/<book>/book.epub  the whole book as an EPUB
//   GET  /favicon.ico, /qsweb/static/reader.js
//   GET  /books/<book>/contents.json, /books/<book>/feed.atom
//   GET  /qsweb/static/book.css   the stylesheet of the server's pages
//   GET  /books/<book>/<node>/... an article's files
//   GET  /books/<book>/attachments/<id>   an attachment, as a download
//
// Behind trusted proxies (`trusted_proxies`) a request's client is the one
// X-Forwarded-For names (see forwarded_client.h); the login limiter and
// the log count that address. The transport's per-address connection cap
// still sees the proxy, which opens every connection.
//
// Every route below /books/<book>/ passes the access phase first
// (AdmitBookRead, book_access.cpp): a private book is read only by its
// owner, the readers it names and holders of one of its live share links;
// anyone else gets the 404 of a book that does not exist, and the log a
// line saying who was refused from where.
//
// One line per request goes to the log sink: time, address, method, path
// (without the query), status, bytes and milliseconds; never a header, a
// cookie or a body; also for requests that fail before a handler runs.
// The HTTP itself is http_transport's; the routes and handlers here see
// only http_message.h. No lock is held over a request; each thread has its
// own store connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/auth/login_limiter.h"
#include "server/http/http_message.h"
#include "server/http/http_transport.h"
#include "server/http/route_pattern.h"
#include "server/files/book_folders.h"
#include "server/files/gzip_copies.h"
#include "server/files/zip_extract.h"
#include "server/pages/book_view.h"
#include "server/publish/entry_applier.h"
#include "server/publish/search_sync.h"
#include "server/store/store_factory.h"
#include "server/text/forwarded_client.h"

namespace qs::server {

// nginx's question before it serves a book's file: may the requester read
// the book of the address in X-Original-URI?
inline constexpr char kAccessCheckPath[] = "/qsweb/access";
inline constexpr char kOriginalUriHeader[] = "X-Original-URI";

struct QSServerOptions {
  // The published files; with the embedded store also its files.
  std::string data_dir;
  // The files folder (books, blobs, compressed copies), which all
  // instances of a deployment share and a web server may serve the books
  // from; empty: the data folder.
  std::string files_dir;
  // Where the records live: empty for the embedded SQLite files in
  // `data_dir`, or a postgresql:// URI of a database that several
  // instances share (with one folder of published files between them).
  std::string database;
  std::string host = "127.0.0.1";
  // 8080 is the port of the worker's default server-list address; 0 picks
  // a free port.
  int port = 8080;
  // The host name the server list gives; empty: `host`, or this machine's
  // name when `host` is a wildcard address.
  std::string public_host;
  // The port the server list gives; 0: the bound port. Behind a proxy, the
  // proxy's.
  int public_port = 0;
  std::string description = "Quirestack web books (qsweb-server)";
  // The largest upload body; its archive streams to a file, so this bounds
  // disk, not memory.
  uint64_t max_upload_bytes = 1ull << 30;
  // Deadlines, connection caps and threads of the HTTP layer.
  QSTransportLimits transport;
  // The proxies whose X-Forwarded-For is believed: addresses or CIDR
  // blocks. None by default: the peer is the client.
  std::vector<std::string> trusted_proxies;
  // Clients reach the server through a TLS proxy: the session cookie is
  // marked Secure, so a browser never sends it in clear.
  bool behind_tls = false;
  std::chrono::seconds session_lifetime{12 * 60 * 60};
  // The time sessions are made and checked against, in seconds since 1970;
  // empty: the system clock. Tests set it to reach a session's expiry
  // without waiting for it.
  std::function<int64_t()> clock;
  // Unset: they follow the upload limit and the quota (ArchiveLimitsFor).
  std::optional<QSZipLimits> zip_limits;
  // What each user may keep (see QSQuotas; 0 sets no limit).
  QSQuotas quotas;
  // Levels of a book's tree (see QSPublishLimits).
  int64_t max_tree_depth = QSPublishLimits{}.max_tree_depth;
  // Who may read a book its first entry makes; books made before stay as
  // they are.
  QSVisibility default_visibility = QSVisibility::kPublic;
  QSLoginLimits login_limits;
  // Receives one line per request (without line end); stderr when empty.
  std::function<void(const std::string&)> log_sink;
};

// A reply of the API or an owner request: `text` in a status block page,
// never cached, with the HTTP status kept meaningful.
void AnswerStatusBlock(QSHttpResponse& res, int status, std::string_view text);

// An owner request whose login and book were checked: the user, their
// book, and the request's form (the action's own fields beside user,
// password and book).
struct QSOwnerCall {
  int64_t user = 0;
  QSBookRecord book;
  std::map<std::string, std::string> form;
};

class CQSWebServer : private IHttpHandler {
 public:
  explicit CQSWebServer(QSServerOptions options);
  ~CQSWebServer() override;
  CQSWebServer(const CQSWebServer&) = delete;
  CQSWebServer& operator=(const CQSWebServer&) = delete;

  // Opens the data folder (created mode 0700 when missing) and its store,
  // and binds the address. False with `error` set on failure.
  bool Open(std::string* error);
  // The bound port (the chosen one when the options said 0).
  int port() const { return port_; }
  // The host the server list names.
  std::string PublicHost() const;

  // Serves until Stop, and until the requests in progress are answered;
  // true when it ended by Stop.
  bool Run();
  // Ends Run from any thread (also before Run started): no new
  // connections, idle ones closed, requests in progress finished.
  void Stop();
  // Blocks until the compressed copies requests asked for so far are made
  // (they are made in the background: see CGzipCopies).
  void WaitForCompressedCopies() { gzip_copies_.WaitIdle(); }
  // Search index updates that failed since the server opened (each also
  // logged).
  uint64_t SearchIndexFailures() const { return search_sync_ ? search_sync_->Failures() : 0; }
  // Waits until the index updates queued so far have been applied (or
  // failed): for a caller that must know the index has followed.
  void SettleSearchIndex() {
    if (search_queue_) search_queue_->Settle();
  }

 private:
  // One route: the requests it answers, where its handler runs, and the
  // handler. Routes() lists them all; the head check and Handle both find
  // a request's route there.
  struct QSRoute {
    const char* method;   // "GET" (which answers HEAD too) or "POST"
    const char* pattern;  // route_pattern.h
    QSLane lane;
    void (*handle)(CQSWebServer&, QSHttpRequest&, const QSRouteMatch&, QSHttpResponse&);
    // For a route that takes a large body: the checks of its head, before
    // any of the body is read; false with the refusal in the response.
    bool (*admit)(CQSWebServer&, QSHttpRequest&, QSHttpResponse&) = nullptr;
  };
  static const std::vector<QSRoute>& Routes();
  // The route of the request, or null (404).
  static const QSRoute* FindRoute(const QSHttpRequest& req, QSRouteMatch* match);
  // The methods the routes take on `path` for an Allow header ("GET,
  // HEAD", "POST", ...), or empty when no route has the path.
  static std::string AllowedMethods(const std::string& path);
  // IHttpHandler
  QSHeadDecision OnHead(QSHttpRequest& req, QSHttpResponse& res) override;
  void Handle(QSHttpRequest& req, QSHttpResponse& res) override;
  void Finish(const QSHttpRequest& req, QSHttpResponse& res) override;
  void Log(const QSHttpRequest& req, int status, uint64_t bytes, double ms) override;

  void ServerList(const QSHttpRequest& req, QSHttpResponse& res);
  // GET /qsweb/api/limits.jsp: the upload limit and the byte quota.
  void Limits(const QSHttpRequest& req, QSHttpResponse& res);
  void Login(const QSHttpRequest& req, QSHttpResponse& res);
  // The user a name and password log in as, checked as a login checks them
  // (the limiter, an unknown user costing what a wrong password costs);
  // 0 with the refusal in `res`.
  int64_t CheckLogin(const QSHttpRequest& req, const std::string& user, const std::string& password,
                     QSHttpResponse& res);
  // Owner requests (owner_handlers.cpp): the form, the login and the
  // book's owner are checked in OwnerRequest, then the action's handler
  // runs with the checked call.
  void OwnerRequest(const QSHttpRequest& req, std::string_view action, QSHttpResponse& res);
  void OwnerUnpublish(const QSOwnerCall& call, QSHttpResponse& res);
  void OwnerVisibility(const QSOwnerCall& call, QSHttpResponse& res);
  void OwnerReaders(const QSOwnerCall& call, QSHttpResponse& res);
  void OwnerLinks(const QSOwnerCall& call, QSHttpResponse& res);
  // Whether the user reads only (or is gone).
  bool IsReader(int64_t user);
  // The upload's head checks, before a byte of its body is read; false
  // with the refusal in `res`.
  bool AdmitUpload(QSHttpRequest& req, QSHttpResponse& res);
  void Upload(QSHttpRequest& req, QSHttpResponse& res);
  void Logout(const QSHttpRequest& req, QSHttpResponse& res);
  void SignInPage(const QSHttpRequest& req, QSHttpResponse& res);
  void SignIn(const QSHttpRequest& req, QSHttpResponse& res);
  void SignOut(const QSHttpRequest& req, QSHttpResponse& res);
  void ShareLink(const QSHttpRequest& req, const std::string& token, QSHttpResponse& res);
  void AccessCheck(const QSHttpRequest& req, QSHttpResponse& res);

  // What the access phase found for a request below /books/<book>/.
  struct QSBookAccess {
    bool refused = false;
    // The book's, when it exists; the handler's own lookup answers for a
    // book that does not.
    std::optional<QSVisibility> visibility;
    std::string guid;  // the book's canonical GUID
  };
  // The access phase: whether the requester may read the book `segment`
  // names (any spelling of its GUID). A refusal of a private book is
  // logged when `audit` says so.
  QSBookAccess AdmitBookRead(const QSHttpRequest& req, const std::string& segment, bool audit);
  // Whether the requester may read `book`; `who` receives how they asked,
  // for the log.
  bool MayRead(const QSHttpRequest& req, const QSBookRecord& book, std::string* who);
  // The user of the request's reader session (the sign-in form's), or 0.
  int64_t ReaderUser(const QSHttpRequest& req);
  // Whether `user` may read `book`: owner or named reader.
  bool ReadsAsUser(int64_t user, const QSBookRecord& book);
  void BookList(const QSHttpRequest& req, QSHttpResponse& res);
  void BookIndex(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res);
  void Article(const QSHttpRequest& req, const std::string& book_segment, const std::string& node_segment,
               const std::string& rest, QSHttpResponse& res);
  void Attachment(const QSHttpRequest& req, const std::string& book_segment, const std::string& id,
                  QSHttpResponse& res);
  void ReadingView(const QSHttpRequest& req, const std::string& book_segment, const std::string& node_segment,
                   QSHttpResponse& res);
  void Search(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res);
  void ContentsResource(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res);
  void PrintView(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res);
  void BookDownload(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res);
  // The book as the reader's pages show it, or null when there is none
  // for this request: every page about a book's content (contents,
  // reading view, search, print, downloads, JSON, feed) takes it here.
  std::shared_ptr<const CBookView> ReaderBook(const QSHttpRequest& req, const std::string& book);
  // Whether the handlers must answer as if `book` did not exist: the
  // access phase refused this thread's request for it (see Handle).
  static bool HiddenBook(const std::string& book);
  void ContentsJson(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res);
  void AtomFeed(const QSHttpRequest& req, const std::string& segment, QSHttpResponse& res);
  // The user of the request's session cookie, or 0.
  int64_t SessionUser(const QSHttpRequest& req);
  // Seconds since 1970 by the options' clock.
  int64_t Now() const;
  std::string SessionCookieAttributes(std::string cookie) const;
  // Handle's routing of a request to its handler.
  void Route(QSHttpRequest& req, QSHttpResponse& res);
  // When the calling thread's store operations failed since they were
  // last asked: logs the store's reason once and replaces `res` with 503.
  bool AnswerStoreFailure(const QSHttpRequest& req, QSHttpResponse& res);
  // A line of the server's own (not a request's) to the log sink.
  void LogLine(const std::string& text);
  // Hands one finished line to the log sink, one line at a time.
  void WriteLogLine(const std::string& line);

  QSServerOptions options_;
  QSStores stores_;
  CBookFolders folders_;
  // <files>/books, kept open: served files are opened below it in one call.
  CServingRoot books_root_;
  // Collects unreferenced blobs after removals; goes before the folders.
  std::unique_ptr<CBlobCollector> collector_;
  std::unique_ptr<CLoginLimiter> limiter_;
  CTrustedProxies proxies_;
  CGzipCopies gzip_copies_;
  std::unique_ptr<CSearchSync> search_sync_;
  // The index's updates leave the uploads' path through it, and readers
  // search through it (see queued_search_index.h). Gone before what its
  // queued updates use (the sync, the store), after the transport.
  std::unique_ptr<CQueuedSearchIndex> search_queue_;
  // What the reader's pages need of each book, kept per change of it.
  CBookViews views_;
  std::unique_ptr<CEntryApplier> applier_;
  std::unique_ptr<CHttpTransport> transport_;
  std::mutex log_mutex_;
  int port_ = 0;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace qs::server
