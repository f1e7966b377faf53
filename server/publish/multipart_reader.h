// A multipart/form-data body read as it arrives, in pieces of any size:
// each part's name (and file name) is handed on when its headers are
// complete, its bytes as they come, never the whole body at once. The
// reader keeps at most one piece plus a boundary's length of bytes, and a
// part's header block is capped, so memory stays bounded whatever the body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qs::server {

// Receives the parts; any call may return false to stop the reading.
class IMultipartParts {
 public:
  virtual ~IMultipartParts() = default;
  virtual bool BeginPart(const std::string& name, const std::string& filename) = 0;
  virtual bool PartData(const char* data, size_t size) = 0;
  virtual bool EndPart() = 0;
};

// The boundary of a Content-Type value "multipart/form-data; boundary=...",
// quoted or not; empty when the value names another type or no boundary.
std::string MultipartBoundary(std::string_view content_type);

class CMultipartReader {
 public:
  // The longest header block of one part.
  static constexpr size_t kMaxPartHeaderBytes = 16 * 1024;

  CMultipartReader(std::string boundary, IMultipartParts& parts);

  // Takes the next piece of the body; false once the body is malformed or
  // the receiver stopped (and from then on).
  bool Feed(const char* data, size_t size);
  // Whether the closing boundary was read (bytes after it are ignored).
  bool Complete() const { return state_ == State::kDone; }
  bool Failed() const { return state_ == State::kFailed; }

 private:
  enum class State { kPreamble, kAfterBoundary, kHeaders, kBody, kDone, kFailed };

  bool Step();  // one step on pending_; false when it needs more bytes
  bool Fail();
  bool ReadHeaders(std::string_view block);

  std::string delimiter_;  // CRLF "--" boundary
  IMultipartParts& parts_;
  State state_ = State::kPreamble;
  std::string pending_;
};

}  // namespace qs::server
