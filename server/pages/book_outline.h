// A web book's tree in reading order, as every page about the book needs
// it: the nodes depth first (parents before their children, siblings by
// position), each node's place in it, the articles a reader pages through,
// and the titles as the contents show them.
//
// Saved pages of one site usually share a title ending ("Assert | Node.js
// Documentation"). The longest ending that at least two pages share,
// starting at a separator (" - ", " | ", " — ", " – ", " · ", " :: "), is
// taken off each of them and kept as the page's site name, which the
// contents show once above the pages of that site.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/store/server_store.h"

namespace qs::server {

class CBookOutline {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  struct Entry {
    size_t node;        // into nodes()
    size_t parent;      // into nodes(), npos at the top
    int depth;          // 0 at the top
    bool has_children;  // the next entry is its first child
  };

  // `nodes` as the store lists them (by parent, then position), outliving
  // the outline. Nodes whose parent is unknown stand at the top; nodes
  // caught in a loop of parents follow at the top, each loop from its first
  // node, so every node appears exactly once. Time linear in the nodes.
  explicit CBookOutline(const std::vector<QSNodeRecord>& nodes);

  const std::vector<QSNodeRecord>& nodes() const { return nodes_; }
  const std::vector<Entry>& order() const { return order_; }
  // The position in order() of the node with `guid`, or npos.
  size_t Find(std::string_view guid) const;
  // The nodes from the top down to the parent of order()[at].
  std::vector<size_t> Ancestors(size_t at) const;
  // The nodes at the top, and the children of `node`, in order (into nodes()).
  const std::vector<size_t>& Top() const { return top_; }
  const std::vector<size_t>& Children(size_t node) const { return children_[node]; }
  // The position of `node` (into nodes()) in order().
  size_t PositionOf(size_t node) const { return position_[node]; }
  // Positions in order() of the articles with content, the reader's pages.
  const std::vector<size_t>& readable() const { return readable_; }
  bool IsReadable(size_t node) const { return nodes_[node].has_content; }

  // The title as the contents show it: without the site's ending, never
  // empty.
  const std::string& ShortTitle(size_t node) const { return short_titles_[node]; }
  // The site name taken off the title, or empty.
  const std::string& SiteName(size_t node) const { return sites_[node]; }
  // The whole title, never empty.
  std::string FullTitle(size_t node) const;

 private:
  void Walk(const std::vector<size_t>& roots, std::vector<bool>* done);
  void FindSiteNames();

  const std::vector<QSNodeRecord>& nodes_;
  std::vector<std::vector<size_t>> children_;
  std::vector<size_t> top_;
  std::vector<Entry> order_;
  std::vector<size_t> position_;  // node -> position in order_
  std::unordered_map<std::string_view, size_t> by_guid_;
  std::vector<size_t> readable_;
  std::vector<std::string> short_titles_;
  std::vector<std::string> sites_;
};

}  // namespace qs::server
