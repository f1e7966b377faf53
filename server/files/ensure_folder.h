// Making the folders of the data layout on first use.
#pragma once

#include <string>

namespace qs::server {

// Makes `path` (mode 0755) unless it is there; true when it is a folder
// now. A link where a folder should be is not taken for one: what the
// server writes below the data folder never follows a link out of it.
bool EnsureFolder(const std::string& path);

}  // namespace qs::server
