// libFuzzer target for address handling: CKelURL and its local paths,
// StripFragment/GetFragment, GuessTextCodePage, and the shell URL functions
// under them (UrlCanonicalizeW/A, UrlUnescapeW/A, UrlIsW,
// PathCreateFromUrlW, UrlEscapeA). The first input byte picks the ANSI code
// page; the rest is read both as UTF-8 (the wide functions) and as raw
// bytes (the 8-bit ones). Checked on every input:
// - the buffer protocol: a result that fits exactly is written with its
//   terminator, one unit less gives E_POINTER with the size needed and
//   leaves the buffer untouched;
// - canonical text is canonical: canonicalising it again changes nothing;
// - unescaping in place and into a buffer agree and never lengthen;
// - escaping with "%" escaped comes back byte for byte through unescaping,
//   and leaves only bytes that need no escape;
// - a local path has "/" separators and no query or fragment, and an
//   address and its canonical form normalise to the same text;
// - the text before and after "#" put together is the address;
// - the guessed code page is the ANSI one or UTF-8.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "platform/url.h"
#include "platform/url_escape.h"
#include "platform/wide.h"
#include "util/url.h"

namespace {

using platform::DWORD;

template <typename Ch>
using Str = std::basic_string<Ch>;

constexpr char16_t kFill16 = 0xABCD;
constexpr char kFill8 = '\x5A';

// Calls `fn(buffer, &cch)` with a buffer of exactly the needed size and with
// one unit less, checks the protocol, and returns the result (empty when the
// function refuses the text).
template <typename Ch, typename Fn>
bool CallWithBuffers(Fn fn, Ch fill, Str<Ch>* result) {
  std::vector<Ch> probe(1, fill);
  DWORD cch = 1;
  platform::HRESULT hr = fn(probe.data(), &cch);
  if (hr == platform::S_OK) {
    QS_FUZZ_CHECK(cch == 0 && probe[0] == 0);
    result->clear();
    return true;
  }
  if (hr != platform::E_POINTER) return false;
  QS_FUZZ_CHECK(probe[0] == fill);
  const DWORD needed = cch;
  QS_FUZZ_CHECK(needed >= 2);

  std::vector<Ch> small(needed - 1, fill);
  cch = needed - 1;
  QS_FUZZ_CHECK(fn(small.data(), &cch) == platform::E_POINTER);
  QS_FUZZ_CHECK(cch == needed);
  for (Ch c : small) QS_FUZZ_CHECK(c == fill);

  std::vector<Ch> exact(needed, fill);
  cch = needed;
  QS_FUZZ_CHECK(fn(exact.data(), &cch) == platform::S_OK);
  QS_FUZZ_CHECK(cch == needed - 1 && exact[cch] == 0);
  result->assign(exact.data(), cch);
  return true;
}

platform::WString CanonicalW(const platform::WString& url) {
  platform::WString out;
  const bool ok = CallWithBuffers<char16_t>(
      [&](char16_t* buf, DWORD* cch) { return platform::UrlCanonicalizeW(url.c_str(), buf, cch, 0); }, kFill16, &out);
  QS_FUZZ_CHECK(ok);
  return out;
}

std::string CanonicalA(const std::string& url) {
  std::string out;
  const bool ok = CallWithBuffers<char>(
      [&](char* buf, DWORD* cch) { return platform::UrlCanonicalizeA(url.c_str(), buf, cch, 0); }, kFill8, &out);
  QS_FUZZ_CHECK(ok);
  return out;
}

template <typename Ch, typename Fn>
void CheckUnescape(const Str<Ch>& text, Fn unescape, Ch fill) {
  Str<Ch> copy = text;
  Str<Ch> out;
  QS_FUZZ_CHECK((CallWithBuffers<Ch>([&](Ch* buf, DWORD* cch) { return unescape(copy.data(), buf, cch, 0); }, fill,
                                     &out)));
  QS_FUZZ_CHECK(copy == text);  // the source is only read
  QS_FUZZ_CHECK(out.size() <= text.size());
  Str<Ch> in_place = text;
  QS_FUZZ_CHECK(unescape(in_place.data(), nullptr, nullptr, platform::URL_UNESCAPE_INPLACE) == platform::S_OK);
  // In place, the result ends at its terminator, so a "%00" ends it early.
  QS_FUZZ_CHECK(Str<Ch>(in_place.c_str()) == out.substr(0, out.find(Ch(0))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t ansi = qs::fuzz::SelectAnsiCodePage(data[0]);
  const std::string_view raw = qs::fuzz::AsChars(data + 1, size - 1);
  const std::string bytes(raw.substr(0, raw.find('\0')));
  platform::WString url = platform::Utf8ToWide(raw);
  url.resize(std::char_traits<char16_t>::length(url.c_str()));

  // Canonical forms.
  const platform::WString canonical = CanonicalW(url);
  QS_FUZZ_CHECK(CanonicalW(canonical) == canonical);
  const std::string canonical_a = CanonicalA(bytes);
  QS_FUZZ_CHECK(CanonicalA(canonical_a) == canonical_a);

  // Unescaping.
  CheckUnescape<char16_t>(url, platform::UrlUnescapeW, kFill16);
  CheckUnescape<char>(bytes, platform::UrlUnescapeA, kFill8);

  // Escaping a segment with "%" escaped is undone by unescaping.
  for (uint32_t flags : {platform::URL_ESCAPE_SEGMENT_ONLY, platform::URL_ESCAPE_SEGMENT_ONLY | platform::URL_ESCAPE_PERCENT}) {
    std::string escaped;
    QS_FUZZ_CHECK(CallWithBuffers<char>(
        [&](char* buf, DWORD* cch) {
          uint32_t n = *cch;
          platform::HRESULT hr = platform::UrlEscapeA(bytes.c_str(), buf, &n, flags);
          *cch = n;
          return hr;
        },
        kFill8, &escaped));
    QS_FUZZ_CHECK(escaped == platform::UrlEscapeSegment(bytes, flags));
    for (size_t i = 0; i < escaped.size(); ++i) {
      const auto b = static_cast<uint8_t>(escaped[i]);
      if (b == '%' && (flags & platform::URL_ESCAPE_PERCENT)) {
        QS_FUZZ_CHECK(i + 2 < escaped.size());
        continue;
      }
      QS_FUZZ_CHECK(b == '%' || !platform::UrlEscapeEscapesByte(b, flags));
    }
    if (flags & platform::URL_ESCAPE_PERCENT) {
      std::string back = escaped;
      QS_FUZZ_CHECK(platform::UrlUnescapeA(back.data(), nullptr, nullptr, platform::URL_UNESCAPE_INPLACE) == platform::S_OK);
      QS_FUZZ_CHECK(std::string(back.c_str()) == bytes);
    }
  }

  // File URLs and local paths.
  const bool file_url = platform::UrlIsW(url.c_str(), platform::URLIS_FILEURL);
  platform::UrlIsW(url.c_str(), platform::URLIS_URL);
  platform::WString path;
  const bool made = CallWithBuffers<char16_t>(
      [&](char16_t* buf, DWORD* cch) { return platform::PathCreateFromUrlW(url.c_str(), buf, cch, 0); }, kFill16, &path);
  QS_FUZZ_CHECK(made == file_url);

  const CKelURL normal(url);
  const platform::WString local = normal.ToLocalPath();
  QS_FUZZ_CHECK(local.find_first_of(u"\\?#") == platform::WString::npos);
  // The same page by its canonical address normalises to the same text.
  QS_FUZZ_CHECK(CKelURL(canonical).Text() == normal.Text());

  // Fragments.
  const platform::WString before = StripFragment(url);
  const platform::WString after = GetFragment(url);
  QS_FUZZ_CHECK(before.find(u'#') == platform::WString::npos);
  if (before.size() == url.size()) {
    QS_FUZZ_CHECK(after.empty());
  } else {
    QS_FUZZ_CHECK(before + u"#" + after == url);
  }

  const uint32_t code_page = GuessTextCodePage(raw);
  QS_FUZZ_CHECK(code_page == ansi || code_page == platform::CP_UTF8);
  return 0;
}
