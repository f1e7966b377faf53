// URL-encoded form texts ("key=value&key=value"): the text of every upload
// entry ("msg") names the node or attachment it is about this way.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qs::server {

// The fields of `text`, decoded ("+" is a blank, "%XX" a byte; a malformed
// escape stays as written). A key given twice keeps its first value, as a
// form decoder of a request does.
std::map<std::string, std::string> DecodeFormText(std::string_view text);

// Decodes one component.
std::string DecodeFormComponent(std::string_view text);

// Decodes the "%XX" escapes of a URL's path; "+" stays, as does a
// malformed escape.
std::string DecodePercentEscapes(std::string_view text);

}  // namespace qs::server
