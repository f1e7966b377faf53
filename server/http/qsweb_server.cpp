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

#include "server/pages/book_style.h"
#include "server/pages/page_policy.h"
#include "server/pages/server_list_xml.h"
#include "server/pages/sign_in_page.h"
#include "server/pages/status_block.h"
#include "server/text/size_text.h"

namespace qs::server {
namespace {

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
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u >= 0x7f) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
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
    default: return "The request failed.";
  }
}

constexpr char kRegisterPage[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Accounts</title></head><body>"
    "<p>Accounts on this server are made by its operator with <code>qsweb-server adduser</code>.</p>"
    "</body></html>\n";

constexpr char kUploadPath[] = "/qsweb/api/upload.jsp";

// The next segment of `path` from `at` (which stands after a '/'), moving
// `at` past it and its '/'; `slash` tells whether one followed.
std::string_view Segment(std::string_view path, size_t* at, bool* slash) {
  size_t end = path.find('/', *at);
  *slash = end != std::string_view::npos;
  if (!*slash) end = path.size();
  std::string_view s = path.substr(*at, end - *at);
  *at = *slash ? end + 1 : end;
  return s;
}

// The book list and, below /books/<book>/, the contents, the reading
// view, search, contents.json and the feed: everything under /books/ but
// an article's or attachment's file.
bool IsRenderedPage(std::string_view path) {
  if (path == "/" || path == "/books/") return true;
  constexpr std::string_view kBooks = "/books/";
  if (path.substr(0, kBooks.size()) != kBooks) return false;
  size_t at = kBooks.size();
  bool slash = false;
  Segment(path, &at, &slash);
  if (at == path.size()) return true;
  std::string_view next = Segment(path, &at, &slash);
  return (next == "read" && slash) ||
         (!slash && (next == "search" || next == "contents.json" || next == "feed.atom"));
}

bool IsDecimalId(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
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
  applier_ = std::make_unique<CEntryApplier>(
      *stores_.store, folders_,
      QSPublishLimits{options_.zip_limits, options_.quotas, options_.max_tree_depth, options_.default_visibility},
      stores_.search.get());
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

QSHeadDecision CQSWebServer::OnHead(QSHttpRequest& req, QSHttpResponse& res) {
  QSHeadDecision d;
  // From here on, the client's address is the one the handlers and the log
  // see; the connection's peer is the proxy's.
  req.client_address = ForwardedClient(proxies_, req.client_address, req.Headers("X-Forwarded-For"));
  if (req.method == "POST" && req.path == kUploadPath) {
    d.max_body = options_.max_upload_bytes;
    d.lane = QSLane::kBackground;
    d.refuse = !AdmitUpload(req, res);
  } else if (req.method == "POST") {
    // A password check is slow on purpose.
    d.lane = QSLane::kBackground;
  } else {
    // Pages written from the store (a large book's contents, a search that
    // reads every hit of a common word) take far longer than a file, and
    // the I/O threads must stay free for every other connection.
    d.lane = IsRenderedPage(req.path) ? QSLane::kPages : QSLane::kInline;
  }
  return d;
}

void CQSWebServer::Handle(QSHttpRequest& req, QSHttpResponse& res) { Route(req, res); }

void CQSWebServer::Route(QSHttpRequest& req, QSHttpResponse& res) {
  const std::string& path = req.path;
  bool get = req.method == "GET" || req.method == "HEAD";
  if (req.method == "POST") {
    if (path == "/qsweb/api/login.jsp") return Login(req, res);
    if (path == kUploadPath) return Upload(req, res);
    if (path == "/qsweb/api/logout.jsp") return Logout(req, res);
    constexpr std::string_view kOwner = "/qsweb/owner/";
    if (path.compare(0, kOwner.size(), kOwner) == 0) return OwnerRequest(req, std::string_view(path).substr(kOwner.size()), res);
    if (path == kSignInPath) return SignIn(req, res);
    if (path == kSignOutPath) return SignOut(req, res);
  }
  if (!get) {
    res.status = 404;
    return;
  }
  if (path == "/" || path == "/books/") return BookList(req, res);
  if (path == "/qsweb/serverlist.xml") return ServerList(req, res);
  if (path == "/qsweb/register.html") return res.SetContent(kRegisterPage, "text/html; charset=utf-8");
  if (path == "/qsweb/static/book.css") return res.SetContent(std::string(BookStylesheet()), "text/css; charset=utf-8");
  if (path == kSignInPath) return SignInPage(req, res);
  if (path == kAccessCheckPath) return AccessCheck(req, res);
  if (path.compare(0, 3, "/s/") == 0 && path.find('/', 3) == std::string::npos) return ShareLink(req, path.substr(3), res);
  constexpr std::string_view kBooks = "/books/";
  if (path.compare(0, kBooks.size(), kBooks) == 0) {
    size_t at = kBooks.size();
    bool slash = false;
    std::string book(Segment(path, &at, &slash));
    if (!book.empty()) {
      // The one place that decides who reads a book: every page and file
      // below it, present and future, is routed through here.
      QSBookAccess access = AdmitBookRead(req, book, true);
      // Refused: exactly the answer for a book that does not exist.
      if (access.refused) return void(res.status = 404);
      BookRoute(req, book, at, res);
      if (access.visibility && *access.visibility != QSVisibility::kPublic) {
        // Neither indexed nor kept by a shared cache.
        res.AddHeader("X-Robots-Tag", "noindex");
        if (*access.visibility == QSVisibility::kPrivate) {
          bool replaced = false;
          for (auto& [name, value] : res.headers) {
            if (name == "Cache-Control") {
              value = "private, " + value;
              replaced = true;
            }
          }
          if (!replaced) res.AddHeader("Cache-Control", "private, no-cache");
        }
      }
      return;
    }
  }
  res.status = 404;
}

void CQSWebServer::BookRoute(QSHttpRequest& req, const std::string& book, size_t at, QSHttpResponse& res) {
  // /books/<book>[/], /books/<book>/attachments/<id>, /books/<book>/read/<node>[/],
  // /books/<book>/{search,contents.json,feed.atom}, /books/<book>/<node>[/...]
  const std::string& path = req.path;
  bool slash = false;
  if (at == path.size()) return BookIndex(req, book, res);
  size_t node_at = at;
  std::string node(Segment(path, &at, &slash));
  if (!slash && node == "search") return Search(req, book, res);
  if (!slash && node == "contents.json") return ContentsJson(req, book, res);
  if (!slash && node == "feed.atom") return AtomFeed(req, book, res);
  if (node == "read" && slash) {
    size_t read_at = at;
    std::string article(Segment(path, &at, &slash));
    if (!article.empty() && at == path.size()) return ReadingView(req, book, article, res);
    at = read_at;
  }
  if (node == "attachments" && slash) {
    size_t id_at = at;
    std::string_view id = Segment(path, &at, &slash);
    if (!slash && IsDecimalId(id)) return Attachment(req, book, std::string(id), res);
    at = id_at;
  }
  if (!node.empty()) return Article(req, book, node, path.substr(node_at + node.size()), res);
  res.status = 404;
}

void CQSWebServer::Finish(const QSHttpRequest& req, QSHttpResponse& res) {
  // The server's own pages set their own policy (one that lets the search
  // form be sent); everything else gets the one for uploaded files.
  bool has_policy = false;
  for (const auto& [name, value] : res.headers) has_policy = has_policy || name == "Content-Security-Policy";
  if (!has_policy) res.AddHeader("Content-Security-Policy", kContentPolicy);
  res.AddHeader("X-Content-Type-Options", "nosniff");
  // A refused range answers with its Content-Range alone.
  if (res.status < 400 || !res.body.empty() || res.file || res.status == 416) return;
  std::string reason = ReasonForStatus(res.status);
  // The worker shows this text to its user, who needs the limit to act.
  if (res.status == 413 && req.DeclaredLength() > options_.max_upload_bytes)
    reason = OverLimitText(req.DeclaredLength(), options_.max_upload_bytes);
  if (req.path.rfind("/qsweb/api/", 0) == 0) {
    res.SetContent(StatusBlockPage(reason), "text/html; charset=utf-8");
    res.AddHeader("Cache-Control", "no-store");
  } else {
    res.SetContent(std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") +
                       std::to_string(res.status) + "</title></head><body><p>" + reason + "</p></body></html>\n",
                   "text/html; charset=utf-8");
  }
}

void CQSWebServer::ServerList(const QSHttpRequest&, QSHttpResponse& res) {
  QSServerListEntry entry{options_.description, PublicHost(), options_.public_port ? options_.public_port : port_};
  res.SetContent(RenderServerList(entry), "text/xml; charset=utf-8");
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
  LogLine(line);
}

void CQSWebServer::LogLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (options_.log_sink) {
    options_.log_sink(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
}

}  // namespace qs::server
