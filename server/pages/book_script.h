// The script of the server's own pages (served at kBookScriptPath): the
// reading view follows the article its frame shows (address, title,
// breadcrumb, contents mark, previous/next), opens the section a #fragment
// names, marks a search's words in the article, pages with the left and
// right arrows, folds the contents (behind a button on a phone) and puts
// the whole tree in place of the page's branch; search boxes list results
// as one types; the print view sizes each article's frame to the article.
// Every page works without it; it never runs a script of an uploaded page.
#pragma once

#include <string_view>

namespace qs::server {

std::string_view BookScript();

}  // namespace qs::server
