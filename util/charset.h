// Character sets: every conversion between wide text (UTF-16) and 8-bit text
// the system performs — by Windows code page, by the character-set name a
// document declares, with the name read from an HTML meta tag or an XML
// declaration, or with a guessed code page when a document declares nothing.
//
// Code page 0 means "no particular code page": decoding guesses (system ANSI
// code page or UTF-8), encoding uses the system ANSI code page. 8-bit inputs
// are NUL-terminated texts: a conversion stops at the first NUL byte.
// Nothing here reports errors; the results are always texts, possibly
// wrongly decoded, as the callers expect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wide.h"

// The code page a character-set name stands for ("gb2312" -> 936,
// "iso-8859-1" -> 28591, "utf-8" -> 65001 ...), ignoring case; 0 for a name
// that is not known.
uint32_t CharsetToCodePage(platform::WStringView charset);

// 8-bit text in `code_page` (0: guessed) to wide text. When the conversion
// fails (unknown code page, or one that refuses the bytes), the bytes are
// read in the system ANSI code page instead.
platform::WString BytesToText(std::string_view bytes, uint32_t code_page);
// BytesToText with the code page of a character-set name.
platform::WString CharsetBytesToText(platform::WStringView charset, std::string_view bytes);

// Wide text to 8-bit text in `code_page` (0: the system ANSI code page),
// after the code page's substitution table (strconv/<code page>.txt beside
// the program) has been applied. Characters the code page lacks become "?".
std::string TextToBytes(platform::WStringView text, uint32_t code_page);
// TextToBytes for a secret: the result and every working copy on the way
// are wiped when given up.
platform::SecretString SecretTextToBytes(platform::WStringView text, uint32_t code_page);
// TextToBytes with the code page of a character-set name.
std::string CharsetTextToBytes(platform::WStringView charset, platform::WStringView text);

// Replaces characters in `text` as the file strconv/<code page>.txt in the
// program's folder says, when it exists. The file is UTF-16LE with a byte
// order mark, one rule per CR LF line: the character to replace, one
// separator character, the replacement up to the line end. A rule whose
// replacement is empty or contains the replaced character is skipped. Rules
// apply in file order, each to the result of the ones before. The file is
// read at every call, so a changed table takes effect at once.
void ApplyCharSubstitutions(uint32_t code_page, platform::WString& text);
void ApplyCharSubstitutions(uint32_t code_page, platform::SecretWString& text);

// The character set the page declares, read as a browser's pre-scan reads
// it: the first <meta ...> tag (outside comments) holding "charset", blanks
// allowed, then "=", then a value in double or single quotes or bare, which
// ends at a quote, a blank, ';' or '>'. Both the charset attribute and the
// http-equiv form's content="...; charset=..." are read this way. Empty
// when no tag declares one, or when the "<meta" that would is never closed.
// A byte order mark, which comes before any declaration, is the caller's.
platform::WString GetHtmlCharset(std::string_view html);

// The encoding named in the <?xml ...?> declaration: the text after
// "encoding", blanks, "=" with quotes and "?" blanked out, trimmed and cut
// at its first space. Empty when there is no declaration or no encoding in
// it.
platform::WString GetXmlEncoding(std::string_view xml);

// HTML / XML bytes to wide text in the declared character set; a missing or
// unknown declaration falls back to the guessed code page.
platform::WString DecodeHtmlBytes(std::string_view html);
platform::WString DecodeXmlBytes(std::string_view xml);
