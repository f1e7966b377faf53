// File and folder operations the other layers share: finding files by
// extension, file sizes, long paths and path comparison, emptying a
// working folder and writing UTF-8 text files. Also brings in the path
// and text helpers, so this one header gives all the shared utilities.
//
// None of these report errors: they answer with an empty list, a size of 0,
// the path unchanged or false, as each says. Paths with a part longer than
// kMaxPathComponent are refused the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wide.h"
#include "util/path_utils.h"
#include "util/text_utils.h"

// FindFiles flags.
inline constexpr uint32_t kFindHidden = 1;      // also list hidden (dot) files
inline constexpr uint32_t kFindSubfolders = 2;  // descend into subfolders

// Appends to `list` the full path of every file in `folder` whose
// extension matches `masks`, in the order the file system gives them; the
// files of a subfolder come in where the subfolder was met (depth first).
// A file matches when `masks` equals "*.*" ignoring case, or when it has an
// extension and "*" + extension occurs anywhere in `masks`, ignoring case:
// masks are substrings, not patterns, so "a.htm" matches "*.html" and a
// file without an extension matches only "*.*". Hidden files are skipped
// unless kFindHidden is set; hidden folders are descended into like any
// other. Folders themselves are never listed, and links to folders are not
// followed. `list` is never cleared; nothing is added for a folder that
// cannot be read.
void FindFiles(const platform::WString& folder, platform::WStringView masks, std::vector<platform::WString>& list,
               uint32_t flags);

// The file's size (low 32 bits); 0 when the path does not exist or is a
// folder.
uint32_t FileSizeOfPath(platform::WStringView path);

// The absolute form of the path with links resolved (a trailing separator
// is kept); the path unchanged when that fails, for instance because it
// does not exist, or when the result would not fit 1,024 units.
platform::WString LongPathOf(platform::WStringView path);

// Compares LongPathOf both paths, less one trailing separator each,
// ignoring case; 0 means the same path.
int ComparePaths(platform::WStringView a, platform::WStringView b);

// Deletes every file and subfolder inside `folder`, hidden ones too; the
// folder itself stays. Links are removed, never followed. Does nothing for
// an empty folder text or one whose "<folder>/*.*" pattern would not fit
// 1,024 units with two terminating zeros. What cannot be deleted is left.
void DeleteFolderContents(platform::WStringView folder);

// Creates or truncates the file and writes EF BB BF, then `utf8` up to its
// terminating zero with every LF written as CR LF (a CR LF already there
// becomes CR CR LF). False only when the file cannot be opened.
bool WriteUtf8TextFile(platform::WStringView path, const char* utf8);
// The bytes WriteUtf8TextFile writes for `utf8`, for a caller that passes
// them on without the file.
std::string Utf8TextFileBytes(const char* utf8);
