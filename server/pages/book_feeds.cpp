// JSON contents and the Atom feed of a book.
#include "server/pages/book_feeds.h"

#include <cstdio>
#include <ctime>

#include "server/pages/book_outline.h"
#include "server/text/markup_escape.h"
#include "util/json_text.h"
#include "server/text/time_text.h"
#include "util/utf8.h"

namespace qs::server {
namespace {

// A title as a JSON string that every reader takes: titles stored before
// uploads were made valid UTF-8 are the bytes an upload sent.
std::string JsonTitle(const std::string& title) { return JsonString(RepairedUtf8(title)); }

std::string AtomTime(int64_t seconds) { return UtcTimeText(seconds); }

}  // namespace

std::string RenderContentsJson(const QSBookRecord& book, const std::vector<QSNodeRecord>& nodes) {
  CBookOutline outline(nodes);
  std::string base = "/books/" + book.guid + "/";
  std::string json = "{\"title\":" + JsonTitle(book.title) + ",\"guid\":" + JsonString(book.guid) + ",\"children\":[";
  int open = 0;  // nodes whose children are being written
  bool first = true;
  for (const auto& e : outline.order()) {
    for (; open > e.depth; --open) json += "]}";
    if (!first && json.back() != '[') json += ',';
    first = false;
    const QSNodeRecord& n = outline.nodes()[e.node];
    json += "{\"title\":" + JsonTitle(n.title) + ",\"guid\":" + JsonString(n.guid) +
            ",\"type\":" + (n.type == 0 ? "\"folder\"" : "\"article\"") +
            ",\"url\":" + (n.has_content ? JsonString(base + "read/" + n.guid + "/") : "null") + ",\"children\":[";
    if (e.has_children) {
      ++open;
    } else {
      json += "]}";
    }
  }
  for (; open > 0; --open) json += "]}";
  return json + "]}\n";
}

std::string RenderAtomFeed(const QSBookRecord& book, const std::vector<QSNodeRecord>& nodes,
                           const std::vector<QSPageChange>& changes) {
  CBookOutline outline(nodes);
  std::string base = "/books/" + book.guid + "/";
  std::string title = book.title.empty() ? "(untitled)" : book.title;
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  xml += "<title>" + EscapeMarkup(title) + "</title>\n<id>urn:uuid:" + book.guid + "</id>\n";
  xml += "<updated>" + AtomTime(changes.empty() ? 0 : changes.front().changed) + "</updated>\n";
  xml += "<author><name>" + EscapeMarkup(title) + "</name></author>\n";
  xml += "<link rel=\"self\" href=\"" + base + "feed.atom\"/>\n<link href=\"" + base + "\"/>\n";
  for (const auto& c : changes) {
    size_t at = outline.Find(c.node);
    std::string entry_title = c.title;
    if (at != CBookOutline::npos) entry_title = outline.FullTitle(outline.order()[at].node);
    if (entry_title.empty()) entry_title = "(untitled)";
    xml += "<entry><title>" + EscapeMarkup(entry_title) + "</title><id>urn:uuid:" + c.node + "</id><updated>" +
           AtomTime(c.changed) + "</updated><link href=\"" + base + "read/" + c.node + "/\"/></entry>\n";
  }
  return xml + "</feed>\n";
}

}  // namespace qs::server
