// Saved HTML pages read for the desktop side with an HTML5 parser (gumbo):
// the attributes that name other files or pages (links, images, style
// sheets, frames, forms), the contents of STYLE elements and the title, each
// with where it sits in the page's bytes, so an import can rewrite just
// those bytes and leave every other byte of the page as it was, and the
// store can tell which pages link to other articles.
//
// Gumbo reads UTF-8. A page in another encoding that keeps ASCII bytes for
// ASCII characters (windows-1251, GB2312/GBK, Shift_JIS, ISO-8859-x ...) is
// parsed as it is: its markup is ASCII, its other bytes only ever stand
// inside text and values, and gumbo's positions are byte offsets into the
// buffer it was given, so they are offsets into the page's own bytes. Only
// the values are decoded by the page's own character set. A page whose
// encoding is not ASCII-compatible (UTF-16, UTF-7, ISO-2022) is first
// turned into UTF-8 (PageToUtf8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::desktop {

// How the worker reads a page's bytes: by its byte order mark, else the
// character set of its first <meta ... charset=...> (also the http-equiv
// form), else a guess between the system code page and UTF-8.
struct QSPageEncoding {
  uint32_t code_page = 65001;
  // The page's markup is in ASCII bytes, so it can be parsed and edited
  // byte by byte as it stands.
  bool ascii_compatible = true;
};
QSPageEncoding PageEncoding(std::string_view bytes);

// The page decoded the way the worker decodes it, as UTF-8 with a byte order
// mark (which the worker reads before any declaration): the form a page in
// an encoding that is not ASCII-compatible is stored in.
std::string PageToUtf8(std::string_view bytes);

// `utf8` in the page's code page, for text written into the page.
std::string EncodeForPage(const std::string& utf8, uint32_t code_page);

// One attribute that names another file or page.
struct QSPageReference {
  std::string tag;        // lower case: "a", "img", "link", ...
  std::string attribute;  // lower case: "href", "src", "srcset", "style", ...
  // The bytes of the value as written, quotes included when it had them,
  // so a caller can replace it whole.
  size_t begin = 0;
  size_t end = 0;
  // The value as UTF-8: character references decoded, bytes decoded by the
  // page's character set, surrounding white space removed (kept for
  // "style" and "srcset", which are parsed further).
  std::string value;
  std::string rel;   // LINK, A, AREA: the rel attribute, lower case, blanks single
  std::string as;    // LINK: the as attribute, lower case
  std::string type;  // INPUT: the type attribute, lower case
  // A, AREA: the accesskey attribute, lower case. "u" is the key of the
  // link up to the page's parent in the trail some sites give.
  std::string accesskey;
};

// The text of a STYLE element as it stands in the page's bytes.
struct QSPageStyle {
  size_t begin = 0;
  size_t end = 0;
};

struct QSParsedPage {
  std::vector<QSPageReference> references;  // in page order
  std::vector<QSPageStyle> styles;
  std::string title;  // white space runs made single blanks, trimmed
  std::string base;   // the href of the first BASE element, empty without one
  // The content of the first META http-equiv="refresh" with one ("5;
  // url=next.html"), decoded and trimmed as a reference's value.
  std::string refresh;
};

// Parses `bytes`, which must be ASCII-compatible in `code_page` (0 or 65001:
// UTF-8). Collected: href of A, AREA, LINK, BASE and of SVG IMAGE and USE
// (also as xlink:href); src of any element; srcset; poster; background;
// data of OBJECT; action of FORM; formaction; style of any element.
void ParsePage(std::string_view bytes, uint32_t code_page, QSParsedPage* out);

// The value of an attribute written `raw` (its quotes included, as in the
// page) in a page in `code_page`, decoded as ParsePage decodes a
// reference's value other than style and srcset: character references,
// the page's character set, white space at the ends removed.
std::string DecodeAttributeValue(std::string_view raw, uint32_t code_page);

// Whether ParsePage collects `attribute` (lower case, "xlink:href" taken as
// "href") of an element named `tag` (lower case).
bool IsCollectedAttribute(const std::string& tag, const std::string& attribute);

// DecodeAttributeValue without removing the white space at the ends: the
// value ParsePage gives a style or srcset attribute written `raw`.
std::string DecodeAttributeText(std::string_view raw, uint32_t code_page);

// The text of a TITLE element whose content is written `raw` in a page in
// `code_page`, as ParsePage gives the title: character references and the
// page's character set decoded, white space runs made single blanks.
std::string DecodeTitleText(std::string_view raw, uint32_t code_page);

// The references of a stored page, its encoding found as the worker finds
// it. A page that is not ASCII-compatible gives positions into
// PageToUtf8(html), not into `html`.
std::vector<QSPageReference> FindPageReferences(std::string_view html);

// The text of the page's TITLE element decoded by the page's own character
// set (as the worker decodes the page), white space runs made single
// blanks; empty when there is none.
std::string PageTitle(std::string_view html);

// The address an older browser wrote into a page it saved, as the comment
// "<!-- saved from url=(NNNN)ADDRESS -->"; empty when there is none.
std::string SavedFromUrl(std::string_view html);

// `value` quoted for an attribute: "&" and '"' written as references.
std::string QuoteAttributeValue(const std::string& value);

}  // namespace qs::desktop
