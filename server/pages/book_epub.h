// The whole web book as an EPUB 3 file, made by the server from the
// published articles: every article in reading order, with its images,
// figures and stylesheets (no scripts), the table of contents from the
// book's tree. The package:
//
//   mimetype                       "application/epub+zip", stored, first
//   META-INF/container.xml         names EPUB/package.opf
//   EPUB/package.opf               metadata (urn:uuid:<book>), manifest, spine
//   EPUB/nav.xhtml                 the tree as nested lists (nav epub:type=toc)
//   EPUB/a/<node>/index.xhtml      each article's page as XHTML
//   EPUB/a/<node>/<file>           its images, SVG, stylesheets and fonts
//
// An article's page is parsed as HTML and written again as XHTML: scripts,
// frames, event attributes and attributes HTML no longer has are dropped;
// links to other articles of the book lead to their XHTML, links to pages
// that are not in it lose their address (the text stays); a picture whose
// file is not in the article's folder goes. The uploaded files themselves
// are never changed.
#pragma once

#include <string>

#include "server/pages/book_view.h"

namespace qs::server {

// Writes the EPUB of `view` to `path`, reading the articles' files below
// `books_root` (<files>/books). False, with the reason in `error`, when it
// cannot be written.
bool WriteBookEpub(const CBookView& view, const std::string& books_root, const std::string& path,
                   std::string* error);

}  // namespace qs::server
