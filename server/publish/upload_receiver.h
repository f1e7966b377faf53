// Gathers an upload's multipart body as it arrives: the text fields into
// memory (each capped at kMaxUploadFieldBytes; what is over is dropped and
// the field marked), the "data" part into a file in a given folder that is
// unlinked as soon as it is made, so it disappears with the receiver on
// every path, a crash included. Memory stays bounded whatever the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/publish/multipart_reader.h"
#include "server/publish/upload_entry.h"

namespace qs::server {

class CUploadReceiver : private IMultipartParts {
 public:
  // At most this many parts; the worker sends six.
  static constexpr size_t kMaxParts = 32;

  CUploadReceiver(std::string temp_folder, std::string boundary);
  ~CUploadReceiver() override;
  CUploadReceiver(const CUploadReceiver&) = delete;
  CUploadReceiver& operator=(const CUploadReceiver&) = delete;

  // The next piece of the body; false when reading should stop: the body
  // is malformed, or (StoreFailed) the data cannot be written.
  bool Feed(const char* data, size_t size);
  // Whether the body's closing boundary has been read.
  bool Complete() const { return reader_.Complete(); }
  bool StoreFailed() const { return store_failed_; }
  // The parts read; the data file stays open, owned by the receiver.
  QSUploadParts TakeParts() { return std::move(parts_); }

 private:
  bool BeginPart(const std::string& name, const std::string& filename) override;
  bool PartData(const char* data, size_t size) override;
  bool EndPart() override;

  std::string temp_folder_;
  CMultipartReader reader_;
  QSUploadParts parts_;
  size_t part_count_ = 0;
  std::string* field_ = nullptr;  // the text field being read
  std::string field_name_;
  bool in_data_ = false;
  int data_fd_ = -1;
  bool store_failed_ = false;
};

}  // namespace qs::server
