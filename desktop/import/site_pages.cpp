// A folder of saved pages read as a site (see site_pages.h).
#include "desktop/import/site_pages.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "desktop/store/book_file.h"
#include "desktop/import/page_import.h"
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
bool ReadFolder(const fs::path& dir, size_t at, bool recursive, QSSite* site, std::string* error) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  std::vector<fs::path> pages, folders;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      bool saved_files = name.size() > 6 && name.compare(name.size() - 6, 6, "_files") == 0;
      if (recursive && name[0] != '.' && !saved_files) folders.push_back(p);
    } else if (it->is_regular_file(ec) && IsPageName(p)) {
      pages.push_back(p);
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
    PageNavigation(page.source.parsed, page.url, &page);
    site->folders[at].pages.push_back(std::move(page));
  }
  OrderSitePages(&site->folders[at].pages);
  for (const fs::path& sub : folders) {
    QSSiteFolder folder;
    const QSSiteFolder& parent = site->folders[at];
    folder.name = sub.filename().string();
    folder.path = (parent.path.empty() ? "" : parent.path + "/") + folder.name;
    folder.url = UrlBelow(parent.url, folder.name) + "/";
    folder.parent = static_cast<int>(at);
    size_t index = site->folders.size();
    site->folders.push_back(std::move(folder));
    if (!ReadFolder(sub, index, recursive, site, error)) return false;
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
  page->home.clear();
  for (const QSPageReference& ref : parsed.references) {
    if (ref.attribute != "href" || (ref.tag != "link" && ref.tag != "a" && ref.tag != "area")) continue;
    for (const std::string& word : RelWords(ref.rel)) {
      std::vector<std::string>* list = nullptr;
      if (word == "next") list = &page->next;
      if (word == "home" || word == "up" || word == "start") list = &page->home;
      if (!list) continue;
      std::string key = ReferenceKey(url, ref.value);
      if (!key.empty() && key != page->key) list->push_back(std::move(key));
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
  return ReadFolder(root, 0, recursive, site, error);
}

}  // namespace qs::desktop
