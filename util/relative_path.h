// The one rule for a relative path that must stay inside the folder it is
// read in (an article's file in the book store, an entry of an uploaded
// archive on the server): parts separated by '/', none of them empty, "."
// or "..", so it neither starts nor ends with '/'; no '\' and no NUL byte.
// A reader with more to fear adds its own limits on top (the server's
// IsSafeEntryName: lengths, UTF-8, control characters, drive prefixes).
#pragma once

#include <string_view>

bool IsSafeRelativePath(std::string_view path);
