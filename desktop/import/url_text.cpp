// Address text operations of the import (see url_text.h) and the address
// helpers page_import.h offers.
#include "desktop/import/url_text.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "desktop/import/page_import.h"
#include "util/percent_text.h"

namespace qs::desktop {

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
  static constexpr CKeptBytes kSegment = CKeptBytes::Unreserved();
  static constexpr CKeptBytes kPath = kSegment.And("/");
  return PercentEncoded(s, keep_slash ? kPath : kSegment);
}

std::string PercentDecode(const std::string& s) { return PercentDecoded(s); }

std::string EncodeUrlText(const std::string& reference) {
  std::string out;
  for (size_t i = 0; i < reference.size(); ++i) {
    auto c = static_cast<unsigned char>(reference[i]);
    if (c == '\\') {
      out.push_back('/');
    } else if (c == '%') {
      bool escape =
          i + 2 < reference.size() && HexDigitValue(reference[i + 1]) >= 0 && HexDigitValue(reference[i + 2]) >= 0;
      out += escape ? "%" : "%25";
    } else if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      AppendPercentEscape(c, &out);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string RemoveDotSegments(const std::string& path, bool* escaped) {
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

std::string FileUrl(const std::filesystem::path& absolute) {
  return "file://" + PercentEncode(absolute.generic_string(), true);
}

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

}  // namespace qs::desktop
