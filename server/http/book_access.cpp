// The access phase of the book routes: who may read a web book. Public and
// unlisted books are read by anyone; a private one by its owner, the
// readers it names (signed in through the form) and holders of a live
// share link to it (its token in a cookie scoped to the book's folder).
// Everyone else is answered exactly as for a book that does not exist, and
// the log gets one line naming who was refused and from where, never a
// token.
#include <ctime>

#include "server/auth/session_token.h"
#include "server/http/qsweb_server.h"
#include "util/guid_text.h"
#include "server/text/time_text.h"

namespace qs::server {
namespace {

// The value of the cookie `name` in the request, or empty; an overlong one
// is nobody's token.
std::string RequestCookie(const QSHttpRequest& req, std::string_view name) {
  for (const std::string& header : req.Headers("Cookie")) {
    std::string value = FindCookie(header, name);
    if (!value.empty()) return value.size() > 128 ? std::string() : value;
  }
  return {};
}

// The book segment of a /books/<book>/... address (a path or a whole
// target), or empty.
std::string BookSegmentOf(std::string_view target) {
  constexpr std::string_view kBooks = "/books/";
  target = target.substr(0, target.find('?'));
  if (target.substr(0, kBooks.size()) != kBooks) return {};
  target.remove_prefix(kBooks.size());
  return std::string(target.substr(0, target.find('/')));
}

}  // namespace

int64_t CQSWebServer::ReaderUser(const QSHttpRequest& req) {
  std::string token = RequestCookie(req, kReaderCookieName);
  if (token.empty()) return 0;
  return stores_.store->FindSessionUser(SessionTokenDigest(token), Now()).value_or(0);
}

bool CQSWebServer::ReadsAsUser(int64_t user, const QSBookRecord& book) {
  return user != 0 && (user == book.owner || stores_.store->IsBookReader(book.guid, user));
}

bool CQSWebServer::MayRead(const QSHttpRequest& req, const QSBookRecord& book, std::string* who) {
  if (book.visibility != QSVisibility::kPrivate) return true;
  int64_t user = ReaderUser(req);
  if (ReadsAsUser(user, book)) return true;
  std::string link = RequestCookie(req, kShareCookieName);
  if (!link.empty()) {
    std::optional<std::string> opens = stores_.store->FindShareLinkBook(SessionTokenDigest(link), Now());
    if (opens && *opens == book.guid) return true;
  }
  if (user != 0) {
    auto record = stores_.store->FindUserById(user);
    *who = "user " + (record ? record->name : std::to_string(user));
  } else {
    *who = "a stranger";
  }
  if (!link.empty()) *who += " with a link that is revoked, expired or for another book";
  return false;
}

CQSWebServer::QSBookAccess CQSWebServer::AdmitBookRead(const QSHttpRequest& req, const std::string& segment,
                                                       bool audit) {
  QSBookAccess access;
  std::string guid = GuidAddressText(segment);
  if (guid.empty()) return access;
  std::optional<QSBookRecord> book = stores_.store->FindBook(guid);
  if (!book) return access;
  access.visibility = book->visibility;
  access.guid = guid;
  std::string who;
  if (MayRead(req, *book, &who)) return access;
  access.refused = true;
  if (audit) {
    WriteLogLine(UtcTimeText(std::time(nullptr)) + " " + (req.client_address.empty() ? "-" : req.client_address) +
            " refused: private book " + guid + " to " + who);
  }
  return access;
}

void CQSWebServer::AccessCheck(const QSHttpRequest& req, QSHttpResponse& res) {
  // Only a book that exists and may be read is let through: nginx then
  // serves its file. Anything else goes back to the server's own routes
  // (nginx's error_page), which answer and log it as they would without
  // nginx, so this answer tells nobody whether a book exists.
  std::string segment = BookSegmentOf(req.Header(kOriginalUriHeader));
  std::string guid = GuidAddressText(segment);
  std::optional<QSBookRecord> book = guid.empty() ? std::nullopt : stores_.store->FindBook(guid);
  std::string who;
  res.status = book && MayRead(req, *book, &who) ? 204 : 403;
  res.AddHeader("Cache-Control", "no-store");
}

}  // namespace qs::server
