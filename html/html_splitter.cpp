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

using kel_html::EqualsNoCaseAscii;
using kel_html::IsSpace;
using kel_html::StartsNoCaseAscii;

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

// "</script" at `q`, or "<\/script" as scripts write it when they output
// markup; either ends the element. Names match with only A-Z folded.
bool IsScriptEndTag(const char16_t* q) {
  return *q == u'<' && (StartsNoCaseAscii(q + 1, u"/script") || StartsNoCaseAscii(q + 1, u"\\/script"));
}

// The skippers below start on the first character of a construct inside a
// script and return where scanning resumes: just past the construct, or the
// end of the text when it is not closed. None reads past the NUL.

// A VBScript string at the double quote at `q`; a doubled quote inside it
// is an escaped quote.
const char16_t* SkipVbString(const char16_t* q) {
  for (++q; *q; ++q) {
    if (*q != u'"') continue;
    if (q[1] != u'"') return q + 1;
    ++q;
  }
  return q;
}

// A VBScript comment at the "'" at `q`: it ends at the line break, which is
// ordinary script text again.
const char16_t* SkipVbComment(const char16_t* q) {
  while (*q && !IsLineBreak(*q)) ++q;
  return q;
}

// A JavaScript regular-expression literal at the "/" at `q`: past the next
// "/" that no backslash escapes. A literal cut by a line break ends before
// it, so a stray slash costs at most the rest of its line.
const char16_t* SkipRegex(const char16_t* q) {
  const char16_t* r = q + 1;
  while (*r && !IsLineBreak(*r) && !(*r == u'/' && r[-1] != u'\\')) ++r;
  return *r == u'/' ? r + 1 : r;
}

// A JavaScript string at the quote at `q`: past the next same quote that no
// backslash escapes. Without one the quote and the character after it are
// passed, and scanning goes on as if the quote were not there.
const char16_t* SkipJsString(const char16_t* q) {
  const char16_t quote = *q;
  const char16_t* r = q + 1;
  while (*r && !(*r == quote && r[-1] != u'\\')) ++r;
  if (*r) return r + 1;
  return q[1] ? q + 2 : q + 1;
}

// A JavaScript line comment at the "//" at `q`. It ends at the line break;
// at a "->" when the comment so far holds no "<!--" (the hiding idiom
// "// -->" before the end tag), resuming after it; or at a script end tag
// inside it, which then ends the element: the comment returns that tag's
// position and the caller finds the tag there.
const char16_t* SkipLineComment(const char16_t* q) {
  const char16_t* const start = q + 2;
  bool opened = false;  // "<!--" lies wholly before the current position
  for (q = start; *q; ++q) {
    if (!opened && q - start >= 4 && q[-4] == u'<' && q[-3] == u'!' && q[-2] == u'-' && q[-1] == u'-') opened = true;
    if (IsLineBreak(*q)) return q;
    if (*q == u'-' && q[1] == u'>' && !opened) return q + 2;
    if (*q == u'<' && StartsNoCaseAscii(q, u"</script")) return q;
  }
  return q;
}

// A JavaScript block comment at the "/*" at `q`: past the next "*/". A
// script end tag inside it does not count.
const char16_t* SkipBlockComment(const char16_t* q) {
  const char16_t* r = q + 2;
  while (*r && !(*r == u'*' && r[1] == u'/')) ++r;
  return *r ? r + 2 : r;
}

// Where scanning resumes after the script character at `q`: past the
// string or comment it opens, else the next character.
const char16_t* StepVbScript(const char16_t* q) {
  if (*q == u'"') return SkipVbString(q);
  if (*q == u'\'') return SkipVbComment(q);
  return q + 1;
}

const char16_t* StepJavaScript(const char16_t* q, const char16_t* body) {
  const char16_t c = *q;
  if (IsRegexStart(q, body)) return SkipRegex(q);
  if ((c == u'"' || c == u'\'') && (q == body || q[-1] != u'\\')) return SkipJsString(q);
  if (c == u'/' && q[1] == u'/') return SkipLineComment(q);
  if (c == u'/' && q[1] == u'*') return SkipBlockComment(q);
  return q + 1;
}

// The first "-->" at or after `from`, or the end of the text.
const char16_t* FindCommentClose(const char16_t* from) {
  while (*from && !(from[0] == u'-' && from[1] == u'-' && from[2] == u'>')) ++from;
  return from;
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
  const char16_t* q = p;
  while (*q && !IsScriptEndTag(q)) q = vbscript ? StepVbScript(q) : StepJavaScript(q, p);
  // The element runs past the ">" that closes its end tag.
  const char16_t* end = *q ? PastGreater(q + 8) : q;
  return CopyElement(p, end, out);
}

const char16_t* FindStyleEnd(const char16_t* p, char16_t* out) {
  const char16_t* q = p;
  while (*q && !(*q == u'<' && StartsNoCaseAscii(q + 1, u"/style"))) ++q;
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
      if (!endTag && EqualsNoCaseAscii(name, u"script")) {
        bool vbscript = GetAttributeValue(piece, u"language", language, kKelTagNameCapacity) &&
                        EqualsNoCaseAscii(language, u"vbscript");
        p = FindScriptEnd(p, piece + consumed, vbscript);
      } else if (!endTag && EqualsNoCaseAscii(name, u"style")) {
        p = FindStyleEnd(p, piece + consumed);
      } else if (piece[1] == u'!' && piece[2] == u'-' && piece[3] == u'-' && handler->JoinComments()) {
        if (!commentEnd || commentEnd < start) commentEnd = FindCommentClose(start);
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
