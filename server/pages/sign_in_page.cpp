// HTML of the sign-in page.
#include "server/pages/sign_in_page.h"

#include "server/pages/page_policy.h"
#include "server/text/markup_escape.h"

namespace qs::server {

std::string RenderSignInPage(const std::string& message, const std::string& next) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"robots\" content=\"noindex\"><title>Sign in</title><link rel=\"stylesheet\" href=\"";
  html += kBookStylesheetPath;
  html += "\"></head><body>\n<main class=\"page\"><h1>Sign in</h1>\n";
  if (!message.empty()) html += "<p class=\"message\" role=\"alert\">" + EscapeMarkup(message) + "</p>\n";
  html += std::string("<form method=\"post\" action=\"") + kSignInPath +
          "\"><input type=\"hidden\" name=\"next\" value=\"" + EscapeMarkup(next) +
          "\">\n<p><label for=\"user\">Name</label> <input id=\"user\" name=\"user\" autocomplete=\"username\" "
          "required></p>\n<p><label for=\"password\">Password</label> <input id=\"password\" type=\"password\" "
          "name=\"password\" autocomplete=\"current-password\" required></p>\n"
          "<p><button type=\"submit\">Sign in</button></p></form>\n</main>\n</body></html>\n";
  return html;
}

std::string LocalReturnPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || (path.size() > 1 && (path[1] == '/' || path[1] == '\\'))) return "/";
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\') return "/";
  }
  return path;
}

}  // namespace qs::server
