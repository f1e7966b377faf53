// `quirestack book import-dir` as a sync: a folder of saved pages (a site)
// brought into a book so that importing it again only changes what changed.
//
// Pages are matched with the article nodes below the import's parent by
// source address. A new page becomes a new article node (in the folder node
// that mirrors its folder, with `recursive`); a page whose stored article
// would differ from what it imports as now (the page or one of its
// resources changed) is stored again, with a new title when its own changed;
// an unchanged page is left alone and adds no modification log entry. Nodes
// whose page is gone are removed only when asked. The whole sync is one
// change of the book file: it is written completely or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "desktop/store/book_file.h"

namespace qs::desktop {

struct QSSiteImportOptions {
  std::filesystem::path folder;
  std::string base_url;  // the folder's source address; empty: file:// addresses
  int32_t parent = 0;    // the node the site goes below; 0: the top level
  bool recursive = false;
  bool remove_gone = false;  // delete the nodes whose page is gone
  bool dry_run = false;      // work everything out, change nothing
};

enum class QSSyncAction { kAdded, kUpdated, kUnchanged, kGone, kDeleted };

struct QSSyncStep {
  QSSyncAction action = QSSyncAction::kUnchanged;
  bool folder = false;  // a folder node mirroring a folder of the site
  int32_t node = 0;     // 0 for a node a dry run would add
  std::string title;
  // The page or folder relative to the site's folder; for a node whose page
  // is gone, the node's source address.
  std::string path;
};

// One text the importer reported as left out, with the pages (relative
// paths) that reported it, in import order.
struct QSSyncWarning {
  std::string text;
  std::vector<std::string> pages;
};

struct QSSyncReport {
  std::vector<QSSyncStep> steps;  // in site order, then the gone nodes in book order
  std::vector<QSSyncWarning> warnings;  // in the order first seen
  size_t Count(QSSyncAction action, bool folders = false) const;
};

// Imports the site in `options.folder` into `book`. False, with the reason
// in `error` and the book as it was, when the site cannot be read or a page
// cannot be imported or the book cannot be written.
bool SyncSiteFolder(CQSBookFile& book, const QSSiteImportOptions& options, QSSyncReport* report, std::string* error);

// What a sync did (or, in a dry run, would do), for the user: one line per
// change, "ACTION<TAB>NODE<TAB>TITLE<TAB>PATH" (ACTION "added", "updated",
// "deleted" or "gone", in a dry run "add", "update", "delete", "gone"; NODE
// "-" for a node a dry run would add; a folder's path ends in '/'),
// unchanged pages left out, then one summary line.
std::string SyncListing(const QSSyncReport& report, bool dry_run);

// The warnings as lines for the user, each text once: "page "P": left out
// TEXT" for a text one page reported, "N pages (first "P"): left out TEXT"
// for one many did.
std::vector<std::string> WarningLines(const std::vector<QSSyncWarning>& warnings);

}  // namespace qs::desktop
