// A folder of saved pages read as a site (see site_pages.h).
#include "desktop/import/site_pages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "desktop/store/book_file.h"
#include "desktop/import/page_import.h"
#include "desktop/import/url_text.h"
#include "util/system_reason.h"

namespace qs::desktop {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsPageName(const fs::path& p) {
  std::string ext = Lower(p.extension().string());
  return ext == ".html" || ext == ".htm" || ext == ".xhtml" || ext == ".shtml";
}

// The words of a rel attribute as the parse keeps it (lower case, blanks
// single).
std::vector<std::string> RelWords(const std::string& rel) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < rel.size()) {
    size_t start = rel.find_first_not_of(" \t\r\n\f", at);
    if (start == std::string::npos) break;
    size_t end = rel.find_first_of(" \t\r\n\f", start);
    if (end == std::string::npos) end = rel.size();
    words.push_back(rel.substr(start, end - start));
    at = end;
  }
  return words;
}

// The address a reference names, as a key; empty for none (a fragment of
// the page itself, a script, an unresolvable reference).
std::string ReferenceKey(const std::string& url, const std::string& value) {
  size_t start = value.find_first_not_of(" \t\r\n\f");
  if (start == std::string::npos || value[start] == '#') return {};
  size_t end = value.find_last_not_of(" \t\r\n\f");
  std::string resolved = ResolveUrl(url, value.substr(start, end - start + 1));
  return resolved.empty() ? std::string() : LinkAddressKey(resolved);
}

// Reads every folder below `dir` (index `at` in site->folders) depth first.
bool Inside(const fs::path& target, const fs::path& root) {
  fs::path rel = target.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// One reading of a site: where pages may lie, and the options.
struct QSSiteReading {
  fs::path real_root;  // the root, links resolved
  bool recursive = false;
  size_t keep_bytes = 0;
};

bool ReadFolder(const fs::path& dir, size_t at, const QSSiteReading& reading, QSSite* site, std::string* error) {
  const bool recursive = reading.recursive;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  std::vector<fs::path> pages, folders;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    // An entry that cannot be looked at (a link in a loop) is no reason
    // to give up the folder.
    std::error_code entry_ec;
    const bool link = it->is_symlink(entry_ec);
    if (!link && it->is_directory(entry_ec)) {
      bool saved_files = name.size() > 6 && name.compare(name.size() - 6, 6, "_files") == 0;
      if (recursive && name[0] != '.' && !saved_files) folders.push_back(p);
    } else if (IsPageName(p) && (link || it->is_regular_file(entry_ec))) {
      // A page is read only where its real file lies under the root, as a
      // resource is: a link to a key file or to a page in another folder
      // would otherwise be stored in the book and published.
      const std::string path = (site->folders[at].path.empty() ? "" : site->folders[at].path + "/") + name;
      std::error_code link_ec;
      fs::path real = fs::canonical(p, link_ec);
      if (link_ec) {
        site->left_out.push_back({path, "a link that leads nowhere (" + link_ec.message() + ")"});
      } else if (!Inside(real, reading.real_root)) {
        site->left_out.push_back({path, "a link to a file outside " + reading.real_root.string()});
      } else if (fs::is_regular_file(real, link_ec)) {
        pages.push_back(p);
      }
    }
  }
  if (ec) {
    *error = "folder \"" + dir.string() + "\": cannot read it: " + ec.message();
    return false;
  }
  auto by_name = [](const fs::path& a, const fs::path& b) {
    return NaturalLess(a.filename().string(), b.filename().string());
  };
  std::sort(pages.begin(), pages.end(), by_name);
  std::sort(folders.begin(), folders.end(), by_name);
  for (const fs::path& p : pages) {
    QSSitePage page;
    page.file = p;
    const QSSiteFolder& folder = site->folders[at];
    page.path = (folder.path.empty() ? "" : folder.path + "/") + p.filename().string();
    page.url = UrlBelow(folder.url, p.filename().string());
    page.key = LinkAddressKey(page.url);
    std::string html, reason;
    if (!ReadFileWithReason(p, &html, &reason)) {
      *error = "page \"" + p.string() + "\": cannot read it: " + reason;
      return false;
    }
    ParsePageSource(std::move(html), &page.source);
    // A page that only sends its reader on is no article: links to it
    // lead to where it sends them.
    std::string target = RedirectTarget(page.source.parsed, page.url);
    if (!target.empty() && LinkAddressKey(target) != page.key) {
      site->redirects.emplace(page.key, std::move(target));
      continue;
    }
    PageNavigation(page.source.parsed, page.url, &page);
    page.title = page.source.parsed.title;
    page.held = site->kept_bytes + page.source.html.size() <= reading.keep_bytes;
    if (page.held)
      site->kept_bytes += page.source.html.size();
    else
      page.source = QSPageSource();
    site->folders[at].pages.push_back(std::move(page));
  }
  OrderSitePages(&site->folders[at].pages);
  {
    QSSiteFolder& f = site->folders[at];
    f.title = f.pages.empty() || f.pages[0].title.empty() ? f.name : f.pages[0].title;
  }
  for (const fs::path& sub : folders) {
    QSSiteFolder folder;
    const QSSiteFolder& parent = site->folders[at];
    folder.name = sub.filename().string();
    folder.path = (parent.path.empty() ? "" : parent.path + "/") + folder.name;
    folder.url = UrlBelow(parent.url, folder.name) + "/";
    folder.parent = static_cast<int>(at);
    size_t index = site->folders.size();
    site->folders.push_back(std::move(folder));
    if (!ReadFolder(sub, index, reading, site, error)) return false;
    // A folder of style sheets or pictures is no part of the book's tree.
    bool has_pages = !site->folders[index].pages.empty() || site->folders.size() > index + 1;
    if (!has_pages) site->folders.pop_back();
  }
  return true;
}

// A run of digits at `at` in `s`: its value's digits without leading zeros
// and where it ends.
std::string DigitRun(const std::string& s, size_t* at) {
  size_t start = *at;
  while (*at < s.size() && std::isdigit(static_cast<unsigned char>(s[*at]))) ++*at;
  std::string run = s.substr(start, *at - start);
  size_t nonzero = run.find_first_not_of('0');
  return nonzero == std::string::npos ? std::string() : run.substr(nonzero);
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      std::string ra = DigitRun(a, &i), rb = DigitRun(b, &j);
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      if (ra != rb) return ra < rb;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Names equal but for leading zeros still need one order.
  return a < b;
}

void ReadPageNavigation(std::string_view html, const std::string& url, QSSitePage* page) {
  QSPageSource source;
  ParsePageSource(std::string(html), &source);
  PageNavigation(source.parsed, url, page);
}

void PageNavigation(const QSParsedPage& parsed, const std::string& url, QSSitePage* page) {
  page->next.clear();
  page->prev.clear();
  page->home.clear();
  page->up.clear();
  for (const QSPageReference& ref : parsed.references) {
    if (ref.attribute != "href" || (ref.tag != "link" && ref.tag != "a" && ref.tag != "area")) continue;
    std::vector<std::string> words = RelWords(ref.rel);
    // The trail's link up to the parent carries the access key "u" on
    // sites that give one (and no rel).
    if (ref.accesskey == "u") words.push_back("parent");
    for (const std::string& word : words) {
      std::vector<std::vector<std::string>*> lists;
      if (word == "next") lists.push_back(&page->next);
      if (word == "prev" || word == "previous") lists.push_back(&page->prev);
      if (word == "home" || word == "up" || word == "start") lists.push_back(&page->home);
      if (word == "up" || word == "parent") lists.push_back(&page->up);
      if (lists.empty()) continue;
      std::string key = ReferenceKey(url, ref.value);
      if (key.empty() || key == page->key) continue;
      for (auto* list : lists) list->push_back(key);
    }
  }
}

void OrderSitePages(std::vector<QSSitePage>* pages) {
  const size_t n = pages->size();
  if (n < 2) return;
  std::vector<QSSitePage>& p = *pages;
  std::sort(p.begin(), p.end(), [](const QSSitePage& a, const QSSitePage& b) {
    return NaturalLess(a.file.filename().string(), b.file.filename().string());
  });
  std::unordered_map<std::string, size_t> by_key;
  for (size_t i = 0; i < n; ++i) by_key.emplace(p[i].key, i);
  auto index_of = [&](const std::string& key) {
    auto it = by_key.find(key);
    return it == by_key.end() ? n : it->second;
  };

  // The index page: by name first, with ".html" before the other endings.
  size_t index = n;
  int best_rank = 99;
  for (size_t i = 0; i < n; ++i) {
    std::string stem = Lower(p[i].file.stem().string());
    std::string ext = Lower(p[i].file.extension().string());
    int rank = ext == ".html" ? 0 : ext == ".htm" ? 1 : 2;
    if (stem == "index" && rank < best_rank) {
      index = i;
      best_rank = rank;
    }
  }
  if (index == n) {
    // Else the page the others name as their home, counting each page once.
    std::vector<size_t> votes(n, 0);
    for (size_t i = 0; i < n; ++i) {
      std::set<size_t> named;
      for (const std::string& key : p[i].home) named.insert(index_of(key));
      for (size_t target : named)
        if (target != n && target != i) ++votes[target];
    }
    size_t most = 0;
    for (size_t i = 0; i < n; ++i) {
      if (votes[i] > most) {
        most = votes[i];
        index = i;
      }
    }
  }

  // The page each one names as next within this folder (the first such).
  std::vector<size_t> next(n, n);
  std::vector<size_t> predecessors(n, 0);
  for (size_t i = 0; i < n; ++i) {
    for (const std::string& key : p[i].next) {
      size_t target = index_of(key);
      if (target != n && target != i) {
        next[i] = target;
        ++predecessors[target];
        break;
      }
    }
  }
  std::vector<size_t> order;
  std::vector<bool> placed(n, false);
  auto follow = [&](size_t start) {
    for (size_t at = start; at != n && !placed[at]; at = next[at]) {
      placed[at] = true;
      order.push_back(at);
    }
  };
  if (index != n) follow(index);
  // Chains that start at a page nothing names as next come before pages
  // somewhere in the middle of a chain; a chain that loops is entered at
  // its first page by name.
  for (size_t i = 0; i < n; ++i)
    if (!placed[i] && predecessors[i] == 0) follow(i);
  for (size_t i = 0; i < n; ++i)
    if (!placed[i]) follow(i);

  std::vector<QSSitePage> sorted;
  sorted.reserve(n);
  for (size_t i : order) sorted.push_back(std::move(p[i]));
  p = std::move(sorted);
}

bool ReadSite(const fs::path& folder, const std::string& base_url, bool recursive, QSSite* site, std::string* error) {
  QSSiteReadOptions options;
  options.base_url = base_url;
  options.recursive = recursive;
  return ReadSite(folder, options, site, error);
}

bool ReadSite(const fs::path& folder, const QSSiteReadOptions& options, QSSite* site, std::string* error) {
  const std::string& base_url = options.base_url;
  std::error_code ec;
  fs::path root = fs::absolute(folder, ec).lexically_normal();
  if (ec || !fs::is_directory(root, ec)) {
    *error = "folder \"" + folder.string() + "\": no such folder";
    return false;
  }
  // "dir/" normalises to "dir/" with an empty last part.
  if (root.filename().empty()) root = root.parent_path();
  site->folders.clear();
  site->root = root;
  QSSiteFolder top;
  top.name = root.filename().string();
  top.url = base_url.empty() ? FileUrl(root) : base_url;
  if (top.url.empty() || top.url.back() != '/') top.url.push_back('/');
  site->folders.push_back(std::move(top));
  site->order.clear();
  site->redirects.clear();
  site->left_out.clear();
  site->nested = false;
  site->kept_bytes = 0;
  QSSiteReading reading;
  reading.recursive = options.recursive;
  reading.keep_bytes = options.keep_bytes;
  reading.real_root = fs::weakly_canonical(options.root.empty() ? root : fs::absolute(options.root, ec), ec);
  if (ec) {
    *error = "folder \"" + options.root.string() + "\": cannot read it: " + ec.message();
    return false;
  }
  if (!ReadFolder(root, 0, reading, site, error)) return false;
  // A redirect to a redirect leads to where the last one leads.
  for (auto& [key, target] : site->redirects) {
    for (int hop = 0; hop < 16; ++hop) {
      auto further = site->redirects.find(LinkAddressKey(target));
      if (further == site->redirects.end() || further->first == key) break;
      target = further->second;
    }
  }
  OrderSite(site);
  return true;
}

std::string RedirectTarget(const QSParsedPage& parsed, const std::string& url) {
  const std::string& c = parsed.refresh;
  size_t i = c.find_first_not_of(" \t\r\n\f");
  if (i == std::string::npos || !(std::isdigit(static_cast<unsigned char>(c[i])) || c[i] == '.')) return {};
  // Only a refresh at once: a page shown for a while before it moves on is
  // read by its readers.
  size_t digits = i;
  while (digits < c.size() && c[digits] == '0') ++digits;
  if (digits < c.size() && std::isdigit(static_cast<unsigned char>(c[digits]))) return {};
  while (i < c.size() && (std::isdigit(static_cast<unsigned char>(c[i])) || c[i] == '.')) ++i;
  auto skip_blanks = [&] {
    while (i < c.size() && std::strchr(" \t\r\n\f", c[i]) && c[i]) ++i;
  };
  skip_blanks();
  if (i < c.size() && (c[i] == ';' || c[i] == ',')) ++i;
  skip_blanks();
  const size_t start = i;
  if (c.size() - i >= 3 && Lower(c.substr(i, 3)) == "url") {
    i += 3;
    skip_blanks();
    if (i < c.size() && c[i] == '=') {
      ++i;
      skip_blanks();
    } else {
      i = start;  // "url" began the address itself
    }
  }
  std::string target = c.substr(i);
  if (!target.empty() && (target[0] == '"' || target[0] == '\'')) {
    size_t close = target.find(target[0], 1);
    target = target.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  size_t end = target.find_last_not_of(" \t\r\n\f");
  target.resize(end == std::string::npos ? 0 : end + 1);
  if (target.empty()) return {};
  return ResolveUrl(url, EncodeUrlText(target));
}

void OrderSite(QSSite* site, bool by_files) {
  // Every page in the folders' own order, by key.
  std::vector<QSSiteEntry> pages;
  for (size_t f = 0; f < site->folders.size(); ++f)
    for (size_t p = 0; p < site->folders[f].pages.size(); ++p) pages.push_back({f, p, -1});
  site->order.clear();
  site->nested = false;
  const size_t n = pages.size();
  if (by_files || n == 0) {
    site->order = std::move(pages);
    return;
  }
  auto page_of = [&](size_t i) -> const QSSitePage& { return site->folders[pages[i].folder].pages[pages[i].page]; };
  std::unordered_map<std::string, size_t> by_key;
  for (size_t i = 0; i < n; ++i) by_key.emplace(page_of(i).key, i);
  // The page a key names, through the redirects; n for none.
  auto index_of = [&](const std::string& key) {
    auto it = by_key.find(key);
    if (it != by_key.end()) return it->second;
    auto r = site->redirects.find(key);
    if (r == site->redirects.end()) return n;
    it = by_key.find(LinkAddressKey(r->second));
    return it == by_key.end() ? n : it->second;
  };
  auto first_other = [&](size_t i, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      size_t target = index_of(key);
      if (target != n && target != i) return target;
    }
    return n;
  };

  // The home page: the top folder's first page (its index page), else the
  // first page of all.
  const size_t home = 0;
  std::vector<size_t> next(n, n), predecessors(n, 0);
  for (size_t i = 0; i < n; ++i) {
    next[i] = first_other(i, page_of(i).next);
    if (next[i] != n) ++predecessors[next[i]];
  }
  // A chain broken by a page missing from the site (a packager left it
  // out) is joined again: a page whose next is missing leads on to the
  // page that names the missing one as its previous.
  std::unordered_map<std::string, size_t> after_missing;
  for (size_t i = 0; i < n; ++i)
    for (const std::string& key : page_of(i).prev)
      if (index_of(key) == n) after_missing.emplace(key, i);
  for (size_t i = 0; i < n && !after_missing.empty(); ++i) {
    if (next[i] != n) continue;
    for (const std::string& key : page_of(i).next) {
      auto it = after_missing.find(key);
      if (index_of(key) != n || it == after_missing.end() || it->second == i || predecessors[it->second]) continue;
      next[i] = it->second;
      ++predecessors[it->second];
      break;
    }
  }
  std::vector<size_t> order;
  std::vector<bool> placed(n, false);
  auto follow = [&](size_t start) {
    for (size_t at = start; at != n && !placed[at]; at = next[at]) {
      placed[at] = true;
      order.push_back(at);
    }
  };
  follow(home);
  // The other chains, longest first: a site's main order is one long chain,
  // its general indexes and search pages stand alone.
  std::vector<std::pair<size_t, size_t>> heads;  // length, page
  for (size_t i = 0; i < n; ++i) {
    if (placed[i] || predecessors[i] != 0) continue;
    size_t length = 0;
    for (size_t at = i; at != n && !placed[at] && length <= n; at = next[at]) ++length;
    heads.emplace_back(length, i);
  }
  std::stable_sort(heads.begin(), heads.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& head : heads) follow(head.second);
  for (size_t i = 0; i < n; ++i)
    if (!placed[i]) follow(i);

  // Each page under the page it names as its parent, unless that is the
  // home page or the link would close a loop.
  std::vector<size_t> parent(n, n);
  for (size_t i = 0; i < n; ++i) {
    size_t p = first_other(i, page_of(i).up);
    if (p == home) p = n;
    parent[i] = p;
  }
  for (size_t i = 0; i < n; ++i) {
    size_t steps = 0;
    for (size_t at = parent[i]; at != n && steps <= n; at = parent[at], ++steps) {
      if (at == i) {
        parent[i] = n;
        break;
      }
    }
  }
  std::vector<int> place(n, -1);
  for (size_t k = 0; k < order.size(); ++k) place[order[k]] = static_cast<int>(k);
  for (size_t i : order) {
    QSSiteEntry e = pages[i];
    e.parent = parent[i] == n ? -1 : place[parent[i]];
    site->nested |= e.parent >= 0;
    site->order.push_back(e);
  }
}

}  // namespace qs::desktop
