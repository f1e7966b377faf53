// A folder of saved pages synced into a book (see site_sync.h).
#include "desktop/import/site_sync.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "desktop/import/page_import.h"
#include "desktop/import/site_pages.h"

namespace qs::desktop {

namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

bool SameFiles(Files a, Files b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// One run of a sync. Every write is skipped in a dry run, which otherwise
// walks the same way, so what it lists is what a real run does.
class CSiteSync {
 public:
  CSiteSync(CQSBookFile& book, const QSSiteImportOptions& options, QSSyncReport* report, std::string* error)
      : book_(book), options_(options), report_(report), error_(error) {}

  bool Run() {
    QSSiteReadOptions read;
    read.base_url = options_.base_url;
    read.recursive = options_.recursive;
    read.root = options_.root;
    if (options_.keep_bytes) read.keep_bytes = *options_.keep_bytes;
    if (!ReadSite(options_.folder, read, &site_, error_)) return false;
    if (options_.order_by_files) OrderSite(&site_, true);
    std::error_code ec;
    report_->root = fs::weakly_canonical(options_.root.empty() ? site_.root : fs::absolute(options_.root, ec), ec);
    report_->redirects = site_.redirects.size();
    report_->left_out = site_.left_out;
    if (!ReadBook()) return false;
    if (options_.dry_run) return Sync();
    bool ok = book_.InOneChange([&] { return Sync(); });
    if (!ok && error_->empty()) *error_ = "cannot write the book: " + book_.LastError();
    return ok;
  }

 private:
  // The nodes below the import's parent, and those of them that carry a
  // source address, by its key.
  bool ReadBook() {
    if (!book_.GetNodes(&nodes_)) return Fail("cannot read the book: " + book_.LastError());
    std::unordered_set<int32_t> below{options_.parent};
    std::vector<QSNodeRecord> scope;
    for (const QSNodeRecord& n : nodes_) {
      if (options_.parent != 0 && !below.count(n.parent)) continue;
      below.insert(n.id);
      scope.push_back(n);
      if (n.url.empty()) continue;
      auto& map = n.type == kNodeTypeArticle ? articles_ : folders_;
      map.emplace(LinkAddressKey(n.url), n);
    }
    nodes_ = std::move(scope);
    return true;
  }

  bool Fail(const std::string& why) {
    *error_ = why;
    return false;
  }

  bool Sync() {
    folder_nodes_.assign(site_.folders.size(), 0);
    folder_nodes_[0] = options_.parent;
    for (size_t i = 1; i < site_.folders.size(); ++i) {
      auto it = folders_.find(LinkAddressKey(site_.folders[i].url));
      if (it != folders_.end()) {
        folder_nodes_[i] = it->second.id;
        matched_.insert(it->second.id);
      }
    }
    // The pages a link may name by a file:// address: the site's, and the
    // book's other articles (those of gone pages too, unless --delete
    // removes them).
    for (const QSSiteFolder& f : site_.folders)
      for (const QSSitePage& page : f.pages) local_pages_.insert(page.key);
    for (const QSNodeRecord& n : nodes_)
      if (n.type == kNodeTypeArticle && !n.url.empty() && !(options_.remove_gone && InScope(n)))
        local_pages_.insert(LinkAddressKey(n.url));
    entry_nodes_.assign(site_.order.size(), 0);
    for (size_t k = 0; k < site_.order.size(); ++k)
      if (!SyncEntry(k)) return false;
    return SyncGone();
  }

  // The node the folder's new nodes go below, made when it is missing. In a
  // dry run a folder to be made is listed once and answers -1.
  bool FolderNode(size_t folder, int32_t* node) {
    if (folder_nodes_[folder] != 0 || folder == 0) {
      *node = folder_nodes_[folder];
      return true;
    }
    const QSSiteFolder& f = site_.folders[folder];
    int32_t parent = 0;
    if (!FolderNode(static_cast<size_t>(f.parent), &parent)) return false;
    const std::string& title = options_.order_by_files ? f.name : f.title;
    int32_t id = -1;
    if (!options_.dry_run) {
      id = book_.AddNode(parent, title, f.url, kNodeTypeFolder);
      if (!id) return false;
    }
    folder_nodes_[folder] = id;
    report_->steps.push_back({QSSyncAction::kAdded, true, std::max(id, 0), title, f.path});
    *node = id;
    return true;
  }

  // The page of the site's reading order at `k`, after the page it nests
  // below (the site's nesting has no loops).
  bool SyncEntry(size_t k) {
    if (entry_nodes_[k] != 0) return true;
    const QSSiteEntry& e = site_.order[k];
    int32_t parent = 0;
    if (e.parent >= 0) {
      if (!SyncEntry(static_cast<size_t>(e.parent))) return false;
      parent = entry_nodes_[static_cast<size_t>(e.parent)];
    } else if (site_.nested) {
      parent = options_.parent;
    } else if (!FolderNode(e.folder, &parent)) {
      return false;
    }
    return SyncPage(site_.folders[e.folder].pages[e.page], parent, &entry_nodes_[k]);
  }

  // The page's source, read and parsed with the site, is used up here. A
  // new page's node goes below `parent`; `node` is the page's node (-1 for
  // one a dry run would add).
  bool SyncPage(QSSitePage& page, int32_t parent, int32_t* node) {
    QSImportedPage imported;
    std::string why;
    // A page may use any file of its site, as the site's other folders
    // (../css/site.css) are part of what was saved; nothing outside it.
    QSImportOptions import;
    import.root = options_.root.empty() ? site_.root : options_.root;
    import.redirects = &site_.redirects;
    import.local_pages = &local_pages_;
    bool ok = page.held ? ImportPageSource(page.file, std::move(page.source), page.url, import, &imported, &why)
                        : ReadSavedPage(page.file, page.url, import, &imported, &why);
    if (!ok) return Fail("page \"" + page.path + "\": " + why);
    for (const std::string& text : imported.skipped) Warn(text, page.path);
    NoteLone(page, imported);
    auto match = articles_.find(page.key);
    if (match != articles_.end()) {
      const QSNodeRecord& n = match->second;
      matched_.insert(n.id);
      *node = n.id;
      Files stored;
      if (!book_.GetArticleFiles(n.id, &stored)) return Fail("cannot read the book: " + book_.LastError());
      if (SameFiles(stored, imported.files)) {
        report_->steps.push_back({QSSyncAction::kUnchanged, false, n.id, n.title, page.path});
        return true;
      }
      // The page changed: the node follows its title too. An unchanged page
      // keeps a title the user gave its node.
      bool retitle = !imported.title.empty() && imported.title != n.title;
      if (!options_.dry_run &&
          (!book_.SetArticle(n.id, imported.files) || (retitle && !book_.SetNodeTitle(n.id, imported.title))))
        return false;
      report_->steps.push_back({QSSyncAction::kUpdated, false, n.id, retitle ? imported.title : n.title, page.path});
      return true;
    }
    int32_t id = -1;
    if (!options_.dry_run) {
      // Below a node a dry run would add: nothing is added.
      id = book_.AddNode(std::max(parent, 0), imported.title, page.url, kNodeTypeArticle);
      if (!id || !book_.SetArticle(id, imported.files)) return false;
    }
    *node = id;
    report_->steps.push_back({QSSyncAction::kAdded, false, std::max(id, 0), imported.title, page.path});
    return true;
  }

  // A page whose article would be the page alone, which the worker sends
  // not at all.
  void NoteLone(const QSSitePage& page, const QSImportedPage& imported) {
    if (imported.files.size() > 1) return;
    if (imported.outside.empty()) {
      report_->lone_plain.push_back(page.path);
      return;
    }
    report_->lone_outside.push_back(page.path);
    for (const fs::path& f : imported.outside)
      if (outside_seen_.insert(f).second) report_->outside_files.push_back(f);
  }

  void Warn(const std::string& text, const std::string& page) {
    auto [it, fresh] = warning_index_.emplace(text, report_->warnings.size());
    if (fresh) report_->warnings.push_back({text, {}});
    report_->warnings[it->second].pages.push_back(page);
  }

  // A node this import made, judged by its address: below the site's
  // folder, and directly in it unless the import is recursive.
  bool InScope(const QSNodeRecord& n) const {
    const std::string& root = site_.folders[0].url;
    if (n.url.size() <= root.size() || n.url.compare(0, root.size(), root) != 0) return false;
    if (options_.recursive) return true;
    return n.type == kNodeTypeArticle && n.url.find('/', root.size()) == std::string::npos;
  }

  // The nodes this import made whose page or folder is gone. A node is
  // removed (with --delete) only with everything below it, so one that
  // still holds other nodes stays.
  bool SyncGone() {
    std::unordered_set<int32_t> gone, doomed, holds_kept;
    for (const QSNodeRecord& n : nodes_)
      if (InScope(n) && !matched_.count(n.id)) gone.insert(n.id);
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
      if (gone.count(it->id) && !holds_kept.count(it->id))
        doomed.insert(it->id);
      else
        holds_kept.insert(it->parent);
    }
    for (const QSNodeRecord& n : nodes_) {
      if (!gone.count(n.id)) continue;
      bool remove = options_.remove_gone && doomed.count(n.id);
      // Removing a node removes the nodes below it with their entries.
      if (remove && !options_.dry_run && !doomed.count(n.parent) && !book_.DeleteNode(n.id)) return false;
      report_->steps.push_back({remove ? QSSyncAction::kDeleted : QSSyncAction::kGone, n.type != kNodeTypeArticle,
                                n.id, n.title, n.url});
    }
    return true;
  }

  CQSBookFile& book_;
  const QSSiteImportOptions& options_;
  QSSyncReport* report_;
  std::string* error_;
  QSSite site_;
  std::vector<QSNodeRecord> nodes_;  // below the import's parent, in book order
  // By LinkAddressKey of their address; of two nodes of one address the first in
  // book order (the other is gone, as no page is left for it).
  std::unordered_map<std::string, QSNodeRecord> articles_, folders_;
  std::unordered_set<int32_t> matched_;
  std::unordered_set<std::string> local_pages_;
  std::vector<int32_t> folder_nodes_;  // per site folder; 0 while not known
  std::vector<int32_t> entry_nodes_;   // per entry of the site's order; 0 while not synced
  std::set<fs::path> outside_seen_;
  std::map<std::string, size_t> warning_index_;
};

}  // namespace

size_t QSSyncReport::Count(QSSyncAction action, bool folders) const {
  return static_cast<size_t>(std::count_if(steps.begin(), steps.end(), [&](const QSSyncStep& s) {
    return s.action == action && s.folder == folders;
  }));
}

bool SyncSiteFolder(CQSBookFile& book, const QSSiteImportOptions& options, QSSyncReport* report, std::string* error) {
  *report = {};
  error->clear();
  return CSiteSync(book, options, report, error).Run();
}

std::string SyncListing(const QSSyncReport& report, bool dry_run) {
  std::string text;
  for (const QSSyncStep& s : report.steps) {
    const char* action = nullptr;
    switch (s.action) {
      case QSSyncAction::kAdded: action = dry_run ? "add" : "added"; break;
      case QSSyncAction::kUpdated: action = dry_run ? "update" : "updated"; break;
      case QSSyncAction::kDeleted: action = dry_run ? "delete" : "deleted"; break;
      case QSSyncAction::kGone: action = "gone"; break;
      case QSSyncAction::kUnchanged: continue;
    }
    bool folder_path = s.folder && s.action == QSSyncAction::kAdded;
    text += std::string(action) + "\t" + (s.node ? std::to_string(s.node) : "-") + "\t" + s.title + "\t" + s.path +
            (folder_path ? "/" : "") + "\n";
  }
  auto count = [&](QSSyncAction a, bool folders = false) { return std::to_string(report.Count(a, folders)); };
  const size_t pages = report.Count(QSSyncAction::kAdded) + report.Count(QSSyncAction::kUpdated) +
                       report.Count(QSSyncAction::kUnchanged);
  std::string summary = std::to_string(pages) + (pages == 1 ? " page: " : " pages: ") + count(QSSyncAction::kAdded) +
                        " added, " + count(QSSyncAction::kUpdated) + " updated, " + count(QSSyncAction::kUnchanged) +
                        " unchanged";
  if (report.Count(QSSyncAction::kAdded, true)) summary += "; " + count(QSSyncAction::kAdded, true) + " folder(s) added";
  const size_t deleted = report.Count(QSSyncAction::kDeleted) + report.Count(QSSyncAction::kDeleted, true);
  const size_t gone = report.Count(QSSyncAction::kGone) + report.Count(QSSyncAction::kGone, true);
  if (deleted) summary += "; " + std::to_string(deleted) + " node(s) of gone pages deleted";
  if (gone) summary += "; " + std::to_string(gone) + " node(s) of gone pages kept (--delete removes them)";
  if (report.redirects)
    summary += "; " + std::to_string(report.redirects) + (report.redirects == 1 ? " page" : " pages") +
               " that only redirect not imported (links to them lead to their targets)";
  if (!report.left_out.empty())
    summary += "; " + std::to_string(report.left_out.size()) + " link(s) to pages outside the root not imported";
  for (const QSSiteLeftOut& l : report.left_out) text += "left out\t-\t" + l.why + "\t" + l.path + "\n";
  text += (dry_run ? "Dry run, the book is unchanged. It would import " : "Imported ") + summary + ".\n";
  auto pages_will = [](size_t n) { return std::to_string(n) + (n == 1 ? " page will" : " pages will"); };
  const size_t outside = report.lone_outside.size();
  if (outside)
    text += pages_will(outside) + " not be published: " + (outside == 1 ? "its files are" : "their files are") +
            " outside " + report.root.string() + " (first \"" + report.lone_outside[0] + "\"); import with --root " +
            CommonFolder(report.root, report.outside_files).string() + "\n";
  return text;
}

fs::path CommonFolder(const fs::path& root, const std::vector<fs::path>& files) {
  fs::path common = root;
  for (const fs::path& f : files) {
    fs::path folder = f.parent_path();
    while (!common.empty() && common != common.root_path()) {
      fs::path rel = folder.lexically_relative(common);
      if (!rel.empty() && *rel.begin() != "..") break;
      common = common.parent_path();
    }
  }
  return common;
}

std::vector<std::string> WarningLines(const QSSyncReport& report) {
  std::vector<std::string> lines = WarningLines(report.warnings);
  const size_t plain = report.lone_plain.size();
  if (plain)
    lines.push_back(std::to_string(plain) + (plain == 1 ? " page (\"" : " pages (first \"") + report.lone_plain[0] +
                    "\") will not be published: " + (plain == 1 ? "it needs" : "they need") +
                    " no file besides the page, and the worker sends an article only with one");
  return lines;
}

std::vector<std::string> WarningLines(const std::vector<QSSyncWarning>& warnings) {
  std::vector<std::string> lines;
  for (const QSSyncWarning& w : warnings) {
    if (w.pages.empty()) continue;
    if (w.pages.size() == 1)
      lines.push_back("page \"" + w.pages[0] + "\": left out " + w.text);
    else
      lines.push_back(std::to_string(w.pages.size()) + " pages (first \"" + w.pages[0] + "\"): left out " + w.text);
  }
  return lines;
}

}  // namespace qs::desktop
