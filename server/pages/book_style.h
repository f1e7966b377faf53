// The stylesheet of the server's own pages: a contents sidebar beside the
// article on wide screens and below it on phones, light or dark as the
// reader's system prefers.
#pragma once

#include <string_view>

namespace qs::server {

std::string_view BookStylesheet();

}  // namespace qs::server
