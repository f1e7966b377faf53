// Owner requests (see owner_request.h).
#include "desktop/publish/owner_request.h"

#include <algorithm>
#include <optional>

#include "crypto/password.h"
#include "desktop/publish/server_request.h"
#include "desktop/publish/share_address.h"
#include "platform/secret.h"

namespace qs::desktop {
namespace {

// Overwrites a string's bytes before its memory is given up.
struct CWipedString {
  std::string text;
  ~CWipedString() { std::fill(text.begin(), text.end(), '\0'); }
};

bool Trimmable(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string StatusBlockText(const std::string& reply) {
  static const std::string kBegin = "<!--QSStatusBegin", kEnd = "QSStatusEnd-->";
  size_t begin = reply.find(kBegin);
  if (begin == std::string::npos) return {};
  begin += kBegin.size();
  size_t end = reply.find(kEnd, begin);
  if (end == std::string::npos) return {};
  while (begin < end && Trimmable(reply[begin])) ++begin;
  while (end > begin && Trimmable(reply[end - 1])) --end;
  return reply.substr(begin, end - begin);
}

bool AskAsOwner(CQSBookFile& book, const std::string& action, const QSOwnerFields& fields, QSOwnerReply* reply) {
  *reply = QSOwnerReply();
  std::optional<std::string> host, port, user, stored;
  std::string web;
  if (!book.GetParam("Host", &host) || !book.GetParam("HostPort", &port) || !book.GetParam("UserName", &user) ||
      !book.GetParam("Password", &stored) || !book.GetWebBookGuid(&web)) {
    reply->failure = "cannot read the book: " + book.LastError();
    return false;
  }
  if (!host || host->empty() || !user || user->empty()) {
    reply->failure = "the book is not shared to a server (see `quirestack book share`)";
    return false;
  }
  int port_number = SharePort(port);
  if (port_number == 0) {
    reply->failure = "the book's HostPort setting \"" + port.value_or("") + "\" is not a port";
    return false;
  }
  if (web.empty()) {
    reply->failure = "the book has no web book yet";
    return false;
  }
  CWipedString password;
  if (stored && !stored->empty()) {
    platform::SecretWString clear = DecryptStoredPassword(platform::Utf8ToWide(*stored));
    if (clear.empty()) {
      reply->failure = "cannot decrypt the stored password: the passphrase setting is missing or damaged";
      return false;
    }
    password.text = platform::WideToUtf8(platform::WStringView(clear.data(), clear.size()));
  }
  CWipedString form;
  form.text = "user=" + FormComponent(*user) + "&password=" + FormComponent(password.text) +
              "&book=" + FormComponent(web);
  for (const auto& [name, value] : fields) form.text += "&" + FormComponent(name) + "=" + FormComponent(value);
  QSServerReply answer = AskServer(*host, port_number, kOwnerRequestPath + action, form.text);
  if (!answer.answered) {
    reply->failure = answer.failure;
    return false;
  }
  reply->http_status = answer.http_status;
  reply->body = std::move(answer.body);
  reply->status = StatusBlockText(reply->body);
  reply->ok = answer.http_status == 200 && reply->status == "OK";
  if (!reply->ok) {
    reply->failure = !reply->status.empty()
                         ? "the server refused: " + reply->status
                         : "the server answered HTTP " + std::to_string(answer.http_status) + " without a status";
  }
  return reply->ok;
}

}  // namespace qs::desktop
