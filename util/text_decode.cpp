// DecodeText and its entry points for buffers, streams and files.
#include "util/text_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/native_path.h"
#include "platform/text_unicode.h"
#include "util/charset.h"

using namespace platform;

namespace {

template <typename Unit>
size_t NormalizeUnits(Unit* data, size_t count) {
  size_t out = 0;
  for (size_t i = 0; i < count; ++i) {
    const Unit u = data[i];
    if (u == 0) continue;
    if (u == '\r') {
      if (i + 1 < count && data[i + 1] == '\n') continue;
      data[out++] = '\n';
      continue;
    }
    data[out++] = u;
  }
  data[out] = 0;
  return out;
}

// The extension of the last path component, from its last dot on.
WStringView Extension(WStringView file_name) {
  size_t slash = file_name.find_last_of(u"/\\");
  WStringView last = slash == WStringView::npos ? file_name : file_name.substr(slash + 1);
  size_t dot = last.rfind(u'.');
  return dot == WStringView::npos ? WStringView() : last.substr(dot);
}

bool LooksLikeUtf16Le(const char* data, size_t size) {
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) return true;
  if (size <= 10 || size % 2 != 0 || size > INT32_MAX) return false;
  if (!std::memchr(data, 0, size)) return false;
  return IsTextUnicode(data, static_cast<int>(size), nullptr) != FALSE;
}

}  // namespace

size_t NormalizeLineEnds(char* data, size_t count) { return NormalizeUnits(data, count); }
size_t NormalizeLineEnds(char16_t* data, size_t count) { return NormalizeUnits(data, count); }

bool DecodeText(char* buffer, size_t size, WString& text, WStringView file_name) {
  if (LooksLikeUtf16Le(buffer, size)) {
    // Copied out as units: the buffer need not be aligned for char16_t.
    const size_t units = size / 2;
    WString wide(units, u'\0');
    std::memcpy(wide.data(), buffer, units * 2);
    const bool had_mark = units > 0 && wide[0] == 0xFEFF;
    wide.resize(NormalizeLineEnds(wide.data(), units));
    if (had_mark && !wide.empty() && wide[0] == 0xFEFF) wide.erase(0, 1);
    text = std::move(wide);
    return true;
  }
  size = NormalizeLineEnds(buffer, size);
  std::string_view bytes(buffer, size);
  if (size >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = BytesToText(bytes.substr(3), CP_UTF8);
    return true;
  }
  WStringView ext = Extension(file_name);
  if (FindNoCase(ext, u".htm") != WStringView::npos) {
    text = DecodeHtmlBytes(bytes);
    return true;
  }
  if (FindNoCase(ext, u".xml") != WStringView::npos) {
    text = DecodeXmlBytes(bytes);
    return true;
  }
  text = BytesToText(bytes, 0);
  return true;
}

bool DecodeBytes(const void* data, size_t size, WString& text, WStringView file_name) {
  // Only the four bytes after the content are zeroed (terminators for any
  // unit size); the rest is read over at once.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 4]);
  if (!buffer) return false;
  std::memset(buffer.get() + size, 0, 4);
  if (size) std::memcpy(buffer.get(), data, size);
  return DecodeText(buffer.get(), size, text, file_name);
}

bool StreamToText(IStream* stream, WString& text) {
  if (!stream) return false;
  uint64_t position = 0, size = 0;
  if (Failed(stream->Seek(0, STREAM_SEEK_CUR, &position))) return false;
  if (Failed(stream->Seek(0, STREAM_SEEK_END, &size))) return false;
  stream->Seek(static_cast<int64_t>(position), STREAM_SEEK_SET, nullptr);
  std::vector<uint8_t>* block = nullptr;
  if (Succeeded(GetHGlobalFromStream(stream, &block)) && block) {
    // An empty memory block cannot be locked.
    if (size == 0 || block->size() < size) return false;
    return DecodeBytes(block->data(), static_cast<size_t>(size), text);
  }
  if (size > UINT32_MAX) return false;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
  if (!buffer) return false;
  uint32_t read = 0;
  stream->Seek(0, STREAM_SEEK_SET, nullptr);
  HRESULT hr = stream->Read(buffer.get(), static_cast<uint32_t>(size), &read);
  stream->Seek(static_cast<int64_t>(position), STREAM_SEEK_SET, nullptr);
  if (Failed(hr) || read != size) return false;
  return DecodeBytes(buffer.get(), static_cast<size_t>(size), text);
}

bool LoadTextFile(WStringView path, WString& text) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(platform::PathToNative(path).c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return false;
  struct stat st {};
  // Only regular files have a size to read; a folder opens but reads nothing.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  // Only the four bytes after the content are zeroed (terminators for any
  // unit size); the rest is read over at once.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 4]);
  if (!buffer) return false;
  std::memset(buffer.get() + size, 0, 4);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(file.fd, buffer.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a short read: the file shrank or failed
    done += static_cast<size_t>(n);
  }
  return DecodeText(buffer.get(), size, text, path);
}
