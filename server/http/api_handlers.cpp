// The server API the worker speaks: login and upload, each answered with a
// status block. Refusals keep their HTTP status (401, 403, 413, 422, 429)
// and still carry the block, since the worker reads the reply body whatever
// the status says.
#include <ctime>
#include <functional>
#include <optional>

#include "server/auth/password_hash.h"
#include "server/auth/session_token.h"
#include "server/http/qsweb_server.h"
#include "server/pages/status_block.h"
#include "server/publish/multipart_reader.h"
#include "server/publish/upload_entry.h"
#include "server/publish/upload_receiver.h"
#include "server/text/form_text.h"
#include "server/text/size_text.h"

namespace qs::server {

namespace {

constexpr char kReaderCannotPublish[] = "This account may read web books but not publish them.";

}  // namespace

void AnswerStatusBlock(QSHttpResponse& res, int status, std::string_view text) {
  res.status = status;
  res.AddHeader("Cache-Control", "no-store");
  res.SetContent(StatusBlockPage(text), "text/html; charset=utf-8");
}

namespace {

// An upload's body on its way in: parsed as it streams, the archive to an
// unlinked file in the data folder. A body that declared no length
// (chunked) is held to the user's quota by the bytes come so far, so it
// is refused as soon as it is known not to fit, not once it is all on disk.
class CUploadSink : public IBodySink {
 public:
  using QSRefuser = std::function<std::optional<QSApplyResult>(uint64_t received)>;
  CUploadSink(std::string folder, std::string boundary, QSRefuser refuse)
      : receiver(std::move(folder), std::move(boundary)), refuse_(std::move(refuse)) {}
  bool Write(const char* data, size_t size) override {
    received_ += size;
    if (refuse_ && (refusal = refuse_(received_))) return false;
    return receiver.Feed(data, size);
  }
  CUploadReceiver receiver;
  // Why the body was refused part way, when it was.
  std::optional<QSApplyResult> refusal;

 private:
  QSRefuser refuse_;
  uint64_t received_ = 0;
};

// The session token of the request's cookie, or empty.
std::string SessionToken(const QSHttpRequest& req) {
  std::string token;
  for (const std::string& cookie : req.Headers("Cookie")) {
    token = FindCookie(cookie, kSessionCookieName);
    if (!token.empty()) break;
  }
  return token.size() > 128 ? std::string() : token;
}

}  // namespace

int64_t CQSWebServer::Now() const {
  return options_.clock ? options_.clock() : static_cast<int64_t>(std::time(nullptr));
}

std::string CQSWebServer::SessionCookieAttributes(std::string cookie) const {
  return options_.behind_tls ? cookie + "; Secure" : cookie;
}

void CQSWebServer::Login(const QSHttpRequest& req, QSHttpResponse& res) {
  if (req.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    AnswerStatusBlock(res, 400, "The login must be a URL-encoded form.");
    return;
  }
  // Only the body counts: a password in the address would end up in logs
  // and histories along the way.
  auto form = DecodeFormText(req.body);
  std::string user = form["user"];
  std::string password = form["password"];
  if (form["method"] != "login" || user.empty() || password.empty()) {
    AnswerStatusBlock(res, 400, "The login needs method=login, user and password.");
    return;
  }
  int64_t user_id = CheckLogin(req, user, password, res);
  if (user_id == 0) return;
  if (IsReader(user_id)) {
    AnswerStatusBlock(res, 403, kReaderCannotPublish);
    return;
  }
  std::string token = NewSessionToken();
  int64_t now = Now();
  bool stored = false;
  if (!token.empty()) {
    stores_.store->DeleteExpiredSessions(now);
    stored = stores_.store->AddSession(SessionTokenDigest(token), user_id, now + options_.session_lifetime.count());
  }
  if (!stored) {
    AnswerStatusBlock(res, 500, "The server cannot open a session.");
    return;
  }
  res.AddHeader("Set-Cookie", SessionCookieAttributes(SessionSetCookie(token, now, options_.session_lifetime.count())));
  AnswerStatusBlock(res, 200, kStatusOk);
}

int64_t CQSWebServer::CheckLogin(const QSHttpRequest& req, const std::string& user, const std::string& password,
                                 QSHttpResponse& res) {
  if (user.empty() || password.empty()) {
    AnswerStatusBlock(res, 400, "The request needs a user name and a password.");
    return 0;
  }
  // The account is read before the attempt is counted: only a wrong
  // password may count, never one the store could not check.
  stores_.store->TakeFailure();
  std::optional<QSUserRecord> record = stores_.store->FindUser(user);
  if (AnswerStoreFailure(req, res)) return 0;
  if (!limiter_->Begin(user, req.client_address)) {
    if (!AnswerStoreFailure(req, res)) AnswerStatusBlock(res, 429, "Too many failed logins. Try again later.");
    return 0;
  }
  // An unknown user costs the same time as a wrong password, so the answer
  // time tells nothing.
  bool good = false;
  if (record) {
    good = VerifyPassword(password, record->password_hash);
  } else {
    BurnPasswordCheck(password);
  }
  if (!good) {
    AnswerStatusBlock(res, 401, "Wrong user name or password.");
    return 0;
  }
  limiter_->Succeeded(user, req.client_address);
  return record->id;
}

bool CQSWebServer::IsReader(int64_t user) {
  std::optional<QSUserRecord> record = stores_.store->FindUserById(user);
  return !record || record->role == QSUserRole::kReader;
}

int64_t CQSWebServer::SessionUser(const QSHttpRequest& req) {
  std::string token = SessionToken(req);
  if (token.empty()) return 0;
  return stores_.store->FindSessionUser(SessionTokenDigest(token), Now()).value_or(0);
}

void CQSWebServer::Logout(const QSHttpRequest& req, QSHttpResponse& res) {
  // Ending a session that is not there is no error: the client is logged
  // out either way.
  std::string token = SessionToken(req);
  if (!token.empty() && !stores_.store->DeleteSession(SessionTokenDigest(token))) {
    AnswerStatusBlock(res, 500, "The server cannot end the session.");
    return;
  }
  res.AddHeader("Set-Cookie", SessionCookieAttributes(SessionClearCookie()));
  AnswerStatusBlock(res, 200, kStatusOk);
}

bool CQSWebServer::AdmitUpload(QSHttpRequest& req, QSHttpResponse& res) {
  // Refusals that the head alone decides are sent before a byte of the
  // body is read, and the connection is closed after them, so a client
  // without a session or with a body over the limit costs neither the
  // transfer nor the disk.
  uint64_t declared = req.DeclaredLength();
  if (declared > options_.max_upload_bytes) {
    AnswerStatusBlock(res, 413, OverLimitText(declared, options_.max_upload_bytes));
    return false;
  }
  int64_t user = SessionUser(req);
  if (user == 0) {
    AnswerStatusBlock(res, 401, "Not logged in, or the session has expired.");
    return false;
  }
  // A reader's session from the sign-in form never publishes either.
  if (IsReader(user)) {
    AnswerStatusBlock(res, 403, kReaderCannotPublish);
    return false;
  }
  if (auto refusal = applier_->RefuseDeclaredSize(user, declared)) {
    AnswerStatusBlock(res, refusal->http_status, refusal->status);
    return false;
  }
  std::string boundary = MultipartBoundary(req.Header("Content-Type"));
  if (boundary.empty()) {
    AnswerStatusBlock(res, 400, "The upload must be multipart/form-data.");
    return false;
  }
  CUploadSink::QSRefuser refuse;
  if (declared == 0) {
    refuse = [this, user](uint64_t received) { return applier_->RefuseDeclaredSize(user, received); };
  }
  req.sink = std::make_unique<CUploadSink>(options_.data_dir, boundary, std::move(refuse));
  return true;
}

void CQSWebServer::Upload(QSHttpRequest& req, QSHttpResponse& res) {
  auto* sink = static_cast<CUploadSink*>(req.sink.get());
  if (!sink) {
    AnswerStatusBlock(res, 400, "The upload must be multipart/form-data.");
    return;
  }
  if (sink->refusal) {
    res.close = true;
    AnswerStatusBlock(res, sink->refusal->http_status, sink->refusal->status);
    return;
  }
  if (sink->receiver.StoreFailed()) {
    AnswerStatusBlock(res, 500, "The server cannot store the data.");
    return;
  }
  if (!req.body_complete || !sink->receiver.Complete()) {
    res.close = true;
    AnswerStatusBlock(res, 400, "The upload is not a complete multipart/form-data body.");
    return;
  }
  // The session again: it may have ended while the body came in.
  int64_t user = SessionUser(req);
  if (user == 0) {
    AnswerStatusBlock(res, 401, "Not logged in, or the session has expired.");
    return;
  }
  QSUploadEntry entry;
  std::string reason;
  if (!ParseUploadEntry(sink->receiver.TakeParts(), &entry, &reason)) {
    AnswerStatusBlock(res, 422, reason);
    return;
  }
  QSApplyResult result = applier_->Apply(user, entry);
  AnswerStatusBlock(res, result.http_status, result.status);
}

}  // namespace qs::server
