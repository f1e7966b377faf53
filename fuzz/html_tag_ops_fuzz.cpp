// libFuzzer target for the single-tag operations. The input (UTF-8) is cut
// at its first two "\x01" bytes into a tag, an attribute name and a new
// value; every operation runs on them and the results are checked against
// the operations' promises (lengths within the tag, values that fit, a tag
// name without its separators).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "html/html_char_buffer.h"
#include "html/html_tag_ops.h"
#include "platform/wide.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t a = in.find('\x01');
  size_t b = a == std::string_view::npos ? a : in.find('\x01', a + 1);
  platform::WString tag = platform::Utf8ToWide(in.substr(0, a));
  platform::WString name = a == std::string_view::npos ? u"href" : platform::Utf8ToWide(in.substr(a + 1, b - a - 1));
  platform::WString value = b == std::string_view::npos ? u"v\"'" : platform::Utf8ToWide(in.substr(b + 1));
  tag = tag.substr(0, tag.find(u'\0'));
  name = name.substr(0, name.find(u'\0'));
  const char16_t* t = tag.c_str();

  char16_t tagName[kKelTagNameCapacity];
  // A name never holds what ends it: a blank, "/" (a browser's separator
  // too) or ">".
  if (GetTagName(t, tagName))
    for (const char16_t* c = tagName; *c; ++c)
      if (*c == u'/' || *c == u'>' || platform::IsWhiteSpace(*c)) std::abort();
  IsEndTag(t);
  SkipSpaces(t);
  size_t length = TagLength(t);
  if (length > tag.size()) std::abort();
  ptrdiff_t at = FindAttribute(t, name);
  if (at >= static_cast<ptrdiff_t>(length)) std::abort();

  char16_t small[8];
  if (GetAttributeValue(t, name, small, 8) && std::char_traits<char16_t>::length(small) >= 8) std::abort();
  platform::WString read = GetAttributeValue(t, name);
  if (read.size() >= kKelAttributeValueCapacity) std::abort();

  CKelCharBuffer buffer;
  buffer.Assign(tag);
  SetHrefValue(buffer, value);
  if (buffer.Length() >= buffer.Capacity()) std::abort();

  CKelCharBuffer replaced;
  replaced.Assign(tag);
  ReplaceInPlaceNoCase(replaced, name, value);
  if (replaced.Length() >= replaced.Capacity()) std::abort();

  platform::WString decoded = tag;
  DecodeEntities(decoded.data());
  if (std::char_traits<char16_t>::length(decoded.c_str()) > tag.size()) std::abort();

  // Open a gap and close it again: the text must come back as it was.
  platform::WString shifted = tag + platform::WString(4, u'\0');
  size_t pos = tag.size() / 2;
  ShiftText(shifted.data() + pos, 4);
  ShiftText(shifted.data() + pos + 4, -4);
  if (platform::WString(shifted.c_str()) != tag) std::abort();
  return 0;
}
