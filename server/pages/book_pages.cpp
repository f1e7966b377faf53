// HTML of the book list, the contents, the reading view and search results.
#include "server/pages/book_pages.h"

#include <algorithm>

#include "server/pages/book_outline.h"
#include "server/pages/page_policy.h"
#include "server/pages/sign_in_page.h"
#include "server/text/markup_escape.h"

namespace qs::server {
namespace {

// Levels below this depth are plain nested lists: a collapsible level takes
// three elements, and browsers stop nesting elements a few hundred deep.
constexpr int kCollapsibleDepth = 120;

std::string DisplayTitle(const std::string& title) { return title.empty() ? "(untitled)" : title; }

std::string BookPath(const QSBookRecord& book) { return "/books/" + book.guid + "/"; }

std::string ReadPath(const QSBookRecord& book, const std::string& node) {
  return BookPath(book) + "read/" + node + "/";
}

// The head of every page the server writes, its script included: the
// pages work without it, and it makes them follow the reader (see
// book_script.h). `body_attributes` go on the body as written.
std::string PageStart(const std::string& title, const std::string& body_attributes,
                      const std::string& head_extra = "") {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  html += EscapeMarkup(title);
  html += "</title><link rel=\"stylesheet\" href=\"";
  html += kBookStylesheetPath;
  html += "\"><link rel=\"icon\" href=\"/favicon.ico\"><script src=\"";
  html += kBookScriptPath;
  html += "\" defer></script>" + head_extra + "</head><body";
  if (!body_attributes.empty()) html += " " + body_attributes;
  return html + ">\n<a class=\"skip\" href=\"#main\">Skip to the content</a>\n";
}

// The bar over every page of a book: the book's title, home to its
// contents, and the search form.
std::string BookBar(const QSBookRecord& book, const std::string& query, bool reader = false) {
  // The reader's buttons do nothing without the script, which shows them.
  std::string buttons =
      reader ? "<button type=\"button\" class=\"toc-toggle\" aria-controls=\"toc\" aria-expanded=\"false\" hidden>"
               "Contents</button>"
             : "";
  return "<header class=\"bar\">" + buttons + "<a class=\"home\" href=\"" + BookPath(book) + "\">" +
         EscapeMarkup(DisplayTitle(book.title)) +
         "</a>\n<form class=\"search\" role=\"search\" method=\"get\" action=\"" + BookPath(book) +
         "search\"><label class=\"visually-hidden\" for=\"q\">Search this book</label>"
         "<input id=\"q\" type=\"search\" name=\"q\" placeholder=\"Search this book\" value=\"" +
         EscapeMarkup(query) + "\" autocomplete=\"off\"><button type=\"submit\">Search</button></form>"
         "<nav class=\"whole\" aria-label=\"The whole book\"><a href=\"" + BookPath(book) + "print/\">Print</a> "
         "<a href=\"" + BookPath(book) + "book.epub\" download>EPUB</a></nav>"
         "</header>\n";
}

// The start of a node with children in the contents: a folder's title is
// the summary that opens and closes its list; an article's link stands
// before it, with a summary of its own beside it (a link inside a
// summary would be one control inside another, and a click on it would
// both follow it and fold the list). `title` is escaped.
std::string OpenBranch(const std::string& label, bool link, bool open, const std::string& title) {
  std::string details = std::string("<details") + (open ? " open" : "") + ">";
  if (!link) return "<li>" + details + "<summary>" + label + "</summary>\n";
  return "<li class=\"branch\">" + label + details + "<summary aria-label=\"Pages under " + title +
         "\"></summary>\n";
}

// The book's tree as nested lists, in reading order. Nodes with children
// are <details> that the reader opens and closes without any script; the
// ones on the way to `current` (a position in the outline, or npos) start
// open, and the current article is marked. A site name shared by titles
// stands once above the first of its pages at each level.
std::string Contents(const CBookOutline& outline, const QSBookRecord& book, size_t current, bool all_open = false) {
  std::vector<bool> open_levels(outline.order().size() + 1, false);
  if (current != CBookOutline::npos) {
    for (size_t node : outline.Ancestors(current)) open_levels[outline.Find(outline.nodes()[node].guid)] = true;
  }
  // With a single entry at the top, its level opens on the contents page.
  size_t top_entries = 0;
  for (const auto& e : outline.order()) top_entries += e.depth == 0;
  std::string html = "<ul>\n";
  struct Open {
    bool collapsible;
    std::string site;  // the site name shown last at this level
  };
  std::vector<Open> levels{{false, ""}};
  const auto& order = outline.order();
  for (size_t k = 0; k < order.size(); ++k) {
    const auto& e = order[k];
    while (static_cast<int>(levels.size()) - 1 > e.depth) {
      html += levels.back().collapsible ? "</ul></details></li>\n" : "</ul></li>\n";
      levels.pop_back();
    }
    const QSNodeRecord& n = outline.nodes()[e.node];
    const std::string& site = outline.SiteName(e.node);
    if (!site.empty() && site != levels.back().site) {
      html += "<li class=\"site\">" + EscapeMarkup(site) + "</li>\n";
      levels.back().site = site;
    }
    std::string label;
    std::string title = EscapeMarkup(outline.ShortTitle(e.node));
    if (n.has_content) {
      label = "<a href=\"" + ReadPath(book, n.guid) + "\"";
      if (k == current) label += " aria-current=\"page\"";
      label += ">" + title + "</a>";
    } else if (n.type == 0) {
      label = "<span class=\"folder\">" + title + "</span>";
    } else {
      label = "<span>" + title + "</span>";
    }
    if (!e.has_children) {
      html += "<li>" + label + "</li>\n";
      continue;
    }
    bool collapsible = e.depth < kCollapsibleDepth;
    bool open = all_open || open_levels[k] || (current == CBookOutline::npos && e.depth == 0 && top_entries == 1);
    if (collapsible) {
      html += OpenBranch(label, n.has_content, open, title) + "<ul>\n";
    } else {
      html += "<li>" + label + "\n<ul>\n";
    }
    levels.push_back({collapsible, levels.back().site});
  }
  while (levels.size() > 1) {
    html += levels.back().collapsible ? "</ul></details></li>\n" : "</ul></li>\n";
    levels.pop_back();
  }
  return html + "</ul>\n";
}


// Neighbours shown on each side of the way to the current article in the
// reading view's branch; the rest of a level is one "more" link to the
// whole contents.
constexpr size_t kBranchNeighbours = 8;

// The label of a node in the contents: a link to its reading view when it
// has content.
std::string NodeLabel(const CBookOutline& outline, const QSBookRecord& book, size_t node, bool current) {
  const QSNodeRecord& n = outline.nodes()[node];
  std::string title = EscapeMarkup(outline.ShortTitle(node));
  if (n.has_content)
    return "<a href=\"" + ReadPath(book, n.guid) + "\"" + (current ? " aria-current=\"page\"" : "") + ">" + title +
           "</a>";
  return n.type == 0 ? "<span class=\"folder\">" + title + "</span>" : "<span>" + title + "</span>";
}

// The reading view's contents: every level from the top down to the
// article at `at` (and the article's own children), each cut to a few
// neighbours of the node on the way, so the page stays small in a book of
// any size. The script swaps in the whole tree (ContentsHtml).
std::string Branch(const CBookOutline& outline, const QSBookRecord& book, size_t at) {
  size_t current = outline.order()[at].node;
  std::vector<size_t> chain = outline.Ancestors(at);
  chain.push_back(current);
  std::string more = "<li class=\"more\"><a href=\"" + BookPath(book) + "\">\xE2\x80\xA6</a></li>\n";
  std::string html;
  std::string closing;
  for (size_t level = 0; level <= chain.size(); ++level) {
    const std::vector<size_t>& siblings = level == 0 ? outline.Top() : outline.Children(chain[level - 1]);
    if (siblings.empty()) break;
    size_t on_way = level < chain.size() ? chain[level] : CBookOutline::npos;
    size_t place = 0;
    while (place < siblings.size() && siblings[place] != on_way) ++place;
    if (place == siblings.size()) place = 0;  // the article's children: from the first
    size_t first = place > kBranchNeighbours ? place - kBranchNeighbours : 0;
    size_t last = std::min(siblings.size(), place + kBranchNeighbours + 1);
    html += "<ul>\n";
    if (first > 0) html += more;
    bool deeper = false;
    std::string after;
    for (size_t i = first; i < last; ++i) {
      size_t node = siblings[i];
      std::string label = NodeLabel(outline, book, node, node == current);
      bool opens = node == on_way && (level + 1 < chain.size() || !outline.Children(current).empty());
      if (!opens) {
        html += "<li>" + label + "</li>\n";
        continue;
      }
      // Open down to the next level; the rest of this level follows it.
      html += OpenBranch(label, outline.nodes()[node].has_content, true, EscapeMarkup(outline.ShortTitle(node)));
      for (size_t j = i + 1; j < last; ++j) after += "<li>" + NodeLabel(outline, book, siblings[j], false) + "</li>\n";
      deeper = true;
      break;
    }
    if (last < siblings.size()) (deeper ? after : html) += more;
    if (!deeper) {
      html += "</ul>\n";
      break;
    }
    closing = "</details></li>\n" + after + "</ul>\n" + closing;
  }
  return html + closing;
}

// The snippet's text escaped, its hits marked.
std::string MarkedSnippet(std::string_view snippet) {
  std::string html;
  size_t start = 0;
  for (size_t i = 0; i <= snippet.size(); ++i) {
    if (i < snippet.size() && snippet[i] != kHitStart && snippet[i] != kHitEnd) continue;
    html += EscapeMarkup(snippet.substr(start, i - start));
    if (i < snippet.size()) html += snippet[i] == kHitStart ? "<mark>" : "</mark>";
    start = i + 1;
  }
  return html;
}

// 1234567 as "1,234,567".
std::string FormatCount(int64_t n) {
  std::string digits = std::to_string(n < 0 ? 0 : n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// Links to the other pages of results: previous, next and a few numbered
// pages around this one, the first and the last.
std::string ResultPager(const QSBookRecord& book, const std::string& query, int64_t page, int64_t pages) {
  std::string base = BookPath(book) + "search?q=" + EscapePathSegment(query) + "&amp;page=";
  auto link = [&](int64_t to, const std::string& text, const char* rel) {
    return "<a href=\"" + base + std::to_string(to) + "\"" + (rel ? std::string(" rel=\"") + rel + "\"" : "") + ">" +
           text + "</a>";
  };
  std::string html = "<nav class=\"result-pages\" aria-label=\"Result pages\"><ul>";
  if (page > 1) html += "<li>" + link(page - 1, "\xE2\x86\x90 Previous", "prev") + "</li>";
  int64_t last_shown = 0;
  for (int64_t p = 1; p <= pages; ++p) {
    if (p != 1 && p != pages && (p < page - 2 || p > page + 2)) continue;
    if (last_shown && p > last_shown + 1) html += "<li>\xE2\x80\xA6</li>";
    html += p == page ? "<li><span aria-current=\"page\">" + std::to_string(p) + "</span></li>"
                      : "<li>" + link(p, std::to_string(p), nullptr) + "</li>";
    last_shown = p;
  }
  if (page < pages) html += "<li>" + link(page + 1, "Next \xE2\x86\x92", "next") + "</li>";
  return html + "</ul></nav>\n";
}

}  // namespace

std::string RenderBookList(const std::vector<QSBookRecord>& books, const std::string& signed_in) {
  std::string html = PageStart("Web books", "") + "<main class=\"page\" id=\"main\"><h1>Web books</h1>\n<ul>\n";
  for (const auto& b : books) {
    html += "<li><a href=\"" + BookPath(b) + "\">" + EscapeMarkup(DisplayTitle(b.title)) + "</a></li>\n";
  }
  html += "</ul>\n";
  if (signed_in.empty()) {
    html += std::string("<p class=\"account\"><a href=\"") + kSignInPath + "\">Sign in</a> to read private books.</p>\n";
  } else {
    html += "<form class=\"account\" method=\"post\" action=\"" + std::string(kSignOutPath) + "\"><p>Signed in as " +
            EscapeMarkup(signed_in) + " <button type=\"submit\">Sign out</button></p></form>\n";
  }
  return html + "</main>\n</body></html>\n";
}

std::string RenderBookIndex(const CBookView& view) {
  const QSBookRecord& book = view.book();
  std::string title = DisplayTitle(book.title);
  std::string html = PageStart(title, "",
                               "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"Changes\" href=\"" +
                                   BookPath(book) + "feed.atom\">");
  html += BookBar(book, "");
  html += "<main class=\"page\" id=\"main\"><h1>" + EscapeMarkup(title) + "</h1>\n";
  html += "<nav id=\"tree\" class=\"contents\" aria-label=\"Contents\">\n";
  html += view.ContentsHtml();
  html += "</nav>\n";
  bool any = false;
  for (const auto& a : view.attachments()) {
    if (!a.has_data) continue;
    if (!any) html += "<h2>Attachments</h2>\n<ul id=\"attachments\">\n";
    any = true;
    html += "<li><a href=\"attachments/" + std::to_string(a.id) + "\">" + EscapeMarkup(DisplayTitle(a.name)) +
            "</a> (" + std::to_string(a.size) + " bytes)</li>\n";
  }
  if (any) html += "</ul>\n";
  html += "<p><a href=\"" + BookPath(book) + "contents.json\">Contents as JSON</a> \xC2\xB7 <a href=\"" +
          BookPath(book) + "feed.atom\">Recent changes (Atom)</a></p>\n";
  return html + "</main>\n</body></html>\n";
}

std::string RenderContentsTree(const CBookView& view) {
  return Contents(view.outline(), view.book(), CBookOutline::npos);
}

std::string ContentsResourcePath(const CBookView& view) {
  return BookPath(view.book()) + "contents.html?v=" + std::to_string(view.book().changes);
}

std::optional<std::string> RenderReadingView(const CBookView& view, const std::string& node) {
  const CBookOutline& outline = view.outline();
  const QSBookRecord& book = view.book();
  size_t at = outline.Find(node);
  if (at == CBookOutline::npos || !outline.IsReadable(outline.order()[at].node)) return std::nullopt;
  size_t index = outline.order()[at].node;
  const QSNodeRecord& n = outline.nodes()[index];

  std::string html = PageStart(outline.FullTitle(index) + " \xE2\x80\x94 " + DisplayTitle(book.title),
                               "class=\"reader\" data-book=\"" + BookPath(book) + "\" data-contents=\"" +
                                   EscapeMarkup(ContentsResourcePath(view)) + "\"");
  html += BookBar(book, "", true);
  html += "<nav id=\"toc\" class=\"contents\" aria-label=\"Contents\">\n" + Branch(outline, book, at) +
          "<p class=\"all\"><a href=\"" + BookPath(book) + "\">All contents</a> <button type=\"button\" "
          "class=\"fold\" hidden>Hide the contents</button></p>\n</nav>\n";
  html += "<main id=\"main\">\n<nav class=\"crumbs\" aria-label=\"Breadcrumb\"><ol><li><a href=\"" + BookPath(book) +
          "\">" + EscapeMarkup(DisplayTitle(book.title)) + "</a></li>";
  for (size_t a : outline.Ancestors(at)) {
    const QSNodeRecord& up = outline.nodes()[a];
    std::string t = EscapeMarkup(outline.ShortTitle(a));
    html +=
        up.has_content ? "<li><a href=\"" + ReadPath(book, up.guid) + "\">" + t + "</a></li>" : "<li>" + t + "</li>";
  }
  html += "<li aria-current=\"page\">" + EscapeMarkup(outline.ShortTitle(index)) + "</li></ol></nav>\n";
  // The article keeps its own page, byte for byte, in a frame: its scripts
  // stay off and its styles stay its own by the policy it is served with.
  html += "<iframe id=\"article\" class=\"article\" title=\"" + EscapeMarkup(outline.FullTitle(index)) + "\" src=\"" +
          BookPath(book) + n.guid + "/\"></iframe>\n";

  const auto& readable = outline.readable();
  size_t place = 0;
  while (readable[place] != at) ++place;
  html += "<nav class=\"pager\" aria-label=\"Previous and next\">";
  if (place > 0) {
    size_t prev = outline.order()[readable[place - 1]].node;
    html += "<a class=\"prev\" rel=\"prev\" href=\"" + ReadPath(book, outline.nodes()[prev].guid) + "\">\xE2\x86\x90 " +
            EscapeMarkup(outline.ShortTitle(prev)) + "</a>";
  }
  if (place + 1 < readable.size()) {
    size_t next = outline.order()[readable[place + 1]].node;
    html += "<a class=\"next\" rel=\"next\" href=\"" + ReadPath(book, outline.nodes()[next].guid) + "\">" +
            EscapeMarkup(outline.ShortTitle(next)) + " \xE2\x86\x92</a>";
  }
  html += "</nav>\n</main>\n";
  return html + "</body></html>\n";
}

std::string RenderPrintView(const CBookView& view) {
  const CBookOutline& outline = view.outline();
  const QSBookRecord& book = view.book();
  std::string title = DisplayTitle(book.title);
  std::string html = PageStart(title, "class=\"print\"");
  html += "<main id=\"main\" class=\"page\"><h1>" + EscapeMarkup(title) + "</h1>\n";
  html += "<p class=\"no-print\"><a href=\"" + BookPath(book) +
          "\">Back to the book</a> \xC2\xB7 Every article follows its contents; print this page to have the "
          "whole book.</p>\n";
  html += "<nav class=\"contents\" aria-label=\"Contents\">\n" +
          Contents(outline, book, CBookOutline::npos, true) + "</nav>\n";
  for (size_t k : outline.readable()) {
    size_t node = outline.order()[k].node;
    const QSNodeRecord& n = outline.nodes()[node];
    html += "<section class=\"print-article\" id=\"n-" + n.guid + "\"><iframe class=\"print-frame\" title=\"" +
            EscapeMarkup(outline.FullTitle(node)) + "\" src=\"" + BookPath(book) + n.guid + "/\"></iframe></section>\n";
  }
  return html + "</main>\n</body></html>\n";
}

std::string RenderNotFound(const CBookView* view, bool unpublished) {
  if (!view) {
    std::string html = PageStart("Not found", "");
    html += "<main class=\"page\" id=\"main\"><h1>Not found</h1>\n<p>This address names no web book or page. "
            "<a href=\"/books/\" target=\"_top\">See the list of web books</a>.</p>\n"
            // A private book is answered as one that is not there: the way
            // in is the same for both.
            "<p><a href=\"" + std::string(kSignInPath) + "\" target=\"_top\">Sign in</a> if a book was shared with you.</p>\n"
            "</main>\n</body></html>\n";
    return html;
  }
  const QSBookRecord& book = view->book();
  std::string title = DisplayTitle(book.title);
  std::string html = PageStart((unpublished ? "Not published \xE2\x80\x94 " : "Not found \xE2\x80\x94 ") + title, "");
  html += BookBar(book, "");
  html += "<main class=\"page\" id=\"main\"><h1 id=\"not-found\">" +
          std::string(unpublished ? "This page was not published" : "Page not found") + "</h1>\n<p>" +
          (unpublished ? "The page this link leads to belongs to " + EscapeMarkup(title) +
                             ", but it was not published with it."
                       : "This address names no page of " + EscapeMarkup(title) + ".") +
          " Look for it in the <a href=\"" + BookPath(book) + "\" target=\"_top\">contents</a> or search the book.</p>\n";
  return html + "</main>\n</body></html>\n";
}

std::string RenderSearchResults(const CBookView& view, const std::string& query, const QSSearchResults& results,
                                int64_t page, int per_page) {
  const CBookOutline& outline = view.outline();
  const QSBookRecord& book = view.book();
  std::string html = PageStart("Search: " + query + " \xE2\x80\x94 " + DisplayTitle(book.title), "");
  html += BookBar(book, query);
  html += "<main class=\"page\" id=\"main\"><h1>Search</h1>\n";
  // Only pages the tree still holds with content are listed: the index may
  // lag behind by the entry being applied. The article opens with the
  // words marked in it.
  std::string items;
  size_t shown = 0;
  std::string marked = "?hl=" + EscapePathSegment(query);
  for (const auto& hit : results.hits) {
    size_t at = outline.Find(hit.node);
    if (at == CBookOutline::npos || !outline.IsReadable(outline.order()[at].node)) continue;
    size_t index = outline.order()[at].node;
    std::string snippet = MarkedSnippet(hit.snippet);
    items += "<li><a href=\"" + ReadPath(book, hit.node) + marked + "\">" + EscapeMarkup(outline.ShortTitle(index)) +
             "</a><p>" + snippet + "</p></li>\n";
    ++shown;
  }
  int64_t first = (page - 1) * per_page + 1;
  std::string quoted = "\xE2\x80\x9C" + EscapeMarkup(query) + "\xE2\x80\x9D";
  if (query.empty()) {
    html += "<p>Type words to find the pages that hold them all.</p>\n";
  } else if (results.total == 0) {
    html += "<p id=\"no-results\">No page holds " + quoted + ".</p>\n";
  } else {
    html += "<p id=\"result-count\">";
    if (results.total <= per_page && page == 1) {
      html += FormatCount(results.total) + (results.total == 1 ? " page holds " : " pages hold ") + quoted + ".";
    } else if (results.hits.empty()) {
      html += "No more results: " + FormatCount(results.total) + " pages hold " + quoted + ".";
    } else {
      html += FormatCount(first) + "\xE2\x80\x93" + FormatCount(first + static_cast<int64_t>(results.hits.size()) - 1) +
              " of " + FormatCount(results.total) + " pages hold " + quoted + ".";
    }
    html += "</p>\n";
    if (shown > 0) html += "<ol class=\"results\" start=\"" + std::to_string(first) + "\">\n" + items + "</ol>\n";
    int64_t pages = std::min(kMaxResultPage, (results.total + per_page - 1) / per_page);
    if (pages > 1) html += ResultPager(book, query, page, pages);
  }
  return html + "</main>\n</body></html>\n";
}

}  // namespace qs::server
