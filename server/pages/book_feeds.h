// A book described for programs: its tree as JSON and its recent changes
// as an Atom feed. Links are absolute paths on this server.
//
//   /books/<book>/contents.json   {"title", "guid", "children": [node...]};
//                                 a node: {"title", "guid", "type"
//                                 ("article" or "folder"), "url" (its
//                                 reading view, null without content),
//                                 "children"}
//   /books/<book>/feed.atom       the pages whose content changed last
#pragma once

#include <string>
#include <vector>

#include "server/store/search_index.h"
#include "server/store/server_store.h"

namespace qs::server {

std::string RenderContentsJson(const QSBookRecord& book, const std::vector<QSNodeRecord>& nodes);

// `changes` latest first, titles as the tree has them now where it still
// holds the page.
std::string RenderAtomFeed(const QSBookRecord& book, const std::vector<QSNodeRecord>& nodes,
                           const std::vector<QSPageChange>& changes);

}  // namespace qs::server
