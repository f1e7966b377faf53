// Asking a book's server for something as the web book's owner: the one
// way the desktop side talks to the server about a published book, beside
// the worker's protocol (which only uploads).
//
// The request goes to POST /qsweb/owner/<action> on the server the book's
// settings name (Host, HostPort), with the book's stored login (UserName,
// Password, decrypted here and wiped after) and its web book GUID, plus
// the action's own fields, as one URL-encoded form. The server checks the
// login and that the web book is the user's, then answers with a status
// block: "OK", or its reason.
//
// Every owner command (unpublish, and those that set who may read a book)
// is one call of AskAsOwner with its action's name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "desktop/store/book_file.h"

namespace qs::desktop {

// Where owner requests go, below the server's origin.
inline constexpr char kOwnerRequestPath[] = "/qsweb/owner/";

struct QSOwnerReply {
  bool ok = false;        // the server answered "OK"
  long http_status = 0;   // 0 when the server did not answer
  std::string status;     // the status block's text, when there was one
  std::string body;       // the whole reply, for actions that answer more
  // When not ok, what to tell the user: the book's settings that are
  // missing, "no answer from HOST:PORT: <reason>", or the server's status.
  std::string failure;
};

using QSOwnerFields = std::vector<std::pair<std::string, std::string>>;

// Sends `action` about `book`'s web book. True when the server confirmed.
bool AskAsOwner(CQSBookFile& book, const std::string& action, const QSOwnerFields& fields, QSOwnerReply* reply);

// The text between the status block's markers, trimmed; empty when the
// reply has none.
std::string StatusBlockText(const std::string& reply);

}  // namespace qs::desktop
