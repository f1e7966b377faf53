// The streaming multipart reader: a small state machine over a buffer that
// never holds more than one piece and a delimiter.
#include "server/publish/multipart_reader.h"


namespace qs::server {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter `key` in "type; a=b; c=\"d\"", unquoted; `found`
// tells an empty value from a missing one.
std::string Parameter(std::string_view value, std::string_view key, bool* found) {
  *found = false;
  size_t i = value.find(';');
  while (i < value.size()) {
    ++i;  // past the ';'
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t name_start = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
    std::string_view name = Trim(value.substr(name_start, i - name_start));
    if (i >= value.size() || value[i] == ';') continue;
    ++i;  // past the '='
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string out;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      while (i < value.size() && value[i] != ';') ++i;
    } else {
      size_t start = i;
      while (i < value.size() && value[i] != ';') ++i;
      out = std::string(Trim(value.substr(start, i - start)));
    }
    if (name.size() == key.size() && StartsWithIgnoringCase(name, key)) {
      *found = true;
      return out;
    }
  }
  return {};
}

}  // namespace

std::string MultipartBoundary(std::string_view content_type) {
  if (!StartsWithIgnoringCase(Trim(content_type), "multipart/form-data")) return {};
  bool found = false;
  std::string boundary = Parameter(content_type, "boundary", &found);
  // At most 70 characters by the format's rules.
  return boundary.size() > 70 ? std::string() : boundary;
}

CMultipartReader::CMultipartReader(std::string boundary, IMultipartParts& parts)
    // The body is read as if it began with a line end, so the first
    // boundary (which may open the body) is found like every other one.
    : delimiter_("\r\n--" + boundary), parts_(parts), pending_("\r\n") {
  if (boundary.empty()) state_ = State::kFailed;
}

bool CMultipartReader::Fail() {
  state_ = State::kFailed;
  pending_.clear();
  pending_.shrink_to_fit();
  return false;
}

bool CMultipartReader::Feed(const char* data, size_t size) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kDone) return true;
  pending_.append(data, size);
  while (Step()) {
  }
  return state_ != State::kFailed;
}

bool CMultipartReader::ReadHeaders(std::string_view block) {
  std::string name, filename;
  bool named = false;
  while (!block.empty()) {
    size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (StartsWithIgnoringCase(line, "content-disposition:")) {
      std::string_view value = Trim(line.substr(colon + 1));
      if (!StartsWithIgnoringCase(value, "form-data")) return false;
      name = Parameter(value, "name", &named);
      bool has_file = false;
      filename = Parameter(value, "filename", &has_file);
    }
  }
  return named && parts_.BeginPart(name, filename);
}

bool CMultipartReader::Step() {
  switch (state_) {
    case State::kPreamble: {
      size_t at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        // Only what could still start a delimiter is kept.
        if (pending_.size() >= delimiter_.size()) pending_.erase(0, pending_.size() - delimiter_.size() + 1);
        return false;
      }
      pending_.erase(0, at + delimiter_.size());
      state_ = State::kAfterBoundary;
      return true;
    }
    case State::kAfterBoundary: {
      // Padding may follow a boundary before its line end.
      size_t skip = 0;
      while (skip < pending_.size() && (pending_[skip] == ' ' || pending_[skip] == '\t')) ++skip;
      if (skip > 64) return Fail();
      if (pending_.size() < skip + 2) return false;
      if (pending_.compare(skip, 2, "--") == 0) {
        state_ = State::kDone;
        pending_.clear();
        return false;
      }
      if (pending_.compare(skip, 2, "\r\n") != 0) return Fail();
      pending_.erase(0, skip + 2);
      state_ = State::kHeaders;
      return true;
    }
    case State::kHeaders: {
      size_t end = pending_.compare(0, 2, "\r\n") == 0 ? 0 : pending_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (pending_.size() > kMaxPartHeaderBytes) return Fail();
        return false;
      }
      if (end > kMaxPartHeaderBytes || !ReadHeaders(std::string_view(pending_).substr(0, end))) return Fail();
      pending_.erase(0, end == 0 ? 2 : end + 4);
      state_ = State::kBody;
      return true;
    }
    case State::kBody: {
      size_t at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        // Everything that cannot be the start of a delimiter goes on now.
        if (pending_.size() >= delimiter_.size()) {
          size_t give = pending_.size() - delimiter_.size() + 1;
          if (!parts_.PartData(pending_.data(), give)) return Fail();
          pending_.erase(0, give);
        }
        return false;
      }
      if (at > 0 && !parts_.PartData(pending_.data(), at)) return Fail();
      if (!parts_.EndPart()) return Fail();
      pending_.erase(0, at + delimiter_.size());
      state_ = State::kAfterBoundary;
      return true;
    }
    case State::kDone:
    case State::kFailed:
      return false;
  }
  return false;
}

}  // namespace qs::server
