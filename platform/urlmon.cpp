// URLDownloadToFileW on a libcurl easy handle.
#include "platform/urlmon.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/curl_memory.h"
#include "platform/native_path.h"

namespace platform {

namespace {

UrlDownloadLimits g_limits;
thread_local std::string t_last_error_text;  // UrlDownloadRefusal

// The server's refusal: its status, and when it asks to be tried again.
std::string RefusalText(CURL* h) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string text = "the server answered " + std::to_string(status);
  curl_off_t retry = 0;
  if (curl_easy_getinfo(h, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0)
    text += " and asks to be tried again in " + std::to_string(retry) + (retry == 1 ? " second" : " seconds");
  return text;
}

void InitCurlOnce() { CurlGlobalInit(); }

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// The temporary file of a download is the target's name, this, and six
// characters mkstemp picks.
constexpr char kPartSuffix[] = ".part-";
constexpr size_t kPartRandomChars = 6;

// A temporary file beside the target that removes itself unless it was
// committed (renamed over the target).
class CPartFile {
 public:
  explicit CPartFile(const std::string& target) : target_(target) {
    std::string pattern = target + kPartSuffix + "XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    file_ = fdopen(fd, "wb");
    if (!file_) {
      close(fd);
      unlink(pattern.c_str());
      return;
    }
    path_ = pattern;
  }
  ~CPartFile() {
    if (file_) fclose(file_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  CPartFile(const CPartFile&) = delete;
  CPartFile& operator=(const CPartFile&) = delete;

  FILE* file() const { return file_; }
  // Closes the file and moves it over the target.
  bool Commit() {
    FILE* f = file_;
    file_ = nullptr;
    if (fclose(f) != 0) return false;
    if (rename(path_.c_str(), target_.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string target_;
  std::string path_;
  FILE* file_ = nullptr;
};

// Where the body goes, and how much of it may still come.
struct CBodySink {
  FILE* file;
  int64_t room;
  bool too_large = false;
};

// curl hands the body decoded, in pieces of at most CURL_MAX_WRITE_SIZE, so
// counting here bounds what is saved whatever the encoding; answering
// short makes curl end the transfer at once.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  CBodySink* sink = static_cast<CBodySink*>(user);
  const size_t bytes = size * count;
  if (static_cast<uint64_t>(bytes) > static_cast<uint64_t>(sink->room)) {
    sink->too_large = true;
    return 0;
  }
  sink->room -= static_cast<int64_t>(bytes);
  return fwrite(data, 1, bytes, sink->file);
}

HRESULT ResultOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return INET_E_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return INET_E_RESOURCE_NOT_FOUND;
    case CURLE_COULDNT_CONNECT:
      return INET_E_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return INET_E_CONNECTION_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return INET_E_SECURITY_PROBLEM;
    case CURLE_WRITE_ERROR:
      return E_FAIL;
    case CURLE_FILESIZE_EXCEEDED:
      return INET_E_DOWNLOAD_FAILURE;
    default:
      return INET_E_DOWNLOAD_FAILURE;
  }
}

}  // namespace

UrlDownloadLimits GetUrlDownloadLimits() { return g_limits; }
void SetUrlDownloadLimits(const UrlDownloadLimits& limits) { g_limits = limits; }

HRESULT URLDownloadToFileW(IUnknown* caller, WStringView url, WStringView file_name, uint32_t reserved,
                           void* callback) {
  t_last_error_text.clear();
  if (caller || reserved || callback) return E_INVALIDARG;
  if (url.empty() || file_name.empty()) return E_INVALIDARG;
  InitCurlOnce();
  std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
  if (!curl) return E_OUTOFMEMORY;

  CPartFile part(PathToNative(file_name));
  if (!part.file()) return E_FAIL;

  const std::string url8 = WideToUtf8(url);
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url8.c_str());
  // A local list (file:) is read as the system moniker reads one; a redirect
  // never leads to a file, so no server can point the download at the disk.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, g_limits.connect_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, g_limits.stall_seconds);
  // The encodings the moniker offers; the body is saved decoded.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  // A body announced larger than the bound is refused before it comes; one
  // without a length, or compressed, is counted as it is saved.
  const int64_t max_bytes = g_limits.max_bytes < 0 ? 0 : g_limits.max_bytes;
  // (0 would mean no bound to curl; the sink refuses every byte then.)
  if (max_bytes > 0) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  CBodySink sink{part.file(), max_bytes};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  CURLcode code = curl_easy_perform(h);
  if (sink.too_large) return INET_E_DOWNLOAD_FAILURE;
  if (code != CURLE_OK) {
    if (code == CURLE_HTTP_RETURNED_ERROR) t_last_error_text = RefusalText(h);
    return ResultOfCurl(code);
  }
  return part.Commit() ? S_OK : E_FAIL;
}

std::string UrlDownloadRefusal() { return t_last_error_text; }

void DeleteUnfinishedDownloads(WStringView file_name) {
  const std::filesystem::path target(PathToNative(file_name));
  const std::string prefix = target.filename().string() + kPartSuffix;
  if (prefix.size() == sizeof kPartSuffix - 1) return;  // no file name
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_error;
    if (name.size() != prefix.size() + kPartRandomChars || name.compare(0, prefix.size(), prefix) != 0 ||
        !it->is_regular_file(type_error) || it->is_symlink(type_error))
      continue;
    unlink(it->path().c_str());
  }
}

}  // namespace platform
