// URL canonicalisation, unescaping and file URL to path conversion, written
// once for 8-bit and wide text.
#include "platform/url.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace platform {

namespace {

template <typename Ch>
using Str = std::basic_string<Ch>;
template <typename Ch>
using View = std::basic_string_view<Ch>;

template <typename Ch>
bool IsAlpha(Ch c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
template <typename Ch>
bool IsDigit(Ch c) {
  return c >= '0' && c <= '9';
}
template <typename Ch>
Ch LowerAscii(Ch c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Ch>(c + 32) : c;
}
template <typename Ch>
int HexValue(Ch c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Ch>
bool EqualsAscii(View<Ch> text, std::string_view ascii) {
  if (text.size() != ascii.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (LowerAscii(text[i]) != static_cast<Ch>(ascii[i])) return false;
  return true;
}

template <typename Ch>
bool StartsWithAscii(View<Ch> text, std::string_view ascii) {
  return text.size() >= ascii.size() && EqualsAscii(text.substr(0, ascii.size()), ascii);
}

// Length of the scheme before its ":", or 0. One letter before ":" is a
// drive, not a scheme.
template <typename Ch>
size_t SchemeLength(View<Ch> s) {
  if (s.size() < 3 || !IsAlpha(s[0])) return 0;
  size_t i = 1;
  while (i < s.size() && (IsAlpha(s[i]) || IsDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  return (i >= 2 && i < s.size() && s[i] == ':') ? i : 0;
}

// "C:" or "C|" at the start, followed by a separator or the end.
template <typename Ch>
bool StartsWithDrive(View<Ch> s) {
  return s.size() >= 2 && IsAlpha(s[0]) && (s[1] == ':' || s[1] == '|') &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\');
}

template <typename Ch>
size_t PathEnd(View<Ch> s) {
  size_t end = s.find_first_of(std::basic_string<Ch>{Ch('?'), Ch('#')});
  return end == View<Ch>::npos ? s.size() : end;
}

// Whether an 8-bit unit starts a two-byte character of the ANSI code page.
// Its second byte may have the value of "\\" or of an ASCII letter and must
// not be taken for one; wide text has no such bytes.
inline bool IsLeadUnit(char c) { return IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(c)) != FALSE; }
inline bool IsLeadUnit(char16_t) { return false; }

template <typename Ch>
Str<Ch> Slashes(View<Ch> path) {
  Str<Ch> out(path);
  for (size_t i = 0; i < out.size(); ++i) {
    if (IsLeadUnit(out[i]))
      ++i;
    else if (out[i] == '\\')
      out[i] = '/';
  }
  return out;
}

// ASCII letters in lower case, second bytes of two-byte characters kept.
template <typename Ch>
void LowerAsciiInPlace(Str<Ch>& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (IsLeadUnit(text[i]))
      ++i;
    else
      text[i] = LowerAscii(text[i]);
  }
}

// Dot-segment removal. An absolute path (leading "/") cannot climb above its
// root; a relative one keeps the ".." it cannot resolve.
template <typename Ch>
Str<Ch> RemoveDotSegments(View<Ch> path) {
  const bool absolute = !path.empty() && path[0] == '/';
  View<Ch> rest = absolute ? path.substr(1) : path;
  std::vector<View<Ch>> kept;
  bool trailing_slash = false;
  while (true) {
    size_t slash = rest.find(Ch('/'));
    View<Ch> seg = rest.substr(0, slash);
    const bool last = slash == View<Ch>::npos;
    trailing_slash = false;
    if (seg.size() == 1 && seg[0] == '.') {
      trailing_slash = last;
    } else if (seg.size() == 2 && seg[0] == '.' && seg[1] == '.') {
      if (!kept.empty() && !(kept.back().size() == 2 && kept.back()[0] == '.' && kept.back()[1] == '.'))
        kept.pop_back();
      else if (!absolute)
        kept.push_back(seg);
      trailing_slash = last;
    } else {
      kept.push_back(seg);
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  Str<Ch> out;
  if (absolute) out.push_back('/');
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('/');
    out.append(kept[i]);
  }
  if (trailing_slash && !kept.empty()) out.push_back('/');
  return out;
}

// A relative path after dot-segment removal, kept relative: "./a:b" must
// not become "a:b" (a scheme), nor "./C:/x" a drive path or "a/..//x" a
// rooted one, or the text would read as another kind of address and a
// second canonicalisation would change it again. Such a path keeps "./".
template <typename Ch>
Str<Ch> KeepRelative(Str<Ch> path) {
  if (SchemeLength(View<Ch>(path)) > 0 || StartsWithDrive(View<Ch>(path)) || (!path.empty() && path[0] == '/'))
    path.insert(0, Str<Ch>{Ch('.'), Ch('/')});
  return path;
}

// A drive path's dots resolve below the drive: "/C:/a/../b", "C:/a/../b".
template <typename Ch>
Str<Ch> RemoveDotsKeepingDrive(View<Ch> path) {
  size_t drive_at = (!path.empty() && path[0] == '/') ? 1 : 0;
  if (StartsWithDrive(path.substr(drive_at)) && path.size() > drive_at + 2) {
    Str<Ch> out(path.substr(0, drive_at + 2));
    out.append(RemoveDotSegments(path.substr(drive_at + 2)));
    return out;
  }
  return RemoveDotSegments(path);
}

template <typename Ch>
Str<Ch> CanonicalFileUrl(View<Ch> rest) {
  // rest: everything after "file:".
  const size_t end = PathEnd(rest);
  Str<Ch> path = Slashes(rest.substr(0, end));
  View<Ch> tail = rest.substr(end);
  View<Ch> p(path);
  Str<Ch> authority;
  Str<Ch> local;
  if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
    View<Ch> after = p.substr(2);
    if (StartsWithDrive(after)) {
      local = Str<Ch>(1, Ch('/')) + Str<Ch>(after);
    } else {
      size_t slash = after.find(Ch('/'));
      authority = Str<Ch>(after.substr(0, slash));
      LowerAsciiInPlace(authority, 0);
      local = slash == View<Ch>::npos ? Str<Ch>() : Str<Ch>(after.substr(slash));
    }
  } else if (!p.empty() && p[0] == '/') {
    local = Str<Ch>(p);
  } else if (StartsWithDrive(p)) {
    local = Str<Ch>(1, Ch('/')) + Str<Ch>(p);
  } else {
    // A relative file reference: only its dots are resolved.
    Str<Ch> out;
    for (char c : std::string_view("file:")) out.push_back(static_cast<Ch>(c));
    out.append(KeepRelative(RemoveDotSegments(p)));
    out.append(tail);
    return out;
  }
  Str<Ch> out;
  for (char c : std::string_view("file://")) out.push_back(static_cast<Ch>(c));
  out.append(authority);
  out.append(RemoveDotsKeepingDrive(View<Ch>(local)));
  out.append(tail);
  return out;
}

template <typename Ch>
Str<Ch> CanonicalHierarchical(const Str<Ch>& scheme, View<Ch> rest) {
  // rest: everything after "scheme://".
  const bool web = scheme == Str<Ch>{'h', 't', 't', 'p'} || scheme == Str<Ch>{'h', 't', 't', 'p', 's'} ||
                   scheme == Str<Ch>{'f', 't', 'p'};
  const Str<Ch> stops = web ? Str<Ch>{'/', '?', '#', '\\'} : Str<Ch>{'/', '?', '#'};
  size_t auth_end = rest.find_first_of(stops);
  if (auth_end == View<Ch>::npos) auth_end = rest.size();
  Str<Ch> authority(rest.substr(0, auth_end));
  // The host is case-insensitive; the user name before "@" is not.
  size_t at = authority.rfind(Ch('@'));
  size_t host_start = at == Str<Ch>::npos ? 0 : at + 1;
  LowerAsciiInPlace(authority, host_start);

  View<Ch> after = rest.substr(auth_end);
  const size_t end = PathEnd(after);
  Str<Ch> path = web ? Slashes(after.substr(0, end)) : Str<Ch>(after.substr(0, end));
  if (path.empty() && web) path.push_back('/');
  Str<Ch> out = scheme;
  for (char c : std::string_view("://")) out.push_back(static_cast<Ch>(c));
  out.append(authority);
  out.append(path.empty() ? path : RemoveDotSegments(View<Ch>(path)));
  out.append(after.substr(end));
  return out;
}

template <typename Ch>
Str<Ch> Canonicalize(View<Ch> url) {
  const size_t scheme_len = SchemeLength(url);
  if (scheme_len == 0) {
    const size_t end = PathEnd(url);
    if (StartsWithDrive(url)) {
      Str<Ch> path = Slashes(url.substr(0, end));
      Str<Ch> out = RemoveDotsKeepingDrive(View<Ch>(path));
      out.append(url.substr(end));
      return out;
    }
    const bool rooted = !url.empty() && url[0] == '/';
    Str<Ch> out = RemoveDotSegments(url.substr(0, end));
    if (!rooted) out = KeepRelative(std::move(out));
    out.append(url.substr(end));
    return out;
  }
  Str<Ch> scheme;
  for (Ch c : url.substr(0, scheme_len)) scheme.push_back(LowerAscii(c));
  View<Ch> rest = url.substr(scheme_len + 1);
  if (scheme == Str<Ch>{'f', 'i', 'l', 'e'}) return CanonicalFileUrl(rest);
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') return CanonicalHierarchical(scheme, rest.substr(2));
  Str<Ch> out = scheme;
  out.push_back(':');
  out.append(rest);
  return out;
}

template <typename Ch>
Str<Ch> Unescape(View<Ch> text) {
  Str<Ch> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<Ch>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

template <typename Ch>
size_t Length(const Ch* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

template <typename Ch>
HRESULT WriteResult(const Str<Ch>& result, Ch* out, DWORD* cch) {
  if (result.size() + 1 > *cch) {
    *cch = static_cast<DWORD>(result.size() + 1);
    return E_POINTER;
  }
  result.copy(out, result.size());
  out[result.size()] = 0;
  *cch = static_cast<DWORD>(result.size());
  return S_OK;
}

template <typename Ch>
HRESULT CanonicalizeInto(const Ch* url, Ch* canonical, DWORD* cch, DWORD flags) {
  if (!url || !canonical || !cch || *cch == 0) return E_INVALIDARG;
  if (flags != 0) return E_INVALIDARG;
  return WriteResult(Canonicalize(View<Ch>(url, Length(url))), canonical, cch);
}

template <typename Ch>
HRESULT UnescapeInto(Ch* url, Ch* out, DWORD* cch, DWORD flags) {
  if (!url) return E_INVALIDARG;
  Str<Ch> result = Unescape(View<Ch>(url, Length(url)));
  if (flags & URL_UNESCAPE_INPLACE) {
    // Unescaping never lengthens the text.
    result.copy(url, result.size());
    url[result.size()] = 0;
    return S_OK;
  }
  if (!out || !cch) return E_INVALIDARG;
  return WriteResult(result, out, cch);
}

// %xx escapes of a path: runs of escaped bytes decode as UTF-8 when they
// form UTF-8, else one unit per byte.
std::u16string UnescapePath(std::u16string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    std::string bytes;
    size_t j = i;
    while (j + 2 < text.size() && text[j] == '%' && HexValue(text[j + 1]) >= 0 && HexValue(text[j + 2]) >= 0) {
      bytes.push_back(static_cast<char>(HexValue(text[j + 1]) * 16 + HexValue(text[j + 2])));
      j += 3;
    }
    if (bytes.empty()) {
      out.push_back(text[i++]);
      continue;
    }
    const int len = static_cast<int>(bytes.size());
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), len, nullptr, 0);
    if (n > 0) {
      std::u16string decoded(static_cast<size_t>(n), u'\0');
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), len, decoded.data(), n);
      out += decoded;
    } else {
      for (unsigned char b : bytes) out.push_back(b);
    }
    i = j;
  }
  return out;
}

}  // namespace

HRESULT UrlCanonicalizeW(const char16_t* url, char16_t* canonical, DWORD* cch, DWORD flags) {
  return CanonicalizeInto(url, canonical, cch, flags);
}

HRESULT UrlCanonicalizeA(const char* url, char* canonical, DWORD* cch, DWORD flags) {
  return CanonicalizeInto(url, canonical, cch, flags);
}

HRESULT UrlUnescapeW(char16_t* url, char16_t* out, DWORD* cch, DWORD flags) {
  return UnescapeInto(url, out, cch, flags);
}

HRESULT UrlUnescapeA(char* url, char* out, DWORD* cch, DWORD flags) { return UnescapeInto(url, out, cch, flags); }

BOOL UrlIsW(const char16_t* url, int question) {
  if (!url) return FALSE;
  std::u16string_view text(url, Length(url));
  switch (question) {
    case URLIS_FILEURL:
      return StartsWithAscii(text, "file:") ? TRUE : FALSE;
    case URLIS_URL:
      return SchemeLength(text) > 0 ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

HRESULT PathCreateFromUrlW(const char16_t* url, char16_t* path, DWORD* cch, DWORD /*reserved*/) {
  if (!url || !path || !cch) return E_INVALIDARG;
  std::u16string_view text(url, Length(url));
  if (!StartsWithAscii(text, "file:")) return E_INVALIDARG;
  std::u16string rest = Slashes(text.substr(5));
  std::u16string_view r(rest);
  std::u16string result;
  if (r.substr(0, 3) == u"///") {
    std::u16string_view local = r.substr(3);
    result = StartsWithDrive(local) ? std::u16string(local) : u"/" + std::u16string(local);
  } else if (r.substr(0, 2) == u"//") {
    std::u16string_view after = r.substr(2);
    size_t slash = after.find(u'/');
    std::u16string_view host = after.substr(0, slash);
    std::u16string_view local = slash == std::u16string_view::npos ? std::u16string_view() : after.substr(slash);
    if (StartsWithDrive(after)) {
      result = after;
    } else if (EqualsAscii(host, "localhost")) {
      result = (local.size() > 1 && StartsWithDrive(local.substr(1))) ? local.substr(1) : local;
    } else {
      result = u"//" + std::u16string(after);  // a share on another machine
    }
  } else if (!r.empty() && r[0] == '/') {
    result = StartsWithDrive(r.substr(1)) ? r.substr(1) : r;
  } else {
    result = r;
  }
  if (StartsWithDrive(std::u16string_view(result)) && result[1] == '|') result[1] = ':';
  return WriteResult(UnescapePath(result), path, cch);
}

}  // namespace platform
