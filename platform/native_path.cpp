// Byte-exact conversion of paths between UTF-16 and the file functions' bytes.
#include "platform/native_path.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform {

namespace {

// The low surrogates that stand for one undecodable byte each; the bytes
// are 0x80..0xFF, since every byte below 0x80 is valid UTF-8 on its own.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

void AppendUtf8(std::string& out, UChar32 c) {
  uint8_t buf[4];
  int32_t n = 0;
  UBool err = false;
  U8_APPEND(buf, n, 4, c, err);
  (void)err;  // cannot fail: the buffer holds any code point
  out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
}

}  // namespace

std::string PathToNative(WStringView path) {
  std::string out;
  out.reserve(path.size());
  const char16_t* s = path.data();
  int32_t len = static_cast<int32_t>(path.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U16_NEXT(s, i, len, c);
    if (c >= kFirstEscape && c <= kLastEscape) {
      out += static_cast<char>(c - kEscapeBase);
      continue;
    }
    AppendUtf8(out, U_IS_SURROGATE(c) ? 0xFFFD : c);
  }
  return out;
}

WString PathFromNative(std::string_view native) {
  WString out;
  out.reserve(native.size());
  const auto* s = reinterpret_cast<const uint8_t*>(native.data());
  int32_t len = static_cast<int32_t>(native.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) {
      // Escape every byte U8_NEXT gave up on, each on its own, so the way
      // back restores the exact bytes whatever the sequence was.
      for (int32_t k = start; k < i; ++k) out.push_back(static_cast<char16_t>(kEscapeBase + s[k]));
      continue;
    }
    if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

}  // namespace platform
