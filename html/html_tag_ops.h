// Operations on single HTML tags and text pieces: the tag name, end-tag test,
// where a tag ends, finding and reading attributes, rewriting the HREF value,
// entity decoding and in-place text replacement. All of them work on
// NUL-terminated wide text as the splitter hands it out; the ones that can
// lengthen a text take a CKelCharBuffer and grow it rather than write past
// its end.
#pragma once

#include <cstddef>

#include "html/html_char_buffer.h"
#include "platform/wide.h"

// Room of a tag name buffer; names are cut to one character less.
inline constexpr size_t kKelTagNameCapacity = 260;
// Room of the buffer behind the string form of GetAttributeValue.
inline constexpr size_t kKelAttributeValueCapacity = 4096;

// First position at or after `p` that is not white space.
const char16_t* SkipSpaces(const char16_t* p);

// The name of the tag `piece` (which must begin with "<"): after optional
// white space and an optional "/" with white space, everything up to the next
// white space, "/", ">" or the end, cut to 259 characters. False when empty.
// As in browsers, "/" separates: "<br/>" is "br", "<script/src=a.js>" is
// "script".
bool GetTagName(const char16_t* piece, char16_t (&name)[kKelTagNameCapacity]);

// 1 when `piece` begins with "<" and the first non-white character after it
// is "/", else 0.
int IsEndTag(const char16_t* piece);

// Characters up to and including the first ">" outside a quoted stretch (a
// double or single quote opens one, only the same quote closes it); the whole
// length when there is no such ">".
size_t TagLength(const char16_t* tag);

// Position of attribute `name` in `tag` (ignoring the case of A-Z): outside
// quotes, preceded by white space and followed by "=" or white space. -1 when
// absent.
ptrdiff_t FindAttribute(const char16_t* tag, platform::WStringView name);

// Reads attribute `name` of `tag` into `buffer` (`capacity` characters):
// surrounding white space inside the value dropped, entities decoded. An
// attribute without a value after "=" and white space ("href= a.htm") reads
// as empty. False when the attribute is missing, malformed (no "=", runs
// into the end of the text) or does not fit.
bool GetAttributeValue(const char16_t* tag, platform::WStringView name, char16_t* buffer, size_t capacity);
// The same with a buffer of kKelAttributeValueCapacity; empty on failure.
platform::WString GetAttributeValue(const char16_t* tag, platform::WStringView name);

// Sets the HREF value of the tag in `tag` to `value`, keeping the quote the
// old value had (double quotes when it had none) and escaping that quote in
// the value. The old value is the one after "=" and any white space, as
// browsers read it. A tag without a readable HREF gets ` HREF="value"`
// before the ">" that ends it, where a ">" inside a quoted value does not
// count (the rule the tokenizer cuts tags by). The buffer grows as needed.
// False when the tag has no such ">" or the old value runs into the end of
// the text; the tag is then unchanged.
bool SetHrefValue(CKelCharBuffer& tag, platform::WStringView value);

// Decodes &lt; &gt; &nbsp; &apos; &quot; &amp; in place, names matched
// ignoring the case of A-Z. &amp;lt; becomes &lt;, as if each name were
// replaced over the whole text in that order with &amp; last.
void DecodeEntities(char16_t* buffer);
// The decoding step shared with the plain-text output: decodes `n`
// characters at `src` into `dst` (which may equal `src`) and returns the
// number written, never more than `n`. `ignoreCase` selects how names match.
size_t DecodeEntitiesTo(const char16_t* src, size_t n, char16_t* dst, bool ignoreCase);

// Replaces every occurrence of `pattern` (ignoring case, left to right, not
// overlapping) by `replacement`, growing the buffer as needed. Nothing
// changes for an empty or absent pattern.
void ReplaceInPlaceNoCase(CKelCharBuffer& buffer, platform::WStringView pattern,
                          platform::WStringView replacement);

// Moves the NUL-terminated text at `position` by `distance` characters:
// right (opening a gap) when positive, left over the gap otherwise. The
// caller makes sure the room is there.
void ShiftText(char16_t* position, ptrdiff_t distance);
