// HTML of the book list and the book indexes.
#include "server/book_pages.h"

#include <map>
#include <set>

#include "server/markup_escape.h"

namespace qs::server {
namespace {

constexpr char kStyle[] =
    "<style>body{font-family:sans-serif;max-width:50em;margin:2em auto;padding:0 1em}"
    "ul{list-style:none;padding-left:1.2em}li{margin:.2em 0}.folder{font-weight:bold}</style>";

std::string PageStart(const std::string& title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + EscapeMarkup(title) + "</title>" + kStyle +
         "</head><body>\n";
}

std::string DisplayTitle(const std::string& title) { return title.empty() ? "(untitled)" : title; }

class CTreeWriter {
 public:
  explicit CTreeWriter(const std::vector<QSNodeRecord>& nodes) {
    std::set<std::string> known;
    for (const auto& n : nodes) known.insert(n.guid);
    // The store lists nodes by parent and position already.
    for (const auto& n : nodes) {
      std::string parent = known.count(n.parent) ? n.parent : std::string();
      children_[parent].push_back(&n);
    }
  }

  std::string Write(const std::vector<QSNodeRecord>& nodes) {
    std::string html;
    WriteLevel("", &html);
    // Nodes whose parents form a loop are never reached from the top.
    std::string lost;
    for (const auto& n : nodes) {
      if (!done_.count(n.guid)) WriteNode(n, &lost);
    }
    if (!lost.empty()) html += "<ul>\n" + lost + "</ul>\n";
    return html;
  }

 private:
  void WriteLevel(const std::string& parent, std::string* html) {
    auto it = children_.find(parent);
    if (it == children_.end()) return;
    std::string items;
    for (const QSNodeRecord* n : it->second) {
      if (!done_.count(n->guid)) WriteNode(*n, &items);
    }
    if (!items.empty()) *html += "<ul>\n" + items + "</ul>\n";
  }

  void WriteNode(const QSNodeRecord& n, std::string* html) {
    done_.insert(n.guid);
    std::string title = EscapeMarkup(DisplayTitle(n.title));
    if (n.has_content) {
      *html += "<li><a href=\"" + n.guid + "/\">" + title + "</a>";
    } else if (n.type == 0) {
      *html += "<li><span class=\"folder\">" + title + "</span>";
    } else {
      *html += "<li><span>" + title + "</span>";
    }
    std::string below;
    WriteLevel(n.guid, &below);
    *html += below + "</li>\n";
  }

  std::map<std::string, std::vector<const QSNodeRecord*>> children_;
  std::set<std::string> done_;
};

}  // namespace

std::string RenderBookList(const std::vector<QSBookRecord>& books) {
  std::string html = PageStart("Web books") + "<h1>Web books</h1>\n<ul>\n";
  for (const auto& b : books) {
    html += "<li><a href=\"/books/" + b.guid + "/\">" + EscapeMarkup(DisplayTitle(b.title)) + "</a></li>\n";
  }
  return html + "</ul>\n</body></html>\n";
}

std::string RenderBookIndex(const QSBookRecord& book, const std::vector<QSNodeRecord>& nodes,
                            const std::vector<QSAttachmentRecord>& attachments) {
  std::string html = PageStart(DisplayTitle(book.title)) + "<h1>" + EscapeMarkup(DisplayTitle(book.title)) + "</h1>\n";
  html += "<nav id=\"tree\">\n" + CTreeWriter(nodes).Write(nodes) + "</nav>\n";
  bool any = false;
  for (const auto& a : attachments) {
    if (!a.has_data) continue;
    if (!any) html += "<h2>Attachments</h2>\n<ul id=\"attachments\">\n";
    any = true;
    html += "<li><a href=\"attachments/" + std::to_string(a.id) + "\">" + EscapeMarkup(DisplayTitle(a.name)) +
            "</a> (" + std::to_string(a.size) + " bytes)</li>\n";
  }
  if (any) html += "</ul>\n";
  return html + "</body></html>\n";
}

}  // namespace qs::server
