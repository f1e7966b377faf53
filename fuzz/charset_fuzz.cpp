// libFuzzer target for reading declared character sets and converting by
// them: GetHtmlCharset, GetXmlEncoding, CharsetToCodePage, BytesToText,
// CharsetBytesToText and TextToBytes. The first input byte picks the ANSI
// code page; the rest is 8-bit document text.
// Checked on every input: a declared name is never longer than the text
// before its first NUL and never holds a blank (nor, from HTML, a double
// quote); a name found in a text is still found when other declarations
// follow (the first complete one counts); decoding
// makes at most one unit per byte; and valid UTF-8 comes back byte for byte
// through BytesToText and TextToBytes in code page 65001.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/wide.h"
#include "util/charset.h"

namespace {

constexpr uint32_t kUtf8 = 65001;
// Text a declaration found earlier must win over.
constexpr char kLaterDeclarations[] = "<meta charset=koi8-r><?xml encoding=\"big5\"?>";

bool HasUnit(platform::WStringView text, char16_t unit) { return text.find(unit) != platform::WStringView::npos; }

// Whether `bytes` is well-formed UTF-8 in the strict sense: no overlong
// form, no surrogate, nothing past U+10FFFF.
bool IsStrictUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= bytes.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qs::fuzz::SelectAnsiCodePage(data[0]);
  const std::string_view bytes = qs::fuzz::AsChars(data + 1, size - 1);
  const std::string_view text = bytes.substr(0, bytes.find('\0'));

  const platform::WString html_charset = GetHtmlCharset(bytes);
  QS_FUZZ_CHECK(html_charset.size() <= text.size());
  QS_FUZZ_CHECK(!HasUnit(html_charset, u' ') && !HasUnit(html_charset, u'"'));
  if (!html_charset.empty()) {
    // The declaring tag is complete, so nothing added after it counts.
    QS_FUZZ_CHECK(GetHtmlCharset(std::string(text) + kLaterDeclarations) == html_charset);
    CharsetToCodePage(html_charset);
  }

  const platform::WString xml_encoding = GetXmlEncoding(bytes);
  QS_FUZZ_CHECK(xml_encoding.size() <= text.size());
  QS_FUZZ_CHECK(!HasUnit(xml_encoding, u' '));
  if (!xml_encoding.empty()) {
    QS_FUZZ_CHECK(GetXmlEncoding(std::string(text) + kLaterDeclarations) == xml_encoding);
    CharsetToCodePage(xml_encoding);
  }

  // Decoding by the declared names and by guessed code pages.
  QS_FUZZ_CHECK(CharsetBytesToText(html_charset, bytes).size() <= text.size());
  QS_FUZZ_CHECK(CharsetBytesToText(xml_encoding, bytes).size() <= text.size());
  QS_FUZZ_CHECK(BytesToText(bytes, 0).size() <= text.size());
  const platform::WString wide = BytesToText(text, kUtf8);
  QS_FUZZ_CHECK(wide.size() <= text.size());
  if (IsStrictUtf8(text)) QS_FUZZ_CHECK(TextToBytes(wide, kUtf8) == text);

  // Encoding whatever came out: characters a code page lacks become "?",
  // so every unit gives at least one byte.
  const platform::WString guessed = BytesToText(bytes, 0);
  QS_FUZZ_CHECK(TextToBytes(guessed, 0).size() >= guessed.size() / 2);
  CharsetTextToBytes(html_charset, guessed);
  return 0;
}
