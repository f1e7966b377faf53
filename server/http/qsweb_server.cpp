// CQSWebServer: opening the store, binding, the routes, the shared
// response headers, error pages, the request log and the server list.
#include "server/http/qsweb_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>

#include "server/files/file_reply.h"
#include "server/files/gzip_variant.h"
#include "server/pages/book_icon.h"
#include "server/pages/book_pages.h"
#include "server/pages/book_script.h"
#include "server/pages/book_style.h"
#include "server/pages/page_policy.h"
#include "server/pages/server_list_xml.h"
#include "server/pages/sign_in_page.h"
#include "server/pages/status_block.h"
#include "server/text/size_text.h"
#include "util/percent_text.h"

namespace qs::server {
namespace {

// What a client hears while the store cannot be read or written; the
// log has the store's own reason.
constexpr char kStoreUnavailable[] = "The server cannot reach its records. Try again later.";

// The page of a refusal outside the API.
std::string ErrorPage(int status, const std::string& reason) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + std::to_string(status) +
         "</title></head><body><p>" + reason + "</p></body></html>\n";
}

// The answers a store that failed mid-request gives for the wrong reason:
// "unknown" for what it could not read (401, 403, 404), a limit it could
// not count (429), or a change it could not make (500).
bool StoreFailureMayHaveCaused(int status) {
  return status == 401 || status == 403 || status == 404 || status == 429 || status == 500;
}

// The book the access phase hid from this thread's handler (see Handle).
thread_local const std::string* t_hidden_book = nullptr;

class CHideBook {
 public:
  explicit CHideBook(const std::string& book) { t_hidden_book = &book; }
  ~CHideBook() { t_hidden_book = nullptr; }
  CHideBook(const CHideBook&) = delete;
  CHideBook& operator=(const CHideBook&) = delete;
};

// A private book's reply is the requester's alone: no shared cache keeps
// it, whatever the handler allowed.
void MarkPrivate(QSHttpResponse& res) {
  bool marked = false;
  for (auto& [name, value] : res.headers) {
    if (name != "Cache-Control") continue;
    std::string kept;
    for (size_t at = 0; at < value.size();) {
      size_t comma = value.find(',', at);
      std::string item = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? value.size() : comma + 1;
      while (!item.empty() && item.front() == ' ') item.erase(0, 1);
      if (item.empty() || item == "public" || item == "private") continue;
      kept += ", " + item;
    }
    value = "private" + kept;
    marked = true;
  }
  if (!marked) res.AddHeader("Cache-Control", "private, no-cache");
}

bool IsWildcard(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

bool MakeDataFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st{};
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends the path part of the request target, as sent (still
// percent-encoded, so it cannot break the line), without the query: a
// query is the one place a careless client might put a secret.
void AppendLoggedPath(std::string& out, const std::string& target) {
  std::string_view path = std::string_view(target).substr(0, target.find('?'));
  if (path.empty()) {
    out += '-';
    return;
  }
  // A share link's token opens its book to whoever reads the log.
  if (path.substr(0, 3) == "/s/") path = "/s/-";
  static constexpr CKeptBytes kVisibleAscii = CKeptBytes::Range(0x21, 0x7e);
  AppendPercentEncoded(path, kVisibleAscii, &out);
}

template <typename Number>
void AppendNumber(std::string& out, Number n) {
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, n).ptr;
  out.append(text, end);
}

const char* ReasonForStatus(int status) {
  switch (status) {
    case 400: return "Bad request.";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 408: return "The request took too long.";
    case 413: return "The request is too large.";
    case 431: return "The request head is too large.";
    case 501: return "The server does not know this method.";
    // Only the transport answers 503: a connection over its address's cap.
    case 503: return "The server is busy: too many connections from your address. Try again in a few seconds.";
    default: return "The request failed.";
  }
}

constexpr char kUploadPath[] = "/qsweb/api/upload.jsp";

constexpr char kRegisterPage[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Accounts</title></head><body>"
    "<p>Accounts on this server are made by its operator with <code>qsweb-server adduser</code>.</p>"
    "</body></html>\n";

// The stylesheet and the script: the same bytes until the program
// changes, compressed once; asked again each time (no-cache) so a new
// program's are taken at once, which costs a 304 at most.
void StaticText(const QSHttpRequest& req, QSHttpResponse& res, std::string_view text, const char* type) {
  static std::mutex mutex;
  static std::map<const char*, std::string> compressed;
  std::string version = std::to_string(std::hash<std::string_view>{}(text));
  std::string gz;
  if (AcceptsGzip(req.Header("Accept-Encoding"))) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string& kept = compressed[text.data()];
    if (kept.empty()) kept = GzipBytes(text, 9);
    gz = kept;
  }
  std::string tag = "\"" + version + (gz.empty() ? "" : "-gz") + "\"";
  res.AddHeader("Cache-Control", "no-cache");
  res.AddHeader("ETag", tag);
  res.AddHeader("Vary", "Accept-Encoding");
  if (req.Header("If-None-Match") == tag) {
    res.status = 304;
    return;
  }
  if (gz.empty()) return res.SetContent(std::string(text), type);
  res.AddHeader("Content-Encoding", "gzip");
  res.SetContent(std::move(gz), type);
}

}  // namespace

CQSWebServer::CQSWebServer(QSServerOptions options)
    : options_(std::move(options)), folders_(options_.files_dir.empty() ? options_.data_dir : options_.files_dir) {}

CQSWebServer::~CQSWebServer() {
  Stop();
  // The transport (and its threads) goes before the store it serves from.
  transport_.reset();
}

std::string CQSWebServer::PublicHost() const {
  if (!options_.public_host.empty()) return options_.public_host;
  if (!IsWildcard(options_.host)) return options_.host;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
  return "127.0.0.1";
}

bool CQSWebServer::Open(std::string* error) {
  if (options_.data_dir.empty()) {
    *error = "no data folder given (--data DIR)";
    return false;
  }
  if (!MakeDataFolder(options_.data_dir)) {
    *error = "cannot create the data folder " + options_.data_dir;
    return false;
  }
  for (const std::string& proxy : options_.trusted_proxies) {
    if (!proxies_.Add(proxy)) {
      *error = "not an address or address block: " + proxy;
      return false;
    }
  }
  if (!OpenServerStores(options_.database, options_.data_dir, &stores_, error)) return false;
  limiter_ = std::make_unique<CLoginLimiter>(options_.login_limits, *stores_.store);
  if (!folders_.Prepare()) {
    *error = "cannot create " + folders_.BooksRoot();
    return false;
  }
  if (!books_root_.Open(folders_.BooksRoot())) {
    *error = "cannot open " + folders_.BooksRoot();
    return false;
  }
  // Blobs left unreferenced by a server that stopped between a removal and
  // its collection go now, without delaying the start.
  collector_ = std::make_unique<CBlobCollector>(folders_.blobs());
  folders_.SetCollector(collector_.get());
  collector_->Request();
  search_sync_ = std::make_unique<CSearchSync>(*stores_.store, folders_, *stores_.search,
                                               [this](const std::string& line) { LogLine(line); });
  // Index updates a stopped server or a failed index left undone.
  search_sync_->SyncPending();
  search_queue_ = std::make_unique<CQueuedSearchIndex>(*stores_.search);
  search_sync_->QueueThrough(search_queue_.get());
  applier_ = std::make_unique<CEntryApplier>(
      *stores_.store, folders_,
      QSPublishLimits{options_.zip_limits.value_or(ArchiveLimitsFor(options_.max_upload_bytes, options_.quotas)),
                      options_.quotas, options_.max_tree_depth, options_.default_visibility},
      search_sync_.get());
  QSTransportLimits limits = options_.transport;
  // A trusted proxy brings many clients over its connections; it caps
  // them itself.
  if (!proxies_.empty()) limits.uncapped = [this](const std::string& address) { return proxies_.Contains(address); };
  transport_ = std::make_unique<CHttpTransport>(static_cast<IHttpHandler&>(*this), std::move(limits));
  std::string host = options_.host.empty() ? "0.0.0.0" : options_.host;
  if (!transport_->Listen(host, options_.port, error)) return false;
  port_ = transport_->port();
  return true;
}

bool CQSWebServer::Run() {
  if (!transport_) return false;
  if (!stop_requested_) transport_->Run();
  return true;
}

void CQSWebServer::Stop() {
  stop_requested_ = true;
  if (transport_) transport_->Stop();
}

// Every route the server answers, in the order they are tried: the first
// whose method and pattern (route_pattern.h) fit the request takes it. The
// lane says where its handler runs: pages written from the store (a large
// book's contents, a search that reads every hit of a common word) take far
// longer than a file, and a password check is slow on purpose, so they
// leave the I/O threads, which must stay free for every other connection.
const std::vector<CQSWebServer::QSRoute>& CQSWebServer::Routes() {
  using S = CQSWebServer;
  using Req = QSHttpRequest;
  using M = QSRouteMatch;
  using Res = QSHttpResponse;
  static const std::vector<QSRoute> routes = {
      {"POST", "/qsweb/api/login.jsp", QSLane::kBackground, [](S& s, Req& q, const M&, Res& r) { s.Login(q, r); }},
      {"POST", kUploadPath, QSLane::kBackground, [](S& s, Req& q, const M&, Res& r) { s.Upload(q, r); },
       [](S& s, Req& q, Res& r) { return s.AdmitUpload(q, r); }},
      {"POST", "/qsweb/api/logout.jsp", QSLane::kBackground, [](S& s, Req& q, const M&, Res& r) { s.Logout(q, r); }},
      // The owner's requests about a book, /qsweb/owner/<action>.
      {"POST", "/qsweb/owner/{rest}", QSLane::kBackground,
       [](S& s, Req& q, const M& m, Res& r) { s.OwnerRequest(q, m.rest, r); }},
      {"GET", "/", QSLane::kPages, [](S& s, Req& q, const M&, Res& r) { s.BookList(q, r); }},
      {"GET", "/books/", QSLane::kPages, [](S& s, Req& q, const M&, Res& r) { s.BookList(q, r); }},
      {"GET", "/qsweb/serverlist.xml", QSLane::kInline, [](S& s, Req& q, const M&, Res& r) { s.ServerList(q, r); }},
      {"GET", "/qsweb/api/limits.jsp", QSLane::kInline, [](S& s, Req& q, const M&, Res& r) { s.Limits(q, r); }},
      {"GET", "/qsweb/register.html", QSLane::kInline,
       [](S&, Req&, const M&, Res& r) { r.SetContent(kRegisterPage, "text/html; charset=utf-8"); }},
      {"GET", kBookStylesheetPath, QSLane::kInline,
       [](S&, Req& q, const M&, Res& r) { StaticText(q, r, BookStylesheet(), "text/css; charset=utf-8"); }},
      {"GET", kBookScriptPath, QSLane::kInline,
       [](S&, Req& q, const M&, Res& r) { StaticText(q, r, BookScript(), "text/javascript; charset=utf-8"); }},
      {"GET", "/favicon.ico", QSLane::kInline,
       [](S&, Req&, const M&, Res& r) {
         r.AddHeader("Cache-Control", "public, max-age=86400");
         r.SetContent(std::string(FaviconIco()), "image/x-icon");
       }},
      // Readers: the sign-in form, signing in (a password check) and out.
      {"GET", kSignInPath, QSLane::kInline, [](S& s, Req& q, const M&, Res& r) { s.SignInPage(q, r); }},
      {"POST", kSignInPath, QSLane::kBackground, [](S& s, Req& q, const M&, Res& r) { s.SignIn(q, r); }},
      {"POST", kSignOutPath, QSLane::kBackground, [](S& s, Req& q, const M&, Res& r) { s.SignOut(q, r); }},
      // A share link, /s/<token>.
      {"GET", "/s/{rest}", QSLane::kInline, [](S& s, Req& q, const M& m, Res& r) { s.ShareLink(q, std::string(m.rest), r); }},
      // nginx's question before it serves a book's file.
      {"GET", kAccessCheckPath, QSLane::kInline, [](S& s, Req& q, const M&, Res& r) { s.AccessCheck(q, r); }},
      // Every route below a book ({book}) passes the access phase first
      // (Handle).
      {"GET", "/books/{book}/?", QSLane::kPages,
       [](S& s, Req& q, const M& m, Res& r) { s.BookIndex(q, std::string(m.book), r); }},
      {"GET", "/books/{book}/search", QSLane::kSearch,
       [](S& s, Req& q, const M& m, Res& r) { s.Search(q, std::string(m.book), r); }},
      {"GET", "/books/{book}/contents.json", QSLane::kPages,
       [](S& s, Req& q, const M& m, Res& r) { s.ContentsJson(q, std::string(m.book), r); }},
      {"GET", "/books/{book}/feed.atom", QSLane::kPages,
       [](S& s, Req& q, const M& m, Res& r) { s.AtomFeed(q, std::string(m.book), r); }},
      {"GET", "/books/{book}/contents.html", QSLane::kPages,
       [](S& s, Req& q, const M& m, Res& r) { s.ContentsResource(q, std::string(m.book), r); }},
      {"GET", "/books/{book}/book.epub", QSLane::kPages,
       [](S& s, Req& q, const M& m, Res& r) { s.BookDownload(q, std::string(m.book), r); }},
      {"GET", "/books/{book}/print/?", QSLane::kPages,
       [](S& s, Req& q, const M& m, Res& r) { s.PrintView(q, std::string(m.book), r); }},
      {"GET", "/books/{book}/read/{node}/?", QSLane::kPages,
       [](S& s, Req& q, const M& m, Res& r) { s.ReadingView(q, std::string(m.book), std::string(m.node), r); }},
      {"GET", "/books/{book}/attachments/{id}", QSLane::kInline,
       [](S& s, Req& q, const M& m, Res& r) { s.Attachment(q, std::string(m.book), std::string(m.id), r); }},
      // An article's files, below the node's folder.
      {"GET", "/books/{book}/{node}{rest}", QSLane::kInline,
       [](S& s, Req& q, const M& m, Res& r) {
         s.Article(q, std::string(m.book), std::string(m.node), std::string(m.rest), r);
       }},
  };
  return routes;
}

const CQSWebServer::QSRoute* CQSWebServer::FindRoute(const QSHttpRequest& req, QSRouteMatch* match) {
  // HEAD is answered as GET, without the body.
  std::string_view method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
  for (const QSRoute& route : Routes()) {
    if (method == route.method && MatchRoutePattern(route.pattern, req.path, match)) return &route;
  }
  return nullptr;
}

QSHeadDecision CQSWebServer::OnHead(QSHttpRequest& req, QSHttpResponse& res) {
  QSHeadDecision d;
  // From here on, the client's address is the one the handlers and the log
  // see; the connection's peer is the proxy's.
  req.client_address = ForwardedClient(proxies_, req.client_address, req.Headers("X-Forwarded-For"));
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
    // A method HTTP knows that no route here takes; answered from the head.
    std::string allow = AllowedMethods(req.path);
    res.status = allow.empty() ? 404 : 405;
    if (!allow.empty()) res.AddHeader("Allow", allow);
    d.refuse = true;
    return d;
  }
  QSRouteMatch match;
  const QSRoute* route = FindRoute(req, &match);
  if (!route) {
    // Answered 404 or 405; a body sent with it is read and dropped off the
    // I/O threads.
    if (req.method == "POST") d.lane = QSLane::kBackground;
    return d;
  }
  d.lane = route->lane;
  if (route->admit) {
    // A route that takes a large body checks its head before reading any.
    d.max_body = options_.max_upload_bytes;
    stores_.store->TakeFailure();
    d.refuse = !route->admit(*this, req, res);
    if (d.refuse && StoreFailureMayHaveCaused(res.status)) AnswerStoreFailure(req, res);
  }
  return d;
}

bool CQSWebServer::HiddenBook(const std::string& book) { return t_hidden_book && *t_hidden_book == book; }

bool CQSWebServer::AnswerStoreFailure(const QSHttpRequest& req, QSHttpResponse& res) {
  std::string failure = stores_.store->TakeFailure();
  if (failure.empty()) return false;
  LogLine("store: " + failure);
  bool close = res.close;
  res = QSHttpResponse();
  res.close = close;
  res.status = 503;
  res.AddHeader("Retry-After", "10");
  if (req.path.rfind("/qsweb/api/", 0) == 0) {
    res.AddHeader("Cache-Control", "no-store");
    res.SetContent(StatusBlockPage(kStoreUnavailable), "text/html; charset=utf-8");
  } else {
    res.SetContent(ErrorPage(503, kStoreUnavailable), "text/html; charset=utf-8");
  }
  return true;
}

void CQSWebServer::Handle(QSHttpRequest& req, QSHttpResponse& res) {
  // What earlier requests on this thread met is theirs.
  stores_.store->TakeFailure();
  Route(req, res);
  if (StoreFailureMayHaveCaused(res.status)) {
    AnswerStoreFailure(req, res);
  } else {
    // A failure that changed no answer (the search index on the store's
    // database, say) is still the operator's to hear of.
    std::string failure = stores_.store->TakeFailure();
    if (!failure.empty()) LogLine("store: " + failure);
  }
}

void CQSWebServer::Route(QSHttpRequest& req, QSHttpResponse& res) {
  QSRouteMatch match;
  const QSRoute* route = FindRoute(req, &match);
  if (!route) {
    // A path that other methods take is there, only not for this one.
    std::string allow = AllowedMethods(req.path);
    res.status = allow.empty() ? 404 : 405;
    if (!allow.empty()) res.AddHeader("Allow", allow);
    return;
  }
  if (match.book.empty()) return route->handle(*this, req, match, res);
  // The one place that decides who reads a book: every route of a book,
  // present and future, is taken through here.
  QSBookAccess access = AdmitBookRead(req, std::string(match.book), true);
  if (access.refused) {
    // Answered exactly as a book that does not exist is: its handler runs
    // with the book hidden from it. Whatever it makes of that, it may not
    // be more than a redirect (to the canonical spelling) or a refusal.
    CHideBook hidden(access.guid);
    route->handle(*this, req, match, res);
    bool nothing_shown = (res.status >= 301 && res.status <= 308 && res.status != 304) || res.status >= 400;
    if (!nothing_shown) res = QSHttpResponse{}, res.status = 404;
    return;
  }
  route->handle(*this, req, match, res);
  if (access.visibility && *access.visibility != QSVisibility::kPublic) {
    // Neither indexed nor, when private, kept by a shared cache.
    res.AddHeader("X-Robots-Tag", "noindex");
    if (*access.visibility == QSVisibility::kPrivate) MarkPrivate(res);
  }
}

std::string CQSWebServer::AllowedMethods(const std::string& path) {
  bool get = false, post = false;
  QSRouteMatch match;
  for (const QSRoute& route : Routes()) {
    if (!MatchRoutePattern(route.pattern, path, &match)) continue;
    get = get || std::string_view(route.method) == "GET";
    post = post || std::string_view(route.method) == "POST";
  }
  std::string allow = get ? "GET, HEAD" : "";
  if (post) allow += allow.empty() ? "POST" : ", POST";
  return allow;
}

void CQSWebServer::Finish(const QSHttpRequest& req, QSHttpResponse& res) {
  // The server's own pages set their own policy (one that lets the search
  // form be sent); everything else gets the one for uploaded files.
  if (res.status == 404 && res.body.empty() && !res.file && req.path.rfind("/qsweb/api/", 0) != 0) {
    // An address that names nothing: the styled page, which offers the
    // list of books.
    res.AddHeader("Content-Security-Policy", kServerPagePolicy);
    res.SetContent(RenderNotFound(nullptr, false), "text/html; charset=utf-8");
  }
  bool has_policy = false;
  for (const auto& [name, value] : res.headers) has_policy = has_policy || name == "Content-Security-Policy";
  if (!has_policy) res.AddHeader("Content-Security-Policy", kContentPolicy);
  res.AddHeader("X-Content-Type-Options", "nosniff");
  // A refused range answers with its Content-Range alone.
  if (res.status < 400 || !res.body.empty() || res.file || res.status == 416) return;
  std::string reason = ReasonForStatus(res.status);
  // The worker shows this text to its user, who needs the limit to act.
  if (res.status == 413 && req.DeclaredLength() > options_.max_upload_bytes) {
    reason = OverLimitText(req.DeclaredLength(), options_.max_upload_bytes);
  } else if (res.status == 413 && req.path == kUploadPath) {
    // A body without a declared length, refused once past the limit.
    reason = OverLimitText(options_.max_upload_bytes, options_.max_upload_bytes, true);
  }
  if (req.path.rfind("/qsweb/api/", 0) == 0) {
    res.SetContent(StatusBlockPage(reason), "text/html; charset=utf-8");
    res.AddHeader("Cache-Control", "no-store");
  } else {
    std::string page = ErrorPage(res.status, reason);
    // A book that is not there may be a private one: the way in is the
    // same for both, so the page tells nothing.
    if (res.status == 404 && req.path.rfind("/books/", 0) == 0)
      page.insert(page.rfind("</body>"),
                  std::string("<p><a href=\"") + kSignInPath + "\">Sign in</a> if this book was shared with you.</p>");
    res.SetContent(std::move(page), "text/html; charset=utf-8");
  }
}

void CQSWebServer::ServerList(const QSHttpRequest&, QSHttpResponse& res) {
  QSServerListEntry entry{options_.description, PublicHost(), options_.public_port ? options_.public_port : port_};
  res.SetContent(RenderServerList(entry), "text/xml; charset=utf-8");
}

void CQSWebServer::Limits(const QSHttpRequest&, QSHttpResponse& res) {
  // What an entry may weigh here, for the desktop side to warn before a
  // file is sent that would be refused: one "name value" line each, bytes
  // (0: no limit).
  res.SetContent("max_upload_bytes " + std::to_string(options_.max_upload_bytes) + "\nquota_bytes " +
                     std::to_string(options_.quotas.bytes) + "\n",
                 "text/plain; charset=utf-8");
  res.AddHeader("Cache-Control", "no-store");
}

void CQSWebServer::LogLine(const std::string& text) {
  char when[32];
  time_t now = std::time(nullptr);
  struct tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  WriteLogLine(std::string(when) + " server " + text);
}

void CQSWebServer::WriteLogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (options_.log_sink) {
    options_.log_sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

void CQSWebServer::Log(const QSHttpRequest& req, int status, uint64_t bytes, double ms) {
  // Made in a buffer of the thread's that keeps its memory from line to
  // line, with the time's text made once a second: a request costs no
  // allocation here.
  thread_local std::string line;
  thread_local time_t stamped = -1;
  thread_local char when[32];
  time_t now = std::time(nullptr);
  if (now != stamped) {
    struct tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    stamped = now;
  }
  line.assign(when);
  line += ' ';
  line += req.client_address.empty() ? std::string_view("-") : std::string_view(req.client_address);
  line += ' ';
  if (req.method.empty()) line += '-';
  for (char c : req.method) line += (c >= 'A' && c <= 'Z') ? c : '?';
  line += ' ';
  AppendLoggedPath(line, req.target);
  line += ' ';
  AppendNumber(line, status);
  line += ' ';
  AppendNumber(line, bytes);
  line += ' ';
  char elapsed[32];
  auto end = std::to_chars(elapsed, elapsed + sizeof elapsed, ms, std::chars_format::fixed, 1).ptr;
  line.append(elapsed, end);
  line += "ms";
  WriteLogLine(line);
}

}  // namespace qs::server
