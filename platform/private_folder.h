// Folders that must belong to the current user alone: the program's
// temporary folder and the runtime folder of its windows and mutexes. Other
// users on the machine can create names in /tmp first, so a folder found
// there is used only when it is ours and closed to everyone else.
#pragma once

#include <string>

namespace platform {

// Creates `path` (one level, mode 0700) when it is missing, then accepts it
// only when it is a real folder (not a link), owned by the effective user,
// with no permission bits for group or others. False otherwise; an existing
// folder is never changed.
bool EnsurePrivateFolder(const std::string& path);

// Creates every missing folder of `path` with `mode` (like mkdir -p);
// true when the whole path exists as folders afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

}  // namespace platform
