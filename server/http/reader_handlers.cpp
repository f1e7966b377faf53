// The readers' side of the server: the sign-in form and sign-out, and the
// share links that open one private book to whoever holds them.
#include "server/auth/session_token.h"
#include "server/http/qsweb_server.h"
#include "server/pages/page_policy.h"
#include "server/pages/sign_in_page.h"
#include "server/text/form_text.h"

namespace qs::server {
namespace {

void SignInForm(QSHttpResponse& res, int status, const std::string& message, const std::string& next) {
  res.status = status;
  res.AddHeader("Content-Security-Policy", kServerPagePolicy);
  res.AddHeader("Cache-Control", "no-store");
  res.SetContent(RenderSignInPage(message, next), "text/html; charset=utf-8");
}

// After a form's POST: the browser asks for `location` with a GET.
void SeeOther(QSHttpResponse& res, const std::string& location) {
  res.status = 303;
  res.AddHeader("Location", location);
  res.AddHeader("Cache-Control", "no-store");
}

// How long a browser keeps a share link's token.
constexpr int64_t kShareCookieSeconds = 30 * 24 * 60 * 60;

}  // namespace

void CQSWebServer::SignInPage(const QSHttpRequest& req, QSHttpResponse& res) {
  SignInForm(res, 200, "", LocalReturnPath(DecodeFormText(req.query)["next"]));
}

void CQSWebServer::SignIn(const QSHttpRequest& req, QSHttpResponse& res) {
  auto form = DecodeFormText(req.body);
  std::string next = LocalReturnPath(form["next"]);
  const std::string& user = form["user"];
  const std::string& password = form["password"];
  if (user.empty() || password.empty()) return SignInForm(res, 400, "Give your name and password.", next);
  // Checked as the publishers' logins are, with the same limits counted
  // together: a guess through either door counts against the account and
  // the address.
  QSHttpResponse refusal;
  int64_t id = CheckLogin(req, user, password, refusal);
  if (id == 0) {
    return SignInForm(res, refusal.status,
                      refusal.status == 429 ? "Too many failed sign-ins. Try again later." : "Wrong name or password.",
                      next);
  }
  std::string token = NewSessionToken();
  int64_t now = Now();
  if (token.empty() ||
      !stores_.store->AddSession(SessionTokenDigest(token), id, now + options_.session_lifetime.count()))
    return SignInForm(res, 500, "The server cannot open a session.", next);
  res.AddHeader("Set-Cookie", SessionCookieAttributes(
                                  SetCookieValue(ReaderCookieScope(), token, now, options_.session_lifetime.count())));
  SeeOther(res, next);
}

void CQSWebServer::SignOut(const QSHttpRequest& req, QSHttpResponse& res) {
  for (const std::string& header : req.Headers("Cookie")) {
    std::string token = FindCookie(header, kReaderCookieName);
    if (!token.empty() && token.size() <= 128) stores_.store->DeleteSession(SessionTokenDigest(token));
  }
  res.AddHeader("Set-Cookie", SessionCookieAttributes(ClearCookieValue(ReaderCookieScope())));
  SeeOther(res, "/");
}

void CQSWebServer::ShareLink(const QSHttpRequest&, const std::string& token, QSHttpResponse& res) {
  // The token is random; an unknown, revoked or expired one is a page that
  // does not exist.
  res.AddHeader("Referrer-Policy", "no-referrer");
  res.AddHeader("Cache-Control", "no-store");
  if (token.empty() || token.size() > 128) return void(res.status = 404);
  int64_t now = Now();
  std::string digest = SessionTokenDigest(token);
  std::optional<std::string> book = stores_.store->FindShareLinkBook(digest, now);
  if (!book) return void(res.status = 404);
  // The link itself is checked on every request, so a revoked or expired
  // one stops working at once, whatever the cookie's age.
  res.AddHeader("Set-Cookie",
                SessionCookieAttributes(SetCookieValue(ShareCookieScope(*book), token, now, kShareCookieSeconds)));
  SeeOther(res, "/books/" + *book + "/");
}

}  // namespace qs::server
