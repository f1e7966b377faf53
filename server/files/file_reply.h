// How a stored file (an article's file or an attachment) is answered,
// decided from the file's facts and the request's headers alone, so any
// HTTP layer can use it:
//
//   - validators: a strong ETag from the size, modification time and inode
//     (any new content is a new file, so a new tag), Last-Modified as an
//     IMF-fixdate; If-None-Match (weak comparison, "*") and, without it,
//     If-Modified-Since answer 304.
//   - Cache-Control "no-cache": a browser keeps the file but asks again
//     each time, since the next publish may change it; Vary:
//     Accept-Encoding on the types that may go out compressed.
//   - one byte range: 206 with Content-Range, a range running past the end
//     is cut at the last byte, one starting past it is 416 ("bytes
//     */size"). Several ranges are answered with the whole file (200), as
//     HTTP allows; so is a malformed Range or one under an If-Range that no
//     longer matches.
//   - gzip for text types when the client takes it and no range was asked
//     for: the compressed copy is made once per file version and kept
//     (server/files/gzip_variant.h), and goes out under its own ETag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs::server {

// What the server knows of the file to send.
struct QSFileFacts {
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // since 1970
  uint64_t inode = 0;
  std::string content_type;
};

// Whether an Accept-Encoding header takes gzip: named (or "*") with a
// weight above 0.
bool AcceptsGzip(const std::string& header);

// The facts of an open file (`fd`) of `content_type`; false when it cannot
// be read.
bool FileFactsOf(int fd, const std::string& content_type, QSFileFacts* facts);

// The request's method and the headers that matter here; empty when not
// sent.
struct QSRequestHeaders {
  std::string method = "GET";
  std::string if_none_match;
  std::string if_modified_since;
  std::string if_range;
  std::string range;
  std::string accept_encoding;
};

struct QSFileReply {
  int status = 200;  // 200, 206, 304 or 416
  // Headers to add (Content-Type, ETag, Last-Modified, Cache-Control,
  // Accept-Ranges, Vary, Content-Range, Content-Encoding); Content-Length
  // is the HTTP layer's, from `length`.
  std::vector<std::pair<std::string, std::string>> headers;
  // Whether a body goes out (not for HEAD, 304 or 416), and which bytes of
  // the file: `length` from `first`.
  bool send_body = true;
  uint64_t first = 0;
  uint64_t length = 0;
  // The compressed copy goes out instead, whole, under the headers above
  // (its ETag, Content-Encoding: gzip): see GzipVariant and SettleGzip.
  bool gzip = false;
  // The value of a header of the reply; empty when it has none.
  std::string Header(const std::string& name) const;
};

QSFileReply DecideFileReply(const QSFileFacts& file, const QSRequestHeaders& request);

// Whether files of `content_type` are sent compressed to clients that
// take gzip: text that packs well (pages, style sheets, scripts, SVG,
// JSON, XML), nothing already packed (images, audio, archives).
bool IsCompressibleType(const std::string& content_type);

// The strong ETag of the file, and of its compressed copy.
std::string FileETag(const QSFileFacts& file);
std::string GzipETag(const QSFileFacts& file);
// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since 1970; and back (-1
// for anything else).
std::string HttpDate(int64_t seconds);
int64_t ParseHttpDate(const std::string& text);

// Settles a reply that chose gzip once the compressed copy is known: with
// its size, the copy goes out; without one (none could be made, or it
// would not be smaller), the file goes out as it is, under its own ETag.
void SettleGzip(QSFileReply* reply, const QSFileFacts& file, std::optional<uint64_t> compressed_size);

}  // namespace qs::server
