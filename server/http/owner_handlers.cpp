// A web book owner's requests, authenticated by the session of the owner's
// login (the one the worker logs in with): POST /qsweb/api/book.jsp, a
// URL-encoded form with `book` (any spelling of its GUID) and `method`:
//
//   visibility     value=public|unlisted|private
//   readers        do=add|remove NAME, do=list
//   links          do=create [expires=SECONDS from now; 0 or none: never],
//                  do=list, do=revoke id=ID
//
// Answers are plain text that starts with a status block, as the API's
// other answers carry one ("OK", or the reason of a refusal, whose HTTP
// status is kept: 401 no session, 404 no such book of this user's, 400 a
// bad request); after an OK, lists as tab-separated lines under a header.
// A book of someone else is answered as one that does not exist. A new
// link's token is in the answer once and stored only as its digest.
#include <ctime>

#include "server/auth/session_token.h"
#include "server/http/qsweb_server.h"
#include "server/pages/status_block.h"
#include "server/text/form_text.h"
#include "server/text/guid_text.h"

namespace qs::server {
namespace {

// A refusal: its reason in the status block; an OK: the block, then the
// lines of `text`.
void Text(QSHttpResponse& res, int status, std::string text) {
  res.status = status;
  res.AddHeader("Cache-Control", "no-store");
  std::string reason = status == 200 ? std::string(kStatusOk) : text.substr(0, text.find('\n'));
  std::string body = std::string(kStatusBegin) + reason + kStatusEnd + "\n";
  if (status == 200) body += text;
  res.SetContent(std::move(body), "text/plain; charset=utf-8");
}

std::string TimeText(int64_t t) {
  if (t == 0) return "never";
  time_t when = static_cast<time_t>(t);
  struct tm tm{};
  gmtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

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

void CQSWebServer::OwnerRequest(const QSHttpRequest& req, QSHttpResponse& res) {
  if (req.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
    return Text(res, 400, "The request must be a URL-encoded form.\n");
  int64_t user = SessionUser(req);
  if (user == 0) return Text(res, 401, "Not logged in, or the session has expired.\n");
  auto form = DecodeFormText(req.body);
  std::string guid = CanonicalGuid(form["book"]);
  std::optional<QSBookRecord> book = guid.empty() ? std::nullopt : stores_.store->FindBook(guid);
  if (!book || book->owner != user) return Text(res, 404, "No such web book of yours on this server.\n");
  const std::string& method = form["method"];
  const std::string& action = form["do"];
  if (method == "visibility") {
    std::optional<QSVisibility> v = ParseVisibility(form["value"]);
    if (!v) return Text(res, 400, "The visibility is public, unlisted or private.\n");
    if (!stores_.store->SetBookVisibility(guid, *v)) return Text(res, 500, "The server cannot store it.\n");
    return Text(res, 200, std::string(VisibilityName(*v)) + "\n");
  }
  if (method == "readers") {
    if (action == "list") {
      std::string out = "name\n";
      for (const std::string& name : stores_.store->ListBookReaders(guid)) out += name + "\n";
      return Text(res, 200, out);
    }
    if (action != "add" && action != "remove") return Text(res, 400, "Readers: do=add, remove or list.\n");
    const std::string& name = form["name"];
    std::optional<QSUserRecord> reader = stores_.store->FindUser(name);
    if (!reader) return Text(res, 404, "No user " + name + " on this server.\n");
    if (action == "add") {
      if (!stores_.store->AddBookReader(guid, reader->id)) return Text(res, 500, "The server cannot store it.\n");
      return Text(res, 200, "added " + name + "\n");
    }
    if (!stores_.store->RemoveBookReader(guid, reader->id))
      return Text(res, 404, name + " is not a reader of this book.\n");
    return Text(res, 200, "removed " + name + "\n");
  }
  if (method == "links") {
    int64_t now = Now();
    if (action == "list") {
      std::string out = "id\tcreated\texpires\tstate\n";
      for (const QSShareLink& l : stores_.store->ListShareLinks(guid)) {
        bool live = l.expires == 0 || l.expires > now;
        out += std::to_string(l.id) + "\t" + TimeText(l.created) + "\t" + TimeText(l.expires) + "\t" +
               (live ? "live" : "expired") + "\n";
      }
      return Text(res, 200, out);
    }
    if (action == "create") {
      int64_t seconds = 0;
      if (!form["expires"].empty() && !ParseCount(form["expires"], &seconds))
        return Text(res, 400, "expires is a number of seconds.\n");
      std::string token = NewSessionToken();
      if (token.empty()) return Text(res, 500, "The server cannot make a token.\n");
      int64_t expires = seconds == 0 ? 0 : now + seconds;
      std::optional<int64_t> id = stores_.store->AddShareLink(guid, SessionTokenDigest(token), now, expires);
      if (!id) return Text(res, 500, "The server cannot store it.\n");
      return Text(res, 200, "id\tpath\texpires\n" + std::to_string(*id) + "\t/s/" + token + "\t" + TimeText(expires) + "\n");
    }
    if (action == "revoke") {
      int64_t id = 0;
      if (!ParseCount(form["id"], &id)) return Text(res, 400, "Revoke: id=ID of the link.\n");
      if (!stores_.store->DeleteShareLink(guid, id)) return Text(res, 404, "No link " + form["id"] + " of this book.\n");
      return Text(res, 200, "revoked " + std::to_string(id) + "\n");
    }
    return Text(res, 400, "Links: do=create, list or revoke.\n");
  }
  return Text(res, 400, "The method is visibility, readers or links.\n");
}

}  // namespace qs::server
