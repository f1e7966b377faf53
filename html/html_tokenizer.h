// HTMLGetSentence: cuts the next piece off an HTML page for the splitter.
#pragma once

// The tokenizer's shape as the splitter receives it.
using HTMLGetSentenceFn = const char16_t* (*)(const char16_t* input, char16_t* output);

// Copies the next piece of the NUL-terminated text at `input` to `output`,
// NUL-terminated, and returns the position just past it; the piece is an
// exact copy of what was consumed. `output` must have room for the rest of
// the text plus its NUL. At the end of the text the piece is empty.
//
// Pieces:
// - a tag: "<" followed by a letter, or "</" followed by anything, up to the
//   ">" that closes it; a quote that opens an attribute value (after "=")
//   hides ">" until the same quote closes it;
// - a comment, declaration or processing instruction ("<!", "<?"): up to the
//   first ">" (the splitter joins comments to their "-->" when asked);
// - a run of text up to the next such "<"; a "<" that starts none of these
//   is text. One that would begin a piece is a piece of its own, so the
//   splitter never takes it for a tag.
// A construct that is not closed runs to the end of the text. Nothing is
// allocated.
const char16_t* HTMLGetSentence(const char16_t* input, char16_t* output);
