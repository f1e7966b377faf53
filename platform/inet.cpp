// The WinINet stand-in on libcurl. A session owns a curl share (cookies and
// DNS) and a multi handle that keeps one connection alive from one request
// to the next (streamed uploads included) and closes any other; a request
// is one easy handle on that multi handle, driven by the calls below until
// the state each call promises is reached.
#include "platform/inet.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/curl_memory.h"
#include "platform/secret.h"
#include "platform/wide.h"

namespace platform {

namespace {

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
// A streamed body goes to curl in batches of this size (see Request).
constexpr size_t kStagedBodyBytes = 64 * 1024;
// The most read of an answer curl left unread when a send failed (see
// Request::socket_copy): a refusal is a small page.
constexpr size_t kMaxSalvagedBytes = 64 * 1024;
// A kept-alive connection idle for longer than this is not used again but
// closed: servers end idle connections after their own time (15 to 75 s is
// common), and one ended while a request goes out costs a retry.
constexpr long kMaxIdleConnectionSeconds = 10;

thread_local uint32_t t_last_error = 0;
thread_local std::string t_last_error_text;

void SetInetError(uint32_t code, std::string text) {
  t_last_error = code;
  t_last_error_text = std::move(text);
}

uint32_t InetErrorOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

std::mutex g_timeouts_mutex;
InternetTimeouts g_timeouts;

void GlobalInitOnce() { CurlGlobalInit(); }

std::string Utf8OrEmpty(const char16_t* text) { return text ? WideToUtf8(text) : std::string(); }

}  // namespace

// ---------------------------------------------------------------------------
// Handles

struct InternetHandle {
  enum class Kind { kSession, kConnection, kRequest };
  explicit InternetHandle(Kind k) : kind(k) {}
  virtual ~InternetHandle() = default;
  const Kind kind;
};

namespace {

struct Request;

// A second descriptor of a socket curl connected (see Request::socket_copy),
// kept as long as the connection, which a later request may reuse, and
// closed with it (OnSocketClosed), since while it is open the socket stays
// open; `user` is the request on the connection now, which takes the copy
// over when curl closes the connection under it (to read what the server
// left there).
struct SocketCopy {
  int fd = -1;
  Request* user = nullptr;
};

// What a session's children share; it lives until the last of them closes.
struct SessionState {
  SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;
  ~SessionState() {
    // Closes the kept connection, and with it its socket copy.
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
    for (auto& [socket, copy] : socket_copies) close(copy.fd);
  }

  CURLSH* share = nullptr;
  CURLM* multi = nullptr;
  // The copies of the connections' sockets, by curl's descriptor.
  std::unordered_map<curl_socket_t, SocketCopy> socket_copies;
  std::string agent;
  uint32_t access_type = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
  // The worker hands its proxy password over in this place, so it is kept
  // as a secret.
  SecretString proxy_bypass;
  InternetTimeouts timeouts;
};

struct Session final : InternetHandle {
  Session() : InternetHandle(Kind::kSession) {}
  std::shared_ptr<SessionState> state;
};

struct Connection final : InternetHandle {
  Connection() : InternetHandle(Kind::kConnection) {}
  std::shared_ptr<SessionState> session;
  std::string host;
  uint16_t port = 0;
};

struct Request final : InternetHandle {
  // Where a request stands. Every move goes through Advance(), which also
  // keeps the easy handle's place on the multi handle and curl's read pause
  // in step with the phase:
  //
  //   kOpened -send-> kConnecting -connected-> kSending <-> kPieceWanted
  //   kConnecting -transfer over-> kNeverConnected
  //   kSending, kPieceWanted -transfer over-> kEndedWhileSending
  //
  // and once the caller's body is complete and its answer awaited (the end
  // of HttpSendRequestW or HttpEndRequestW):
  //
  //   a running transfer (the answer is in)  -> kReceiving -transfer over-> kEnded
  //   kNeverConnected, kEndedWhileSending    -> kEnded
  //
  // The answer's status line may come in any phase after kConnecting (a
  // server may answer before it has read the whole body); it is kept in
  // `status` and does not move the phase, so the caller goes on handing
  // over the body as long as curl takes it. When the transfer then ends
  // before the body is complete and that answer refuses the request (see
  // RefusedEarly), the request is `refused_early`: the rest of the body is
  // taken and dropped, and the refusal is the request's answer.
  enum class Phase {
    kOpened,             // built; no send call yet
    kConnecting,         // on the multi handle; no connection yet (curl's connect time-out applies)
    kSending,            // connected; curl takes the body (all of it, or the piece at hand)
    kPieceWanted,        // streamed body: every byte handed over is taken; curl is paused until the next piece
    kNeverConnected,     // the transfer is over (`result`) before a connection came about
    kEndedWhileSending,  // the transfer is over (`result`) after connecting, before the caller's body was complete
    kReceiving,          // the body is complete and the answer in; the answer's body arrives as it is read
    kEnded,              // the transfer is over (`result`); with an answer, its body reads up to where it ended
  };

  enum class Event {
    kStarted,       // the send call hands the transfer to the multi handle
    kConnected,     // curl has a connection and is about to send the request
    kReadPaused,    // curl asked for body bytes before the next piece was there
    kBodyReady,     // a piece, or the body's end, is there for curl to take
    kTransferOver,  // curl finished the transfer, or we gave it up; `code` says how
    kBodyComplete,  // the caller's body is complete and the answer awaited or given up
  };

  Request() : InternetHandle(Kind::kRequest) {}
  ~Request() override {
    if (Running()) curl_multi_remove_handle(session->multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
    CloseSocketCopy();
  }

  // The candidates not connected are closed; the connection's own copy
  // stays with the session while curl keeps the connection.
  void CloseSocketCopy() {
    for (auto [socket, copy] : socket_candidates) close(copy);
    socket_candidates.clear();
    ReleaseCopy();
  }

  void ReleaseCopy() {
    if (copy_owned) {
      close(socket_copy);
    } else if (socket_copy >= 0) {
      auto it = session->socket_copies.find(copied_socket);
      if (it != session->socket_copies.end() && it->second.user == this) it->second.user = nullptr;
    }
    socket_copy = -1;
    copied_socket = -1;
    copy_owned = false;
  }

  // The one place where the phase changes. False only when the transfer
  // cannot be put on the multi handle (the request stays kOpened).
  bool Advance(Event event, CURLcode code = CURLE_OK) {
    const bool was_running = Running();
    switch (event) {
      case Event::kStarted:
        if (phase_ != Phase::kOpened || curl_multi_add_handle(session->multi, easy) != CURLM_OK) return false;
        phase_ = Phase::kConnecting;
        return true;
      case Event::kConnected:
        if (phase_ == Phase::kConnecting) phase_ = Phase::kSending;
        break;
      case Event::kReadPaused:
        // Asking for the body implies a connection.
        if (phase_ == Phase::kConnecting || phase_ == Phase::kSending) phase_ = Phase::kPieceWanted;
        break;
      case Event::kBodyReady:
        if (phase_ == Phase::kPieceWanted) {
          phase_ = Phase::kSending;
          curl_easy_pause(easy, CURLPAUSE_CONT);
        }
        break;
      case Event::kTransferOver:
        // The connection is curl's no more; what it held has been salvaged.
        CloseSocketCopy();
        // A request given up after it ended keeps the reason it was given up.
        result = code;
        if (phase_ == Phase::kConnecting) {
          phase_ = Phase::kNeverConnected;
        } else if (phase_ == Phase::kSending || phase_ == Phase::kPieceWanted) {
          phase_ = Phase::kEndedWhileSending;
        } else if (!Over()) {
          phase_ = Phase::kEnded;
        }
        break;
      case Event::kBodyComplete:
        if (Over()) {
          phase_ = Phase::kEnded;
        } else if (BodyUnfinished()) {
          phase_ = Phase::kReceiving;
        }
        break;
    }
    // An unfinished transfer taken off the multi handle is abandoned and its
    // connection closed by curl.
    if (was_running && !Running()) curl_multi_remove_handle(session->multi, easy);
    return true;
  }

  // The transfer is on the multi handle.
  bool Running() const {
    return phase_ == Phase::kConnecting || phase_ == Phase::kSending || phase_ == Phase::kPieceWanted ||
           phase_ == Phase::kReceiving;
  }
  // The transfer has ended, completed or not.
  bool Over() const {
    return phase_ == Phase::kNeverConnected || phase_ == Phase::kEndedWhileSending || phase_ == Phase::kEnded;
  }
  // Started, and the caller has not yet declared the body complete.
  bool BodyUnfinished() const {
    return phase_ == Phase::kConnecting || phase_ == Phase::kSending || phase_ == Phase::kPieceWanted ||
           phase_ == Phase::kNeverConnected || phase_ == Phase::kEndedWhileSending;
  }
  // The caller may read the answer's body.
  bool AnswerReadable() const { return (phase_ == Phase::kReceiving || phase_ == Phase::kEnded) && status; }
  // The transfer is over and the answer's body arrived whole: it ended
  // well, or every byte of the announced length came before whatever
  // ended it (a server that refused the body may reset the connection
  // once its answer is out).
  bool AnswerComplete() const {
    return Over() && status &&
           (result == CURLE_OK || (answer_length >= 0 && answer_received == static_cast<uint64_t>(answer_length)));
  }
  // The server answered before taking the whole body, with a refusal (300
  // and up: anything but a success), and the transfer ended: the body has
  // nowhere to go and the answer says why. A success given before the body
  // was read confirms nothing the server has, so it never counts.
  bool RefusedEarly() const { return phase_ == Phase::kEndedWhileSending && status && *status >= 300; }

  std::shared_ptr<SessionState> session;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string verb;
  char error_text[CURL_ERROR_SIZE] = {};
  CURLcode result = CURLE_OK;  // how the transfer ended, once Over()
  // Grows whenever bytes move in either direction; the stall clock watches it.
  uint64_t activity = 0;
  // Once the body is complete: by when the whole answer must be in.
  std::optional<std::chrono::steady_clock::time_point> answer_by;

  // Streamed body: the bytes InternetWriteFile took gather in `staged`
  // until kStagedBodyBytes are there or the body is complete; then curl
  // takes them at once (`staged_pos` is how far it got). Driving curl for
  // each small piece cost a pause, an unpause and a send of its own per
  // piece, which bounded an upload in 1,024-byte pieces well below what the
  // connection carries.
  uint64_t body_total = 0;
  uint64_t body_handed = 0;  // written by the caller
  uint64_t body_taken = 0;   // taken by curl
  std::vector<uint8_t> staged;
  size_t staged_pos = 0;

  // The server refused the request before the body was complete; the
  // caller's further body bytes are dropped (see RefusedEarly).
  bool refused_early = false;
  // A second descriptor of the connection's socket while the transfer
  // runs. curl gives a transfer up at a failed send without reading what
  // arrived: a server that answers from the head and closes without
  // reading the body makes the next send fail, often before curl has read
  // the answer. The kernel keeps the answer's bytes, and through this copy
  // they are read once curl has let go (SalvageAnswer). Until a
  // connection is made, copies of every socket curl opens for it (it may
  // try several addresses at once, each with curl's descriptor); the one
  // connected goes to the session's `socket_copies`, where a request that
  // reuses the connection finds it.
  int socket_copy = -1;
  curl_socket_t copied_socket = -1;  // curl's descriptor of it
  bool copy_owned = false;           // curl closed the connection: the copy is ours
  std::vector<std::pair<curl_socket_t, int>> socket_candidates;

  // The first bytes of a streamed body, kept until curl has taken more: a
  // kept-alive connection the server closed just as the request went out
  // has curl retry on a new one from the body's start (OnSeek), which the
  // caller cannot hand over again.
  std::vector<uint8_t> first_bytes;
  bool first_bytes_whole = false;  // `first_bytes` holds a whole staged batch

  // Response: the status code once the header block is complete, the
  // length it announced (-1 when none), the body bytes received in all,
  // and those received but not yet read.
  std::optional<long> status;
  curl_off_t answer_length = -1;
  uint64_t answer_received = 0;
  std::string body;
  size_t body_pos = 0;

  Phase phase() const { return phase_; }

 private:
  Phase phase_ = Phase::kOpened;  // changed by Advance() alone
};

std::mutex g_handles_mutex;
std::unordered_set<InternetHandle*> g_handles;

template <typename T>
T* Register(std::unique_ptr<T> h) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  g_handles.insert(h.get());
  return h.release();
}

// The live handle of kind T, or null with the error set.
template <typename T>
T* Lookup(HINTERNET h, InternetHandle::Kind kind) {
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    if (!h || !g_handles.count(h)) {
      SetInetError(kErrorInvalidHandle, "invalid handle");
      return nullptr;
    }
  }
  if (h->kind != kind) {
    SetInetError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "wrong kind of handle");
    return nullptr;
  }
  return static_cast<T*>(h);
}

// ---------------------------------------------------------------------------
// curl callbacks

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  const size_t left = r->staged.size() - r->staged_pos;
  if (left == 0) {
    if (r->body_taken >= r->body_total) return 0;
    // Nothing handed over yet: hold the transfer until the next write.
    r->Advance(Request::Event::kReadPaused);
    return CURL_READFUNC_PAUSE;
  }
  size_t n = std::min(size * count, left);
  std::memcpy(buffer, r->staged.data() + r->staged_pos, n);
  r->staged_pos += n;
  r->body_taken += n;
  r->activity += n;
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  r->body.append(data, n);
  r->answer_received += n;
  r->activity += n;
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  r->activity += n;
  bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (blank) {
    long code = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim 1xx answer is followed by the real one.
    if (code >= 200 || code == 0) {
      r->status = code;
      curl_off_t length = -1;
      if (curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) r->answer_length = length;
    }
  }
  return n;
}

// A socket curl opened for a new connection: copied (Request::socket_copy).
int OnSocketOpened(void* user, curl_socket_t fd, curlsocktype purpose) {
  auto* r = static_cast<Request*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) r->socket_candidates.emplace_back(fd, copy);
  }
  return CURL_SOCKOPT_OK;
}

// curl closes a socket: its copy goes too, or the connection would stay
// open under it.
int OnSocketClosed(void* user, curl_socket_t fd) {
  auto* s = static_cast<SessionState*>(user);
  auto it = s->socket_copies.find(fd);
  if (it != s->socket_copies.end()) {
    if (it->second.user) {
      it->second.user->copy_owned = true;
    } else {
      close(it->second.fd);
    }
    s->socket_copies.erase(it);
  }
  return close(fd);
}

// The local port a socket is bound to; -1 when it cannot be told.
int LocalPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return -1;
}

int OnConnected(void* user, char*, char*, int, int local_port) {
  auto* r = static_cast<Request*>(user);
  auto& copies = r->session->socket_copies;
  // Of the sockets tried, the connected one is kept for the connection's
  // life; a reused connection opened none and has its copy already. A
  // retry on a new connection calls here again.
  r->ReleaseCopy();
  for (auto [socket, copy] : r->socket_candidates) {
    if (r->socket_copy < 0 && LocalPort(copy) == local_port) {
      SocketCopy& kept = copies[socket];
      if (kept.fd >= 0) close(kept.fd);
      kept = SocketCopy{copy, r};
      r->socket_copy = copy;
      r->copied_socket = socket;
    } else {
      close(copy);
    }
  }
  r->socket_candidates.clear();
  if (r->socket_copy < 0) {
    for (auto& [socket, copy] : copies) {
      if (!copy.user && LocalPort(copy.fd) == local_port) {
        copy.user = r;
        r->socket_copy = copy.fd;
        r->copied_socket = socket;
        break;
      }
    }
  }
  r->Advance(Request::Event::kConnected);
  ++r->activity;
  return CURL_PREREQFUNC_OK;
}

// ---------------------------------------------------------------------------
// Driving a transfer

// Takes an answer from `bytes` as they came over the connection: a
// header block ("HTTP/1.x NNN ...", interim 1xx blocks skipped) and the
// body up to its Content-Length. A chunked body is not taken: its framing
// would read as its text.
void TakeRawAnswer(Request& r, const std::string& bytes) {
  size_t start = 0;
  for (;;) {
    size_t head_end = bytes.find("\r\n\r\n", start);
    if (head_end == std::string::npos || bytes.compare(start, 7, "HTTP/1.") != 0 || head_end - start < 12 ||
        bytes[start + 8] != ' ')
      return;
    long code = 0;
    for (size_t i = start + 9; i < start + 12; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return;
      code = code * 10 + (bytes[i] - '0');
    }
    if (code < 200) {
      start = head_end + 4;
      continue;
    }
    curl_off_t length = -1;
    for (size_t line = bytes.find("\r\n", start) + 2; line < head_end;) {
      size_t end = bytes.find("\r\n", line);
      std::string field = bytes.substr(line, end - line);
      line = end + 2;
      if (strncasecmp(field.c_str(), "transfer-encoding:", 18) == 0) return;
      if (strncasecmp(field.c_str(), "content-length:", 15) == 0) {
        char* stop = nullptr;
        long long value = std::strtoll(field.c_str() + 15, &stop, 10);
        if (value < 0 || stop == field.c_str() + 15) return;
        length = static_cast<curl_off_t>(value);
      }
    }
    r.body = bytes.substr(head_end + 4);
    if (length >= 0 && r.body.size() > static_cast<uint64_t>(length)) r.body.resize(static_cast<size_t>(length));
    r.body_pos = 0;
    r.answer_received = r.body.size();
    r.answer_length = length;
    r.status = code;
    return;
  }
}

// A send failed before any answer was read: reads what the connection
// still holds (the server's answer, when it answered and closed) through
// the request's socket copy, without waiting.
void SalvageAnswer(Request& r) {
  if (r.socket_copy < 0 || r.status) return;
  std::string bytes;
  char piece[4096];
  while (bytes.size() < kMaxSalvagedBytes) {
    ssize_t n = recv(r.socket_copy, piece, sizeof piece, MSG_DONTWAIT);
    if (n <= 0) break;
    bytes.append(piece, static_cast<size_t>(n));
  }
  TakeRawAnswer(r, bytes);
}

// Records the end of every transfer of the session that finished.
void CollectFinished(SessionState& s) {
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(s.multi, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    Request* r = nullptr;
    curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&r));
    if (!r) continue;
    if (m->data.result == CURLE_SEND_ERROR) SalvageAnswer(*r);
    r->Advance(Request::Event::kTransferOver, m->data.result);
  }
}

// Runs the session's transfers until `reached()` holds (true) or the
// request ends without it, stalls or cannot be driven (false, error set).
template <typename Pred>
bool Drive(Request& r, Pred reached) {
  using Clock = std::chrono::steady_clock;
  const auto stall = std::chrono::milliseconds(r.session->timeouts.stall_ms);
  uint64_t seen = r.activity;
  auto last_move = Clock::now();
  for (;;) {
    if (reached()) return true;
    if (r.Over()) break;
    int running = 0;
    if (curl_multi_perform(r.session->multi, &running) != CURLM_OK) {
      r.Advance(Request::Event::kTransferOver, CURLE_FAILED_INIT);
      break;
    }
    CollectFinished(*r.session);
    if (reached()) return true;
    if (r.Over()) break;
    auto now = Clock::now();
    if (r.activity != seen || r.phase() == Request::Phase::kConnecting) {
      // Until connected, curl's own connect time-out applies.
      seen = r.activity;
      last_move = now;
    } else if (now - last_move >= stall) {
      r.Advance(Request::Event::kTransferOver, CURLE_OPERATION_TIMEDOUT);
      SetInetError(ERROR_INTERNET_TIMEOUT, "no data moved within the stall time-out");
      return false;
    }
    if (r.answer_by && now >= *r.answer_by) {
      r.Advance(Request::Event::kTransferOver, CURLE_OPERATION_TIMEDOUT);
      SetInetError(ERROR_INTERNET_TIMEOUT, "the answer was not whole within the reply time-out");
      return false;
    }
    auto left = stall - (now - last_move);
    if (r.answer_by) left = std::min<Clock::duration>(left, *r.answer_by - now);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    int wait_ms = static_cast<int>(std::clamp<long long>(wait, 1, 1000));
    if (curl_multi_poll(r.session->multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      r.Advance(Request::Event::kTransferOver, CURLE_FAILED_INIT);
      break;
    }
  }
  if (r.result == CURLE_OK) {
    SetInetError(ERROR_INTERNET_CONNECTION_ABORTED, "the transfer ended early");
  } else {
    std::string text = r.error_text[0] ? r.error_text : curl_easy_strerror(r.result);
    SetInetError(InetErrorOfCurl(r.result), text);
  }
  return false;
}

// Has curl take every staged body byte; the stage is empty afterwards.
// False when the transfer ends or stalls first.
bool FlushStaged(Request& r) {
  bool ok = true;
  if (r.staged_pos < r.staged.size()) {
    r.Advance(Request::Event::kBodyReady);
    ok = Drive(r, [&] { return r.staged_pos == r.staged.size(); });
  }
  // The body's first batch is kept for a retry from its start (OnSeek).
  if (r.body_taken == r.staged.size() && r.first_bytes.empty()) {
    r.first_bytes.swap(r.staged);
    r.first_bytes_whole = true;
  }
  r.staged.clear();
  r.staged_pos = 0;
  return ok;
}

// curl retries a request whose reused connection turned out closed (no
// byte of an answer came) on a new connection, from the body's start. A
// streamed body can go back there only while curl has taken nothing
// beyond its first batch, which is kept for that.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* r = static_cast<Request*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (!r->first_bytes_whole) {
    // Still in the first batch: it is all in the stage.
    if (r->body_taken != r->staged_pos) return CURL_SEEKFUNC_CANTSEEK;
    r->staged_pos = 0;
    r->body_taken = 0;
    return CURL_SEEKFUNC_OK;
  }
  // Past the first batch: only when nothing of the next one was taken.
  if (r->body_taken != r->first_bytes.size() || r->staged_pos != 0) return CURL_SEEKFUNC_CANTSEEK;
  std::vector<uint8_t> again = r->first_bytes;
  again.insert(again.end(), r->staged.begin(), r->staged.end());
  r->staged.swap(again);
  r->first_bytes.clear();
  r->first_bytes_whole = false;
  r->body_taken = 0;
  return CURL_SEEKFUNC_OK;
}

// Once the transfer is over with body bytes still to hand over: whether
// the server refused the request early (Request::RefusedEarly). If so the
// request is marked `refused_early`, and the transfer's end is no failure
// of the caller's writes.
bool NoteEarlyRefusal(Request& r) {
  if (r.RefusedEarly()) r.refused_early = true;
  return r.refused_early;
}

// Splits CR LF separated header lines into the request's header list, with
// the headers every request carries added.
bool BuildHeaders(Request& r, const char16_t* headers, uint32_t headers_length) {
  std::string text;
  if (headers) {
    std::u16string_view view = headers_length == kHeadersNulTerminated ? std::u16string_view(headers)
                                                                        : std::u16string_view(headers, headers_length);
    text = WideToUtf8(view);
  }
  bool has_content_type = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line.size() >= 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0) has_content_type = true;
    r.header_list = curl_slist_append(r.header_list, line.c_str());
  }
  // An empty value removes the header curl would add: a body goes out at
  // once instead of after a "100 Continue" that some servers never send,
  // and a body without a type of its own is not labelled as a form.
  r.header_list = curl_slist_append(r.header_list, "Expect:");
  if (!has_content_type) r.header_list = curl_slist_append(r.header_list, "Content-Type:");
  return r.header_list != nullptr;
}

bool StartTransfer(Request& r) {
  curl_easy_setopt(r.easy, CURLOPT_HTTPHEADER, r.header_list);
  if (!r.Advance(Request::Event::kStarted)) {
    SetInetError(ERROR_INTERNET_INTERNAL_ERROR, "cannot start the transfer");
    return false;
  }
  return true;
}

// Gives the request up unless its transfer is over already.
void GiveUp(Request& r) {
  if (!r.Over()) r.Advance(Request::Event::kTransferOver, CURLE_ABORTED_BY_CALLBACK);
}

// The body is complete: waits for the answer's header block. Either way the
// request is past sending afterwards.
bool ResponseHeadersArrived(Request& r) {
  r.answer_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.session->timeouts.reply_ms);
  bool ok = Drive(r, [&] { return r.status || (r.Over() && r.result == CURLE_OK); });
  if (ok && !r.status) {
    // Finished without a header block: nothing a client could read.
    SetInetError(ERROR_HTTP_INVALID_SERVER_RESPONSE, "no response headers");
    ok = false;
  }
  if (!ok) GiveUp(r);
  r.Advance(Request::Event::kBodyComplete);
  return ok;
}

std::string EscapePath(const std::string& path) {
  // Bytes a URL cannot carry as they are (WinINet escapes them likewise).
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The calls

HINTERNET InternetOpenW(const char16_t* agent, uint32_t access_type, const char16_t* proxy_name,
                        const char16_t* proxy_bypass, uint32_t) {
  if (access_type != INTERNET_OPEN_TYPE_PRECONFIG && access_type != INTERNET_OPEN_TYPE_DIRECT &&
      access_type != INTERNET_OPEN_TYPE_PROXY) {
    SetInetError(kErrorInvalidParameter, "unknown access type");
    return nullptr;
  }
  GlobalInitOnce();
  auto state = std::make_shared<SessionState>();
  state->share = curl_share_init();
  state->multi = curl_multi_init();
  if (!state->share || !state->multi) {
    SetInetError(ERROR_INTERNET_INTERNAL_ERROR, "cannot create the session");
    return nullptr;
  }
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // One connection kept for the next request, as WinINet keeps one per
  // server; any other is closed once its request is done.
  curl_multi_setopt(state->multi, CURLMOPT_MAXCONNECTS, 1L);
  state->agent = Utf8OrEmpty(agent);
  state->access_type = access_type;
  state->proxy = Utf8OrEmpty(proxy_name);
  if (proxy_bypass) state->proxy_bypass = WideToUtf8Secret(proxy_bypass);
  state->timeouts = GetInternetTimeouts();
  auto session = std::make_unique<Session>();
  session->state = std::move(state);
  return Register(std::move(session));
}

HINTERNET InternetConnectW(HINTERNET session, const char16_t* server_name, uint16_t port, const char16_t* user_name,
                           const char16_t* password, uint32_t service, uint32_t, uintptr_t) {
  auto* s = Lookup<Session>(session, InternetHandle::Kind::kSession);
  if (!s) return nullptr;
  if (service != INTERNET_SERVICE_HTTP || (user_name && *user_name) || (password && *password) || !server_name ||
      !*server_name) {
    SetInetError(kErrorInvalidParameter, "only anonymous HTTP connections to a named server are offered");
    return nullptr;
  }
  auto c = std::make_unique<Connection>();
  c->session = s->state;
  c->host = WideToUtf8(server_name);
  c->port = port == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : port;
  return Register(std::move(c));
}

HINTERNET HttpOpenRequestW(HINTERNET connect, const char16_t* verb, const char16_t* object_name, const char16_t*,
                           const char16_t*, const char16_t**, uint32_t, uintptr_t) {
  auto* c = Lookup<Connection>(connect, InternetHandle::Kind::kConnection);
  if (!c) return nullptr;
  auto r = std::make_unique<Request>();
  r->session = c->session;
  r->verb = verb && *verb ? WideToUtf8(verb) : "GET";
  r->easy = curl_easy_init();
  if (!r->easy) {
    SetInetError(ERROR_INTERNET_INTERNAL_ERROR, "cannot create the request");
    return nullptr;
  }
  std::string path = EscapePath(Utf8OrEmpty(object_name));
  // Prepended rather than inserted: GCC 12 at -O3 warns wrongly (-Wrestrict) about insert(0, ...).
  if (path.empty() || path[0] != '/') path = "/" + path;
  bool secure = c->port == INTERNET_DEFAULT_HTTPS_PORT;
  std::string host = c->host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string url = (secure ? "https://" : "http://") + host + ":" + std::to_string(c->port) + path;

  CURL* e = r->easy;
  const SessionState& s = *r->session;
  curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->error_text);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_setopt(e, CURLOPT_URL, url.c_str()) != CURLE_OK) {
    SetInetError(ERROR_INTERNET_INVALID_URL, "invalid URL " + url);
    return nullptr;
  }
  curl_easy_setopt(e, CURLOPT_SHARE, s.share);
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory only
  if (!s.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, s.agent.c_str());
  if (s.access_type == INTERNET_OPEN_TYPE_DIRECT) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  } else if (s.access_type == INTERNET_OPEN_TYPE_PROXY) {
    curl_easy_setopt(e, CURLOPT_PROXY, s.proxy.c_str());
    SecretString bypass(s.proxy_bypass);
    std::replace(bypass.begin(), bypass.end(), ';', ',');
    curl_easy_setopt(e, CURLOPT_NOPROXY, bypass.c_str());
  }
  if (secure) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.timeouts.connect_ms));
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, OnSocketOpened);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, r.get());
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, OnSocketClosed);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, r->session.get());
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kMaxIdleConnectionSeconds);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, r.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
  if (r->verb == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (r->verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
  }
  return Register(std::move(r));
}

bool HttpSendRequestW(HINTERNET request, const char16_t* headers, uint32_t headers_length, const void* optional,
                      uint32_t optional_length) {
  auto* r = Lookup<Request>(request, InternetHandle::Kind::kRequest);
  if (!r) return false;
  if (r->phase() != Request::Phase::kOpened) {
    SetInetError(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "the request was already sent");
    return false;
  }
  if (!BuildHeaders(*r, headers, headers_length)) return false;
  if (r->verb != "GET") {
    // curl reads the caller's own bytes rather than a copy of its own, which
    // it would free unwiped: the login body holds the password. The caller
    // keeps them until the request is closed.
    curl_easy_setopt(r->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(optional ? optional_length : 0));
    curl_easy_setopt(r->easy, CURLOPT_POSTFIELDS, optional && optional_length ? optional : "");
  }
  if (!StartTransfer(*r)) return false;
  return ResponseHeadersArrived(*r);
}

bool HttpSendRequestExW(HINTERNET request, const INTERNET_BUFFERSW* in, INTERNET_BUFFERSW* out, uint32_t, uintptr_t) {
  auto* r = Lookup<Request>(request, InternetHandle::Kind::kRequest);
  if (!r) return false;
  if (r->phase() != Request::Phase::kOpened) {
    SetInetError(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "the request was already sent");
    return false;
  }
  if (out || (in && (in->Next || in->lpvBuffer || in->dwBufferLength)) || r->verb == "GET") {
    SetInetError(kErrorInvalidParameter, "unsupported request buffers");
    return false;
  }
  if (!BuildHeaders(*r, in ? in->lpcszHeader : nullptr, in ? in->dwHeadersLength : 0)) return false;
  r->body_total = in ? in->dwBufferTotal : 0;
  curl_easy_setopt(r->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->body_total));
  curl_easy_setopt(r->easy, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(r->easy, CURLOPT_READDATA, r);
  // On the kept connection, like every request: one the server dropped
  // meanwhile is retried from the body's start while that is still held.
  curl_easy_setopt(r->easy, CURLOPT_SEEKFUNCTION, OnSeek);
  curl_easy_setopt(r->easy, CURLOPT_SEEKDATA, r);
  if (!StartTransfer(*r)) return false;
  // Connecting now lets an unreachable server fail this call, as it would
  // on Windows, before any progress is reported. A transfer that ended
  // after connecting fails at the first write instead.
  auto connected = [&] {
    return r->phase() != Request::Phase::kConnecting && r->phase() != Request::Phase::kNeverConnected;
  };
  if (!Drive(*r, connected)) {
    GiveUp(*r);
    return false;
  }
  return true;
}

bool InternetWriteFile(HINTERNET request, const void* buffer, uint32_t size, uint32_t* written) {
  if (written) *written = 0;
  auto* r = Lookup<Request>(request, InternetHandle::Kind::kRequest);
  if (!r) return false;
  if (!written || (!buffer && size)) {
    SetInetError(kErrorInvalidParameter, "null buffer");
    return false;
  }
  // The transfer may have ended right after taking the previous piece.
  if (!r->BodyUnfinished() || (r->Over() && !NoteEarlyRefusal(*r))) {
    SetInetError(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "no body is being sent");
    return false;
  }
  if (size > r->body_total - r->body_handed) {
    SetInetError(kErrorInvalidParameter, "more bytes than the announced Content-Length");
    return false;
  }
  if (size == 0) return true;
  if (r->refused_early) {
    // Refused already: the bytes are taken, and go nowhere.
    r->body_handed += size;
    *written = size;
    return true;
  }
  // Copied: the caller's buffer is not ours past this call.
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (r->staged.capacity() < kStagedBodyBytes) r->staged.reserve(kStagedBodyBytes);
  r->staged.insert(r->staged.end(), bytes, bytes + size);
  r->body_handed += size;
  if (r->staged.size() >= kStagedBodyBytes || r->body_handed == r->body_total) {
    if (!FlushStaged(*r) && !NoteEarlyRefusal(*r)) return false;
  }
  *written = size;
  return true;
}

bool HttpEndRequestW(HINTERNET request, INTERNET_BUFFERSW* out, uint32_t, uintptr_t) {
  auto* r = Lookup<Request>(request, InternetHandle::Kind::kRequest);
  if (!r) return false;
  if (out) {
    SetInetError(kErrorInvalidParameter, "unsupported request buffers");
    return false;
  }
  if (!r->BodyUnfinished()) {
    SetInetError(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "no body is being sent");
    return false;
  }
  // What was written goes out in any case, also before a short body is
  // given up.
  if (!FlushStaged(*r)) NoteEarlyRefusal(*r);
  if (r->refused_early && r->body_handed == r->body_total) {
    // The whole body was handed over; the server's refusal is the answer.
    r->Advance(Request::Event::kBodyComplete);
    return true;
  }
  if (r->body_taken < r->body_total) {
    // The server would wait for the rest forever: give the request up.
    r->Advance(Request::Event::kTransferOver, CURLE_ABORTED_BY_CALLBACK);
    r->Advance(Request::Event::kBodyComplete);
    SetInetError(ERROR_INTERNET_CONNECTION_ABORTED, "the body was not sent completely");
    return false;
  }
  r->Advance(Request::Event::kBodyReady);  // the body's end
  return ResponseHeadersArrived(*r);
}

bool HttpQueryInfoW(HINTERNET request, uint32_t info_level, void* buffer, uint32_t* buffer_length, uint32_t*) {
  auto* r = Lookup<Request>(request, InternetHandle::Kind::kRequest);
  if (!r) return false;
  if (!r->status) {
    SetInetError(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "no response yet");
    return false;
  }
  if ((info_level & ~HTTP_QUERY_FLAG_NUMBER) != HTTP_QUERY_STATUS_CODE || !buffer_length) {
    SetInetError(kErrorInvalidParameter, "unsupported information level");
    return false;
  }
  if (info_level & HTTP_QUERY_FLAG_NUMBER) {
    if (*buffer_length < sizeof(uint32_t) || !buffer) {
      *buffer_length = sizeof(uint32_t);
      SetInetError(kErrorInsufficientBuffer, "buffer too small");
      return false;
    }
    auto code = static_cast<uint32_t>(*r->status);
    std::memcpy(buffer, &code, sizeof code);
    *buffer_length = sizeof code;
    return true;
  }
  WString text = IntToWide(*r->status);
  uint32_t bytes = static_cast<uint32_t>(text.size() * sizeof(char16_t));
  if (!buffer || *buffer_length < bytes + sizeof(char16_t)) {
    *buffer_length = bytes + sizeof(char16_t);
    SetInetError(kErrorInsufficientBuffer, "buffer too small");
    return false;
  }
  std::memcpy(buffer, text.c_str(), bytes + sizeof(char16_t));
  *buffer_length = bytes;
  return true;
}

bool InternetReadFile(HINTERNET request, void* buffer, uint32_t size, uint32_t* read) {
  if (read) *read = 0;
  auto* r = Lookup<Request>(request, InternetHandle::Kind::kRequest);
  if (!r) return false;
  if (!read || (!buffer && size)) {
    SetInetError(kErrorInvalidParameter, "null buffer");
    return false;
  }
  if (!r->AnswerReadable()) {
    SetInetError(ERROR_INTERNET_INCORRECT_HANDLE_STATE, "no response to read");
    return false;
  }
  if (size == 0) return true;
  if (r->body_pos == r->body.size()) {
    if (r->AnswerComplete()) return true;  // the end of a complete body

    r->body.clear();
    r->body_pos = 0;
    bool arrived = Drive(*r, [&] { return !r->body.empty(); });
    if (!arrived) {
      // The end of a complete body reads as zero bytes.
      return r->AnswerComplete();
    }
  }
  size_t n = std::min<size_t>(size, r->body.size() - r->body_pos);
  std::memcpy(buffer, r->body.data() + r->body_pos, n);
  r->body_pos += n;
  *read = static_cast<uint32_t>(n);
  return true;
}

bool InternetCloseHandle(HINTERNET handle) {
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    if (!handle || !g_handles.erase(handle)) {
      SetInetError(kErrorInvalidHandle, "invalid handle");
      return false;
    }
  }
  delete handle;
  return true;
}

size_t OpenInternetHandleCount() {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  return g_handles.size();
}

uint32_t InternetGetLastError() { return t_last_error; }
std::string InternetGetLastErrorText() { return t_last_error_text; }

void SetInternetTimeouts(const InternetTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(g_timeouts_mutex);
  g_timeouts = timeouts;
}

InternetTimeouts GetInternetTimeouts() {
  std::lock_guard<std::mutex> lock(g_timeouts_mutex);
  return g_timeouts;
}

}  // namespace platform
