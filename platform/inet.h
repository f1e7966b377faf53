// The WinINet stand-in: an Internet session, a connection to one host and
// port, and HTTP requests on it, with the call shapes the HTTP client was
// written against, carried out by libcurl.
//
// - A session keeps one cookie jar (the login's session cookie goes with
//   every later request, as WinINet does) and one pool of connections.
// - Opening a connection contacts nobody; the first request does.
// - A request body is either handed over whole (HttpSendRequestW) or
//   streamed with a Content-Length fixed in advance (HttpSendRequestExW,
//   InternetWriteFile, HttpEndRequestW). Written bytes gather in a 64 KiB
//   send buffer of the request, which the transfer empties whenever it is
//   full and when the body is complete, so progress reported between
//   writes stays within 64 KiB of what went to the network (the kernel's
//   socket buffer holds more) while small pieces cost no network call each.
// - Neither call waits for "100 Continue"; a server that ignores the
//   expectation would otherwise stall every upload.
// - A server may answer before it has read the body and end the
//   connection. When that answer refuses the request (status 300 and up),
//   it is the request's answer: the rest of the body is taken without
//   being sent and the answer reads as any other, so the caller learns the
//   server's reason rather than of a failed send. An early success is no
//   answer to a body the server never read: the request fails. An answer
//   that curl had not read when a send failed (the server reset the
//   connection right after answering) is read from the socket afterwards.
// - A connect time-out and a stall time-out bound every call: a server that
//   stops answering ends the request with a failure, never a hang; a reply
//   time-out bounds the whole answer, however its bytes trickle in.
// - Port 443 means HTTPS with certificate and host name checks; any other
//   port plain HTTP.
//
// All calls are synchronous and meant for one thread; results are a flag
// (false on failure) or a handle (null on failure), and the reason for the
// last failure on this thread is kept for diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct InternetHandle;
using HINTERNET = InternetHandle*;

inline constexpr uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;  // proxy from the environment (http_proxy, ...)
inline constexpr uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;     // never a proxy
inline constexpr uint32_t INTERNET_OPEN_TYPE_PROXY = 3;      // the proxy named in InternetOpenW

inline constexpr uint16_t INTERNET_INVALID_PORT_NUMBER = 0;  // the service's default port
inline constexpr uint16_t INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr uint16_t INTERNET_DEFAULT_HTTPS_PORT = 443;
inline constexpr uint32_t INTERNET_SERVICE_HTTP = 3;

// Nothing is ever cached here; the flag is accepted for the callers' sake.
inline constexpr uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;

inline constexpr uint32_t HTTP_QUERY_STATUS_CODE = 19;
inline constexpr uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Header length meaning "up to the terminating NUL".
inline constexpr uint32_t kHeadersNulTerminated = 0xFFFFFFFFu;

// WinINet error codes kept as the reason of the last failure (besides the
// system codes 6 invalid handle, 87 invalid parameter, 122 buffer too small).
inline constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr uint32_t ERROR_INTERNET_SECURE_FAILURE = 12175;
inline constexpr uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;

// The record HttpSendRequestExW reads: the extra request headers and the
// total size of the body that will follow (the request's Content-Length).
// Initial body data in the record is not supported (use InternetWriteFile).
struct INTERNET_BUFFERSW {
  uint32_t dwStructSize = sizeof(INTERNET_BUFFERSW);
  INTERNET_BUFFERSW* Next = nullptr;
  const char16_t* lpcszHeader = nullptr;
  uint32_t dwHeadersLength = 0;  // in characters
  uint32_t dwHeadersTotal = 0;
  void* lpvBuffer = nullptr;
  uint32_t dwBufferLength = 0;
  uint32_t dwBufferTotal = 0;  // body size in bytes
  uint32_t dwOffsetLow = 0;
  uint32_t dwOffsetHigh = 0;
};

// Opens a session. `agent` is sent as the User-Agent. Null strings count as
// empty. The proxy settings apply as the access type says.
HINTERNET InternetOpenW(const char16_t* agent, uint32_t access_type, const char16_t* proxy_name,
                        const char16_t* proxy_bypass, uint32_t flags);

// A connection to `server_name` (host name or address) and `port` within
// the session; port 0 means 80. Only INTERNET_SERVICE_HTTP is offered; user
// name and password must be null. Contacts nobody.
HINTERNET InternetConnectW(HINTERNET session, const char16_t* server_name, uint16_t port, const char16_t* user_name,
                           const char16_t* password, uint32_t service, uint32_t flags, uintptr_t context);

// A request for `object_name` (the path, "/" added when missing) with the
// verb ("POST", "GET", ...; null means GET). Version, referrer and accept
// types are not used. Contacts nobody.
HINTERNET HttpOpenRequestW(HINTERNET connect, const char16_t* verb, const char16_t* object_name,
                           const char16_t* version, const char16_t* referrer, const char16_t** accept_types,
                           uint32_t flags, uintptr_t context);

// Sends the request with the extra `headers` (CR LF separated lines; a
// length in characters or kHeadersNulTerminated) and the whole body, and
// waits for the response headers. A request without a Content-Type header
// of its own goes out without one. Unlike WinINet, the body is not copied:
// `optional` must stay valid and unchanged until the request handle is
// closed (a body with a secret in it can then be wiped by its owner, with
// no copy left elsewhere).
//
// curl's own copies (the request it builds, with a small body in it; the
// proxy settings) are wiped when curl frees them (platform/curl_memory.h).
// Beyond reach: the kernel's socket buffers and, over HTTPS, the TLS
// library's record buffers.
bool HttpSendRequestW(HINTERNET request, const char16_t* headers, uint32_t headers_length, const void* optional,
                      uint32_t optional_length);

// Starts a request whose body of `buffers_in->dwBufferTotal` bytes follows
// through InternetWriteFile: connects and readies the transfer. `buffers_out`
// must be null.
bool HttpSendRequestExW(HINTERNET request, const INTERNET_BUFFERSW* buffers_in, INTERNET_BUFFERSW* buffers_out,
                        uint32_t flags, uintptr_t context);

// Hands `size` more bytes of a started request's body to the transfer
// (`written` = size). When the send buffer is full, or these are the last
// bytes of the body, returns once the transfer has taken all of it; fails
// (`written` = 0) when the transfer ends or stalls before that, or was
// found ended by an earlier call, unless the server refused the request
// early: then every write takes its bytes and sends nothing. Writing past
// the announced total fails without taking anything.
bool InternetWriteFile(HINTERNET request, const void* buffer, uint32_t size, uint32_t* written);

// Ends a started request: waits for the response headers (or takes the
// early refusal). Fails at once, abandoning the request, when fewer body
// bytes than announced were written.
// `buffers_out` must be null.
bool HttpEndRequestW(HINTERNET request, INTERNET_BUFFERSW* buffers_out, uint32_t flags, uintptr_t context);

// After the response headers: the status code. With HTTP_QUERY_FLAG_NUMBER
// `buffer` receives a uint32_t; otherwise its decimal text as UTF-16 with
// a terminator, `*buffer_length` in bytes (on entry the capacity, on
// return the bytes written without the terminator or, when too small, the
// bytes needed). Other information levels are not offered.
bool HttpQueryInfoW(HINTERNET request, uint32_t info_level, void* buffer, uint32_t* buffer_length, uint32_t* index);

// Reads the next bytes of the response body, up to `size`; waits until some
// arrive. `read` = 0 with success means the body is complete. A body cut
// short by the server (fewer bytes than announced, a broken chunk) fails
// once the bytes that did arrive have been read.
bool InternetReadFile(HINTERNET request, void* buffer, uint32_t size, uint32_t* read);

// Closes a handle of any kind; a request still in progress is abandoned.
// A session or connection stays usable by its open children until they are
// closed. False for a null, unknown or already closed handle.
bool InternetCloseHandle(HINTERNET handle);

// The reason of the last failure on this thread: a WinINet error code and
// a short English description (libcurl's message where there is one).
uint32_t InternetGetLastError();
std::string InternetGetLastErrorText();

// Time-outs applied to sessions opened from now on. `connect_ms` bounds
// making a connection; `stall_ms` bounds any wait during which no byte
// moves in either direction once connected; `reply_ms` bounds the whole
// answer, from the end of the request's body to the answer's last byte,
// so a server that trickles its answer a byte now and then (never
// stalling) still ends the request.
struct InternetTimeouts {
  uint32_t connect_ms = 60000;
  uint32_t stall_ms = 60000;
  uint32_t reply_ms = 120000;
};
void SetInternetTimeouts(const InternetTimeouts& timeouts);
InternetTimeouts GetInternetTimeouts();

// How many handles of this process are open (made and not yet closed), of
// every kind. Read-only; tests check with it that what they open is closed.
size_t OpenInternetHandleCount();

// Owns one handle and closes it when it goes.
class CInternetHandle {
 public:
  CInternetHandle() = default;
  explicit CInternetHandle(HINTERNET h) : h_(h) {}
  ~CInternetHandle() { Close(); }
  CInternetHandle(const CInternetHandle&) = delete;
  CInternetHandle& operator=(const CInternetHandle&) = delete;
  CInternetHandle(CInternetHandle&& o) noexcept : h_(o.Detach()) {}
  CInternetHandle& operator=(CInternetHandle&& o) noexcept {
    if (this != &o) {
      Close();
      h_ = o.Detach();
    }
    return *this;
  }

  HINTERNET Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HINTERNET Detach() {
    HINTERNET h = h_;
    h_ = nullptr;
    return h;
  }
  // Closes the handle now; the result of InternetCloseHandle, true when
  // there was nothing to close. The object is empty afterwards either way.
  bool Close() {
    HINTERNET h = Detach();
    return h ? InternetCloseHandle(h) : true;
  }

 private:
  HINTERNET h_ = nullptr;
};

}  // namespace platform
