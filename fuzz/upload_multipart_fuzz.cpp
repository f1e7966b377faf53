// libFuzzer target for how the reference server reads an upload: the HTTP
// library's request and multipart parsing, the server's gathering of the
// parts (a part name given twice is refused) and ParseUploadEntry. The
// input's first line is the boundary and the rest is the body of a POST to
// the upload address; the request is served from memory by the library's
// own request processing, with no socket. Checked on every input:
// - every part the server sees is a piece of the body;
// - an accepted entry holds only checked values: a canonical book GUID,
//   1 to 16 upper-case hexadecimal digits as entry number, a type its
//   msgtype names, node GUIDs in canonical form (a node never its own
//   parent), an attachment ID from 1 to 0x7FFFFFFF, and for content
//   entries non-empty data whose MD5 text is the digest kept;
// - a refused entry comes with a reason;
// - every request gets one well-formed HTTP answer.
#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/md5.h"
#include "fuzz/fuzz_support.h"
#include "platform/wide.h"
#include "server/publish/upload_entry.h"

namespace {

using qs::server::QSUploadEntry;
using qs::server::QSUploadParts;

constexpr char kUploadPath[] = "/qsweb/api/upload.jsp";

// A connection made of memory: reads come from the request bytes, writes
// collect the answer.
class CMemoryStream : public httplib::Stream {
 public:
  explicit CMemoryStream(std::string_view request) : request_(request) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, request_.size() - offset_);
    std::memcpy(ptr, request_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    answer_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8080;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  const std::string& answer() const { return answer_; }

 private:
  std::string_view request_;
  size_t offset_ = 0;
  std::string answer_;
};

// The library's server with its request processing opened to a stream.
class CMemoryServer : public httplib::Server {
 public:
  bool Serve(httplib::Stream& stream) {
    bool closed = false;
    return process_request(stream, true, closed, nullptr);
  }
};

struct CUploadResult {
  bool handled = false;
  bool parsed = false;
  bool accepted = false;
  QSUploadParts parts;
  QSUploadEntry entry;
  std::string reason;
};

bool IsCanonicalGuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

void CheckEntry(const QSUploadEntry& e) {
  using qs::server::QSEntryType;
  QS_FUZZ_CHECK(IsCanonicalGuid(e.book));
  QS_FUZZ_CHECK(!e.sn.empty() && e.sn.size() <= 16);
  for (char c : e.sn) QS_FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  QSEntryType named;
  QS_FUZZ_CHECK(qs::server::ParseEntryType(e.msgtype, &named) && named == e.type);
  if (qs::server::EntryCarriesData(e.type)) {
    QS_FUZZ_CHECK(!e.data.empty());
    QS_FUZZ_CHECK(e.md5 == platform::WideToUtf8(Md5DigestText(e.data.data(), e.data.size())));
  } else {
    QS_FUZZ_CHECK(e.md5.empty() && e.data.empty());
  }
  switch (e.type) {
    case QSEntryType::kNodeCreated:
    case QSEntryType::kNodeModified:
    case QSEntryType::kNodeDeleted:
    case QSEntryType::kNodeDataModified:
      QS_FUZZ_CHECK(IsCanonicalGuid(e.node));
      QS_FUZZ_CHECK(e.parent.empty() || (IsCanonicalGuid(e.parent) && e.parent != e.node));
      break;
    case QSEntryType::kAttachmentCreated:
    case QSEntryType::kAttachmentModified:
    case QSEntryType::kAttachmentDeleted:
    case QSEntryType::kAttachmentDataModified:
      QS_FUZZ_CHECK(e.attachment_id >= 1 && e.attachment_id <= 0x7FFFFFFF);
      break;
    default:
      break;
  }
}

// One server for the whole run (its routes are regular expressions, costly
// to build); the handler reports into the result of the input at hand.
struct CFuzzServer {
  CMemoryServer server;
  CUploadResult* result = nullptr;

  CFuzzServer() {
    // What the server's upload handler does with a request, up to the entry.
    server.Post(kUploadPath, [this](const httplib::Request& req, httplib::Response& res) {
      CUploadResult& r = *result;
      r.handled = true;
      if (!req.is_multipart_form_data()) {
        res.status = 400;
        return;
      }
      for (const auto& [name, part] : req.files) {
        if (!r.parts.fields.emplace(name, part.content).second) r.parts.duplicate = true;
      }
      r.parsed = true;
      r.accepted = qs::server::ParseUploadEntry(r.parts, &r.entry, &r.reason);
      res.status = r.accepted ? 200 : 422;
      res.set_content(r.accepted ? "OK" : r.reason, "text/plain");
    });
  }
};

CFuzzServer& TheServer() {
  static CFuzzServer server;
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = qs::fuzz::AsChars(data, size);
  const size_t line_end = input.find("\r\n");
  if (line_end == std::string_view::npos) return 0;
  const std::string boundary(input.substr(0, line_end));
  const std::string_view body = input.substr(line_end + 2);
  // Header texts cannot hold line breaks or NUL.
  if (boundary.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return 0;

  const std::string request = std::string("POST ") + kUploadPath +
                              " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                              "Content-Type: multipart/form-data; boundary=" +
                              boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              std::string(body);

  CUploadResult result;
  TheServer().result = &result;
  CMemoryStream stream(request);
  TheServer().server.Serve(stream);
  TheServer().result = nullptr;

  const std::string& answer = stream.answer();
  QS_FUZZ_CHECK(answer.rfind("HTTP/1.1 ", 0) == 0);
  QS_FUZZ_CHECK(answer.find("\r\n\r\n") != std::string::npos);
  if (!result.handled) return 0;
  for (const auto& [name, content] : result.parts.fields) {
    QS_FUZZ_CHECK(body.find(content) != std::string_view::npos);
  }
  if (result.accepted) CheckEntry(result.entry);
  if (result.parsed && !result.accepted) QS_FUZZ_CHECK(!result.reason.empty());
  return 0;
}
