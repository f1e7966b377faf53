// One request of the desktop side to a book's server, over libcurl: a GET
// of a small page (the server's own list) or a POST of a URL-encoded form
// (an owner request). The variation is the form: none for a GET.
//
// A server that does not answer is told apart from one that answers with
// a refusal: `answered` is false only when no HTTP reply came, and
// `failure` then names the address and the system's reason, e.g.
// "no answer from 127.0.0.1:8080: connection refused".
#pragma once

#include <optional>
#include <string>

namespace qs::desktop {

struct QSServerReply {
  bool answered = false;
  long http_status = 0;
  std::string body;     // at most kMaxServerReplyBytes
  std::string failure;  // when not answered
};

// Replies the desktop side reads are a server list or a status page.
inline constexpr size_t kMaxServerReplyBytes = 1 << 20;

// Sends the request to `path` (starting with '/') on the server at host
// and port (https exactly on 443, as the worker speaks). Never follows a
// redirect: an owner's password goes to the server the book names, no
// further.
QSServerReply AskServer(const std::string& host, int port, const std::string& path,
                        const std::optional<std::string>& form = std::nullopt);

// `text` URL-encoded as a form component.
std::string FormComponent(const std::string& text);

}  // namespace qs::desktop
