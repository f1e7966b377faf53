// The Content-Type a served file goes out with, by its name's extension.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qs::server {

// "application/octet-stream" for names the table does not know; text types
// carry "; charset=utf-8" (the worker writes every page as UTF-8).
std::string ContentTypeForName(std::string_view name);

struct QSContentTypeEntry {
  const char* extension;  // lower case, without the dot
  const char* type;
};
// The whole table, for the configuration of a web server that serves the
// same files.
std::span<const QSContentTypeEntry> ContentTypeTable();

}  // namespace qs::server
