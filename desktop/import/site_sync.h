// `quirestack book import-dir` as a sync: a folder of saved pages (a site)
// brought into a book so that importing it again only changes what changed.
//
// Pages are matched with the article nodes below the import's parent by
// source address. A new page becomes a new article node, placed in the
// site's own reading order (site_pages.h): below the node of the page it
// names as its parent where the site's pages name theirs, else in the
// folder node that mirrors its folder (with `recursive`), titled by the
// folder's index page; a page whose stored article
// would differ from what it imports as now (the page or one of its
// resources changed) is stored again, with a new title when its own changed;
// an unchanged page is left alone and adds no modification log entry. Nodes
// whose page is gone are removed only when asked. The whole sync is one
// change of the book file: it is written completely or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/import/site_pages.h"
#include "desktop/store/book_file.h"

namespace qs::desktop {

struct QSSiteImportOptions {
  std::filesystem::path folder;
  std::string base_url;  // the folder's source address; empty: file:// addresses
  int32_t parent = 0;    // the node the site goes below; 0: the top level
  bool recursive = false;
  bool remove_gone = false;  // delete the nodes whose page is gone
  bool dry_run = false;      // work everything out, change nothing
  // The folder below which pages and their files may be read; empty: `folder`.
  std::filesystem::path root;
  // The folders' own order, one after the other, folder nodes named after
  // the folders, as imports made before the site's own order was read.
  bool order_by_files = false;
  // The bytes of pages the reading may hold for their import (see
  // QSSiteReadOptions); unset: its default.
  std::optional<size_t> keep_bytes;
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
  // Pages that only redirect, not imported (links to them lead to their
  // targets' articles).
  size_t redirects = 0;
  // Pages not imported: links to files outside the root, or to nothing.
  std::vector<QSSiteLeftOut> left_out;
  // Pages whose article is the page alone, which the worker does not send:
  // those whose files lie outside the root (with those files' real paths),
  // and those that need no file at all.
  std::vector<std::string> lone_outside, lone_plain;
  std::vector<std::filesystem::path> outside_files;
  std::filesystem::path root;  // the root the pages were read under, absolute
  // Whether pages will not be published for want of a root that reaches
  // their files: the import has not done what it was asked. (A page that
  // needs no file is the user's to extend; it is only counted.)
  bool Unpublishable() const { return !lone_outside.empty(); }
};

// Imports the site in `options.folder` into `book`. False, with the reason
// in `error` and the book as it was, when the site cannot be read or a page
// cannot be imported or the book cannot be written.
bool SyncSiteFolder(CQSBookFile& book, const QSSiteImportOptions& options, QSSyncReport* report, std::string* error);

// What a sync did (or, in a dry run, would do), for the user: one line per
// change, "ACTION<TAB>NODE<TAB>TITLE<TAB>PATH" (ACTION "added", "updated",
// "deleted" or "gone", in a dry run "add", "update", "delete", "gone"; NODE
// "-" for a node a dry run would add; a folder's path ends in '/'; "left
// out" for a page not read, with the reason for title), unchanged pages
// left out, then one summary line, then the count of pages whose files lie
// outside the root, with the --root that would reach them.
std::string SyncListing(const QSSyncReport& report, bool dry_run);

// The folder that holds `root` and every one of `files`: the --root that
// would let the pages reach their files.
std::filesystem::path CommonFolder(const std::filesystem::path& root, const std::vector<std::filesystem::path>& files);

// The warnings as lines for the user, each text once: "page "P": left out
// TEXT" for a text one page reported, "N pages (first "P"): left out TEXT"
// for one many did.
std::vector<std::string> WarningLines(const std::vector<QSSyncWarning>& warnings);
// The same for a whole report, then a line counting the pages that need no
// file besides the page (which the worker does not send).
std::vector<std::string> WarningLines(const QSSyncReport& report);

}  // namespace qs::desktop
