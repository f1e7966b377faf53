// The status block page of the server API.
#include "server/pages/status_block.h"

#include "server/text/markup_escape.h"

namespace qs::server {

std::string StatusBlockPage(std::string_view status) {
  return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>qsweb</title></head><body>") +
         kStatusBegin + std::string(status) + kStatusEnd + "<p>" + EscapeMarkup(status) + "</p></body></html>\n";
}

}  // namespace qs::server
