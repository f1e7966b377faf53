// The pages the server writes itself about the web books: the list of
// books, each book's contents, the reading view of an article and search
// results. Everything taken from uploads is escaped; the pages need no
// script and link the stylesheet at kBookStylesheetPath.
//
// Addresses of one book (absolute, as the pages link them):
//   /books/<book>/                the contents: the tree in reading order,
//                                 folders collapsible, the attachments
//   /books/<book>/read/<node>/    the reading view: the contents with the
//                                 article marked, a breadcrumb, previous
//                                 and next, the article in a frame
//   /books/<book>/<node>/         the article's index.html as uploaded
//   /books/<book>/search?q=...    search results
//   /books/<book>/attachments/<id>  an attachment, downloaded under its name
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/pages/book_view.h"
#include "server/store/search_index.h"
#include "server/store/server_store.h"

namespace qs::server {

// Pages of search results past this are not offered: nobody reads that
// far, and an offset costs the results before it.
inline constexpr int64_t kMaxResultPage = 200;

// The list of web books `books` (those the requester may see listed),
// linking to their contents; with a link to sign in, or, for the reader
// `signed_in` (empty: nobody), a button that signs out.
std::string RenderBookList(const std::vector<QSBookRecord>& books, const std::string& signed_in = "");

// A book's contents page.
std::string RenderBookIndex(const CBookView& view);

// The whole tree as nested lists, nothing marked: the resource at
// ContentsResourcePath, which the reading view's script puts in place of
// the branch the page itself carries.
std::string RenderContentsTree(const CBookView& view);
// Where that resource is served for the view's version (kept by browsers
// for good: a new version has a new address).
std::string ContentsResourcePath(const CBookView& view);

// The reading view of `node`; empty when the book has no readable article
// of that GUID. Its contents hold only the branch of the tree the article
// is on (the levels down to it, a few neighbours each), so its size does
// not grow with the book.
std::optional<std::string> RenderReadingView(const CBookView& view, const std::string& node);

// Page `page` (from 1) of the results of searching the book for `query`
// (what the reader typed), `per_page` results a page: how many pages match
// in all, the titles as the book's contents show them, links to the other
// pages of results.
std::string RenderSearchResults(const CBookView& view, const std::string& query, const QSSearchResults& results,
                                int64_t page, int per_page);

// The whole book to print: its contents, then every article in reading
// order, each in a frame the script sizes to its article.
std::string RenderPrintView(const CBookView& view);

// What a reader sees for an address that names nothing: within `view`'s
// book (null: no book) with its bar, the contents and search offered.
// `unpublished` says the address names a page of the book that was not
// published.
std::string RenderNotFound(const CBookView* view, bool unpublished);

}  // namespace qs::server
