// A folder of saved pages seen as a site, for `quirestack book import-dir`:
// its folders and pages with the source address each gets, each page's own
// navigation (the pages it names as "next", as its home and as its parent),
// the reading order of every folder's pages worked out from that
// navigation, and the site's own reading order and nesting across its
// folders. Pages that only redirect are set aside (with where they lead),
// and pages that are links to files outside the site's root are not read.
// Nothing here touches a book; site_sync.h turns a site into nodes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/import/page_import.h"

namespace qs::desktop {

struct QSSitePage {
  std::filesystem::path file;  // absolute
  std::string path;            // relative to the site's folder, '/' between parts
  std::string url;             // its source address
  std::string key;             // LinkAddressKey(url)
  // LinkAddressKey of the addresses the page names as its next page (rel="next"),
  // and as its home (rel="home", "up" or "start"), on LINK, A and AREA.
  std::vector<std::string> next;
  std::vector<std::string> prev;  // rel="prev" or "previous"
  std::vector<std::string> home;
  // LinkAddressKey of the pages it names as its parent: rel="up" or
  // "parent", or the link of its trail with the access key "u".
  std::vector<std::string> up;
  std::string title;  // its TITLE, white space made single blanks
  // The page as read and parsed for its navigation, kept for its import
  // while the site's kept pages stay within QSSiteReadOptions::keep_bytes;
  // beyond that it is dropped (`held` false) and read again when imported,
  // so a large site is never held in memory whole.
  QSPageSource source;
  bool held = false;
};

struct QSSiteFolder {
  std::string path;  // relative to the site's folder; empty for the folder itself
  std::string name;  // the last part of `path`
  // The title of its first page (its index page), else `name`.
  std::string title;
  std::string url;   // its source address, ending in '/'
  int parent = -1;   // index in QSSite::folders; -1 for the site's own folder
  std::vector<QSSitePage> pages;  // in reading order (OrderSitePages)
};

// One page in the site's reading order.
struct QSSiteEntry {
  size_t folder = 0;  // index in QSSite::folders
  size_t page = 0;    // index in that folder's pages
  // The entry (index in QSSite::order) of the page's parent in the site's
  // own nesting, -1 for none (a top page, or a site nested by folders).
  int parent = -1;
};

// A page left out of the import, with the reason, for the user.
struct QSSiteLeftOut {
  std::string path;  // relative to the site's folder
  std::string why;
};

struct QSSite {
  std::filesystem::path root;  // the site's folder, absolute
  // The site's folder first, then its subfolders depth first by name, each
  // after its parent. Only folders with pages in them or below them.
  std::vector<QSSiteFolder> folders;
  // The site's reading order (OrderSite): every page once.
  std::vector<QSSiteEntry> order;
  // Whether the pages name their parents (QSSiteEntry::parent); else the
  // site is nested by its folders.
  bool nested = false;
  // Pages that only redirect (a refresh at once): LinkAddressKey of the
  // page -> the absolute address it leads to, after any further redirects.
  std::unordered_map<std::string, std::string> redirects;
  // Pages that are links to files outside the root, or lead nowhere.
  std::vector<QSSiteLeftOut> left_out;
  size_t kept_bytes = 0;  // of the pages held read and parsed
};

struct QSSiteReadOptions {
  std::string base_url;  // the folder's source address; empty: file:// addresses
  bool recursive = false;
  // No page whose real path (links resolved) lies outside this folder is
  // read; empty: the site's folder.
  std::filesystem::path root;
  // How many bytes of pages the site may keep read and parsed from the
  // reading to their import; the rest are read twice, not held.
  size_t keep_bytes = size_t{64} << 20;
};

// The pages (.html, .htm, .xhtml, .shtml) of `folder`, and with `recursive`
// of its subfolders too (not those whose names start with '.', nor a
// browser's NAME_files folders, nor links to folders, which could make a
// loop). A page's address is `base_url` followed by its relative path,
// percent-encoded, or without `base_url` its file:// address, so the
// relative links between the pages resolve to each other's addresses.
// False, with the reason in `error`, when a folder or page cannot be read.
bool ReadSite(const std::filesystem::path& folder, const std::string& base_url, bool recursive, QSSite* site,
              std::string* error);
bool ReadSite(const std::filesystem::path& folder, const QSSiteReadOptions& options, QSSite* site, std::string* error);

// The target of a page that only redirects: the address in the content of
// its refresh ("0; url=next.html") when the refresh comes at once, resolved
// against `url`; empty for any other page.
std::string RedirectTarget(const QSParsedPage& parsed, const std::string& url);

// Works out the site's own reading order and nesting (site->order,
// site->nested): the home page (the top folder's index page) first, then
// its "next" chain across folders (a chain broken by a missing page joined
// again where a page names that page as its previous); then the other
// chains, longest first
// (the site's main order before its general indexes and search pages,
// which stand alone), each from a page nothing names as next; pages on a
// loop last. A page's parent is the page it names as parent, unless that
// is the home page (whose children are the book's top level) or would make
// a loop. With `by_files` the order is the folders' own (OrderSitePages)
// one folder after the other and nothing is nested.
void OrderSite(QSSite* site, bool by_files = false);

// The navigation of one page (the `next` and `home` fields of QSSitePage),
// its references resolved against `url`: from the page's bytes, or from
// its parse.
void ReadPageNavigation(std::string_view html, const std::string& url, QSSitePage* page);
void PageNavigation(const QSParsedPage& parsed, const std::string& url, QSSitePage* page);

// Puts one folder's pages in reading order: its index page first
// ("index.html", else another page named "index", else the page most of the
// others name as their home), then the pages along the "next" chain from
// it; pages the chain does not reach follow by name (numbers in names
// compared as numbers), each followed by the chain that starts at it.
void OrderSitePages(std::vector<QSSitePage>* pages);

// Compares names as a reader sorts them: runs of digits by their value,
// everything else by bytes, so "part2" comes before "part10".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace qs::desktop
