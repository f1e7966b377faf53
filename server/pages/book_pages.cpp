// HTML of the book list and the book indexes.
#include "server/pages/book_pages.h"

#include <string_view>
#include <unordered_map>

#include "server/text/markup_escape.h"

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

// Writes the tree with an explicit stack instead of recursion, so a chain of
// any depth cannot exhaust the thread's stack, and appends to one string,
// so the page costs time in proportion to its size.
class CTreeWriter {
 public:
  explicit CTreeWriter(const std::vector<QSNodeRecord>& nodes) : nodes_(nodes) {
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i].guid, i);
    children_.resize(nodes.size());
    // The store lists nodes by parent and position already, so each list of
    // children comes out in order.
    for (size_t i = 0; i < nodes.size(); ++i) {
      auto parent = nodes[i].parent.empty() ? index.end() : index.find(nodes[i].parent);
      if (parent == index.end()) {
        top_.push_back(i);
      } else {
        children_[parent->second].push_back(i);
      }
    }
    done_.assign(nodes.size(), false);
  }

  void Write(std::string* html) {
    WriteList(top_, html);
    // Nodes whose parents form a loop are never reached from the top: they
    // follow in one more list, each loop from its first node.
    std::vector<size_t> lost;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (!done_[i]) lost.push_back(i);
    }
    WriteList(lost, html);
  }

 private:
  // One open list: the nodes still to write at this level.
  struct Level {
    const std::vector<size_t>* items;
    size_t next = 0;
  };

  // Writes `items` and everything below them, skipping nodes written
  // before. Each node is written once, so the whole tree costs its size.
  void WriteList(const std::vector<size_t>& items, std::string* html) {
    std::vector<Level> stack;
    if (!OpenList(items, &stack, html)) return;
    while (!stack.empty()) {
      Level& level = stack.back();
      size_t i = level.items->at(level.next);
      ++level.next;
      WriteItemStart(i, html);
      done_[i] = true;
      // The item stays open while its children are written.
      if (!OpenList(children_[i], &stack, html)) *html += "</li>\n";
      // Close every list that has nothing left, and the item holding it.
      while (!stack.empty() && !SkipDone(&stack.back())) {
        stack.pop_back();
        *html += "</ul>\n";
        if (!stack.empty()) *html += "</li>\n";
      }
    }
  }

  // Moves past written nodes; false when the level has none left.
  bool SkipDone(Level* level) {
    while (level->next < level->items->size() && done_[level->items->at(level->next)]) ++level->next;
    return level->next < level->items->size();
  }

  // Starts a list for `items` when any of them is still to be written.
  bool OpenList(const std::vector<size_t>& items, std::vector<Level>* stack, std::string* html) {
    Level level{&items};
    if (!SkipDone(&level)) return false;
    *html += "<ul>\n";
    stack->push_back(level);
    return true;
  }

  void WriteItemStart(size_t i, std::string* html) {
    const QSNodeRecord& n = nodes_[i];
    std::string title = EscapeMarkup(DisplayTitle(n.title));
    if (n.has_content) {
      *html += "<li><a href=\"";
      *html += n.guid;
      *html += "/\">";
      *html += title;
      *html += "</a>";
    } else if (n.type == 0) {
      *html += "<li><span class=\"folder\">";
      *html += title;
      *html += "</span>";
    } else {
      *html += "<li><span>";
      *html += title;
      *html += "</span>";
    }
  }

  const std::vector<QSNodeRecord>& nodes_;
  std::vector<std::vector<size_t>> children_;
  std::vector<size_t> top_;
  std::vector<bool> done_;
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
  html += "<nav id=\"tree\">\n";
  CTreeWriter(nodes).Write(&html);
  html += "</nav>\n";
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
