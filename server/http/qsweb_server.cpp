// CQSWebServer: opening the store, binding, routing, the request log and
// the server list.
#include "server/http/qsweb_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "server/http/request_head.h"
#include "server/pages/book_style.h"
#include "server/pages/server_list_xml.h"
#include "server/pages/status_block.h"
#include "server/text/size_text.h"

namespace qs::server {
namespace {

// When the request in progress on this worker thread began (after its
// header arrived), for the log line.
thread_local std::chrono::steady_clock::time_point t_request_start;
thread_local bool t_request_started = false;

bool IsWildcard(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

bool MakeDataFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st{};
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path part of the request target, as sent (still percent-encoded, so
// it cannot break the line), without the query: a query is the one place a
// careless client might put a secret.
std::string LoggedPath(const httplib::Request& req) {
  std::string target = req.target.substr(0, req.target.find('?'));
  std::string out;
  for (char c : target) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u >= 0x7f) {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out.empty() ? "-" : out;
}

// Every response, whatever it is (a page, an attachment, an error, a
// redirect, an API reply), goes out with this policy: uploaded pages are
// shown as documents in a sandbox, with no scripts, plug-ins or forms, and
// load nothing from elsewhere, so a page can neither act on the server's
// API in the reader's name nor tell a third party who reads it. Styles
// inline in saved pages stay allowed; same-origin stays so a page's own
// images and stylesheets load, which is safe without scripts.
constexpr char kContentPolicy[] =
    "default-src 'self' data:; style-src 'self' 'unsafe-inline' data:; script-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'self'; "
    "sandbox allow-same-origin allow-popups allow-popups-to-escape-sandbox allow-downloads";

// Request threads. A thread is tied up for as long as its client takes to
// send a request, so more threads take more slow clients to starve the
// server; each thread opens its own store connection when it first needs
// one.
constexpr size_t kRequestThreads = 32;

// The listen backlog servers commonly use; the library's own is 5, which
// drops connections under a burst.
constexpr int kListenBacklog = 511;

const char* ReasonForStatus(int status) {
  switch (status) {
    case 400: return "Bad request.";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 413: return "The request is too large.";
    default: return "The request failed.";
  }
}

}  // namespace

CQSWebServer::CQSWebServer(QSServerOptions options)
    : options_(std::move(options)),
      http_(std::make_unique<httplib::Server>()),
      folders_(options_.data_dir),
      limiter_(options_.login_limits) {}

CQSWebServer::~CQSWebServer() { Stop(); }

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
  if (!store_.Open(options_.data_dir, error)) return false;
  if (!search_.Open(options_.data_dir, error)) return false;
  if (!folders_.Prepare()) {
    *error = "cannot create " + folders_.BooksRoot();
    return false;
  }
  applier_ = std::make_unique<CEntryApplier>(
      store_, folders_, QSPublishLimits{options_.zip_limits, options_.quotas, options_.max_tree_depth}, &search_);
  Routes();
  listen_fd_ = -1;
  std::string host = options_.host.empty() ? "0.0.0.0" : options_.host;
  errno = 0;
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(host);
  } else if (options_.port > 0 && options_.port < 65536 && http_->bind_to_port(host, options_.port)) {
    port_ = options_.port;
  }
  if (port_ <= 0) {
    // The failed call's reason (a port in use, a foreign address, no
    // right to a low port) is what the operator needs; closing the socket
    // afterwards leaves errno alone when it works.
    int why = errno;
    *error = "cannot listen on " + host + ":" + std::to_string(options_.port);
    if (why != 0) *error += std::string(": ") + std::strerror(why);
    port_ = 0;
    return false;
  }
  // listen() again only changes the queue's length.
  if (listen_fd_ >= 0) listen(listen_fd_, kListenBacklog);
  return true;
}

bool CQSWebServer::Run() {
  run_started_ = true;
  bool ok = true;
  if (!stop_requested_ && port_ > 0) ok = http_->listen_after_bind();
  run_ended_ = true;
  return ok || stop_requested_;
}

void CQSWebServer::Stop() {
  stop_requested_ = true;
  if (!run_started_) return;
  // The accept loop ignores a stop that comes before it runs: wait until
  // it runs (or Run gave up before starting it).
  while (!http_->is_running() && !run_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_->stop();
}

void CQSWebServer::Routes() {
  httplib::Server& s = *http_;
  s.set_payload_max_length(options_.max_upload_bytes);
  s.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
  // Address reuse only: the library's default also sets SO_REUSEPORT, which
  // would let a second server bind the same port and take part of its
  // requests instead of failing. No Nagle delay: a reply's head and body
  // may go out in separate writes, and on a kept-alive connection the
  // second would wait for the client's delayed acknowledgement (about
  // 40 ms a reply). Accepted connections inherit the option.
  s.set_tcp_nodelay(true);
  s.set_socket_options([this](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    int none = -1;
    listen_fd_.compare_exchange_strong(none, sock);
  });
  s.set_default_headers({{"Content-Security-Policy", kContentPolicy}, {"X-Content-Type-Options", "nosniff"}});
  s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_request_start = std::chrono::steady_clock::now();
    t_request_started = true;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
  s.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    // A refused range answers with its Content-Range alone.
    if (!res.body.empty() || res.content_provider_ || res.status == 416)
      return httplib::Server::HandlerResponse::Unhandled;
    std::string reason = ReasonForStatus(res.status);
    // The worker shows this text to its user, who needs the limit to act.
    if (res.status == 413 && DeclaredLength(req) > options_.max_upload_bytes)
      reason = OverLimitText(DeclaredLength(req), options_.max_upload_bytes);
    if (req.path.rfind("/qsweb/api/", 0) == 0) {
      res.set_content(StatusBlockPage(reason), "text/html; charset=utf-8");
    } else {
      res.set_content(std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") +
                          std::to_string(res.status) + "</title></head><body><p>" + reason + "</p></body></html>\n",
                      "text/html; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  using httplib::Request;
  using httplib::Response;
  s.Get("/qsweb/serverlist.xml", [this](const Request& q, Response& r) { ServerList(q, r); });
  s.Get("/qsweb/register.html", [](const Request&, Response& r) {
    r.set_content(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Accounts</title></head><body>"
        "<p>Accounts on this server are made by its operator with <code>qsweb-server adduser</code>.</p>"
        "</body></html>\n",
        "text/html; charset=utf-8");
  });
  s.Post("/qsweb/api/login.jsp", [this](const Request& q, Response& r) { Login(q, r); });
  // Routed with the body still unread, so the head can be refused first.
  s.Post("/qsweb/api/upload.jsp",
         [this](const Request& q, Response& r, const httplib::ContentReader& read) { Upload(q, r, read); });
  s.Post("/qsweb/api/logout.jsp", [this](const Request& q, Response& r) { Logout(q, r); });
  s.Get("/", [this](const Request& q, Response& r) { BookList(q, r); });
  s.Get("/books/", [this](const Request& q, Response& r) { BookList(q, r); });
  s.Get(R"(/books/([^/]+)/?)", [this](const Request& q, Response& r) { BookIndex(q, r); });
  s.Get(R"(/books/([^/]+)/attachments/([0-9]{1,10}))", [this](const Request& q, Response& r) { Attachment(q, r); });
  s.Get("/qsweb/static/book.css", [](const Request&, Response& r) {
    r.set_content(std::string(BookStylesheet()), "text/css; charset=utf-8");
  });
  s.Get(R"(/books/([^/]+)/read/([^/]+)/?)", [this](const Request& q, Response& r) { ReadingView(q, r); });
  s.Get(R"(/books/([^/]+)/search)", [this](const Request& q, Response& r) { Search(q, r); });
  s.Get(R"(/books/([^/]+)/contents\.json)", [this](const Request& q, Response& r) { ContentsJson(q, r); });
  s.Get(R"(/books/([^/]+)/feed\.atom)", [this](const Request& q, Response& r) { AtomFeed(q, r); });
  s.Get(R"(/books/([^/]+)/([^/]+)(/.*)?)", [this](const Request& q, Response& r) { Article(q, r); });
}

void CQSWebServer::ServerList(const httplib::Request&, httplib::Response& res) {
  QSServerListEntry entry{options_.description, PublicHost(), port_};
  res.set_content(RenderServerList(entry), "text/xml; charset=utf-8");
}

void CQSWebServer::Log(const httplib::Request& req, const httplib::Response& res) {
  double ms = 0;
  if (t_request_started) {
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_request_start).count();
    t_request_started = false;
  }
  size_t bytes = res.content_provider_ ? res.content_length_ : res.body.size();
  time_t now = std::time(nullptr);
  struct tm tm{};
  gmtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1fms", ms);
  std::string method;
  for (char c : req.method) method += (c >= 'A' && c <= 'Z') ? c : '?';
  std::string line = std::string(when) + " " + (req.remote_addr.empty() ? "-" : req.remote_addr) + " " +
                     (method.empty() ? "-" : method) + " " + LoggedPath(req) + " " + std::to_string(res.status) + " " +
                     std::to_string(bytes) + " " + elapsed;
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (options_.log_sink) {
    options_.log_sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

}  // namespace qs::server
