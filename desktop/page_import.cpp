// Saved pages read as articles (see page_import.h).
#include "desktop/page_import.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "desktop/book_file.h"
#include "desktop/page_scan.h"

namespace qs::desktop {

namespace {

namespace fs = std::filesystem;


std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsHtmlName(const fs::path& p) {
  std::string ext = LowerAscii(p.extension().string());
  return ext == ".html" || ext == ".htm" || ext == ".xhtml" || ext == ".shtml";
}

// The length of the scheme with its ':' ("http:" → 5), 0 when there is none.
size_t SchemeLength(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') return i + 1;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::string PercentEncode(const std::string& s, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string PercentDecode(const std::string& s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A path with its "." and ".." segments applied. `escaped` is set when a
// ".." climbs above the start.
std::string RemoveDotSegments(const std::string& path, bool* escaped = nullptr) {
  bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> out;
  bool trailing = false;
  size_t start = absolute ? 1 : 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    bool last = end == std::string::npos;
    if (last) end = path.size();
    std::string seg = path.substr(start, end - start);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (out.empty()) {
        if (escaped) *escaped = true;
      } else {
        out.pop_back();
      }
      trailing = true;
    } else if (!last || !seg.empty()) {
      out.push_back(seg);
    } else {
      trailing = !out.empty();
    }
    if (last) break;
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) result += (i ? "/" : "") + out[i];
  if (trailing && !out.empty()) result += "/";
  return result;
}

// The file below the page's folder that a reference names, relative to
// that folder; empty when it names no local file there. `outside` is set
// for a relative reference that climbs out of the folder.
std::string LocalTarget(const std::string& value, bool* outside) {
  std::string v = value.substr(0, value.find_first_of("?#"));
  if (v.empty() || SchemeLength(v) || v.front() == '/' || v.front() == '\\') return {};
  bool escaped = false;
  std::string rel = RemoveDotSegments(PercentDecode(v), &escaped);
  if (escaped) {
    *outside = true;
    return {};
  }
  return IsSafeRelativePath(rel) ? rel : std::string();
}

}  // namespace

std::string FileUrl(const fs::path& absolute) { return "file://" + PercentEncode(absolute.generic_string(), true); }

std::string UrlBelow(const std::string& base, const std::string& file_name) {
  std::string url = base;
  if (url.empty() || url.back() != '/') url.push_back('/');
  return url + PercentEncode(file_name, false);
}

std::string ResolveUrl(const std::string& base, const std::string& reference) {
  if (SchemeLength(reference)) return reference;
  size_t scheme = SchemeLength(base);
  if (!scheme) return {};
  std::string rest = base.substr(scheme);
  std::string authority;
  bool has_authority = rest.compare(0, 2, "//") == 0;
  if (has_authority) {
    size_t end = rest.find_first_of("/?#", 2);
    if (end == std::string::npos) end = rest.size();
    authority = rest.substr(2, end - 2);
    rest = rest.substr(end);
  }
  std::string base_path = rest.substr(0, rest.find_first_of("?#"));
  std::string prefix = base.substr(0, scheme) + (has_authority ? "//" + authority : "");
  if (reference.compare(0, 2, "//") == 0) return base.substr(0, scheme) + reference;
  size_t tail_at = reference.find_first_of("?#");
  std::string ref_path = reference.substr(0, tail_at);
  std::string tail = tail_at == std::string::npos ? "" : reference.substr(tail_at);
  if (ref_path.empty()) {
    if (!tail.empty() && tail.front() == '#') return base.substr(0, base.find('#')) + tail;
    return prefix + base_path + tail;
  }
  if (ref_path.front() == '/') return prefix + RemoveDotSegments(ref_path) + tail;
  std::string dir = base_path.substr(0, base_path.rfind('/') + 1);
  if (dir.empty() && has_authority) dir = "/";
  return prefix + RemoveDotSegments(dir + ref_path) + tail;
}

bool ListPages(const fs::path& folder, std::vector<fs::path>* pages, std::string* error) {
  std::error_code ec;
  pages->clear();
  fs::directory_iterator it(folder, ec), end;
  if (ec) {
    *error = "cannot read the folder: " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = "cannot read the folder: " + ec.message();
      return false;
    }
    if (it->is_regular_file(ec) && IsHtmlName(it->path())) pages->push_back(it->path());
  }
  std::sort(pages->begin(), pages->end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return true;
}

bool ReadSavedPage(const fs::path& page, const std::string& url, QSImportedPage* out, std::string* error) {
  std::error_code ec;
  fs::path absolute = fs::absolute(page, ec);
  std::string html;
  if (ec || !fs::is_regular_file(absolute, ec) || !ReadFileBytes(absolute, &html)) {
    *error = "cannot read the page";
    return false;
  }
  fs::path folder = absolute.parent_path();
  std::string page_name = absolute.filename().string();
  out->url = !url.empty() ? url : SavedFromUrl(html);
  if (out->url.empty()) out->url = FileUrl(absolute);
  out->title = PageTitle(html);
  if (out->title.empty()) out->title = absolute.stem().string();
  out->skipped.clear();

  std::map<std::string, std::string> resources;
  auto add = [&](const std::string& rel) {
    if (resources.count(rel)) return true;
    std::string bytes;
    if (!ReadFileBytes(folder / rel, &bytes)) {
      *error = "cannot read " + (folder / rel).string();
      return false;
    }
    resources.emplace(rel, std::move(bytes));
    return true;
  };

  // The folder a browser saves the page's files in, taken whole: it may
  // hold files the page reaches only through its style sheets or frames.
  fs::path files_folder = folder / (absolute.stem().string() + "_files");
  if (fs::is_directory(files_folder, ec)) {
    fs::recursive_directory_iterator it(files_folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string rel = fs::relative(it->path(), folder, ec).generic_string();
      if (ec || !IsSafeRelativePath(rel)) continue;
      if (!add(rel)) return false;
    }
    if (ec) {
      *error = "cannot read " + files_folder.string() + ": " + ec.message();
      return false;
    }
  }

  // Every other local file the page names; links to other pages stay links.
  std::vector<QSPageReference> refs = FindPageReferences(html);
  std::vector<std::pair<const QSPageReference*, std::string>> rewrites;
  for (const auto& ref : refs) {
    bool anchor = ref.tag == "a" || ref.tag == "area";
    bool outside = false;
    std::string rel = LocalTarget(ref.value, &outside);
    if (!rel.empty() && resources.count(rel)) continue;  // already taken, stays relative
    bool page_link = anchor && (rel.empty() || IsHtmlName(rel) || !fs::is_regular_file(folder / rel, ec));
    if (!page_link) {
      if (outside) {
        out->skipped.push_back(ref.value + ": outside the page's folder");
      } else if (!rel.empty() && (rel == kArticlePage || rel == page_name)) {
        if (rel != page_name) out->skipped.push_back(ref.value + ": has the name the page is stored under");
      } else if (!rel.empty() && fs::is_regular_file(folder / rel, ec)) {
        if (!add(rel)) return false;
      } else if (!rel.empty()) {
        out->skipped.push_back(ref.value + ": no such file");
      }
      continue;
    }
    // A relative link to another page: absolute against the page's address.
    if (ref.value.empty() || ref.value.front() == '#' || SchemeLength(ref.value)) continue;
    std::string absolute_link = ResolveUrl(out->url, ref.value);
    if (!absolute_link.empty() && absolute_link != ref.value) rewrites.emplace_back(&ref, absolute_link);
  }
  for (auto it = rewrites.rbegin(); it != rewrites.rend(); ++it)
    html.replace(it->first->begin, it->first->end - it->first->begin, QuoteAttributeValue(it->second));

  out->files.clear();
  out->files.emplace_back(kArticlePage, std::move(html));
  for (auto& [rel, bytes] : resources) {
    if (rel != kArticlePage) out->files.emplace_back(rel, std::move(bytes));
  }
  return true;
}

bool ReadFileBytes(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  *bytes = s.str();
  return true;
}

}  // namespace qs::desktop
