// Saved pages read as articles (see page_import.h).
#include "desktop/import/page_import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "desktop/store/book_file.h"
#include "desktop/import/css_scan.h"
#include "html5/link_scan.h"
#include "html5/page_scan.h"
#include "util/system_reason.h"
#include "desktop/import/url_text.h"
#include "platform/wide.h"
#include "util/charset.h"
#include "util/url.h"

namespace qs::desktop {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kUtf8 = 65001;

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsHtmlName(const fs::path& p) {
  std::string ext = LowerAscii(p.extension().string());
  return ext == ".html" || ext == ".htm" || ext == ".xhtml" || ext == ".shtml";
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool HasHighBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// `text` (bytes in `code_page`) as UTF-8.
std::string ToUtf8(const std::string& text, uint32_t code_page) {
  if (code_page == kUtf8 || code_page == 0 || !HasHighBytes(text)) return text;
  return platform::WideToUtf8(BytesToText(text, code_page));
}

// True when the rel words of a LINK include `word`.
bool HasRel(const std::string& rel, const std::string& word) {
  std::istringstream words(rel);
  std::string w;
  while (words >> w)
    if (w == word) return true;
  return false;
}

// What an import does with a reference.
enum class EReference {
  kLeave,       // left as it stands
  kResource,    // a file the page shows: stored, pointed at
  kStylesheet,  // a resource whose own references are followed
  kNavigation,  // another page: made absolute
  kSrcset,      // a list of image candidates, each a resource
  kStyle,       // a style attribute: its url()s are resources
};

EReference KindOf(const QSPageReference& r) {
  const std::string& t = r.tag;
  const std::string& a = r.attribute;
  if (a == "style") return EReference::kStyle;
  if (a == "srcset") return EReference::kSrcset;
  if (a == "href") {
    if (t == "a" || t == "area") return EReference::kNavigation;
    if (t == "image" || t == "use") return EReference::kResource;
    if (t != "link") return EReference::kLeave;  // BASE: read, never changed
    if (HasRel(r.rel, "stylesheet")) return EReference::kStylesheet;
    // Scripts never reach the published page (the worker drops them), so a
    // preload of one would fetch nothing that is used: left out like
    // <script src>.
    if (HasRel(r.rel, "modulepreload")) return EReference::kLeave;
    if (HasRel(r.rel, "preload") || HasRel(r.rel, "prefetch")) {
      if (r.as == "style") return EReference::kStylesheet;
      if (r.as == "font" || r.as == "image" || r.as == "audio" || r.as == "video" || r.as == "track")
        return EReference::kResource;
      // A prefetch without a type is most often the next page of the site.
      return HasRel(r.rel, "preload") ? EReference::kLeave : EReference::kNavigation;
    }
    for (const char* word : {"icon", "apple-touch-icon", "apple-touch-icon-precomposed", "mask-icon", "image_src"})
      if (HasRel(r.rel, word)) return EReference::kResource;
    return EReference::kNavigation;  // next, prev, up, home, canonical, alternate, help ...
  }
  if (a == "action" || a == "formaction") return EReference::kNavigation;
  if (a == "src") {
    // Frames show other pages (and the worker drops them); scripts are
    // dropped by the worker, so their files would be packed for nothing.
    if (t == "iframe" || t == "frame") return EReference::kNavigation;
    if (t == "script") return EReference::kLeave;
    return EReference::kResource;  // img, input type=image, video, audio, source, track, embed ...
  }
  return EReference::kResource;  // poster, background, object data
}

// A stored file's name: the file's own name with every character but ASCII
// letters, digits, '.', '-' and '_' made '_' (one per character), so the
// name means the same bytes in every page encoding, in a ZIP entry and in
// an address; never hidden (the worker packs no hidden file).
std::string SafeName(const std::string& file_name) {
  std::string safe;
  for (size_t i = 0; i < file_name.size(); ++i) {
    auto c = static_cast<unsigned char>(file_name[i]);
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      safe.push_back(static_cast<char>(c));
    } else if (c < 0x80 || (c & 0xC0) == 0xC0) {
      safe.push_back('_');  // a continuation byte adds nothing: one '_' per character
    }
  }
  if (safe.empty()) safe = "file";
  if (safe.front() == '.') safe.insert(safe.begin(), '_');
  return safe;
}

// One import: the files stored so far under their names, and the
// references left as they stand.
class CPageImport {
 public:
  CPageImport(fs::path root, std::string page_url, std::string base_url,
              const std::unordered_map<std::string, std::string>* redirects,
              const std::unordered_set<std::string>* local_pages)
      : root_(std::move(root)),
        page_url_(std::move(page_url)),
        base_url_(std::move(base_url)),
        local_pages_(local_pages),
        redirects_(redirects) {
    page_key_ = CKelURL(StripFragment(platform::Utf8ToWide(page_url_))).Text();
  }

  // The text to put in place of the resource reference `value`, met in a
  // file of `from`: `prefix` + the stored file's name (+ its fragment);
  // empty when the reference stays as it stands.
  std::string Resource(const std::string& value, const fs::path& from, const std::string& prefix, bool stylesheet) {
    if (value.empty() || value.front() == '#' || SchemeLength(value) || value.compare(0, 2, "//") == 0) return {};
    std::string v = value;
    std::replace(v.begin(), v.end(), '\\', '/');
    const size_t hash = v.find('#');
    const std::string fragment = hash == std::string::npos ? "" : v.substr(hash + 1);
    const std::string path = v.substr(0, v.find_first_of("?#"));
    if (path.empty()) return {};  // "?x": the page itself
    const fs::path& base = path.front() == '/' ? root_ : from;
    fs::path outside;  // a file there, outside the root
    fs::path found;
    // As an address first ("a%20b.png" is "a b.png"), then as the name
    // stands, for a file whose name holds a '%'.
    for (const std::string& candidate : {PercentDecode(path), path}) {
      if (candidate.find('\0') != std::string::npos) continue;  // no file name holds one
      fs::path target = (base / fs::path(candidate).relative_path()).lexically_normal();
      std::error_code ec;
      if (!Inside(target)) {
        if (outside.empty() && fs::is_regular_file(target, ec)) outside = fs::weakly_canonical(target, ec);
        continue;
      }
      if (fs::is_regular_file(target, ec)) {
        found = target;
        break;
      }
    }
    if (found.empty()) return SkipOutside(value, outside);
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(found, ec);
    if (ec || !Inside(canonical)) return SkipOutside(value, canonical);  // a link leading out
    std::string name = Store(canonical, value, stylesheet || LowerAscii(canonical.extension().string()) == ".css");
    if (name.empty()) return {};
    return prefix + name + (hash == std::string::npos ? "" : "#" + EncodeUrlText(fragment));
  }

  // The text to put in place of the link `value`: the address it leads to,
  // resolved against the page's address; empty when it stays as it stands.
  // `anchor`: an A or AREA, the links the worker turns into links between
  // articles.
  std::string Navigation(const std::string& value, bool anchor) const {
    if (value.empty() || value.front() == '#' || SchemeLength(value)) return {};
    std::string resolved = ResolveUrl(base_url_, EncodeUrlText(value));
    if (resolved.empty()) return {};
    resolved = PastRedirect(resolved);
    // A link into the page itself keeps pointing into it.
    size_t hash = resolved.find('#');
    if (hash != std::string::npos && !page_key_.empty() &&
        CKelURL(platform::Utf8ToWide(resolved.substr(0, hash))).Text() == page_key_)
      return resolved.substr(hash);
    // A file:// address is kept only where the worker will replace it with
    // a link to an article of the book.
    if (LowerAscii(resolved.substr(0, 5)) == "file:" &&
        (!anchor || !local_pages_ || !local_pages_->count(LinkAddressKey(resolved))))
      return {};
    return resolved == value ? std::string() : resolved;
  }

  // A srcset with each candidate's address replaced; empty when none is.
  std::string Srcset(const std::string& v, const fs::path& from, const std::string& prefix) {
    std::string out;
    bool changed = false;
    size_t i = 0;
    const size_t n = v.size();
    while (i < n) {
      size_t start = i;
      while (i < n && (IsSpace(v[i]) || v[i] == ',')) ++i;
      out.append(v, start, i - start);
      if (i >= n) break;
      start = i;
      while (i < n && !IsSpace(v[i])) ++i;
      std::string url = v.substr(start, i - start);
      size_t k = url.size();
      while (k > 0 && url[k - 1] == ',') --k;
      std::string commas = url.substr(k);
      url.resize(k);
      std::string replaced = Resource(url, from, prefix, false);
      changed |= !replaced.empty();
      out += replaced.empty() ? url : replaced;
      out += commas;
      if (!commas.empty()) continue;
      // The descriptors run to the next comma outside parentheses.
      start = i;
      int depth = 0;
      for (; i < n; ++i) {
        if (v[i] == '(') ++depth;
        if (v[i] == ')' && depth > 0) --depth;
        if (v[i] == ',' && depth == 0) break;
      }
      out.append(v, start, i - start);
    }
    return changed ? out : std::string();
  }

  // `css` (bytes in `code_page`) with its references to stored files
  // pointed at them; `changed` tells whether any was.
  std::string Css(std::string_view css, const fs::path& from, const std::string& prefix, uint32_t code_page,
                  bool* changed) {
    std::string out;
    size_t at = 0;
    *changed = false;
    for (const QSCssReference& r : FindCssReferences(css)) {
      std::string replaced = Resource(ToUtf8(r.value, code_page), from, prefix, r.stylesheet);
      if (replaced.empty()) continue;
      out.append(css.substr(at, r.begin - at));
      out += CssReferenceText(r, replaced);
      at = r.end;
      *changed = true;
    }
    out.append(css.substr(at));
    return out;
  }

  // Follows the references of every stored style sheet, also of those the
  // sheets bring in; each file is stored once, so a cycle ends.
  void FollowStylesheets(uint32_t page_code_page) {
    for (size_t q = 0; q < sheets_.size(); ++q) {
      const size_t index = sheets_[q];
      const std::string bytes = files_[index].second;  // a copy: Css may store more files
      bool changed = false;
      std::string rewritten = Css(bytes, paths_[index].parent_path(), "", SheetCodePage(bytes, page_code_page), &changed);
      if (changed) files_[index].second = std::move(rewritten);
    }
  }

  std::vector<std::pair<std::string, std::string>>& Files() { return files_; }
  std::vector<std::string>& Skipped() { return skipped_; }
  std::vector<fs::path>& Outside() { return outside_; }

 private:
  // `address`, or where it leads when it names a page that only redirects
  // (the link's own fragment kept, else the redirect's).
  std::string PastRedirect(const std::string& address) const {
    if (!redirects_ || redirects_->empty()) return address;
    auto it = redirects_->find(LinkAddressKey(address));
    if (it == redirects_->end()) return address;
    const size_t hash = address.find('#');
    if (hash == std::string::npos) return it->second;
    return it->second.substr(0, it->second.find('#')) + address.substr(hash);
  }

  // Skip for a reference that leads out of the root; `file`, when known,
  // is where it leads.
  std::string SkipOutside(const std::string& value, const fs::path& file) {
    if (file.empty()) return Skip(value, "no such file");
    if (std::find(outside_.begin(), outside_.end(), file) == outside_.end()) outside_.push_back(file);
    return Skip(value, "outside " + root_.string());
  }

  // A sheet's encoding: its byte order mark, else its @charset rule, else
  // that of the page that uses it.
  static uint32_t SheetCodePage(const std::string& css, uint32_t page_code_page) {
    if (css.compare(0, 3, "\xEF\xBB\xBF") == 0) return kUtf8;
    static const std::string kRule = "@charset \"";
    if (css.compare(0, kRule.size(), kRule) == 0) {
      size_t end = css.find('"', kRule.size());
      if (end != std::string::npos) {
        uint32_t cp = CharsetToCodePage(platform::Utf8ToWide(css.substr(kRule.size(), end - kRule.size())));
        if (cp) return cp;
      }
    }
    return page_code_page;
  }

  bool Inside(const fs::path& target) const {
    fs::path rel = target.lexically_relative(root_);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
  }

  std::string Skip(const std::string& value, const std::string& why) {
    if (skipped_values_.insert(value).second) skipped_.push_back(value + ": " + why);
    return {};
  }

  // The name the file at `canonical` is stored under; stored now when it
  // was not before. Empty when it cannot be read.
  std::string Store(const fs::path& canonical, const std::string& value, bool stylesheet) {
    auto it = names_.find(canonical);
    if (it != names_.end()) return it->second;
    std::string bytes, reason;
    if (!ReadFileWithReason(canonical, &bytes, &reason)) return Skip(value, "cannot read it: " + reason);
    std::string name = UniqueName(SafeName(canonical.filename().string()));
    names_.emplace(canonical, name);
    if (stylesheet) sheets_.push_back(files_.size());
    files_.emplace_back(name, std::move(bytes));
    paths_.push_back(canonical);
    return name;
  }

  // `name`, or with "-2", "-3" ... before its extension, so no two stored
  // files have names that differ only in case.
  std::string UniqueName(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    std::string stem = name.substr(0, std::min<size_t>(dot, 100));
    std::string ext = name.substr(dot);
    std::string candidate = stem + ext;
    for (int n = 2; used_.count(LowerAscii(candidate)); ++n) candidate = stem + "-" + std::to_string(n) + ext;
    used_.insert(LowerAscii(candidate));
    return candidate;
  }

  const fs::path root_;
  const std::string page_url_;
  const std::string base_url_;
  const std::unordered_set<std::string>* local_pages_;
  platform::WString page_key_;
  std::map<fs::path, std::string> names_;  // canonical path -> stored name
  std::set<std::string> used_;             // stored names, lower case
  std::vector<std::pair<std::string, std::string>> files_;  // stored name, bytes
  std::vector<fs::path> paths_;            // canonical path of each of files_
  std::vector<size_t> sheets_;             // indexes into files_ of style sheets
  std::vector<std::string> skipped_;
  std::set<std::string> skipped_values_;
  const std::unordered_map<std::string, std::string>* redirects_;
  std::vector<fs::path> outside_;  // files left out for lying outside the root
};

struct QSEdit {
  size_t begin;
  size_t end;
  std::string text;
};

}  // namespace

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
  return ReadSavedPage(page, url, QSImportOptions(), out, error);
}

void ParsePageSource(std::string bytes, QSPageSource* source) {
  // A page whose markup is not in ASCII bytes is stored as UTF-8, the one
  // form in which its references can be edited in place.
  QSPageEncoding encoding = PageEncoding(bytes);
  if (!encoding.ascii_compatible) {
    bytes = PageToUtf8(bytes);
    encoding = {kUtf8, true};
  }
  source->html = std::move(bytes);
  source->code_page = encoding.code_page;
  // One pass over the bytes gives what the full parse would for nearly
  // every page, in a fraction of its time; the rest are parsed whole.
  if (!ScanPage(source->html, source->code_page, &source->parsed))
    ParsePage(source->html, source->code_page, &source->parsed);
}

bool ReadSavedPage(const fs::path& page, const std::string& url, const QSImportOptions& options, QSImportedPage* out,
                   std::string* error) {
  std::error_code ec;
  fs::path absolute = fs::absolute(page, ec);
  std::string html;
  if (ec || !fs::is_regular_file(absolute, ec)) {
    *error = "cannot read the page: " + (ec ? ec.message() : std::string("not a file"));
    return false;
  }
  std::string reason;
  if (!ReadFileWithReason(absolute, &html, &reason)) {
    *error = "cannot read the page: " + reason;
    return false;
  }
  QSPageSource source;
  ParsePageSource(std::move(html), &source);
  return ImportPageSource(absolute, std::move(source), url, options, out, error);
}

bool ImportPageSource(const fs::path& page, QSPageSource source, const std::string& url,
                      const QSImportOptions& options, QSImportedPage* out, std::string* error) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(page, ec);
  if (ec) {
    *error = "cannot read the page: " + ec.message();
    return false;
  }
  const fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
  if (ec) {
    *error = "cannot read the page's folder: " + ec.message();
    return false;
  }
  fs::path root = folder;
  if (!options.root.empty()) {
    root = fs::weakly_canonical(fs::absolute(options.root, ec), ec);
    if (ec) {
      *error = "cannot read the folder " + options.root.string() + ": " + ec.message();
      return false;
    }
  }
  // The page itself is confined like its files: a link to a file outside
  // the root is not read into the book.
  const fs::path real = fs::weakly_canonical(absolute, ec);
  {
    fs::path rel = real.lexically_relative(root);
    if (ec || rel.empty() || *rel.begin() == ".." || rel == ".") {
      *error = "the page is a link to a file outside " + root.string();
      return false;
    }
  }
  std::string& html = source.html;
  const QSPageEncoding encoding{source.code_page, true};
  const QSParsedPage& parsed = source.parsed;
  out->url = !url.empty() ? url : SavedFromUrl(html);
  if (out->url.empty()) out->url = FileUrl(absolute);
  out->title = parsed.title.empty() ? absolute.stem().string() : parsed.title;

  std::string base = out->url;
  if (!parsed.base.empty()) {
    std::string resolved = ResolveUrl(out->url, EncodeUrlText(parsed.base));
    if (!resolved.empty()) base = resolved;
  }
  CPageImport import(root, out->url, base, options.redirects, options.local_pages);
  const std::string prefix = std::string(kResourceFolder) + "/";
  std::vector<QSEdit> edits;
  for (const QSPageReference& ref : parsed.references) {
    std::string text;
    switch (KindOf(ref)) {
      case EReference::kLeave:
        break;
      case EReference::kResource:
      case EReference::kStylesheet: {
        std::string to = import.Resource(ref.value, folder, prefix, KindOf(ref) == EReference::kStylesheet);
        if (!to.empty()) text = QuoteAttributeValue(to);
        break;
      }
      case EReference::kNavigation: {
        std::string to = import.Navigation(ref.value, ref.attribute == "href" && (ref.tag == "a" || ref.tag == "area"));
        if (!to.empty()) text = QuoteAttributeValue(to);
        break;
      }
      case EReference::kSrcset: {
        std::string to = import.Srcset(ref.value, folder, prefix);
        if (!to.empty()) text = QuoteAttributeValue(EncodeForPage(to, encoding.code_page));
        break;
      }
      case EReference::kStyle: {
        bool changed = false;
        std::string to = import.Css(ref.value, folder, prefix, kUtf8, &changed);
        if (changed) text = QuoteAttributeValue(EncodeForPage(to, encoding.code_page));
        break;
      }
    }
    if (!text.empty()) edits.push_back({ref.begin, ref.end, std::move(text)});
  }
  for (const QSPageStyle& style : parsed.styles) {
    bool changed = false;
    std::string css = import.Css(std::string_view(html).substr(style.begin, style.end - style.begin), folder, prefix,
                                 encoding.code_page, &changed);
    if (changed) edits.push_back({style.begin, style.end, std::move(css)});
  }
  import.FollowStylesheets(encoding.code_page);

  // The parser reopens a formatting element cut by a block as a copy of the
  // first, at the same place in the page's bytes: the copy's reference is
  // the same bytes, to be rewritten once. An edit that overlaps one kept
  // before it is dropped, so every edit lands in bytes no other touched.
  std::sort(edits.begin(), edits.end(),
            [](const QSEdit& a, const QSEdit& b) { return a.begin != b.begin ? a.begin < b.begin : a.end > b.end; });
  std::string rewritten;
  size_t at = 0, size = html.size();
  for (const QSEdit& e : edits) size += e.text.size();
  rewritten.reserve(size);
  for (const QSEdit& e : edits) {
    if (e.begin < at) continue;
    rewritten.append(html, at, e.begin - at).append(e.text);
    at = e.end;
  }
  rewritten.append(html, at);
  html = std::move(rewritten);

  out->files.clear();
  out->files.emplace_back(kArticlePage, std::move(html));
  for (auto& [name, bytes] : import.Files()) out->files.emplace_back(prefix + name, std::move(bytes));
  out->skipped = std::move(import.Skipped());
  out->outside = std::move(import.Outside());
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
