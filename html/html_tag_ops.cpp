// Tag and attribute operations on NUL-terminated wide text.
#include "html/html_tag_ops.h"

#include <cstring>
#include <string>

#include "html/html_chars.h"
#include "html/html_tag_scan.h"

using kel_html::IsSpace;
using platform::WString;
using platform::WStringView;

namespace {

bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// An attribute's value as it is written after the name.
struct ValueSpan {
  // From the first character after the opening quote (or of an unquoted
  // value) to the closing quote, the white space or ">" after an unquoted
  // value, or the text's NUL when the value runs into the end.
  const char16_t* start = nullptr;
  const char16_t* end = nullptr;
  char16_t quote = 0;  // 0 for an unquoted value
  // White space stands between "=" and the value.
  bool detached = false;
};

// Scans the value that follows an attribute name ending at `afterName`:
// optional white space, "=", optional white space, an optional quote, then
// the value. False when no "=" follows the name.
bool ScanValue(const char16_t* afterName, ValueSpan* v) {
  const char16_t* p = SkipSpaces(afterName);
  if (*p != u'=') return false;
  const char16_t* value = SkipSpaces(p + 1);
  v->detached = value != p + 1;
  if (IsQuote(*value)) v->quote = *value++;
  v->start = p = value;
  if (v->quote) {
    while (*p && *p != v->quote) ++p;
  } else {
    while (*p && !IsSpace(*p) && *p != u'>') ++p;
  }
  v->end = p;
  return true;
}

// Where the value of the attribute whose name (`nameLength` characters)
// FindAttribute found at `i` lies in `tag`, as GetAttributeValue reads it:
// [*start, *end) with white space inside the quotes dropped. An unquoted
// value detached from its "=" by white space reads as empty. False for a
// malformed attribute (no "=", a value that runs into the end of the text).
bool LocateValueAt(const char16_t* tag, ptrdiff_t i, size_t nameLength, const char16_t** start,
                   const char16_t** end) {
  ValueSpan v;
  if (!ScanValue(tag + i + nameLength, &v)) return false;
  if (v.detached && !v.quote) {
    *start = *end = v.start;
    return true;
  }
  if (!*v.end) return false;
  const char16_t* s = SkipSpaces(v.start);
  const char16_t* e = v.end;
  while (e > s && IsSpace(e[-1])) --e;
  *start = s;
  *end = e;
  return true;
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
    // Entity names are ASCII; only A-Z fold, as for tag names.
    char16_t c = ignoreCase ? platform::FoldAscii(p[i]) : p[i];
    if (c != word[i]) return false;
  }
  return true;
}

// True when the text at `p` begins with `pattern`, ignoring case by simple
// case folding. ReplaceInPlaceNoCase replaces any text a processor names,
// not only HTML names, so it folds as the rest of the system does.
bool StartsFolded(const char16_t* p, WStringView pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (!p[i] || platform::FoldCase(p[i]) != platform::FoldCase(pattern[i])) return false;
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
  // Browsers end a name at "/" as well: "<script/src=x.js>" is a script
  // element and "<br/>" a line break. A name running on to the next blank
  // would let such a script or frame through the rewriting unrecognised.
  size_t n = 0;
  while (*p && !IsSpace(*p) && *p != u'>' && *p != u'/') {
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
    if (i > 0 && IsSpace(tag[i - 1]) && kel_html::StartsNoCaseAscii(tag + i, name) &&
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
  if (!t || !*t) return false;
  size_t len = tag.Length();
  v.clear();

  const char16_t *readStart, *readEnd;
  ptrdiff_t at = FindAttribute(t, u"HREF");
  if (at < 0 || !LocateValueAt(t, at, 4, &readStart, &readEnd)) {
    // The new attribute goes before the ">" that ends the tag, found by the
    // tokenizer's rule: a ">" inside another attribute's quoted value (as in
    // title="a>b") is part of that value.
    const char16_t* close = kel_html::FindTagClose(t);
    if (!*close) return false;
    size_t insertAt = static_cast<size_t>(close - t);
    v.append(u" HREF=\"");
    EscapeQuote(value, u'"', u"&quot;", v);
    v.push_back(u'"');
    tag.Reserve(len + v.size() + 1);
    t = tag.Data();
    ShiftText(t + insertAt, static_cast<ptrdiff_t>(v.size()));
    std::memcpy(t + insertAt, v.data(), v.size() * sizeof(char16_t));
    return true;
  }

  // The old value is replaced where browsers read it: white space after
  // "=" is passed, so href= "a.htm" keeps one value and gains no stray
  // attribute. The whole text between the quotes goes, blanks included.
  ValueSpan old;
  ScanValue(t + at + 4, &old);
  if (!*old.end) return false;
  size_t startAt = static_cast<size_t>(old.start - t), endAt = static_cast<size_t>(old.end - t);

  if (!old.quote) {
    v.push_back(u'"');
    EscapeQuote(value, u'"', u"&quot;", v);
    v.push_back(u'"');
  } else if (old.quote == u'"') {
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
    if (StartsFolded(t + i, pattern)) {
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
    if (i + pattern.size() <= len && StartsFolded(t + i, pattern)) {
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
