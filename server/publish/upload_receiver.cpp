// The upload receiver: text fields to memory, the data part to an unlinked
// temporary file.
#include "server/publish/upload_receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qs::server {

CUploadReceiver::CUploadReceiver(std::string temp_folder, std::string boundary)
    : temp_folder_(std::move(temp_folder)), reader_(std::move(boundary), *this) {}

CUploadReceiver::~CUploadReceiver() {
  if (data_fd_ >= 0) close(data_fd_);
}

bool CUploadReceiver::Feed(const char* data, size_t size) { return reader_.Feed(data, size); }

bool CUploadReceiver::BeginPart(const std::string& name, const std::string&) {
  if (++part_count_ > kMaxParts) return false;
  field_ = nullptr;
  in_data_ = false;
  if (name == "data") {
    if (parts_.has_data) {
      parts_.duplicate = true;
      return true;
    }
    std::string pattern = temp_folder_ + "/.upload-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    data_fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (data_fd_ < 0) {
      store_failed_ = true;
      return false;
    }
    // Nothing to clean up later, whichever way the request ends.
    unlink(path.data());
    parts_.has_data = true;
    parts_.data_fd = data_fd_;
    in_data_ = true;
    return true;
  }
  auto [it, added] = parts_.fields.emplace(name, std::string());
  if (!added) {
    parts_.duplicate = true;
    return true;
  }
  field_ = &it->second;
  field_name_ = name;
  return true;
}

bool CUploadReceiver::PartData(const char* data, size_t size) {
  if (in_data_) {
    while (size > 0) {
      ssize_t n = write(data_fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        store_failed_ = true;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
      parts_.data_size += static_cast<uint64_t>(n);
    }
    return true;
  }
  if (!field_) return true;
  if (field_->size() + size > kMaxUploadFieldBytes) {
    if (parts_.long_field.empty()) parts_.long_field = field_name_;
    field_ = nullptr;
    return true;
  }
  field_->append(data, size);
  return true;
}

bool CUploadReceiver::EndPart() {
  field_ = nullptr;
  in_data_ = false;
  return true;
}

}  // namespace qs::server
