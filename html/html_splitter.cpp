// The page splitter and its script and style scanners.
#include "html/html_splitter.h"

#include <cstring>
#include <exception>
#include <memory>

#include "html/html_chars.h"
#include "html/html_tag_ops.h"
#include "util/charset.h"
#include "util/kel_global.h"
#include "platform/acp.h"

using kel_html::IsSpace;
using kel_html::StartsNoCase;

namespace {

inline bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// Copies [from, to) to `out` with a NUL and returns `to`.
const char16_t* CopyElement(const char16_t* from, const char16_t* to, char16_t* out) {
  size_t n = static_cast<size_t>(to - from);
  std::memcpy(out, from, n * sizeof(char16_t));
  out[n] = 0;
  return to;
}

// Past the first ">" at or after `q`, or the end of the text.
const char16_t* PastGreater(const char16_t* q) {
  while (*q && *q != u'>') ++q;
  return *q ? q + 1 : q;
}

// Scans a JavaScript line comment whose text starts at `q` (just after
// "//"). Returns where scanning resumes (on the line break, on the ">" of a
// "->" that closes the comment, or the end of the text); sets *endTag when a
// script end tag inside the comment ends the element. A "->" closes the
// comment unless the comment so far holds "<!--": that is the hiding idiom
// "// -->" before the end tag.
const char16_t* SkipLineComment(const char16_t* q, const char16_t** endTag) {
  const char16_t* start = q;
  bool opened = false;  // "<!--" lies wholly before the current position
  for (; *q; ++q) {
    if (!opened && q - start >= 4 && q[-4] == u'<' && q[-3] == u'!' && q[-2] == u'-' && q[-1] == u'-') opened = true;
    if (IsLineBreak(*q)) return q;
    if (*q == u'-' && q[1] == u'>' && !opened) return q + 1;
    if (*q == u'<' && StartsNoCase(q, u"</script")) {
      *endTag = q;
      return q;
    }
  }
  return q;
}

}  // namespace

bool IsRegexStart(const char16_t* q, const char16_t* bodyStart) {
  if (*q != u'/' || q[1] == u'/' || q[1] == u'*') return false;
  const char16_t* b = q;
  while (b > bodyStart && IsSpace(b[-1])) --b;
  if (b == bodyStart) return false;
  char16_t c = b[-1];
  return c == u'(' || c == u'=' || c == u',';
}

const char16_t* FindScriptEnd(const char16_t* p, char16_t* out, bool vbscript) {
  const char16_t* body = p;
  const char16_t* q = p;
  const char16_t* endTag = nullptr;
  while (*q) {
    char16_t c = *q;
    if (c == u'<' && (StartsNoCase(q + 1, u"/script") || StartsNoCase(q + 1, u"\\/script"))) {
      endTag = q;
      break;
    }
    if (vbscript) {
      if (c == u'"') {
        // "" inside a string is an escaped quote.
        ++q;
        while (*q && !(*q == u'"' && q[1] != u'"')) q += (*q == u'"') ? 2 : 1;
        if (!*q) break;
      } else if (c == u'\'') {
        while (*q && !IsLineBreak(*q)) ++q;
        if (!*q) break;
      }
    } else if (IsRegexStart(q, body)) {
      const char16_t* r = q + 1;
      while (*r && !IsLineBreak(*r) && !(*r == u'/' && r[-1] != u'\\')) ++r;
      if (!*r) {
        q = r;
        break;
      }
      // A literal cut by a line break ends just before it.
      q = (*r == u'/') ? r : r - 1;
    } else if ((c == u'"' || c == u'\'') && (q == body || q[-1] != u'\\')) {
      const char16_t* r = q + 1;
      while (*r && !(*r == c && r[-1] != u'\\')) ++r;
      if (*r) {
        q = r;
      } else if (q[1]) {
        // No closing quote: pass the quote and the character after it.
        ++q;
      }
    } else if (c == u'/' && q[1] == u'/') {
      q = SkipLineComment(q + 2, &endTag);
      if (endTag) break;
      if (!*q) break;
    } else if (c == u'/' && q[1] == u'*') {
      const char16_t* r = q + 2;
      while (*r && !(*r == u'*' && r[1] == u'/')) ++r;
      if (!*r) {
        q = r;
        break;
      }
      q = r + 1;
    }
    ++q;
  }
  const char16_t* end = endTag ? PastGreater(endTag + 8) : q;
  return CopyElement(p, end, out);
}

const char16_t* FindStyleEnd(const char16_t* p, char16_t* out) {
  const char16_t* q = p;
  while (*q && !(*q == u'<' && StartsNoCase(q + 1, u"/style"))) ++q;
  const char16_t* end = *q ? PastGreater(q + 7) : q;
  return CopyElement(p, end, out);
}

namespace {

// The walk proper; exceptions are caught by the caller.
int SplitText(HTMLGetSentenceFn tokenizer, const char16_t* text, size_t len, IKelHTMLParserEvents* handler) {
  std::unique_ptr<char16_t[]> work(new char16_t[len + 16385]);
  char16_t* piece = work.get();
  char16_t name[kKelTagNameCapacity];
  char16_t language[kKelTagNameCapacity];
  const char16_t* const textEnd = text + len;
  // The first "-->" at or after the last comment searched from (the end of
  // the text when there is none). Kept so that a run of unclosed comments
  // searches the rest of the page once, not once per comment.
  const char16_t* commentEnd = nullptr;

  const char16_t* p = text;
  while (p && *p) {
    piece[0] = 0;
    const char16_t* start = p;
    p = tokenizer(p, piece);
    if (!piece[0]) break;
    // A tokenizer must consume what it copied; anything else would loop or
    // read outside the text.
    if (!p || p <= start || p > textEnd) return 0;
    size_t consumed = static_cast<size_t>(p - start);

    platform::HRESULT result;
    if (consumed >= 3 && piece[0] == u'<' && GetTagName(piece, name)) {
      uint32_t flags = IsEndTag(piece) ? kKelHtmlEndTag : 0;
      bool endTag = flags & kKelHtmlEndTag;
      if (!endTag && kel_html::StartsNoCase(name, u"script") && name[6] == 0) {
        bool vbscript = GetAttributeValue(piece, u"language", language, kKelTagNameCapacity) &&
                        platform::EqualsNoCase(language, u"vbscript");
        p = FindScriptEnd(p, piece + consumed, vbscript);
      } else if (!endTag && kel_html::StartsNoCase(name, u"style") && name[5] == 0) {
        p = FindStyleEnd(p, piece + consumed);
      } else if (piece[1] == u'!' && piece[2] == u'-' && piece[3] == u'-' && handler->JoinComments()) {
        if (!commentEnd || commentEnd < start) {
          const char16_t* f = start;
          while (*f && !(f[0] == u'-' && f[1] == u'-' && f[2] == u'>')) ++f;
          commentEnd = f;
        }
        if (commentEnd < textEnd) {
          p = CopyElement(start, commentEnd + 3, piece);
        }
      }
      result = handler->OnTag(piece, name, flags);
    } else {
      result = handler->OnText(piece);
    }

    if (p) {
      int percent = static_cast<int>(static_cast<double>(p - text) * 100.0 / static_cast<double>(len));
      if (handler->OnProgress(percent)) break;
    }
    if (result != 0) return 0;
  }
  return 1;
}

}  // namespace

int KelHTMLParseText(HTMLGetSentenceFn tokenizer, const char16_t* text, IKelHTMLParserEvents* handler) {
  if (!tokenizer || !text || !handler) return 0;
  size_t len = kel_html::TextLength(text);
  if (len == 0) return 1;
  try {
    return SplitText(tokenizer, text, len, handler);
  } catch (const std::exception& e) {
    KelWriteLog(u"exception was thorwed in KelHTMLParseText!\n");
    KelWriteLog(BytesToText(e.what(), platform::GetACP()));
  } catch (...) {
    KelWriteLog(u"Unknown error occurred in KelHTMLParseText!");
  }
  return 0;
}
