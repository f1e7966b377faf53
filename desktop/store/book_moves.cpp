// Moving a node within its book, and the entries that tell the server
// where the node and its old and new siblings now stand.
#include <unordered_map>
#include <unordered_set>

#include "desktop/store/book_file.h"

namespace qs::desktop {

namespace {

// The children of `parent` in their order: by position, then by number.
bool Children(CQSDatabase& db, int32_t parent, std::vector<int32_t>* ids) {
  CQSStatement s(db, "SELECT id FROM nodes WHERE parent = ?1 ORDER BY position, id");
  if (!s.Ok()) return false;
  s.Bind(1, parent);
  ids->clear();
  while (s.Row()) ids->push_back(static_cast<int32_t>(s.Int(0)));
  return true;
}

}  // namespace

bool CQSBookFile::MoveNode(int32_t node, int32_t parent, int32_t before) {
  // The kept node order goes stale with this edit, committed or not.
  struct Edit {
    CQSBookFile* file;
    ~Edit() { file->NodesChanged(); }
  } edit{this};
  CQSTransaction t(db_);
  QSNodeRecord n;
  if (!t.Began() || !GetNode(node, &n)) return false;
  // The new parent must not be the node or lie below it: walk up from it.
  // The walk is bounded by the number of nodes, so a damaged file whose
  // parents form a loop cannot hold it.
  {
    int64_t count = 0;
    CQSStatement c(db_, "SELECT COUNT(*) FROM nodes");
    if (!c.Row()) return false;
    count = c.Int(0);
    int32_t up = parent;
    for (int64_t steps = 0; up != 0; ++steps) {
      QSNodeRecord p;
      if (up == node || steps > count || !GetNode(up, &p)) return false;
      up = p.parent;
    }
  }
  if (before == node) return false;
  if (before != 0) {
    QSNodeRecord b;
    if (!GetNode(before, &b) || b.parent != parent) return false;
  }

  // Every sibling's place before the move, in the old and the new parent.
  std::vector<int32_t> old_list, new_list;
  if (!Children(db_, n.parent, &old_list) || !Children(db_, parent, &new_list)) return false;
  std::unordered_map<int32_t, size_t> old_place;
  for (size_t i = 0; i < old_list.size(); ++i) old_place[old_list[i]] = i;
  for (size_t i = 0; i < new_list.size(); ++i) old_place[new_list[i]] = i;

  std::vector<int32_t> order;
  for (int32_t id : new_list) {
    if (id == node) continue;
    if (id == before) order.push_back(node);
    order.push_back(id);
  }
  if (before == 0) order.push_back(node);
  if (parent == n.parent && order == new_list) return true;  // already there

  // The new parent's children are numbered afresh; the old parent's keep
  // their stored positions, whose order is unchanged without the node.
  for (size_t i = 0; i < order.size(); ++i) {
    if (!CQSStatement(db_, "UPDATE nodes SET parent = ?1, position = ?2 WHERE id = ?3")
             .Bind(1, parent)
             .Bind(2, static_cast<int64_t>(i))
             .Bind(3, order[i])
             .Run())
      return false;
  }
  NodesChanged();
  if (Tracking()) {
    std::vector<int32_t> changed{node};
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] != node && old_place[order[i]] != i) changed.push_back(order[i]);
    if (parent != n.parent) {
      size_t place = 0;
      for (int32_t id : old_list) {
        if (id == node) continue;
        if (old_place[id] != place) changed.push_back(id);
        ++place;
      }
    }
    for (int32_t id : changed) {
      QSNodeRecord moved;
      if (!GetNode(id, &moved) || !AddLogRow("NodeModified", id, NodeText(moved))) return false;
    }
  }
  return t.Commit();
}

}  // namespace qs::desktop
