// GUID texts as the server keeps them. Books and nodes arrive named by
// GUIDs in registry form ("{8-4-4-4-12}", upper case); the server keys its
// records and names its folders by the canonical form the worker also uses
// in the links it rewrites: lower case, without braces. Only exact GUID
// texts pass, so a name that reaches a path can never be more than 36
// characters of hexadecimal digits and hyphens.
#pragma once

#include <string>
#include <string_view>

namespace qs::server {

// The canonical form of `text` (with or without braces, any letter case),
// or empty when it is not a GUID.
std::string CanonicalGuid(std::string_view text);

}  // namespace qs::server
