// CKelURL and the fragment helpers.
#include "util/url.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/url.h"
#include "util/percent_text.h"
#include "util/utf8.h"

using namespace platform;

namespace {

// The buffers the normalisation works in; longer texts do not fit and come
// out empty, as the shell functions write nothing then.
constexpr DWORD kUrlBufferChars = 4096;
constexpr DWORD kPathBufferChars = 1024;

bool IsDrivePath(WStringView text) { return text.size() >= 2 && text[1] == u':'; }

// Appends "%XX" for each UTF-8 byte of code point `cp`. A lone surrogate
// gets its three-byte form, which is no valid UTF-8 and so never reads as
// another character.
void AppendUtf8Escapes(char32_t cp, std::string& out) {
  unsigned char b[4];
  const size_t n = EncodeUtf8(cp, b);
  for (size_t i = 0; i < n; ++i) AppendPercentEscape(b[i], &out);
}

// The 8-bit form of an address for the escaped route.
struct AnsiForm {
  std::string bytes;
  // The non-ASCII characters were written as UTF-8 escapes.
  bool utf8Escapes = false;
  // How many bytes longer that made the text than a plain conversion.
  size_t grown = 0;
};

// `url` (up to its first NUL) as 8-bit text in the ANSI code page. A
// character the code page lacks would come out as "?" or a best-fit
// look-alike: "?" then reads as the start of a query, and two different
// addresses become one ("http://a.com/\u4E2D\u6587%20x.htm" and
// "http://a.com/\u65E5\u672C%20x.htm" both "http://a.com/?? x.htm" on a
// Western system), so a link would lead to the wrong article. When the code
// page does not hold the whole text, every non-ASCII character is written
// as the escapes of its UTF-8 bytes instead, the way a web address carries
// characters outside its 8-bit form: the text stays ASCII through
// canonicalisation, and after unescaping it is UTF-8 as a whole unless the
// address's own escapes stand for bytes of another code page. Texts the
// code page holds whole keep exactly the bytes of a plain conversion.
AnsiForm ToAnsiForm(WStringView url) {
  AnsiForm form;
  const WString source(url.substr(0, url.find(u'\0')));
  if (source.empty()) return form;
  const int length = static_cast<int>(source.size());
  int n = WideCharToMultiByte(CP_ACP, 0, source.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return form;
  std::string plain(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, source.data(), length, plain.data(), n, nullptr, nullptr);
  // Converted back, a text the code page holds comes out the same; "?" and
  // look-alikes do not.
  int m = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, plain.data(), n, nullptr, 0);
  if (m == length) {
    WString back(static_cast<size_t>(m), u'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, plain.data(), n, back.data(), m);
    if (back == source) {
      form.bytes = std::move(plain);
      return form;
    }
  }

  form.utf8Escapes = true;
  for (size_t i = 0; i < source.size(); ++i) {
    char32_t cp = source[i];
    if (cp < 0x80) {
      form.bytes.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < source.size() && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (source[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8Escapes(cp, form.bytes);
  }
  form.grown = form.bytes.size() > plain.size() ? form.bytes.size() - plain.size() : 0;
  return form;
}

bool IsUtf8(std::string_view bytes) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                             0) > 0;
}

// The route for texts with escapes: they stand for bytes, so the bytes are
// unescaped and then read in the code page they were most likely written in.
WString NormaliseEscaped(WStringView url) {
  // Whether the code page holds the text is decided on the address as it
  // will stand, not as written: a segment that canonicalisation drops (a
  // character the code page lacks before "../") must not send the rest down
  // the UTF-8 escape route, or the same page read by its canonical address
  // would decode differently.
  const WString source(url.substr(0, url.find(u'\0')));
  WString canonical(std::max<size_t>(kUrlBufferChars, 3 * source.size() + 1), u'\0');
  DWORD canonical_cch = static_cast<DWORD>(canonical.size());
  if (UrlCanonicalizeW(source.c_str(), canonical.data(), &canonical_cch, 0) == S_OK)
    canonical.resize(canonical_cch);
  else
    canonical = source;
  const AnsiForm ansi = ToAnsiForm(canonical);
  if (ansi.bytes.empty()) return WString();

  // Escapes written for characters the code page lacks do not count
  // against the buffer: an address fits exactly when it did before.
  const DWORD room = kUrlBufferChars + static_cast<DWORD>(ansi.grown);
  std::vector<char> buffer(room, '\0');
  DWORD cch = room;
  UrlCanonicalizeA(ansi.bytes.c_str(), buffer.data(), &cch, 0);
  UrlUnescapeA(buffer.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE);

  std::string_view bytes(buffer.data());
  if (bytes.empty()) return WString();
  // Bytes from UTF-8 escapes of our own are read as UTF-8 when they are
  // UTF-8 as a whole, also where the ANSI code page would accept them
  // (double-byte code pages accept most byte pairs).
  const uint32_t code_page = ansi.utf8Escapes && IsUtf8(bytes) ? CP_UTF8 : GuessTextCodePage(bytes);
  WString text(kUrlBufferChars, u'\0');
  int units = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                  static_cast<int>(kUrlBufferChars));
  text.resize(units > 0 ? static_cast<size_t>(units) : 0);
  return text;
}

WString NormalisePlain(WStringView url) {
  const WString source(url);
  WString buffer(kUrlBufferChars, u'\0');
  DWORD cch = kUrlBufferChars;
  UrlCanonicalizeW(source.c_str(), buffer.data(), &cch, 0);
  UrlUnescapeW(buffer.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE);
  buffer.resize(buffer.find(u'\0'));
  return buffer;
}

}  // namespace

CKelURL::CKelURL(WStringView url) {
  text_ = url.find(u'%') != WStringView::npos ? NormaliseEscaped(url) : NormalisePlain(url);
  if (UrlIsW(text_.c_str(), URLIS_FILEURL) || IsDrivePath(text_)) text_ = ToLocalPath();
}

WString CKelURL::ToLocalPath() const {
  WString path;
  if (IsDrivePath(text_)) {
    path = text_;
  } else if (StartsWithNoCase(text_, u"file:")) {
    WString buffer(kPathBufferChars, u'\0');
    DWORD cch = kPathBufferChars;
    if (Succeeded(PathCreateFromUrlW(text_.c_str(), buffer.data(), &cch, 0))) path = buffer.substr(0, cch);
  } else {
    return WString();
  }
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  size_t cut = path.find_first_of(u"#?");
  if (cut != WString::npos) path.resize(cut);
  return path;
}

WString StripFragment(WStringView url) { return WString(url.substr(0, url.find(u'#'))); }

WString GetFragment(WStringView url) {
  size_t hash = url.find(u'#');
  return hash == WStringView::npos ? WString() : WString(url.substr(hash + 1));
}
