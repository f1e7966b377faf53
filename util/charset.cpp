// Conversions by code page and by character-set name, and the character set
// declared by HTML meta tags and XML declarations.
#include "util/charset.h"

#include <cstring>
#include <optional>

#include "platform/acp.h"
#include "platform/codepage.h"
#include "util/url.h"

using namespace platform;

namespace {

// 8-bit texts are NUL-terminated: nothing after the first NUL counts.
std::string_view UpToNul(std::string_view s) {
  if (const void* nul = std::memchr(s.data(), 0, s.size()))
    return s.substr(0, static_cast<const char*>(nul) - s.data());
  return s;
}

WStringView UpToNul(WStringView s) { return s.substr(0, s.find(u'\0')); }

// The whole-text conversion, or false. Tries one conversion into a buffer of
// one unit per byte (enough for every code page but the stateful ones) and
// asks for the exact size only when that is too small.
bool ConvertToWide(uint32_t code_page, std::string_view bytes, WString& out) {
  if (bytes.size() > INT32_MAX - 1) return false;
  const int len = static_cast<int>(bytes.size());
  out.assign(bytes.size(), u'\0');
  int n = MultiByteToWideChar(code_page, 0, bytes.data(), len, out.data(), len);
  if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    n = MultiByteToWideChar(code_page, 0, bytes.data(), len, nullptr, 0);
    if (n > 0) {
      out.assign(static_cast<size_t>(n), u'\0');
      n = MultiByteToWideChar(code_page, 0, bytes.data(), len, out.data(), n);
    }
  }
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  out.resize(UpToNul(WStringView(out)).size());
  return true;
}

bool EucJpToWide(std::string_view bytes, WString& out) {
  DWORD mode = 0;
  int src_len = static_cast<int>(bytes.size());
  int dst_len = src_len + 1;
  out.assign(static_cast<size_t>(dst_len), u'\0');
  if (Failed(ConvertINetMultiByteToUnicode(&mode, CP_EUC_JP, bytes.data(), &src_len, out.data(), &dst_len)))
    return false;
  out.resize(static_cast<size_t>(dst_len));
  out.resize(UpToNul(WStringView(out)).size());
  return true;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// How many units from `i` on, in whole runs of eight, are ASCII: pages are
// mostly markup, and eight units are tested with one comparison.
size_t AsciiRun(const char16_t* text, size_t i, size_t n) {
  const size_t start = i;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, text + i, 8);
    std::memcpy(&b, text + i + 4, 8);
    if ((a | b) & 0xFF80FF80FF80FF80ull) break;
  }
  return i - start;
}

// UTF-16 as UTF-8 without the converter, the form every page is written in:
// the same bytes as the converter (an unpaired surrogate becomes U+FFFD),
// but sized exactly in one counting pass instead of a zeroed buffer of four
// bytes per unit, which cost more than the conversion on large pages.
template <typename Bytes>
void WideToUtf8Bytes(WStringView text, Bytes& out) {
  const size_t n = text.size();
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t run = AsciiRun(text.data(), i, n);
    size += run;
    i += run;
    if (i == n) break;
    const char16_t u = text[i];
    if (u < 0x80) {
      size += 1;
    } else if (u < 0x800) {
      size += 2;
    } else if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      size += 4;
      ++i;
    } else {
      size += 3;  // also an unpaired surrogate: U+FFFD
    }
  }
  out.resize(size);
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  for (size_t i = 0; i < n; ++i) {
    for (size_t run = AsciiRun(text.data(), i, n), end = i + run; i < end; ++i)
      *p++ = static_cast<unsigned char>(text[i]);
    if (i == n) break;
    uint32_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<unsigned char>(c);
      continue;
    }
    if (c < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    if (IsHighSurrogate(text[i]) && i + 1 < n && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
      *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) c = 0xFFFD;
    *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
    *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
}

template <typename Bytes>
bool ConvertToBytes(uint32_t code_page, WStringView text, Bytes& out) {
  if (code_page == CP_UTF8) {
    // The text holds no NUL (the caller cut it at the first), so nothing
    // needs cutting afterwards.
    WideToUtf8Bytes(text, out);
    return true;
  }
  if (text.size() > (INT32_MAX - 16) / 4) return false;
  const int len = static_cast<int>(text.size());
  // Four bytes per unit hold every code page but the stateful ones.
  const int guess = len * 4 + 16;
  out.assign(static_cast<size_t>(guess), '\0');
  int n = WideCharToMultiByte(code_page, 0, text.data(), len, out.data(), guess, nullptr, nullptr);
  if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    n = WideCharToMultiByte(code_page, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      out.assign(static_cast<size_t>(n), '\0');
      n = WideCharToMultiByte(code_page, 0, text.data(), len, out.data(), n, nullptr, nullptr);
    }
  }
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  out.resize(UpToNul(std::string_view(out)).size());
  return true;
}

template <typename Bytes>
bool WideToEucJp(WStringView text, Bytes& out) {
  DWORD mode = 0;
  int src_len = static_cast<int>(text.size());
  int dst_len = 0;
  if (Failed(ConvertINetUnicodeToMultiByte(&mode, CP_EUC_JP, text.data(), &src_len, nullptr, &dst_len)))
    return false;
  out.assign(static_cast<size_t>(dst_len) + 1, '\0');
  mode = 0;
  ++dst_len;
  ConvertINetUnicodeToMultiByte(&mode, CP_EUC_JP, text.data(), &src_len, out.data(), &dst_len);
  out.resize(UpToNul(std::string_view(out)).size());
  return true;
}

// 8-bit text in the thread's ANSI code page, as the declared names are read.
WString AnsiToWide(std::string_view bytes) {
  WString out;
  if (!bytes.empty() && !ConvertToWide(CP_THREAD_ACP, bytes, out)) out.clear();
  return out;
}

WString CutAtSpace(WString text) {
  size_t space = text.find(u' ');
  if (space != WString::npos) text.resize(space);
  return text;
}

// Position of `needle` (lower-case ASCII) in `hay` from `from`, ignoring the
// case of ASCII letters; npos when absent.
size_t FindAsciiNoCase(std::string_view hay, std::string_view needle, size_t from = 0) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  const char first = needle[0];
  const char first_upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (hay[i] != first && hay[i] != first_upper) continue;
    size_t k = 1;
    for (; k < needle.size(); ++k) {
      char c = hay[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != needle[k]) break;
    }
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

WString BytesToText(std::string_view bytes, uint32_t code_page) {
  bytes = UpToNul(bytes);
  WString out;
  if (bytes.empty()) return out;
  if (code_page == 0) code_page = GuessTextCodePage(bytes);
  bool ok = code_page == CP_EUC_JP ? EucJpToWide(bytes, out) : ConvertToWide(code_page, bytes, out);
  if (!ok && !ConvertToWide(CP_THREAD_ACP, bytes, out)) out.clear();
  return out;
}

WString CharsetBytesToText(WStringView charset, std::string_view bytes) {
  return BytesToText(bytes, CharsetToCodePage(charset));
}

// The conversion for both kinds of result; `Text` is the kind of the
// working copy (a secret's copy is a secret too).
template <typename Bytes, typename Text>
Bytes TextToBytesAs(WStringView text, uint32_t code_page) {
  if (code_page == 0) code_page = GetACP();
  Text copy(UpToNul(text));
  ApplyCharSubstitutions(code_page, copy);
  Bytes out;
  if (copy.empty()) return out;
  bool ok = code_page == CP_EUC_JP ? WideToEucJp(copy, out) : ConvertToBytes(code_page, copy, out);
  if (!ok && !ConvertToBytes(CP_THREAD_ACP, copy, out)) out.clear();
  return out;
}

std::string TextToBytes(WStringView text, uint32_t code_page) {
  return TextToBytesAs<std::string, WString>(text, code_page);
}

SecretString SecretTextToBytes(WStringView text, uint32_t code_page) {
  return TextToBytesAs<SecretString, SecretWString>(text, code_page);
}

std::string CharsetTextToBytes(WStringView charset, WStringView text) {
  return TextToBytes(text, CharsetToCodePage(charset));
}

// How a page declares its character set is read the way a browser's
// pre-scan reads it, since that is what the page's author checked it
// against: comments are passed over, the declaration may be the charset
// attribute or the http-equiv form's content, and its value may be quoted
// either way or bare, with blanks around the "=".
namespace {

// After "charset" at `at` in a meta tag: the declared value, or nothing when
// no "=" follows (the word stands elsewhere, as in charset-notes). The value
// is cut at a quote, a blank, ';' or '>'.
std::optional<std::string_view> DeclaredValue(std::string_view tag, size_t at) {
  size_t i = at;
  while (i < tag.size() && IsAsciiSpace(tag[i])) ++i;
  if (i >= tag.size() || tag[i] != '=') return std::nullopt;
  ++i;
  while (i < tag.size() && IsAsciiSpace(tag[i])) ++i;
  if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) ++i;
  while (i < tag.size() && IsAsciiSpace(tag[i])) ++i;
  size_t end = i;
  while (end < tag.size() && tag[end] != '"' && tag[end] != '\'' && tag[end] != ';' && tag[end] != '>' &&
         !IsAsciiSpace(tag[end]))
    ++end;
  return tag.substr(i, end - i);
}

}  // namespace

WString GetHtmlCharset(std::string_view html) {
  html = UpToNul(html);
  size_t at = html.find('<');
  while (at != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      // "<!-->" ends where it starts, as in a browser: the "--" before the
      // ">" may be the opening one's.
      size_t close = html.find("-->", at + 2);
      if (close == std::string_view::npos) return WString();
      at = html.find('<', close + 3);
      continue;
    }
    const bool meta = FindAsciiNoCase(html.substr(at, 5), "<meta") == 0 &&
                      (at + 5 >= html.size() || IsAsciiSpace(html[at + 5]) || html[at + 5] == '/');
    if (!meta) {
      at = html.find('<', at + 1);
      continue;
    }
    size_t close = html.find('>', at);
    if (close == std::string_view::npos) return WString();
    std::string_view tag = html.substr(at, close - at + 1);
    for (size_t word = FindAsciiNoCase(tag, "charset"); word != std::string_view::npos;
         word = FindAsciiNoCase(tag, "charset", word + 7)) {
      std::optional<std::string_view> value = DeclaredValue(tag, word + 7);
      if (value && !value->empty()) return CutAtSpace(AnsiToWide(*value));
    }
    at = html.find('<', close + 1);
  }
  return WString();
}

WString GetXmlEncoding(std::string_view xml) {
  xml = UpToNul(xml);
  size_t start = FindAsciiNoCase(xml, "<?xml");
  if (start == std::string_view::npos) return WString();
  size_t close = xml.find('>', start);
  if (close == std::string_view::npos) return WString();
  std::string_view decl = xml.substr(start, close - start);
  // encoding = "..." may have blanks around its "=", as XML allows.
  size_t value_at = std::string_view::npos;
  for (size_t word = FindAsciiNoCase(decl, "encoding"); word != std::string_view::npos;
       word = FindAsciiNoCase(decl, "encoding", word + 8)) {
    size_t i = word + 8;
    while (i < decl.size() && IsAsciiSpace(decl[i])) ++i;
    if (i < decl.size() && decl[i] == '=') {
      value_at = i + 1;
      break;
    }
  }
  if (value_at == std::string_view::npos) return WString();
  std::string value(decl.substr(value_at));
  // Whole characters only: the trail byte of a two-byte character is never
  // taken for a quote or "?".
  const uint32_t ansi = GetACP();
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(value[i]);
    if (IsDBCSLeadByteEx(ansi, b)) {
      ++i;
      continue;
    }
    if (b == '"' || b == '\'' || b == '?') value[i] = ' ';
  }
  size_t first = 0;
  while (first < value.size() && IsAsciiSpace(value[first])) ++first;
  size_t last = value.size();
  while (last > first && IsAsciiSpace(value[last - 1])) --last;
  return CutAtSpace(AnsiToWide(std::string_view(value).substr(first, last - first)));
}

WString DecodeHtmlBytes(std::string_view html) {
  WString charset = GetHtmlCharset(html);
  if (charset.empty()) return BytesToText(html, GuessTextCodePage(html));
  return CharsetBytesToText(charset, html);
}

WString DecodeXmlBytes(std::string_view xml) {
  WString encoding = GetXmlEncoding(xml);
  if (encoding.empty()) return BytesToText(xml, GuessTextCodePage(xml));
  return CharsetBytesToText(encoding, xml);
}
