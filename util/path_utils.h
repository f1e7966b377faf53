// Splitting and joining path texts. Paths are split the way the Windows
// path splitter splits them, taking both '\' and '/' as separators: an
// optional drive ("C:"), the folder part up to and including the last
// separator, the file name, and the extension from the last dot of the last
// part. This platform writes '/' where a separator is added.
//
// A path with a part (between separators) longer than kMaxPathComponent
// units is beyond what these operations support: they refuse it with an
// empty text rather than give part of it.
#pragma once

#include "platform/wide.h"

// Longest name between two separators that the path operations accept.
inline constexpr size_t kMaxPathComponent = 259;

// True when `c` is '\' or '/'.
inline bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// True when no part of `path` is longer than kMaxPathComponent.
bool PathWithinLimits(platform::WStringView path);

// Drive and folder parts: for "C:\a\b\c.txt" "C:\a\b\", for "/a/b/c.txt"
// "/a/b/".
platform::WString ExtractFolder(platform::WStringView path);
// File name and extension: "c.txt".
platform::WString ExtractFileName(platform::WStringView path);
// Extension with its dot (".txt"); empty when the name has no dot.
platform::WString ExtractFileExt(platform::WStringView path);

// Appends '/' unless the text is empty or already ends with '\' or '/'.
void AppendBackslash(platform::WString& text);
