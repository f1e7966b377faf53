// Tag and attribute operations on NUL-terminated wide text.
#include "html/html_tag_ops.h"

#include <cstring>
#include <string>

#include "html/html_chars.h"

using kel_html::IsSpace;
using platform::WString;
using platform::WStringView;

namespace {

bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// Where the value of the attribute whose name (`nameLength` characters)
// FindAttribute found at `i` lies in `tag`, by the reading rules of
// GetAttributeValue: [*start, *end) with white space inside the quotes
// already dropped. False for a malformed attribute.
bool LocateValueAt(const char16_t* tag, ptrdiff_t i, size_t nameLength, const char16_t** start,
                   const char16_t** end) {
  const char16_t* p = SkipSpaces(tag + i + nameLength);
  if (*p != u'=') return false;
  ++p;
  if (!*p) return false;
  if (IsSpace(*p)) {
    p = SkipSpaces(p);
    // White space after "=" followed by anything but a quote: the attribute
    // is present but has no value.
    if (!IsQuote(*p)) {
      *start = *end = p;
      return true;
    }
  }
  char16_t quote = 0;
  if (IsQuote(*p)) quote = *p++;
  if (!*p) return false;
  p = SkipSpaces(p);
  const char16_t* s = p;
  if (quote) {
    while (*p && *p != quote) ++p;
  } else {
    while (*p && !IsSpace(*p) && *p != u'>') ++p;
  }
  if (!*p) return false;
  const char16_t* e = p;
  while (e > s && IsSpace(e[-1])) --e;
  *start = s;
  *end = e;
  return true;
}

// The same for attribute `name`; false also when it is missing.
bool LocateAttributeValue(const char16_t* tag, WStringView name, const char16_t** start, const char16_t** end) {
  ptrdiff_t i = FindAttribute(tag, name);
  return i >= 0 && LocateValueAt(tag, i, name.size(), start, end);
}

// Copy of `value` with every `quote` written as `escape`, into `out`.
void EscapeQuote(WStringView value, char16_t quote, WStringView escape, WString& out) {
  for (char16_t c : value) {
    if (c == quote) {
      out.append(escape);
    } else {
      out.push_back(c);
    }
  }
}

struct Entity {
  WStringView name;  // without the "&", with the ";"
  char16_t value;
};
constexpr Entity kEntities[] = {
    {u"lt;", u'<'}, {u"gt;", u'>'}, {u"nbsp;", u' '}, {u"apos;", u'\''}, {u"quot;", u'"'}, {u"amp;", u'&'},
};

bool MatchesAt(const char16_t* p, size_t avail, WStringView word, bool ignoreCase) {
  if (avail < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char16_t c = ignoreCase ? platform::FoldCase(p[i]) : p[i];
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

const char16_t* SkipSpaces(const char16_t* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

bool GetTagName(const char16_t* piece, char16_t (&name)[kKelTagNameCapacity]) {
  name[0] = 0;
  if (!piece || *piece != u'<') return false;
  const char16_t* p = SkipSpaces(piece + 1);
  if (*p == u'/') p = SkipSpaces(p + 1);
  size_t n = 0;
  while (*p && !IsSpace(*p) && *p != u'>') {
    if (n < kKelTagNameCapacity - 1) name[n++] = *p;
    ++p;
  }
  name[n] = 0;
  return n > 0;
}

int IsEndTag(const char16_t* piece) {
  if (!piece || *piece != u'<') return 0;
  return *SkipSpaces(piece + 1) == u'/' ? 1 : 0;
}

size_t TagLength(const char16_t* tag) {
  char16_t quote = 0;
  const char16_t* p = tag;
  for (; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (IsQuote(*p)) {
      quote = *p;
    } else if (*p == u'>') {
      return static_cast<size_t>(p - tag) + 1;
    }
  }
  return static_cast<size_t>(p - tag);
}

ptrdiff_t FindAttribute(const char16_t* tag, WStringView name) {
  if (!tag || name.empty()) return -1;
  size_t m = TagLength(tag), k = name.size();
  if (m < k) return -1;
  char16_t quote = 0;
  for (size_t i = 0; i < m - k; ++i) {
    char16_t c = tag[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == u'>') return -1;
    if (IsQuote(c)) {
      quote = c;
      continue;
    }
    if (i > 0 && IsSpace(tag[i - 1]) && kel_html::StartsNoCase(tag + i, name) &&
        (tag[i + k] == u'=' || IsSpace(tag[i + k]))) {
      return static_cast<ptrdiff_t>(i);
    }
  }
  return -1;
}

bool GetAttributeValue(const char16_t* tag, WStringView name, char16_t* buffer, size_t capacity) {
  if (!tag || !buffer) return false;
  ptrdiff_t i = FindAttribute(tag, name);
  if (i < 0) return false;
  // Once the attribute is there the buffer is emptied, so a malformed value
  // leaves no text of an earlier read behind.
  if (capacity > 0) buffer[0] = 0;
  const char16_t *start, *end;
  if (!LocateValueAt(tag, i, name.size(), &start, &end)) return false;
  size_t n = static_cast<size_t>(end - start);
  if (n == 0) return true;
  if (n >= capacity) return false;
  std::memcpy(buffer, start, n * sizeof(char16_t));
  buffer[n] = 0;
  DecodeEntities(buffer);
  return true;
}

WString GetAttributeValue(const char16_t* tag, WStringView name) {
  char16_t buffer[kKelAttributeValueCapacity];
  if (!GetAttributeValue(tag, name, buffer, kKelAttributeValueCapacity)) return WString();
  return WString(buffer);
}

bool SetHrefValue(CKelCharBuffer& tag, WStringView value) {
  // Kept between calls so that rewriting many links allocates nothing.
  thread_local WString v;
  char16_t* t = tag.Data();
  if (!t) return false;
  size_t len = tag.Length();
  v.clear();

  const char16_t *oldStart, *oldEnd;
  if (!LocateAttributeValue(t, u"HREF", &oldStart, &oldEnd)) {
    const char16_t* gt = t;
    while (*gt && *gt != u'>') ++gt;
    if (!*gt) return false;
    size_t at = static_cast<size_t>(gt - t);
    v.append(u" HREF=\"");
    EscapeQuote(value, u'"', u"&quot;", v);
    v.push_back(u'"');
    tag.Reserve(len + v.size() + 1);
    t = tag.Data();
    ShiftText(t + at, static_cast<ptrdiff_t>(v.size()));
    std::memcpy(t + at, v.data(), v.size() * sizeof(char16_t));
    return true;
  }

  // The value is replaced where it starts right after "=": white space after
  // "=" is not passed here, unlike when reading.
  const char16_t* p = t + FindAttribute(t, u"HREF") + 4;
  while (*p && *p != u'=') ++p;
  if (!*p) return false;
  ++p;
  char16_t quote = 0;
  if (IsQuote(*p)) quote = *p++;
  const char16_t* s = p;
  if (quote) {
    while (*p && *p != quote) ++p;
  } else {
    while (*p && !IsSpace(*p) && *p != u'>') ++p;
  }
  if (!*p) return false;
  size_t startAt = static_cast<size_t>(s - t), endAt = static_cast<size_t>(p - t);

  if (!quote) {
    v.push_back(u'"');
    EscapeQuote(value, u'"', u"&quot;", v);
    v.push_back(u'"');
  } else if (quote == u'"') {
    EscapeQuote(value, u'"', u"&quot;", v);
  } else {
    EscapeQuote(value, u'\'', u"&apos;", v);
  }
  ptrdiff_t delta = static_cast<ptrdiff_t>(v.size()) - static_cast<ptrdiff_t>(endAt - startAt);
  if (delta > 0) tag.Reserve(len + 1 + static_cast<size_t>(delta));
  t = tag.Data();
  ShiftText(t + endAt, delta);
  std::memcpy(t + startAt, v.data(), v.size() * sizeof(char16_t));
  return true;
}

size_t DecodeEntitiesTo(const char16_t* src, size_t n, char16_t* dst, bool ignoreCase) {
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    // Copy the run up to the next "&" in one move; most text has none.
    size_t run = i;
    while (run < n && src[run] != u'&') ++run;
    if (run > i) {
      if (dst + out != src + i) std::memmove(dst + out, src + i, (run - i) * sizeof(char16_t));
      out += run - i;
      i = run;
      if (i == n) break;
    }
    const Entity* hit = nullptr;
    for (const Entity& e : kEntities) {
      if (MatchesAt(src + i + 1, n - i - 1, e.name, ignoreCase)) {
        hit = &e;
        break;
      }
    }
    if (hit) {
      dst[out++] = hit->value;
      i += 1 + hit->name.size();
    } else {
      dst[out++] = src[i++];
    }
  }
  return out;
}

void DecodeEntities(char16_t* buffer) {
  if (!buffer) return;
  size_t n = kel_html::TextLength(buffer);
  buffer[DecodeEntitiesTo(buffer, n, buffer, true)] = 0;
}

void ReplaceInPlaceNoCase(CKelCharBuffer& buffer, WStringView pattern, WStringView replacement) {
  // Kept between calls so that repeated replacements allocate nothing.
  thread_local CKelCharBuffer scratch;
  char16_t* t = buffer.Data();
  if (!t || pattern.empty()) return;
  size_t len = buffer.Length();
  size_t hits = 0;
  for (size_t i = 0; i + pattern.size() <= len;) {
    if (kel_html::StartsNoCase(t + i, pattern)) {
      ++hits;
      i += pattern.size();
    } else {
      ++i;
    }
  }
  if (hits == 0) return;
  size_t result = len - hits * pattern.size() + hits * replacement.size();
  scratch.Reserve(result + 1);
  char16_t* out = scratch.Data();
  size_t o = 0;
  for (size_t i = 0; i < len;) {
    if (i + pattern.size() <= len && kel_html::StartsNoCase(t + i, pattern)) {
      if (!replacement.empty()) std::memcpy(out + o, replacement.data(), replacement.size() * sizeof(char16_t));
      o += replacement.size();
      i += pattern.size();
    } else {
      out[o++] = t[i++];
    }
  }
  out[o] = 0;
  buffer.Reserve(o + 1);
  std::memcpy(buffer.Data(), out, (o + 1) * sizeof(char16_t));
}

void ShiftText(char16_t* position, ptrdiff_t distance) {
  if (!position || distance == 0) return;
  size_t n = kel_html::TextLength(position) + 1;
  std::memmove(position + distance, position, n * sizeof(char16_t));
}
