// CKelURL and the fragment helpers.
#include "util/url.h"

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/url.h"

using namespace platform;

namespace {

// The buffers the normalisation works in; longer texts do not fit and come
// out empty, as the shell functions write nothing then.
constexpr DWORD kUrlBufferChars = 4096;
constexpr DWORD kPathBufferChars = 1024;

bool IsDrivePath(WStringView text) { return text.size() >= 2 && text[1] == u':'; }

// The route for texts with escapes: they stand for bytes, so the bytes are
// unescaped and then read in the code page they were most likely written in.
WString NormaliseEscaped(WStringView url) {
  const WString source(url);
  int n = WideCharToMultiByte(CP_ACP, 0, source.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return WString();
  std::string ansi(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, source.c_str(), -1, ansi.data(), n, nullptr, nullptr);

  std::vector<char> buffer(kUrlBufferChars, '\0');
  DWORD cch = kUrlBufferChars;
  UrlCanonicalizeA(ansi.c_str(), buffer.data(), &cch, 0);
  UrlUnescapeA(buffer.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE);

  std::string_view bytes(buffer.data());
  if (bytes.empty()) return WString();
  const uint32_t code_page = GuessTextCodePage(bytes);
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
