// The links of a stored page (the href of its A and AREA elements) found in
// one pass over its bytes, for the store's link signatures, which every
// preparation of a book computes for every article.
//
// The pass follows the HTML5 tokenizer where it decides what is a tag:
// comments, doctypes and other markup declarations, the text of SCRIPT
// (with its escaped and double-escaped forms), STYLE, TITLE, TEXTAREA and
// the other raw-text elements, PLAINTEXT, quoted attribute values hiding
// '>', a tag cut off by the end of the page. Where the tree builder would
// drop, move into another namespace or re-read tags (SELECT, FRAMESET, SVG,
// MathML, SVG other than plain drawing elements), it does not guess: the page is parsed whole with the HTML5
// parser of page_scan.h instead. Either way the values are those
// FindPageReferences gives for the same elements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html5/page_scan.h"

namespace qs::desktop {

// The href values of the page's A and AREA elements (also written
// xlink:href) as FindPageReferences decodes them (character references,
// the page's own character set, white space at the ends removed): each
// value once, sorted, the empty value left out, as a page's links matter to
// the store only as the set of places they lead to. The page's encoding is
// found as the worker finds it.
std::vector<std::string> FindPageLinks(std::string_view html);

// The same found by the one pass only: false, with `links` unspecified,
// for a page the pass leaves to the full parse. For tests that hold the two
// to the same result.
bool ScanPageLinks(std::string_view html, std::vector<std::string>* links);

// What ParsePage finds in `bytes` (ASCII-compatible in `code_page`: its
// references, STYLE texts, title and base, in the same order), found by one
// pass that follows the tokenizer as above and keeps the tree builder's
// stack of open elements as far as a pass can: false, with `out`
// unspecified, for a page whose tree the pass cannot vouch for (tables with
// content the tree builder moves out of them, formatting elements it would
// copy, tags it drops or merges, SELECT, FRAMESET, MathML, SVG other than
// plain drawing elements), which the caller then parses whole.
bool ScanPage(std::string_view bytes, uint32_t code_page, QSParsedPage* out);

}  // namespace qs::desktop
