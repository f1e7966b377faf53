// The HTML writer: UTF-8 encoding and the Content-Type meta tag.
#include "html/html_writer.h"

#include <string_view>

#include "html/html_tag_ops.h"
#include "platform/acp.h"
#include "platform/codepage.h"
#include "util/charset.h"

using platform::WString;
using platform::WStringView;

namespace {

char FoldByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Position of `word` (lower-case ASCII) in `bytes` at or after `from`,
// ignoring the case of ASCII letters; npos when absent.
size_t FindNoCaseBytes(std::string_view bytes, std::string_view word, size_t from) {
  if (word.size() > bytes.size()) return std::string_view::npos;
  for (size_t i = from; i + word.size() <= bytes.size(); ++i) {
    size_t k = 0;
    while (k < word.size() && FoldByte(bytes[i + k]) == word[k]) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

// The page in the system code page, as far as finding its declared character
// set needs it. Only ASCII bytes matter there, and in a single-byte code
// page a character outside ASCII never becomes one (it maps to a byte of
// 0x80 or above, or to the control character the converter substitutes), so
// each such character stands as one byte 0x80 instead of going through the
// converter: on a large page the conversion cost more than the rewriting. A
// name holding such a byte is no "utf-8" either way. Other code pages
// convert as they are.
std::string AnsiForCharsetSearch(WStringView page) {
  const uint32_t acp = platform::GetACP();
  if (acp == platform::CP_UTF8 || !platform::IsSingleByteCodePage(acp)) return TextToBytes(page, acp);
  WString copy(page.substr(0, page.find(u'\0')));
  ApplyCharSubstitutions(acp, copy);
  std::string bytes(copy.size(), '\x80');
  for (size_t i = 0; i < copy.size(); ++i)
    if (copy[i] < 0x80) bytes[i] = static_cast<char>(copy[i]);
  return bytes;
}

}  // namespace

std::string SaveHtmlAsUtf8(WStringView page) {
  // The page's own declaration is read from an ANSI copy, as the encoded
  // bytes do not exist yet; only ASCII matters for finding it.
  WString name = GetHtmlCharset(AnsiForCharsetSearch(page));
  if (!platform::EqualsNoCase(name, u"utf-8")) name = u"utf-8";
  std::string bytes = CharsetTextToBytes(name, page);
  FixContentTypeMeta(bytes, name);
  return bytes;
}

void FixContentTypeMeta(std::string& bytes, WStringView charset) {
  const uint32_t acp = platform::GetACP();
  WString wideTag = u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + WString(charset) + u"\">";
  std::string tag = TextToBytes(wideTag, acp);

  // ">" is searched byte by byte: it is never the trail byte of a
  // multibyte character in UTF-8 or in the double-byte ANSI code pages.
  for (size_t at = 0;;) {
    size_t start = FindNoCaseBytes(bytes, "<meta", at);
    if (start == std::string::npos) break;
    size_t end = bytes.find('>', start);
    if (end == std::string::npos) break;
    WString meta = BytesToText(std::string_view(bytes).substr(start, end - start + 1), acp);
    WString httpEquiv = GetAttributeValue(meta.c_str(), u"http-equiv");
    WString content = GetAttributeValue(meta.c_str(), u"content");
    if (platform::EqualsNoCase(httpEquiv, u"Content-Type") && platform::FindNoCase(content, u"charset=") != WString::npos) {
      bytes.erase(start, end - start + 1);
      break;
    }
    at = end + 1;
  }

  size_t head = FindNoCaseBytes(bytes, "<head", 0);
  size_t gt = head == std::string::npos ? head : bytes.find('>', head);
  if (gt != std::string::npos) {
    bytes.insert(gt + 1, "\n" + tag);
  } else {
    bytes.insert(0, tag);
  }
}
