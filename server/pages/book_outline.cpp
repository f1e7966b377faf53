// The reading order of a book's tree and its shared title endings.
#include "server/pages/book_outline.h"

#include <unordered_set>

namespace qs::server {
namespace {

constexpr std::string_view kSeparators[] = {" - ", " | ", " \xE2\x80\x94 ", " \xE2\x80\x93 ", " \xC2\xB7 ", " :: "};

constexpr char kUntitled[] = "(untitled)";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Every ending of `title` that starts at a separator and leaves some title
// before it.
std::vector<std::string_view> Endings(std::string_view title) {
  std::vector<std::string_view> endings;
  for (std::string_view sep : kSeparators) {
    for (size_t at = title.find(sep); at != std::string_view::npos; at = title.find(sep, at + 1)) {
      if (!Trim(title.substr(0, at)).empty() && !Trim(title.substr(at + sep.size())).empty())
        endings.push_back(title.substr(at));
    }
  }
  return endings;
}

// The site name in an ending: the text after its separator.
std::string_view SiteInEnding(std::string_view ending) {
  for (std::string_view sep : kSeparators) {
    if (ending.substr(0, sep.size()) == sep) return Trim(ending.substr(sep.size()));
  }
  return Trim(ending);
}

}  // namespace

CBookOutline::CBookOutline(const std::vector<QSNodeRecord>& nodes) : nodes_(nodes) {
  by_guid_.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) by_guid_.emplace(nodes[i].guid, i);
  children_.resize(nodes.size());
  std::vector<size_t> top;
  // The store lists nodes by parent and position already, so each list of
  // children comes out in order.
  for (size_t i = 0; i < nodes.size(); ++i) {
    auto parent = nodes[i].parent.empty() ? by_guid_.end() : by_guid_.find(nodes[i].parent);
    if (parent == by_guid_.end() || parent->second == i) {
      top.push_back(i);
    } else {
      children_[parent->second].push_back(i);
    }
  }
  std::vector<bool> done(nodes.size(), false);
  order_.reserve(nodes.size());
  Walk(top, &done);
  top_ = top;
  std::vector<size_t> lost;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!done[i]) lost.push_back(i);
  }
  // A lost node's parent is in its loop, so walking from it reaches the
  // rest of the loop and may mark later lost nodes done.
  Walk(lost, &done);
  position_.assign(nodes.size(), npos);
  for (size_t k = 0; k < order_.size(); ++k) {
    position_[order_[k].node] = k;
    order_[k].has_children = k + 1 < order_.size() && order_[k + 1].depth > order_[k].depth;
    if (nodes[order_[k].node].has_content) readable_.push_back(k);
  }
  FindSiteNames();
}

void CBookOutline::Walk(const std::vector<size_t>& roots, std::vector<bool>* done) {
  // An explicit stack instead of recursion: a chain of any depth cannot
  // exhaust the thread's stack.
  struct Level {
    const std::vector<size_t>* items;
    size_t next;
    size_t parent;
  };
  std::vector<Level> stack{{&roots, 0, npos}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.items->size()) {
      stack.pop_back();
      continue;
    }
    size_t i = (*level.items)[level.next++];
    if ((*done)[i]) continue;
    (*done)[i] = true;
    order_.push_back({i, level.parent, static_cast<int>(stack.size()) - 1, false});
    if (!children_[i].empty()) stack.push_back({&children_[i], 0, i});
  }
}

size_t CBookOutline::Find(std::string_view guid) const {
  auto hit = by_guid_.find(guid);
  return hit == by_guid_.end() ? npos : position_[hit->second];
}

std::vector<size_t> CBookOutline::Ancestors(size_t at) const {
  std::vector<size_t> chain;
  for (size_t p = order_[at].parent; p != npos; p = order_[position_[p]].parent) chain.push_back(p);
  return {chain.rbegin(), chain.rend()};
}

std::string CBookOutline::FullTitle(size_t node) const {
  return nodes_[node].title.empty() ? kUntitled : nodes_[node].title;
}

void CBookOutline::FindSiteNames() {
  // How many titles have each ending, each title counted once.
  std::unordered_map<std::string_view, int> counts;
  for (const auto& n : nodes_) {
    std::unordered_set<std::string_view> seen;
    for (std::string_view e : Endings(n.title)) {
      if (seen.insert(e).second) ++counts[e];
    }
  }
  short_titles_.resize(nodes_.size());
  sites_.resize(nodes_.size());
  for (size_t i = 0; i < nodes_.size(); ++i) {
    std::string_view title = nodes_[i].title;
    std::string_view best;
    for (std::string_view e : Endings(title)) {
      if (counts[e] >= 2 && e.size() > best.size()) best = e;
    }
    std::string_view short_title = Trim(title.substr(0, title.size() - best.size()));
    short_titles_[i] = short_title.empty() ? kUntitled : std::string(short_title);
    sites_[i] = std::string(SiteInEnding(best));
  }
}

}  // namespace qs::server
