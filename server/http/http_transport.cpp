// The Beast transport: the acceptor with its connection caps, one event
// loop per I/O thread, one session per connection driven by completion
// handlers on its loop, and the worker pools for slow handlers.
#include "server/http/http_transport.h"

#include <sys/resource.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <boost/asio.hpp>
// GCC warns, wrongly, that the parser's optional content length may be read
// unset when its code is inlined into the sanitized build's session.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/http/body_queue.h"
#include "server/text/address_block.h"

namespace qs::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The listen backlog servers commonly use: a burst of connections waits in
// the kernel instead of being refused.
constexpr int kListenBacklog = 511;
// A request body is read in pieces of this size.
constexpr size_t kBodyPiece = 64 * 1024;
// A streamed body waits for its worker in at most this many pieces; then
// its connection is not read until the worker has taken one.
constexpr size_t kQueuedBodyPieces = 4;
// A file range up to this size is read into the reply and goes out in the
// same write as the head; a larger one is handed to the kernel with
// sendfile(2) after the head, so its bytes never pass through this process.
constexpr uint64_t kInlineFileBytes = 64 * 1024;
// One sendfile call moves at most this much, so a fast reader of a large
// file does not keep its I/O thread from the other connections.
constexpr size_t kSendfilePiece = 1024 * 1024;
// After a refusal the connection's unread input is drained for a moment
// before the close, so the client reads the refusal instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 256 * 1024;
// What a client that went away before its answer is logged with.
constexpr int kClientGone = 499;

// Threads running the handlers posted to them, each at `nice` above the
// process's priority (Linux sets it per thread); joined at destruction
// after the work posted so far.
class CWorkerPool {
 public:
  CWorkerPool(size_t threads, int nice) : work_(net::make_work_guard(context_)) {
    for (size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this, nice] {
        // Lowering one's own priority needs no privilege; when refused,
        // the thread runs at the usual one.
        if (nice > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), getpriority(PRIO_PROCESS, 0) + nice);
        context_.run();
      });
    }
  }
  ~CWorkerPool() {
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  CWorkerPool(const CWorkerPool&) = delete;
  CWorkerPool& operator=(const CWorkerPool&) = delete;
  net::io_context& context() { return context_; }

 private:
  net::io_context context_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The request's transfer codings, every Transfer-Encoding field in order,
// lower-cased and trimmed; `present` tells whether any field was there.
std::vector<std::string> TransferCodings(const http::fields& fields, bool* present) {
  std::vector<std::string> codings;
  *present = false;
  for (const auto& field : fields) {
    if (field.name() != http::field::transfer_encoding) continue;
    *present = true;
    std::string_view value(field.value().data(), field.value().size());
    size_t start = 0;
    for (;;) {
      size_t comma = value.find(',', start);
      std::string_view item = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) {
        std::string coding(item);
        for (char& c : coding) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        codings.push_back(std::move(coding));
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return codings;
}

// The refusal for a head that parsed, before any handler sees it, or 0.
// A body framed by anything but a final "chunked" is one a proxy in front
// may frame otherwise (as no body, as up to the close), so what we would
// take for the next request is the body of this one: refused and the
// connection closed. Codings beside "chunked" are decoded by nothing here.
int HeadRefusal(const http::header<true, http::fields>& head) {
  if (head.method() == http::verb::unknown) return 501;
  if (head.version() >= 11 && head.count(http::field::host) != 1) return 400;
  bool present = false;
  std::vector<std::string> codings = TransferCodings(head, &present);
  if (!present) return 0;
  if (head.version() < 11 || codings.empty() || codings.back() != "chunked") return 400;
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    if (codings[i] == "chunked") return 400;
  }
  return codings.size() == 1 ? 0 : 501;
}

// Descriptors kept for everything but connections: the store, the log,
// the listening socket, the threads' wake-ups.
constexpr uint64_t kReservedDescriptors = 64;

// The limits as given, with the connection cap lowered to what the
// process's descriptors allow, once the soft limit is raised to the hard
// one (the usual soft limit of 1,024 would otherwise be the real cap, and
// a connection past it is refused at accept, or left unaccepted, instead
// of closed). Each connection may hold its socket and one file: a reply
// sent from the page cache or an upload's archive.
QSTransportLimits WithinDescriptors(QSTransportLimits limits) {
  struct rlimit nofile{};
  if (getrlimit(RLIMIT_NOFILE, &nofile) != 0) return limits;
  if (nofile.rlim_cur < nofile.rlim_max) {
    struct rlimit raised = nofile;
    raised.rlim_cur = nofile.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) nofile = raised;
  }
  if (nofile.rlim_cur == RLIM_INFINITY) return limits;
  uint64_t have = static_cast<uint64_t>(nofile.rlim_cur);
  uint64_t fits = have > 2 * kReservedDescriptors ? (have - kReservedDescriptors) / 2 : 1;
  limits.max_connections = static_cast<size_t>(std::min<uint64_t>(limits.max_connections, fits));
  return limits;
}

std::vector<std::unique_ptr<net::io_context>> MakeLoops(size_t count) {
  std::vector<std::unique_ptr<net::io_context>> loops;
  // A concurrency hint of 1: each loop is run by one thread.
  for (size_t i = 0; i < count; ++i) loops.push_back(std::make_unique<net::io_context>(1));
  return loops;
}

}  // namespace

QSHeadCheck CheckRequestHead(std::string_view bytes, size_t max_head_bytes) {
  QSHeadCheck check;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(max_head_bytes, UINT32_MAX)));
  parser.eager(false);
  beast::error_code ec;
  size_t used = 0;
  while (!ec && !parser.is_header_done() && used < bytes.size()) {
    used += parser.put(net::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) return check;
  }
  if (ec) {
    check.refusal = ec == http::error::header_limit ? 431 : 400;
    return check;
  }
  if (!parser.is_header_done()) return check;
  check.parsed = true;
  check.refusal = HeadRefusal(parser.get());
  check.chunked = parser.chunked();
  if (parser.content_length()) check.content_length = *parser.content_length();
  return check;
}

class CSession;

class CHttpTransport::CImpl {
 public:
  CImpl(IHttpHandler& handler, QSTransportLimits limits)
      : handler_(handler),
        limits_(WithinDescriptors(std::move(limits))),
        loops_(MakeLoops(std::max<size_t>(1, limits_.io_threads))),
        acceptor_(*loops_.front()),
        retry_(acceptor_.get_executor()),
        pages_(std::max<size_t>(1, limits_.worker_threads), 0),
        background_(std::max<size_t>(1, limits_.background_threads), limits_.background_nice),
        searches_(std::max<size_t>(1, limits_.search_threads), limits_.search_nice) {
    for (auto& loop : loops_) keep_running_.push_back(net::make_work_guard(*loop));
  }

  bool Listen(const std::string& host, int port, std::string* error);
  void Run();
  void Stop();

  IHttpHandler& handler_;
  const QSTransportLimits limits_;
  // One event loop per I/O thread, each run by that thread alone: a
  // connection's events are read and handled by the thread that waits for
  // them, with no hand-off (and no wake-up) between threads and no lock
  // shared by the loops. Connections are dealt to the loops in turn.
  std::vector<std::unique_ptr<net::io_context>> loops_;
  // Keeps every loop running while it has no connection, until Stop.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running_;
  size_t next_loop_ = 0;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  CWorkerPool pages_;
  CWorkerPool background_;
  CWorkerPool searches_;
  std::atomic<int> port_{0};
  std::atomic<bool> stopping_{false};

  // Undoes what Admit counted for `session`: `cap_group` is the group its
  // connection was counted in, none when the per-address cap left it out;
  // `over_cap` when it was counted among the group's refusals.
  void Release(CSession* session, const std::optional<std::string>& cap_group, bool over_cap);

 private:
  void Accept();
  void Admit(tcp::socket socket, net::io_context& loop);

  // Connections by address group (ConnectionGroup: an IPv6 client counts
  // by its /64), for the caps; and every live session, so Stop can end the
  // idle ones.
  std::mutex mutex_;
  std::unordered_map<std::string, size_t> per_address_;
  // Connections over their group's cap, each being answered 503.
  std::unordered_map<std::string, size_t> refusing_;
  size_t total_ = 0;
  std::unordered_map<CSession*, std::weak_ptr<CSession>> sessions_;
};

class CSession : public std::enable_shared_from_this<CSession> {
 public:
  CSession(tcp::socket&& socket, net::io_context& loop, CHttpTransport::CImpl& owner, std::string address,
           std::optional<std::string> cap_group, bool over_cap)
      : stream_(std::move(socket)),
        loop_(loop),
        owner_(owner),
        address_(std::move(address)),
        cap_group_(std::move(cap_group)),
        over_cap_(over_cap),
        accepted_(Clock::now()) {}

  ~CSession() { owner_.Release(this, cap_group_, over_cap_); }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->NextRequest(); });
  }

  // On Stop: a connection between requests, or still receiving a head,
  // ends now; one with a request further along ends after its answer.
  void StopIfIdle() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->idle_) self->stream_.socket().close();
    });
  }

 private:
  const QSTransportLimits& limits() const { return owner_.limits_; }

  void NextRequest() {
    req_ = QSHttpRequest();
    req_.client_address = address_;
    res_ = QSHttpResponse();
    decision_ = QSHeadDecision();
    body_read_ = 0;
    body_queue_.reset();
    body_paused_ = false;
    sink_stopped_ = false;
    head_only_ = false;
    logged_ = false;
    idle_ = true;
    if (owner_.stopping_) return Close();
    if (first_ || buffer_.size() > 0) return ReadHead(first_ ? accepted_ : Clock::now());
    // Between requests: wait for the next one's first byte, then give its
    // head the full deadline from there.
    stream_.expires_after(limits().keep_alive_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHead(Clock::now());
                            });
  }

  void ReadHead(Clock::time_point since) {
    first_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().max_head_bytes));
    // The body's limits are the handler's, checked as it streams.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_at(since + limits().head_timeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->OnHead(ec);
    });
  }

  void FillRequestLine() {
    const auto& head = parser_->get();
    req_.method = std::string(head.method_string());
    req_.target = std::string(head.target());
  }

  void OnHead(beast::error_code ec) {
    started_ = Clock::now();
    bool some_bytes = buffer_.size() > 0 || parser_->got_some();
    if (ec) {
      if (ec == http::error::end_of_stream && !some_bytes) return Close();
      if (ec == beast::error::timeout) {
        // The socket is closed by the deadline; nothing can be answered.
        if (some_bytes) Log(408, 0);
        return Close();
      }
      if (ec == http::error::end_of_stream || ec == net::error::connection_reset || ec == net::error::operation_aborted) {
        if (some_bytes) Log(kClientGone, 0);
        return Close();
      }
      // A head that is not HTTP, or too long: answered, then closed.
      return Refuse(ec == http::error::header_limit ? 431 : 400);
    }
    idle_ = false;
    FillRequestLine();
    const auto& head = parser_->get();
    std::string_view target = req_.target;
    size_t query = target.find('?');
    req_.path = DecodeTargetPath(target.substr(0, query));
    if (query != std::string_view::npos) req_.query = std::string(target.substr(query + 1));
    for (const auto& field : head) req_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    head_only_ = head.method() == http::verb::head;
    keep_alive_ = head.keep_alive();
    if (over_cap_) return RefuseOverCap();
    if (int refusal = HeadRefusal(head)) return Refuse(refusal);
    try {
      decision_ = owner_.handler_.OnHead(req_, res_);
    } catch (...) {
      return Refuse(500);
    }
    if (decision_.refuse) {
      res_.close = true;
      return Respond();
    }
    if (parser_->is_done()) return Dispatch();
    if (req_.DeclaredLength() > decision_.max_body) return Refuse(413);
    // A body for a worker's handler is parsed and written by a worker too:
    // the I/O thread only reads it, so no reader waits behind a disk.
    if (req_.sink && decision_.lane != QSLane::kInline)
      body_queue_ = std::make_shared<CBodyQueue>(kQueuedBodyPieces, kBodyPiece);
    body_started_ = Clock::now();
    if (parser_->get()[http::field::expect] == "100-continue") {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(limits().body_idle_timeout);
      return net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                              [self = shared_from_this()](beast::error_code ec, size_t) {
                                if (ec) return self->ClientGone();
                                self->ReadBody();
                              });
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) return Dispatch();
    if (body_piece_.empty()) body_piece_.resize(kBodyPiece);
    // The parser reads through buffer_, as much at a time as it has room
    // for, and the head left it with only a little: without room for a
    // whole piece every read would take a few hundred bytes, and the body
    // would cost a read, a hand-over and a timer per few hundred bytes.
    if (buffer_.capacity() < kBodyPiece) buffer_.reserve(kBodyPiece);
    auto& body = parser_->get().body();
    body.data = body_piece_.data();
    body.size = body_piece_.size();
    stream_.expires_at(BodyDeadline());
    reading_ = true;
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->OnBody(ec);
    });
  }

  // When the next body bytes must have come: the idle time from now, the
  // whole body's deadline, and the time the bytes so far have earned at
  // the minimum rate after the grace period, whichever is first.
  Clock::time_point BodyDeadline() const {
    Clock::time_point at = std::min(Clock::now() + limits().body_idle_timeout, body_started_ + limits().body_timeout);
    if (limits().body_min_rate > 0) {
      auto earned = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(body_read_) / static_cast<double>(limits().body_min_rate)));
      at = std::min(at, body_started_ + limits().body_grace + earned);
    }
    return at;
  }

  void OnBody(beast::error_code ec) {
    reading_ = false;
    // The sink has said stop (the read was cancelled for it): what else
    // came is not wanted.
    if (sink_stopped_) return SinkStopped();
    if (ec == http::error::need_buffer) ec = {};
    size_t got = body_piece_.size() - parser_->get().body().size;
    body_read_ += got;
    if (body_read_ > decision_.max_body) return Refuse(413);
    bool queue_full = false;
    if (got > 0) {
      if (body_queue_) {
        body_piece_.resize(got);
        CBodyQueue::QSPushed pushed = body_queue_->Push(std::move(body_piece_));
        body_piece_ = body_queue_->TakeBuffer();
        if (pushed.start_writer) StartBodyWriter();
        queue_full = pushed.full;
      } else if (req_.sink) {
        if (!req_.sink->Write(body_piece_.data(), got)) {
          // The handler has seen enough (a malformed body, a full disk):
          // it answers now, and the rest of the body is left unread.
          req_.body_complete = false;
          res_.close = true;
          return Dispatch();
        }
      } else {
        req_.body.append(body_piece_.data(), got);
      }
    }
    if (ec) {
      AbandonBody();
      if (ec == beast::error::timeout) {
        Log(408, 0);
        return Close();
      }
      if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
          ec == net::error::connection_reset || ec == net::error::eof)
        return ClientGone();
      return Refuse(400);
    }
    if (parser_->is_done()) {
      // The handler runs once the writer has passed on the last piece.
      if (body_queue_) {
        if (body_queue_->Finish()) StartBodyWriter();
        return;
      }
      return Dispatch();
    }
    // The worker is behind: the rest waits in the socket (and the
    // client's) buffers until it resumes the reading.
    if (queue_full) {
      body_paused_ = true;
      paused_at_ = Clock::now();
      return;
    }
    ReadBody();
  }

  CWorkerPool& LanePool() {
    switch (decision_.lane) {
      case QSLane::kPages: return owner_.pages_;
      case QSLane::kSearch: return owner_.searches_;
      default: return owner_.background_;
    }
  }

  void StartBodyWriter() {
    net::post(LanePool().context(),
              [self = shared_from_this(), queue = body_queue_, work = net::make_work_guard(loop_)] {
                self->WriteBody(queue);
              });
  }

  // On a worker: the queued pieces to the sink, in order, until the queue
  // is empty; when the body is whole, the handler runs here and its answer
  // goes back to the session's strand.
  void WriteBody(const std::shared_ptr<CBodyQueue>& queue) {
    std::vector<char> piece;
    for (;;) {
      bool resume = false;
      CBodyQueue::QSNext next = queue->Pop(&piece, &resume);
      if (resume) net::post(stream_.get_executor(), [self = shared_from_this(), queue] { self->ResumeBody(queue); });
      if (next == CBodyQueue::QSNext::kEnded) {
        RunHandler();
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->Respond(); });
        return;
      }
      if (next != CBodyQueue::QSNext::kPiece) return;
      bool more = false;
      try {
        more = req_.sink->Write(piece.data(), piece.size());
      } catch (...) {
      }
      queue->GiveBack(std::move(piece));
      if (!more) {
        queue->Stop();
        net::post(stream_.get_executor(), [self = shared_from_this(), queue] { self->OnSinkStopped(queue); });
        return;
      }
    }
  }

  void ResumeBody(const std::shared_ptr<CBodyQueue>& queue) {
    if (queue != body_queue_ || !body_paused_) return;
    body_paused_ = false;
    // The wait was ours, not the client's: its deadlines move by as much.
    body_started_ += Clock::now() - paused_at_;
    ReadBody();
  }

  void OnSinkStopped(const std::shared_ptr<CBodyQueue>& queue) {
    if (queue != body_queue_) return;
    sink_stopped_ = true;
    // A read in progress ends at once and finds the flag.
    if (reading_) return stream_.cancel();
    SinkStopped();
  }

  // The handler has seen enough (a malformed body, a full disk): it
  // answers now, and the rest of the body is left unread.
  void SinkStopped() {
    body_queue_.reset();
    body_paused_ = false;
    sink_stopped_ = false;
    req_.body_complete = false;
    res_.close = true;
    Dispatch();
  }

  // The request ends before its body went to the sink: the writer drops
  // what is queued.
  void AbandonBody() {
    if (body_queue_) body_queue_->Stop();
    body_queue_.reset();
    body_paused_ = false;
    sink_stopped_ = false;
  }

  void Dispatch() {
    if (decision_.lane == QSLane::kInline) {
      RunHandler();
      return Respond();
    }
    auto& pool = LanePool();
    // The session is left alone while the worker runs: no operation is
    // pending on it until the answer is posted back to its loop.
    net::post(pool.context(), [self = shared_from_this(), work = net::make_work_guard(loop_)] {
      self->RunHandler();
      net::post(self->stream_.get_executor(), [self] { self->Respond(); });
    });
  }

  void RunHandler() {
    try {
      owner_.handler_.Handle(req_, res_);
    } catch (...) {
      bool close = res_.close;
      res_ = QSHttpResponse();
      res_.status = 500;
      res_.close = close;
    }
  }

  // A refusal the transport decides; the body is not read further.
  void Refuse(int status) {
    AbandonBody();
    if (parser_) FillRequestLine();
    idle_ = false;
    res_ = QSHttpResponse();
    res_.status = status;
    res_.close = true;
    Respond();
  }

  // The connection is one too many for its address: its request is
  // answered, without the handler seeing it, with when to come back; the
  // body is not read (Linger drains what already came).
  void RefuseOverCap() {
    res_ = QSHttpResponse();
    res_.status = 503;
    res_.AddHeader("Retry-After", std::to_string(limits().retry_after_seconds));
    res_.close = true;
    Respond();
  }

  // A small file range is read into the connection's own buffer, so it
  // goes out in the head's write; false when the file no longer holds the
  // range.
  bool ReadInlineFile() {
    inline_body_.resize(static_cast<size_t>(res_.file_length));
    size_t got = 0;
    while (got < inline_body_.size()) {
      ssize_t n = pread(res_.file->fd(), inline_body_.data() + got, inline_body_.size() - got,
                        static_cast<off_t>(res_.file_offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    res_.file.reset();
    return true;
  }

  // "Name: value\r\n" into the head; a line break inside either would
  // end the head early, so it cannot get in.
  void AppendField(std::string_view name, std::string_view value) {
    auto append = [this](std::string_view text) {
      for (char c : text) head_ += (c == '\r' || c == '\n') ? ' ' : c;
    };
    append(name);
    head_ += ": ";
    append(value);
    head_ += "\r\n";
  }

  void Respond() {
    inline_body_.clear();
    bool inline_file = res_.file && !head_only_ && res_.file_length <= kInlineFileBytes;
    if (inline_file && !ReadInlineFile()) {
      bool close = res_.close;
      res_ = QSHttpResponse();
      res_.status = 500;
      res_.close = close;
      inline_file = false;
    }
    try {
      owner_.handler_.Finish(req_, res_);
    } catch (...) {
      res_.status = 500;
    }
    bool keep = keep_alive_ && !res_.close && !owner_.stopping_ && (parser_ && parser_->is_done());
    bool http10 = parser_ && parser_->get().version() == 10;
    uint64_t length = inline_file ? inline_body_.size() : res_.BodySize();
    // The head is written here, into a buffer the connection keeps from
    // reply to reply: no allocation per reply once it has grown.
    head_.clear();
    head_ += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    char number[24];
    head_.append(number, std::to_chars(number, number + sizeof number, res_.status).ptr);
    head_ += ' ';
    auto reason = http::obsolete_reason(static_cast<http::status>(res_.status));
    head_.append(reason.data(), reason.size());
    head_ += "\r\n";
    for (const auto& [name, value] : res_.headers) AppendField(name, value);
    if (!res_.content_type.empty()) AppendField("Content-Type", res_.content_type);
    // Stated here, since a file's bytes follow the head outside it (and a
    // HEAD reply states the length it does not send).
    head_ += "Content-Length: ";
    head_.append(number, std::to_chars(number, number + sizeof number, length).ptr);
    head_ += "\r\n";
    // Only what differs from the version's own default.
    if (!http10 && !keep) head_ += "Connection: close\r\n";
    if (http10 && keep) head_ += "Connection: keep-alive\r\n";
    head_ += "\r\n";
    keep_alive_ = keep;
    reply_bytes_ = head_only_ ? 0 : length;
    file_sent_ = 0;
    out_sent_ = 0;
    if (head_only_) {
      res_.file.reset();
      body_ = {};
    } else if (inline_file) {
      body_ = inline_body_;
    } else {
      body_ = res_.file ? std::string_view() : std::string_view(res_.body);
    }
    Write();
  }

  // The head and the text body, in one write where the socket takes it:
  // tried at once on the non-blocking socket, so a reply the socket's
  // buffer takes whole costs no wait and no deadline; only the rest of one
  // it did not take waits for the socket, under the progress deadline.
  void Write() {
    auto& socket = stream_.socket();
    beast::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    if (ec) return ClientGone();
    for (;;) {
      std::array<net::const_buffer, 2> rest = Unsent();
      if (rest[0].size() + rest[1].size() == 0) return AfterHead();
      size_t n = socket.write_some(rest, ec);
      if (ec == net::error::would_block || ec == net::error::try_again) break;
      if (ec) return ClientGone();
      out_sent_ += n;
    }
    stream_.expires_after(limits().body_idle_timeout);
    stream_.async_write_some(Unsent(), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->ClientGone();
      self->out_sent_ += n;
      self->Write();
    });
  }

  // What of the head and the text body is still to go.
  std::array<net::const_buffer, 2> Unsent() const {
    size_t from_head = std::min(out_sent_, head_.size());
    size_t from_body = std::min(out_sent_ - from_head, body_.size());
    return {net::buffer(head_.data() + from_head, head_.size() - from_head),
            net::buffer(body_.data() + from_body, body_.size() - from_body)};
  }

  void AfterHead() {
    if (res_.file) return SendFile();
    Sent();
  }

  // The file range after the head, from the page cache to the socket with
  // sendfile(2). The socket is non-blocking: when its buffer is full the
  // session waits for it to drain, under the same progress deadline as
  // any other reply.
  void SendFile() {
    beast::error_code ec;
    auto& socket = stream_.socket();
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    if (ec) return ClientGone();
    uint64_t left = res_.file_length - file_sent_;
    if (left == 0) return Sent();
    off_t offset = static_cast<off_t>(res_.file_offset + file_sent_);
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kSendfilePiece));
    ssize_t n = sendfile(socket.native_handle(), res_.file->fd(), &offset, want);
    if (n > 0) {
      file_sent_ += static_cast<uint64_t>(n);
      if (file_sent_ == res_.file_length) return Sent();
      // A whole piece went: let the loop's other work run, then go on.
      if (static_cast<size_t>(n) == want)
        return net::post(stream_.get_executor(), [self = shared_from_this()] { self->SendFile(); });
      return AwaitWritable();
    }
    if (n < 0 && errno == EINTR) return SendFile();
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return AwaitWritable();
    // The file shrank (0) or the socket failed: the stated length cannot
    // be kept, so the connection ends.
    ClientGone();
  }

  void AwaitWritable() {
    send_timer_.expires_after(limits().body_idle_timeout);
    send_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Close();
    });
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      self->send_timer_.cancel();
      if (ec) return self->ClientGone();
      self->SendFile();
    });
  }

  // The reply went out whole.
  void Sent() {
    Log(res_.status, reply_bytes_);
    body_ = {};
    res_.file.reset();
    if (!keep_alive_) return Linger();
    NextRequest();
  }

  void ClientGone() {
    Log(kClientGone, 0);
    Close();
  }

  void Log(int status, uint64_t bytes) {
    if (logged_) return;
    logged_ = true;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    if (parser_ && req_.method.empty()) FillRequestLine();
    try {
      owner_.handler_.Log(req_, status, bytes, ms);
    } catch (...) {
    }
  }

  // Ends the sending side, then drains what the client still sends for a
  // moment, so the answer is read before the connection goes away.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    linger_until_ = Clock::now() + kLingerTime;
    Drain();
  }

  void Drain() {
    if (body_piece_.empty()) body_piece_.resize(kBodyPiece);
    stream_.expires_at(linger_until_);
    stream_.async_read_some(net::buffer(body_piece_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec) return self->Close();
      if (self->drained_ > kLingerBytes) return self->HoldUntilLingerEnds();
      self->Drain();
    });
  }

  // Enough was drained: the rest is left unread until the moment is over.
  // Closing now, with the client's bytes still coming, would reset the
  // connection, and a reset can take the answer from the client's buffer
  // before it is read; unread, the client's sending soon stops while the
  // answer waits for it.
  void HoldUntilLingerEnds() {
    send_timer_.expires_at(linger_until_);
    send_timer_.async_wait([self = shared_from_this()](beast::error_code) { self->Close(); });
  }

  void Close() {
    idle_ = false;
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  // The loop the connection belongs to; only its thread touches the session.
  net::io_context& loop_;
  CHttpTransport::CImpl& owner_;
  const std::string address_;
  // The group whose per-address count holds this connection, as decided at
  // accept; none for a peer the cap leaves out (a trusted proxy). Its
  // release undoes exactly that, so the two cannot disagree.
  const std::optional<std::string> cap_group_;
  // Counted among its group's refusals: its one request gets a 503.
  const bool over_cap_;
  const Clock::time_point accepted_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point linger_until_;
  // When the body's reading began, moved on by the time it was paused;
  // when the current pause began.
  Clock::time_point body_started_;
  Clock::time_point paused_at_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::vector<char> body_piece_;
  QSHttpRequest req_;
  QSHttpResponse res_;
  QSHeadDecision decision_;
  // The reply's head, and what follows it in the same write: the text
  // body, or a small file range read into `inline_body_`; both buffers are
  // kept from reply to reply.
  std::string head_;
  std::string inline_body_;
  std::string_view body_;
  size_t out_sent_ = 0;
  net::steady_timer send_timer_{stream_.get_executor()};
  uint64_t file_sent_ = 0;
  uint64_t body_read_ = 0;
  // A streamed body on its way to a worker (see CBodyQueue); paused while
  // the queue is full; the sink said stop while a read was in progress.
  std::shared_ptr<CBodyQueue> body_queue_;
  bool body_paused_ = false;
  bool sink_stopped_ = false;
  bool reading_ = false;
  uint64_t reply_bytes_ = 0;
  size_t drained_ = 0;
  bool first_ = true;
  bool idle_ = true;
  bool head_only_ = false;
  bool keep_alive_ = false;
  bool logged_ = false;
};

bool CHttpTransport::CImpl::Listen(const std::string& host, int port, std::string* error) {
  auto fail = [&](const beast::error_code& ec) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
    beast::error_code ignored;
    acceptor_.close(ignored);
    return false;
  };
  if (port < 0 || port > 65535) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": no such port";
    return false;
  }
  beast::error_code ec;
  tcp::resolver resolver(*loops_.front());
  auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return fail(ec);
  if (found.empty()) return fail(net::error::host_not_found);
  tcp::endpoint endpoint = found.begin()->endpoint();
  // Address reuse only: SO_REUSEPORT would let a second server bind the
  // same port and take part of the requests instead of failing.
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(kListenBacklog, ec);
  if (ec) return fail(ec);
  port_ = acceptor_.local_endpoint(ec).port();
  return !ec || fail(ec);
}

void CHttpTransport::CImpl::Accept() {
  net::io_context& loop = *loops_[next_loop_++ % loops_.size()];
  acceptor_.async_accept(loop, [this, &loop](beast::error_code ec, tcp::socket socket) {
    if (!acceptor_.is_open() || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than
      // spinning on the same failure.
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([this](beast::error_code wait) {
        if (!wait && acceptor_.is_open()) Accept();
      });
      return;
    }
    Admit(std::move(socket), loop);
    Accept();
  });
}

void CHttpTransport::CImpl::Admit(tcp::socket socket, net::io_context& loop) {
  beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return;
  auto address = remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  std::string text = address.to_string();
  // Decided once here and kept with the session for its release.
  std::optional<std::string> cap_group;
  if (!limits_.uncapped || !limits_.uncapped(text)) cap_group = ConnectionGroup(text);
  bool over_cap = false;
  // A connection that cannot even be answered still leaves its line in
  // the log, so an operator sees why a client was turned away.
  auto turn_away = [&] {
    socket.close(ec);
    QSHttpRequest req;
    req.client_address = text;
    try {
      handler_.Log(req, 503, 0, 0.0);
    } catch (...) {
    }
  };
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
      socket.close(ec);
      return;
    }
    if (total_ >= limits_.max_connections) {
      lock.unlock();
      return turn_away();
    }
    if (cap_group) {
      size_t& mine = per_address_[*cap_group];
      if (mine >= limits_.max_connections_per_address) {
        if (mine == 0) per_address_.erase(*cap_group);
        size_t& refusing = refusing_[*cap_group];
        if (refusing >= limits_.max_refusals_per_address) {
          if (refusing == 0) refusing_.erase(*cap_group);
          lock.unlock();
          return turn_away();
        }
        ++refusing;
        over_cap = true;
      } else {
        ++mine;
      }
    }
    ++total_;
  }
  // No Nagle delay: an answer's last piece must not wait for the client's
  // delayed acknowledgement of the one before.
  socket.set_option(tcp::no_delay(true), ec);
  auto session =
      std::make_shared<CSession>(std::move(socket), loop, *this, std::move(text), std::move(cap_group), over_cap);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[session.get()] = session;
  }
  session->Start();
}

void CHttpTransport::CImpl::Release(CSession* session, const std::optional<std::string>& cap_group, bool over_cap) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(session);
  if (cap_group) {
    auto& counts = over_cap ? refusing_ : per_address_;
    auto it = counts.find(*cap_group);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
  }
  --total_;
}

void CHttpTransport::CImpl::Run() {
  if (stopping_) return;
  Accept();
  std::vector<std::thread> threads;
  for (size_t i = 1; i < loops_.size(); ++i) threads.emplace_back([this, i] { loops_[i]->run(); });
  loops_.front()->run();
  for (auto& t : threads) t.join();
}

void CHttpTransport::CImpl::Stop() {
  stopping_ = true;
  // On the acceptor's loop: the accept handlers run there too.
  net::post(acceptor_.get_executor(), [this] {
    beast::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
    std::vector<std::shared_ptr<CSession>> live;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [key, weak] : sessions_) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
      }
    }
    for (auto& s : live) s->StopIfIdle();
    // Each loop now ends once its last connection has.
    keep_running_.clear();
  });
}

CHttpTransport::CHttpTransport(IHttpHandler& handler, QSTransportLimits limits)
    : impl_(std::make_unique<CImpl>(handler, limits)) {}

CHttpTransport::~CHttpTransport() = default;

bool CHttpTransport::Listen(const std::string& host, int port, std::string* error) {
  return impl_->Listen(host, port, error);
}

int CHttpTransport::port() const { return impl_->port_; }

void CHttpTransport::Run() { impl_->Run(); }

void CHttpTransport::Stop() { impl_->Stop(); }

}  // namespace qs::server
