// Saved web pages read from disk as articles: the page itself (stored as
// index.html), the `NAME_files/` folder a browser saves beside it, and every
// other local file the page names below its own folder, each under its
// path relative to the page, so the page's relative references keep
// working. Links of the page that lead elsewhere are made absolute against
// the page's source address, so the worker can match a link with the
// article saved from that address.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qs::desktop {

// The whole file at `path` into `bytes`; false when it cannot be read.
bool ReadFileBytes(const std::filesystem::path& path, std::string* bytes);

struct QSImportedPage {
  std::string title;  // the page's TITLE, else its file name without extension
  std::string url;    // the source address used for its links
  std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes; "index.html" first
  // References that were left out, one line each (outside the page's
  // folder, or missing), for the user to see.
  std::vector<std::string> skipped;
};

// Reads `page`. `url` is its source address; when empty, the address the
// browser wrote into the page when it saved it, else the page's file://
// address. False, with the reason in `error`, when the page or one of its
// files cannot be read.
bool ReadSavedPage(const std::filesystem::path& page, const std::string& url, QSImportedPage* out,
                   std::string* error);

// The HTML pages directly in `folder` (.html, .htm, .xhtml, .shtml) in
// name order. False when the folder cannot be read.
bool ListPages(const std::filesystem::path& folder, std::vector<std::filesystem::path>* pages, std::string* error);

// The file:// address of an absolute path, every byte but unreserved ones
// and '/' percent-encoded.
std::string FileUrl(const std::filesystem::path& absolute);

// `base` + the percent-encoded file name, with a '/' between them.
std::string UrlBelow(const std::string& base, const std::string& file_name);

// `reference` resolved against the absolute address `base` (scheme,
// authority, path; dot segments removed); `reference` itself when it
// already has a scheme, and empty when `base` has none.
std::string ResolveUrl(const std::string& base, const std::string& reference);

}  // namespace qs::desktop
