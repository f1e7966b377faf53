// The server API the worker speaks: login and upload, each answered with a
// status block. Refusals keep their HTTP status (401, 403, 413, 422, 429)
// and still carry the block, since the worker reads the reply body whatever
// the status says.
#include <httplib.h>

#include <ctime>

#include "server/form_text.h"
#include "server/password_hash.h"
#include "server/qsweb_server.h"
#include "server/session_token.h"
#include "server/status_block.h"
#include "server/upload_entry.h"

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
  if (!limiter_.Allowed(user, req.remote_addr)) {
    Answer(res, 429, "Too many failed logins. Try again later.");
    return;
  }
  std::optional<QSUserRecord> record;
  {
    std::lock_guard<std::mutex> lock(store_mutex_);
    record = store_.FindUser(user);
  }
  // The slow check runs outside the store lock; an unknown user costs the
  // same time as a wrong password, so the answer time tells nothing.
  bool good = false;
  if (record) {
    good = VerifyPassword(password, record->password_hash);
  } else {
    BurnPasswordCheck(password);
  }
  if (!good) {
    limiter_.RecordFailure(user, req.remote_addr);
    Answer(res, 401, "Wrong user name or password.");
    return;
  }
  limiter_.RecordSuccess(user, req.remote_addr);
  std::string token = NewSessionToken();
  int64_t now = Now();
  bool stored = false;
  if (!token.empty()) {
    std::lock_guard<std::mutex> lock(store_mutex_);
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

int64_t CQSWebServer::SessionUser(const httplib::Request& req) {
  std::string token;
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n && token.empty(); ++i)
    token = FindCookie(req.get_header_value("Cookie", i), kSessionCookieName);
  if (token.empty() || token.size() > 128) return 0;
  std::lock_guard<std::mutex> lock(store_mutex_);
  return store_.FindSessionUser(SessionTokenDigest(token), Now()).value_or(0);
}

void CQSWebServer::Upload(const httplib::Request& req, httplib::Response& res) {
  int64_t user = SessionUser(req);
  if (user == 0) {
    Answer(res, 401, "Not logged in, or the session has expired.");
    return;
  }
  if (!req.is_multipart_form_data()) {
    Answer(res, 400, "The upload must be multipart/form-data.");
    return;
  }
  QSUploadParts parts;
  for (const auto& [name, part] : req.files) {
    if (!parts.fields.emplace(name, part.content).second) parts.duplicate = true;
  }
  QSUploadEntry entry;
  std::string reason;
  if (!ParseUploadEntry(std::move(parts), &entry, &reason)) {
    Answer(res, 422, reason);
    return;
  }
  QSApplyResult result;
  {
    std::lock_guard<std::mutex> lock(store_mutex_);
    result = applier_->Apply(user, entry);
  }
  Answer(res, result.http_status, result.status);
}

}  // namespace qs::server
