// A light reading of saved HTML pages for the desktop side: the attributes
// of start tags that name other files or pages (links, images, style
// sheets), with where each value sits, so the store can tell which pages
// link to other articles and an import can find a page's local files and
// make its links absolute. It is not the worker's page parser: it only
// looks, and changes bytes only where a caller replaces a value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qs::desktop {

struct QSPageReference {
  std::string tag;        // lower case: "a", "img", "link", ...
  std::string attribute;  // lower case: "href", "src", ...
  // The bytes of the value as written, quotes included when it had them,
  // so a caller can replace it whole.
  size_t begin = 0;
  size_t end = 0;
  // The value with its quotes removed, white space trimmed and the common
  // character references (&amp; &quot; &apos; &lt; &gt; &#N; &#xH;) decoded.
  std::string value;
};

// Every href of A, AREA and LINK tags and every src, background, poster
// and data attribute of any start tag, in page order. Comments and the
// content of SCRIPT and STYLE elements are skipped.
std::vector<QSPageReference> FindPageReferences(std::string_view html);

// The text of the page's TITLE element, references decoded and white space
// runs made single blanks; empty when there is none.
std::string PageTitle(std::string_view html);

// The address an older browser wrote into a page it saved, as the comment
// "<!-- saved from url=(NNNN)ADDRESS -->"; empty when there is none.
std::string SavedFromUrl(std::string_view html);

// `value` quoted for an attribute: "&" and '"' written as references.
std::string QuoteAttributeValue(const std::string& value);

}  // namespace qs::desktop
