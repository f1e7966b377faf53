// The request and response as the server's handlers see them, free of any
// HTTP library: the transport (http_transport.*) fills a QSHttpRequest from
// the wire and writes a QSHttpResponse back, and everything between is
// plain data, so handlers can be written and moved without the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/files/safe_open.h"

namespace qs::server {

// Where a streamed request body goes, piece by piece, as it arrives. For a
// request whose Handle runs on a worker lane, Write runs on that lane's
// workers too (one call at a time, in order), never on an I/O thread, so
// it may parse and write to disk.
class IBodySink {
 public:
  virtual ~IBodySink() = default;
  // False stops the reading; the handler then answers from what it has.
  virtual bool Write(const char* data, size_t size) = 0;
};

struct QSHttpRequest {
  std::string method;          // as sent; HEAD is routed as GET
  std::string target;          // as sent, query included
  std::string path;            // the target's path, percent-decoded
  std::string query;           // after '?', as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string client_address;  // IPv4 dotted or IPv6 text
  std::string body;            // a small body, read whole
  std::unique_ptr<IBodySink> sink;  // a streamed body, when the head asked for one
  bool body_complete = true;        // the streamed body was read to its end

  // The first value of header `name` (any letter case), or empty.
  std::string Header(std::string_view name) const;
  // Every value of header `name`, in order.
  std::vector<std::string> Headers(std::string_view name) const;
  // The body length the head declares (Content-Length), or 0 when it
  // declares none or no plain decimal number.
  uint64_t DeclaredLength() const;
};

struct QSHttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the type and length
  std::string content_type;
  std::string body;
  // A file reply instead of `body`: `length` bytes from `offset`.
  std::shared_ptr<CServedFile> file;
  uint64_t file_offset = 0;
  uint64_t file_length = 0;
  // End the connection after this response.
  bool close = false;

  void SetContent(std::string text, std::string type) {
    body = std::move(text);
    content_type = std::move(type);
  }
  void AddHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void Redirect(const std::string& location) {
    status = 301;
    AddHeader("Location", location);
  }
  uint64_t BodySize() const { return file ? file_length : body.size(); }
};

// The target's path decoded from %XX escapes (a bad escape stays as sent).
std::string DecodeTargetPath(std::string_view path);

}  // namespace qs::server
