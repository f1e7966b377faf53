// The server API the worker speaks: login and upload, each answered with a
// status block. Refusals keep their HTTP status (401, 403, 413, 422, 429)
// and still carry the block, since the worker reads the reply body whatever
// the status says.
#include <httplib.h>

#include <ctime>

#include "server/text/form_text.h"
#include "server/auth/password_hash.h"
#include "server/http/qsweb_server.h"
#include "server/http/request_head.h"
#include "server/auth/session_token.h"
#include "server/pages/status_block.h"
#include "server/publish/upload_entry.h"
#include "server/text/size_text.h"

namespace qs::server {
namespace {

void Answer(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(StatusBlockPage(text), "text/html; charset=utf-8");
}

}  // namespace

int64_t CQSWebServer::Now() const {
  return options_.clock ? options_.clock() : static_cast<int64_t>(std::time(nullptr));
}

void CQSWebServer::Login(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    Answer(res, 400, "The login must be a URL-encoded form.");
    return;
  }
  // Only the body counts: a password in the address would end up in logs
  // and histories along the way.
  auto form = DecodeFormText(req.body);
  std::string user = form["user"];
  std::string password = form["password"];
  if (form["method"] != "login" || user.empty() || password.empty()) {
    Answer(res, 400, "The login needs method=login, user and password.");
    return;
  }
  if (!limiter_.Begin(user, req.remote_addr)) {
    Answer(res, 429, "Too many failed logins. Try again later.");
    return;
  }
  std::optional<QSUserRecord> record = store_.FindUser(user);
  // An unknown user costs the same time as a wrong password, so the answer
  // time tells nothing.
  bool good = false;
  if (record) {
    good = VerifyPassword(password, record->password_hash);
  } else {
    BurnPasswordCheck(password);
  }
  if (!good) {
    Answer(res, 401, "Wrong user name or password.");
    return;
  }
  limiter_.Succeeded(user, req.remote_addr);
  std::string token = NewSessionToken();
  int64_t now = Now();
  bool stored = false;
  if (!token.empty()) {
    store_.DeleteExpiredSessions(now);
    stored = store_.AddSession(SessionTokenDigest(token), record->id, now + options_.session_lifetime.count());
  }
  if (!stored) {
    Answer(res, 500, "The server cannot open a session.");
    return;
  }
  res.set_header("Set-Cookie", SessionSetCookie(token, now, options_.session_lifetime.count()));
  Answer(res, 200, kStatusOk);
}

namespace {

// The session token of the request's cookie, or empty.
std::string SessionToken(const httplib::Request& req) {
  std::string token;
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n && token.empty(); ++i)
    token = FindCookie(req.get_header_value("Cookie", i), kSessionCookieName);
  return token.size() > 128 ? std::string() : token;
}

}  // namespace

int64_t CQSWebServer::SessionUser(const httplib::Request& req) {
  std::string token = SessionToken(req);
  if (token.empty()) return 0;
  return store_.FindSessionUser(SessionTokenDigest(token), Now()).value_or(0);
}

void CQSWebServer::Logout(const httplib::Request& req, httplib::Response& res) {
  // Ending a session that is not there is no error: the client is logged
  // out either way.
  std::string token = SessionToken(req);
  if (!token.empty() && !store_.DeleteSession(SessionTokenDigest(token))) {
    Answer(res, 500, "The server cannot end the session.");
    return;
  }
  res.set_header("Set-Cookie", SessionClearCookie());
  Answer(res, 200, kStatusOk);
}

void CQSWebServer::Upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
  // Refusals that the head alone decides are sent before a byte of the
  // body is read, and the connection is closed after them, so a client
  // without a session or with a body over the limit costs neither the
  // transfer nor the memory.
  uint64_t declared = DeclaredLength(req);
  if (declared > options_.max_upload_bytes) {
    res.set_header("Connection", "close");
    Answer(res, 413, OverLimitText(declared, options_.max_upload_bytes));
    return;
  }
  int64_t user = SessionUser(req);
  if (user == 0) {
    res.set_header("Connection", "close");
    Answer(res, 401, "Not logged in, or the session has expired.");
    return;
  }
  if (auto refusal = applier_->RefuseDeclaredSize(user, declared)) {
    res.set_header("Connection", "close");
    Answer(res, refusal->http_status, refusal->status);
    return;
  }
  if (!req.is_multipart_form_data()) {
    res.set_header("Connection", "close");
    Answer(res, 400, "The upload must be multipart/form-data.");
    return;
  }
  QSUploadParts parts;
  std::string* part = nullptr;
  uint64_t received = 0;
  bool whole = read(
      [&](const httplib::MultipartFormData& header) {
        auto [it, added] = parts.fields.emplace(header.name, std::string());
        if (!added) parts.duplicate = true;
        part = added ? &it->second : nullptr;
        return true;
      },
      [&](const char* data, size_t length) {
        // A body sent without a length is held to the limit as it comes.
        received += length;
        if (received > options_.max_upload_bytes) return false;
        if (part) part->append(data, length);
        return true;
      });
  if (received > options_.max_upload_bytes) {
    res.set_header("Connection", "close");
    Answer(res, 413, OverLimitText(received, options_.max_upload_bytes));
    return;
  }
  if (!whole) {
    res.set_header("Connection", "close");
    Answer(res, 400, "The upload is not a complete multipart/form-data body.");
    return;
  }
  QSUploadEntry entry;
  std::string reason;
  if (!ParseUploadEntry(std::move(parts), &entry, &reason)) {
    Answer(res, 422, reason);
    return;
  }
  QSApplyResult result = applier_->Apply(user, entry);
  Answer(res, result.http_status, result.status);
}

}  // namespace qs::server
