// Requests a web book's owner makes of this server from the desktop side,
// beside the worker's API (which stays as the worker speaks it):
//
//   POST /qsweb/owner/<action>   user, password, book (URL-encoded form)
//                                -> status block
//
// Every action goes through the same phases, in this order:
//   1. form     the body is a URL-encoded form with user, password and book
//   2. login    the user name and password, checked as a login checks them
//               (same limiter, same cost for an unknown user)
//   3. book     the book exists on this server and belongs to that user
//   4. action   the action's handler, given the checked user and book
// No session is opened: each request carries the login the book stores,
// so a request is complete in itself and leaves nothing behind.
//
// An action is one line of kOwnerActions and one handler:
//
//   unpublish    the web book leaves the server
//   visibility   value=public|unlisted|private
//   readers      do=add|remove name=NAME, do=list
//   links        do=create [expires=SECONDS from now; 0 or none: never],
//                do=list, do=revoke id=ID
//
// A list, and a new link, come after the "OK" status block as
// tab-separated lines under a header (text/plain). A new link's token is
// in that answer once and stored only as its digest.
#include <string_view>

#include "server/auth/session_token.h"

#include "server/http/qsweb_server.h"
#include "server/pages/status_block.h"
#include "server/text/form_text.h"
#include "util/guid_text.h"
#include "server/text/time_text.h"

namespace qs::server {
namespace {

// "OK" in the status block, then the lines of `text`.
void AnswerLines(QSHttpResponse& res, const std::string& text) {
  res.status = 200;
  res.AddHeader("Cache-Control", "no-store");
  res.SetContent(std::string(kStatusBegin) + kStatusOk + kStatusEnd + "\n" + text, "text/plain; charset=utf-8");
}

std::string TimeText(int64_t t) { return t == 0 ? "never" : UtcTimeText(t); }

bool ParseCount(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 12) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

void CQSWebServer::OwnerRequest(const QSHttpRequest& req, std::string_view action, QSHttpResponse& res) {
  using OwnerHandler = void (CQSWebServer::*)(const QSOwnerCall&, QSHttpResponse&);
  struct OwnerAction {
    std::string_view name;
    OwnerHandler handler;
  };
  // The actions an owner may ask for, by the last segment of the path.
  static constexpr OwnerAction kOwnerActions[] = {
      {"unpublish", &CQSWebServer::OwnerUnpublish},
      {"visibility", &CQSWebServer::OwnerVisibility},
      {"readers", &CQSWebServer::OwnerReaders},
      {"links", &CQSWebServer::OwnerLinks},
  };
  OwnerHandler handler = nullptr;
  for (const OwnerAction& a : kOwnerActions) {
    if (a.name == action) handler = a.handler;
  }
  if (!handler) {
    AnswerStatusBlock(res, 404, "No such owner request.");
    return;
  }
  // 1. form
  if (req.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    AnswerStatusBlock(res, 400, "An owner request must be a URL-encoded form.");
    return;
  }
  QSOwnerCall call;
  call.form = DecodeFormText(req.body);
  std::string guid = GuidAddressText(call.form["book"]);
  if (guid.empty()) {
    AnswerStatusBlock(res, 400, "An owner request needs the web book's GUID.");
    return;
  }
  // 2. login
  call.user = CheckLogin(req, call.form["user"], call.form["password"], res);
  if (call.user == 0) return;
  // 3. book
  std::optional<QSBookRecord> book = stores_.store->FindBook(guid);
  if (!book) {
    AnswerStatusBlock(res, 404, "This server has no such web book.");
    return;
  }
  if (book->owner != call.user) {
    AnswerStatusBlock(res, 403, "This web book belongs to another user.");
    return;
  }
  call.book = std::move(*book);
  // 4. action
  (this->*handler)(call, res);
}

void CQSWebServer::OwnerUnpublish(const QSOwnerCall& call, QSHttpResponse& res) {
  // The records go first: once they are gone no page names the book, and
  // a folder left by a failure below is only disk, which the operator's
  // `books remove` or the next removal takes.
  if (!stores_.store->RemoveBook(call.book.guid)) {
    AnswerStatusBlock(res, 500, "The server cannot remove the web book.");
    return;
  }
  // Through the queue, after the book's updates queued before it.
  if (search_queue_) search_queue_->RemoveBook(call.book.guid);
  folders_.RemoveBookFolder(call.book.guid);
  AnswerStatusBlock(res, 200, kStatusOk);
}

void CQSWebServer::OwnerVisibility(const QSOwnerCall& call, QSHttpResponse& res) {
  std::optional<QSVisibility> v = ParseVisibility(call.form.count("value") ? call.form.at("value") : "");
  if (!v) return AnswerStatusBlock(res, 400, "The visibility is public, unlisted or private.");
  if (!stores_.store->SetBookVisibility(call.book.guid, *v))
    return AnswerStatusBlock(res, 500, "The server cannot store the visibility.");
  AnswerLines(res, std::string(VisibilityName(*v)) + "\n");
}

void CQSWebServer::OwnerReaders(const QSOwnerCall& call, QSHttpResponse& res) {
  auto field = [&](const char* name) { return call.form.count(name) ? call.form.at(name) : std::string(); };
  const std::string action = field("do");
  if (action == "list") {
    std::string out = "name\n";
    for (const std::string& name : stores_.store->ListBookReaders(call.book.guid)) out += name + "\n";
    return AnswerLines(res, out);
  }
  if (action != "add" && action != "remove") return AnswerStatusBlock(res, 400, "Readers: do=add, remove or list.");
  const std::string name = field("name");
  std::optional<QSUserRecord> reader = stores_.store->FindUser(name);
  if (!reader) return AnswerStatusBlock(res, 404, "No user " + name + " on this server.");
  if (action == "add") {
    if (!stores_.store->AddBookReader(call.book.guid, reader->id))
      return AnswerStatusBlock(res, 500, "The server cannot store the reader.");
    return AnswerLines(res, "added " + name + "\n");
  }
  if (!stores_.store->RemoveBookReader(call.book.guid, reader->id))
    return AnswerStatusBlock(res, 404, name + " is not a reader of this book.");
  AnswerLines(res, "removed " + name + "\n");
}

void CQSWebServer::OwnerLinks(const QSOwnerCall& call, QSHttpResponse& res) {
  auto field = [&](const char* name) { return call.form.count(name) ? call.form.at(name) : std::string(); };
  const std::string action = field("do");
  const std::string& guid = call.book.guid;
  int64_t now = Now();
  if (action == "list") {
    std::string out = "id\tcreated\texpires\tstate\n";
    for (const QSShareLink& l : stores_.store->ListShareLinks(guid)) {
      bool live = l.expires == 0 || l.expires > now;
      out += std::to_string(l.id) + "\t" + TimeText(l.created) + "\t" + TimeText(l.expires) + "\t" +
             (live ? "live" : "expired") + "\n";
    }
    return AnswerLines(res, out);
  }
  if (action == "create") {
    int64_t seconds = 0;
    if (!field("expires").empty() && !ParseCount(field("expires"), &seconds))
      return AnswerStatusBlock(res, 400, "expires is a number of seconds.");
    std::string token = NewSessionToken();
    if (token.empty()) return AnswerStatusBlock(res, 500, "The server cannot make a token.");
    int64_t expires = seconds == 0 ? 0 : now + seconds;
    std::optional<int64_t> id = stores_.store->AddShareLink(guid, SessionTokenDigest(token), now, expires);
    if (!id) return AnswerStatusBlock(res, 500, "The server cannot store the link.");
    return AnswerLines(res, "id\tpath\texpires\n" + std::to_string(*id) + "\t/s/" + token + "\t" + TimeText(expires) + "\n");
  }
  if (action == "revoke") {
    int64_t id = 0;
    if (!ParseCount(field("id"), &id)) return AnswerStatusBlock(res, 400, "Revoke: id=ID of the link.");
    if (!stores_.store->DeleteShareLink(guid, id)) return AnswerStatusBlock(res, 404, "No link " + field("id") + " of this book.");
    return AnswerLines(res, "revoked " + std::to_string(id) + "\n");
  }
  AnswerStatusBlock(res, 400, "Links: do=create, list or revoke.");
}

}  // namespace qs::server
