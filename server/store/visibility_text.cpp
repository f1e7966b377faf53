// The words for a book's visibility.
#include "server/store/server_store.h"

namespace qs::server {

std::optional<QSVisibility> ParseVisibility(std::string_view text) {
  if (text == "public") return QSVisibility::kPublic;
  if (text == "unlisted") return QSVisibility::kUnlisted;
  if (text == "private") return QSVisibility::kPrivate;
  return std::nullopt;
}

const char* VisibilityName(QSVisibility visibility) {
  switch (visibility) {
    case QSVisibility::kPublic: return "public";
    case QSVisibility::kUnlisted: return "unlisted";
    case QSVisibility::kPrivate: return "private";
  }
  return "public";
}

}  // namespace qs::server
