// KelHTMLParseText: walks an HTML page once and hands it, piece by piece and
// in document order, to an IKelHTMLParserEvents handler. A script element, a
// style element and (when the handler asks) a comment each travel as one tag
// with their content. The scanners that find where a script ends are here
// too, so they can be tested on their own.
#pragma once

#include "html/html_parser_events.h"
#include "html/html_tokenizer.h"

// Splits the NUL-terminated `text` with `tokenizer` (normally
// HTMLGetSentence) and feeds `handler`. Returns 1 on success, 0 when an
// argument is missing, the handler failed a piece, the tokenizer broke its
// contract or an exception was thrown (logged to the diagnostics log). An
// empty text gives 1 without any call. The text ends at its first NUL.
int KelHTMLParseText(HTMLGetSentenceFn tokenizer, const char16_t* text, IKelHTMLParserEvents* handler);

// `p` points just behind a script start tag. Finds the end of the element
// (past the ">" of its end tag, or the end of the text), skipping the
// strings, comments and regular-expression literals of JavaScript, or the
// strings and comments of VBScript, so that an end tag inside them does not
// count. Copies the script and its end tag to `out`, NUL-terminated, and
// returns the end.
const char16_t* FindScriptEnd(const char16_t* p, char16_t* out, bool vbscript);

// The same for a style sheet, which is scanned for "</style" only.
const char16_t* FindStyleEnd(const char16_t* p, char16_t* out);

// True when the "/" at `q` starts a JavaScript regular-expression literal:
// the next character is neither "/" nor "*" and the nearest non-white
// character before it (not before `bodyStart`) is "(", "=" or ",".
bool IsRegexStart(const char16_t* q, const char16_t* bodyStart);
