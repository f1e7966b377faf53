// Saved web pages read from disk as articles, the way a browser's "save
// page, complete" writes a page: the page as index.html and every file it
// really needs in one flat index_files/ folder under a name unique in it
// (logo.png, logo-2.png), with the page's references, and those of its
// style sheets, pointing there. This is the form the worker packs: it
// stores every file of a subfolder as index_files/<name>, so a page that
// kept its files in their own folders would lose them on the server.
//
// Links that lead to other pages (A, AREA, FORM, frames, LINK rel=next and
// the like) are never copied: they are made absolute against the page's
// source address, so the worker can match a link with the article saved
// from that address; a file:// address only for a link to a page of the
// book (see QSImportOptions::local_pages). Nothing but the references' bytes changes, and the
// files on disk are only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "html5/page_scan.h"

namespace qs::desktop {

// The whole file at `path` into `bytes`; false when it cannot be read.
bool ReadFileBytes(const std::filesystem::path& path, std::string* bytes);

// The folder an import stores a page's resources in, and the prefix its
// references get.
inline constexpr char kResourceFolder[] = "index_files";

struct QSImportedPage {
  std::string title;  // the page's TITLE, else its file name without extension
  std::string url;    // the source address used for its links
  // Relative path, bytes: "index.html" first, then "index_files/<name>" for
  // each resource in the order the page first needs it.
  std::vector<std::pair<std::string, std::string>> files;
  // References that were left as they stand, one line each naming the
  // reference and why (missing, outside the folder that may be read,
  // unreadable), each reference once, for the user to see.
  std::vector<std::string> skipped;
  // The files of those references that lie outside the root (real paths),
  // so the user can be told which root would reach them.
  std::vector<std::filesystem::path> outside;
};

struct QSImportOptions {
  // The folder below which the page's resources may be read; empty: the
  // page's own folder. A reference that leads out of it is left as it stands,
  // so a page cannot carry other files of the disk into a book.
  std::filesystem::path root;
  // Pages that only redirect: LinkAddressKey of the page -> the absolute
  // address it sends its reader to. A link to one leads there instead.
  const std::unordered_map<std::string, std::string>* redirects = nullptr;
  // The pages of the book a link may lead to by a file:// address (each
  // LinkAddressKey): the book's articles and the pages imported with this
  // one. A file:// address names a folder of the publisher's disk, which
  // no reader can open: a link that would become one and leads to none of
  // these (a page left out of the book, a LINK rel=next, a form) stays as
  // the saved page has it. None given: every such link stays.
  const std::unordered_set<std::string>* local_pages = nullptr;
};

// Reads `page` with its resources. `url` is its source address; when empty,
// the address the browser wrote into the page when it saved it, else the
// page's file:// address. False, with the reason in `error`, when the page
// itself cannot be read or is a link to a file outside the root (its real
// path is confined like a resource's); a resource that cannot be read is
// left out and named in `skipped`.
bool ReadSavedPage(const std::filesystem::path& page, const std::string& url, QSImportedPage* out,
                   std::string* error);
bool ReadSavedPage(const std::filesystem::path& page, const std::string& url, const QSImportOptions& options,
                   QSImportedPage* out, std::string* error);

// A page read and parsed once, ready to import: its bytes (as UTF-8 with a
// byte order mark when its encoding does not keep ASCII characters as ASCII
// bytes), their code page and what the parse found. A site's pages are read
// this way when the site is read, for their navigation, and imported from
// it, so no page is read or parsed twice.
struct QSPageSource {
  std::string html;
  uint32_t code_page = 65001;
  QSParsedPage parsed;
};
void ParsePageSource(std::string bytes, QSPageSource* source);

// ReadSavedPage for a page already read and parsed (ParsePageSource) from
// the file `page`.
bool ImportPageSource(const std::filesystem::path& page, QSPageSource source, const std::string& url,
                      const QSImportOptions& options, QSImportedPage* out, std::string* error);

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
