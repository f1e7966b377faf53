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
// An action is one line of kOwnerActions and one handler.
#include <string_view>

#include "server/http/qsweb_server.h"
#include "server/pages/status_block.h"
#include "server/text/form_text.h"
#include "util/guid_text.h"

namespace qs::server {
void CQSWebServer::OwnerRequest(const QSHttpRequest& req, std::string_view action, QSHttpResponse& res) {
  using OwnerHandler = void (CQSWebServer::*)(const QSOwnerCall&, QSHttpResponse&);
  struct OwnerAction {
    std::string_view name;
    OwnerHandler handler;
  };
  // The actions an owner may ask for, by the last segment of the path.
  static constexpr OwnerAction kOwnerActions[] = {
      {"unpublish", &CQSWebServer::OwnerUnpublish},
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

}  // namespace qs::server
