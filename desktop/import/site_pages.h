// A folder of saved pages seen as a site, for `quirestack book import-dir`:
// its folders and pages with the source address each gets, each page's own
// navigation (the pages it names as "next" and as its home), and the
// reading order of every folder's pages worked out from that navigation.
// Nothing here touches a book; site_sync.h turns a site into nodes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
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
  std::vector<std::string> home;
  // The page as read and parsed for its navigation, kept for its import.
  QSPageSource source;
};

struct QSSiteFolder {
  std::string path;  // relative to the site's folder; empty for the folder itself
  std::string name;  // the last part of `path`
  std::string url;   // its source address, ending in '/'
  int parent = -1;   // index in QSSite::folders; -1 for the site's own folder
  std::vector<QSSitePage> pages;  // in reading order (OrderSitePages)
};

struct QSSite {
  std::filesystem::path root;  // the site's folder, absolute
  // The site's folder first, then its subfolders depth first by name, each
  // after its parent. Only folders with pages in them or below them.
  std::vector<QSSiteFolder> folders;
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
