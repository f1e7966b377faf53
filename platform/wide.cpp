// UTF-8/UTF-16 conversion, case folding, white space and number parsing.
#include "platform/wide.h"

#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform {

WString Utf8ToWide(std::string_view utf8) {
  WString out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t len = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) c = 0xFFFD;
    if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

namespace {

template <typename Bytes>
Bytes WideToUtf8As(WStringView wide, size_t bytes_per_unit) {
  Bytes out;
  out.reserve(bytes_per_unit * wide.size());
  const char16_t* s = wide.data();
  int32_t len = static_cast<int32_t>(wide.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U16_NEXT(s, i, len, c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    uint8_t buf[4];
    int32_t n = 0;
    UBool err = false;
    U8_APPEND(buf, n, 4, c, err);
    (void)err;  // cannot fail: the buffer holds any code point
    out.append(reinterpret_cast<char*>(buf), n);
  }
  return out;
}

}  // namespace

std::string WideToUtf8(WStringView wide) { return WideToUtf8As<std::string>(wide, 1); }
// Three bytes per unit hold every character (a pair of surrogates, two
// units, makes four), so a secret's string never grows: nothing is copied
// between blocks on the way.
SecretString WideToUtf8Secret(WStringView wide) { return WideToUtf8As<SecretString>(wide, 3); }

WString AsciiToWide(std::string_view ascii) {
  WString out(ascii.size(), u'\0');
  for (size_t i = 0; i < ascii.size(); ++i) out[i] = static_cast<unsigned char>(ascii[i]);
  return out;
}

char16_t FoldCase(char16_t c) {
  if (c < 0x80) return FoldAscii(c);
  if (U16_IS_SURROGATE(c)) return c;
  UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
  return f <= 0xFFFF ? static_cast<char16_t>(f) : c;
}

int CompareNoCase(WStringView a, WStringView b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(WStringView a, WStringView b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool StartsWithNoCase(WStringView text, WStringView prefix) {
  return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

size_t FindNoCase(WStringView hay, WStringView needle, size_t from) {
  if (from > hay.size()) return WStringView::npos;
  if (needle.empty()) return from;
  if (needle.size() > hay.size()) return WStringView::npos;
  char16_t first = FoldCase(needle[0]);
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (FoldCase(hay[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && FoldCase(hay[i + k]) == FoldCase(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return WStringView::npos;
}

WString FoldText(WStringView text) {
  WString out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

bool IsWhiteSpace(char16_t c) { return u_isUWhiteSpace(c); }

WString TrimWhiteSpace(WStringView text) {
  size_t end = text.size();
  while (end > 0 && IsWhiteSpace(text[end - 1])) --end;
  size_t start = 0;
  while (start < end && IsWhiteSpace(text[start])) ++start;
  return WString(text.substr(start, end - start));
}

namespace {

template <typename T>
T ParseSigned(WStringView text, int base, size_t* consumed) {
  size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    neg = text[i] == u'-';
    ++i;
  }
  if (base == 16 && i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) i += 2;
  // Magnitude in unsigned arithmetic; saturate at the limits of T.
  using U = std::make_unsigned_t<T>;
  const U limit = neg ? static_cast<U>(std::numeric_limits<T>::max()) + 1 : static_cast<U>(std::numeric_limits<T>::max());
  U value = 0;
  bool overflow = false;
  size_t digits_start = i;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'z') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'Z') d = c - u'A' + 10;
    else break;
    if (d >= base) break;
    if (!overflow) {
      if (value > (limit - static_cast<U>(d)) / static_cast<U>(base)) overflow = true;
      else value = value * static_cast<U>(base) + static_cast<U>(d);
    }
  }
  if (i == digits_start) {
    if (consumed) *consumed = 0;
    return 0;
  }
  if (consumed) *consumed = i;
  if (overflow) return neg ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  if (neg) return value == limit ? std::numeric_limits<T>::min() : -static_cast<T>(value);
  return static_cast<T>(value);
}

}  // namespace

int32_t WcsToL(WStringView text, int base, size_t* consumed) { return ParseSigned<int32_t>(text, base, consumed); }
int64_t WcsToI64(WStringView text, int base, size_t* consumed) { return ParseSigned<int64_t>(text, base, consumed); }

WString IntToWide(int64_t value) { return AsciiToWide(std::to_string(value)); }

}  // namespace platform
