// Requests to a book's server (see server_request.h).
#include "desktop/publish/server_request.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "desktop/publish/share_address.h"
#include "util/percent_text.h"
#include "util/system_reason.h"

namespace qs::desktop {
namespace {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kMaxServerReplyBytes) return 0;  // ends the transfer
  body->append(data, n);
  return n;
}

// The reason a request got no reply, as a person reads it.
std::string NoAnswerReason(CURLcode code, long os_errno, const char* detail) {
  if (os_errno != 0) {
    std::string reason = SystemReason(static_cast<int>(os_errno));
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "no such host";
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_WRITE_ERROR: return "the reply is larger than " + std::to_string(kMaxServerReplyBytes) + " bytes";
    default: return detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
  }
}

}  // namespace

std::string FormComponent(const std::string& text) { return PercentEncoded(text, CKeptBytes::Unreserved()); }

QSServerReply AskServer(const std::string& host, int port, const std::string& path,
                        const std::optional<std::string>& form) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  QSServerReply reply;
  std::unique_ptr<CURL, CurlEasyDeleter> curl(initialised ? curl_easy_init() : nullptr);
  if (!curl) {
    reply.failure = "cannot make a request: out of memory";
    return reply;
  }
  CURL* h = curl.get();
  std::string url = Origin(host, port) + path;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  if (form) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
  }
  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.http_status);
  if (code == CURLE_OK && reply.http_status > 0) {
    reply.answered = true;
    return reply;
  }
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  reply.body.clear();
  reply.failure = "no answer from " + HostAndPort(host, port) + ": " + NoAnswerReason(code, os_errno, error);
  return reply;
}

}  // namespace qs::desktop
