// One book of the desktop side, stored as one SQLite file in the books
// folder: <books folder>/<BookGUID>.qsbook. It holds the book (GUID, title,
// web book GUID), its parameters (the web-share settings and
// "TrackModification"), the node tree, the article files of every node, the
// attachments and the modification log.
//
// Every edit made here adds its modification log entries while tracking is
// on, in the same transaction as the change, so a book never holds a change
// without its entry. The Gen... operations add the entries the worker asks
// for; the texts of all entries are described in log_text.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sqlite/sqlite_db.h"
#include "util/guid_text.h"
#include "util/relative_path.h"

namespace qs::desktop {

using sqlite::CQSDatabase;
using sqlite::CQSStatement;
using sqlite::CQSTransaction;

inline constexpr char kBookFileExtension[] = ".qsbook";
// The parameter that holds the tracking flag, "1" or "0".
inline constexpr char kTrackModificationParam[] = "TrackModification";
inline constexpr int32_t kNodeTypeFolder = 0;
inline constexpr int32_t kNodeTypeArticle = 1;
// The article file that is the page itself; every other file is a resource
// at its path relative to the page's folder.
inline constexpr char kArticlePage[] = "index.html";

struct QSNodeRecord {
  int32_t id = 0;
  std::string guid;  // braced, upper case
  int32_t parent = 0;  // 0 at the top level
  int32_t position = 0;  // among its siblings, from 0
  int32_t type = kNodeTypeFolder;
  std::string title;
  std::string url;
};

// The nodes of a book in book order, with each node's place in it, so a
// step to a neighbour or a look-up by ID costs no walk over the book.
struct QSNodeOrder {
  std::vector<QSNodeRecord> nodes;
  std::unordered_map<int32_t, size_t> place;  // node ID -> index in `nodes`
  // Each node's place among its siblings, from 0, by index in `nodes`: the
  // position the server is told, which the stored ordering key is not (it
  // keeps gaps after deletions).
  std::vector<int32_t> sibling_place;
  // The article nodes by source address in the form the worker compares
  // links in (LinkAddressKey), for the link check of GenNodeLinkLogs;
  // addresses of several nodes list them all.
  std::unordered_multimap<std::string, int32_t> articles_by_url;
};

struct QSAttachmentRecord {
  int32_t id = 0;
  std::string name;
};

struct QSLogRecord {
  int32_t id = 0;
  std::string type;
  int32_t data_id = 0;
  std::string text;
};

// Book and node GUIDs are in the registry form (util/guid_text.h): only
// that form names a book file, so no book GUID can lead outside the books
// folder.
// The book file for `book_guid` in `books_folder` (with or without a
// trailing '/'); empty when the GUID is not a braced GUID.
std::string BookFilePath(const std::string& books_folder, const std::string& book_guid);
// Removes the book file of `book_guid` and SQLite's files beside it. The
// book must not be open. False, with the system's reason in `error`, when a
// file cannot be removed or there is no such book.
bool DeleteBookFile(const std::string& books_folder, const std::string& book_guid, std::string* error);
// Article file paths pass IsSafeRelativePath (util/relative_path.h).
// An address (a node's source address or a link) in the form the worker
// matches links with articles in: its fragment removed, then CKelURL's
// normalised text (host case, dot segments, %xx, file URLs as paths).
// Two addresses lead to the same article exactly when their keys are equal.
std::string LinkAddressKey(const std::string& address);

class CQSBookFile {
 public:
  // Creates a new book in `books_folder` (which must exist) with a new book
  // GUID (or `book_guid` when given), a new web book GUID and tracking off.
  // Null, with the reason in `error`, when the GUID is malformed, a book of
  // that GUID exists or the file cannot be written.
  static std::unique_ptr<CQSBookFile> Create(const std::string& books_folder, const std::string& title,
                                             std::string* error, const std::string& book_guid = "");
  // Opens the book with this GUID. Null, with the reason in `error`, when
  // the GUID is malformed, there is no such book, or the file is not a book.
  static std::unique_ptr<CQSBookFile> Open(const std::string& books_folder, const std::string& book_guid,
                                           std::string* error);

  const std::string& Guid() const { return guid_; }
  const std::string& Path() const { return path_; }
  std::string LastError() const { return db_.LastError(); }
  // What a failed read or write of the store answers through the object
  // model: the machine's failure code when SQLite failed for a reason that
  // may pass (busy, locked, I/O, full, out of memory, damaged file), else
  // `otherwise` (for a read: the row is not there).
  int32_t FailureResult(int32_t otherwise) const;

  // --- Reading (false when the file cannot be read) -----------------------
  // Between these two (they nest) every read sees the book as it was at
  // the first of them, in one read transaction of the file: a node edited
  // by another program meanwhile is seen wholly as it was, and the file is
  // locked once, not once per read. An edit made here ends that view first;
  // the next read takes a new one. Other programs' writes wait while a view
  // is open: keep it to reads that follow one another.
  void BeginReadBatch() { db_.BeginReadBatch(); }
  void EndReadBatch() { db_.EndReadBatch(); }
  bool GetTitle(std::string* title);
  bool GetWebBookGuid(std::string* guid);
  // `value` is empty when the book has no such parameter. Names are compared
  // without regard to ASCII case.
  bool GetParam(const std::string& name, std::optional<std::string>* value);
  bool GetTracking(bool* on);
  // Every node in book order: the tree depth first, parents before their
  // children, siblings by position.
  bool GetNodes(std::vector<QSNodeRecord>* nodes);
  // The same order, worked out once and kept until a node changes, through
  // this object or any other program writing the file; null when the file
  // cannot be read. Walking a book node by node reads it once, not once per
  // step.
  std::shared_ptr<const QSNodeOrder> NodeOrder();
  // False when the node does not exist.
  bool GetNode(int32_t id, QSNodeRecord* node);
  bool GetArticleFiles(int32_t node, std::vector<std::pair<std::string, std::string>>* files);
  bool GetAttachments(std::vector<QSAttachmentRecord>* attachments);
  // False when the attachment does not exist.
  bool GetAttachment(int32_t id, QSAttachmentRecord* attachment);
  // Hands the attachment's bytes to `piece` in order, a mebibyte at a time,
  // with the whole size; stops when `piece` answers false. A large
  // attachment is never held whole here (nor by SQLite, which would
  // assemble the whole value for one read). False when the attachment does
  // not exist, cannot be read, or `piece` stopped.
  bool ReadAttachmentBytes(int32_t id, const std::function<bool(const void* data, size_t size, uint64_t total)>& piece);
  // The pending entries in number order.
  bool GetLogs(std::vector<QSLogRecord>* logs);
  // The pending entry with the lowest number; false when there is none or
  // the file cannot be read.
  bool GetFirstLog(QSLogRecord* log);

  // --- Editing (entries added while tracking is on) ------------------------
  bool SetTitle(const std::string& title);  // BookModified
  // Adds a node as the last child of `parent` (0: top level). Returns its
  // ID, 0 on failure (also when the parent does not exist).
  int32_t AddNode(int32_t parent, const std::string& title, const std::string& url,
                  int32_t type = kNodeTypeArticle);  // NodeCreated
  bool SetNodeTitle(int32_t node, const std::string& title);  // NodeModified
  // Adds or replaces one file of the node's article and makes the node an
  // article node. The path must pass IsSafeRelativePath.
  bool SetArticleFile(int32_t node, const std::string& path, const std::string& bytes);  // NodeDataModified
  // Replaces the whole article of the node with `files` (one of them
  // kArticlePage, every path safe) in one change with one entry.
  bool SetArticle(int32_t node, const std::vector<std::pair<std::string, std::string>>& files);  // NodeDataModified
  // Removes the node with everything below it.
  bool DeleteNode(int32_t node);  // NodeDeleted, children first
  // Moves the node, with everything below it, to be a child of `parent` (0:
  // the top level) placed before its child `before` (0: as the last one).
  // False, changing nothing, when the node or parent does not exist, the
  // parent is the node itself or below it, or `before` is not another child
  // of `parent`. Entries: NodeModified for the node and for every sibling,
  // left or joined, whose place among its siblings changed, since the
  // server orders a folder's children by those places. A move to where the
  // node already is changes nothing and adds nothing.
  bool MoveNode(int32_t node, int32_t parent, int32_t before);  // NodeModified
  int32_t AddAttachment(const std::string& name, const std::string& bytes);  // AttachmentCreated, ...DataModified
  bool SetAttachmentBytes(int32_t id, const std::string& bytes);  // AttachmentDataModified
  bool DeleteAttachment(int32_t id);  // AttachmentDeleted
  // Runs `edits` (calls of the editing operations above) as one change:
  // all of them are committed together when it answers true, none when it
  // answers false or the commit fails. A whole folder imported this way is
  // one write to the disk, not one per page.
  bool InOneChange(const std::function<bool()>& edits);
  // Parameters add no entries: they are settings, not content.
  bool SetParam(const std::string& name, const std::string& value);
  // Switching tracking on also commits a preparation (BeginPreparation).
  bool SetTracking(bool on);
  bool SetWebBookGuid(const std::string& guid);

  // --- The modification log, as the worker uses it ------------------------
  // The worker's preparation of a book whose changes were not tracked (the
  // log cleared, the entries that create the book, every node and every
  // attachment asked for, tracking switched on) made one change of the
  // file: begun here, committed when tracking is switched on, rolled back
  // when the file is closed first (a failed or cancelled run, whose
  // entries the next run would clear anyway). One commit instead of one per
  // node, each of which waits for the disk; and the file never holds half a
  // preparation.
  bool BeginPreparation();
  // Removes one entry. `existed` tells whether it was still there.
  bool DeleteLog(int32_t id, bool* existed);
  bool ClearLogs();
  bool GenCreateBookLogs();  // BookCreated
  // NodeCreated, then NodeDataModified for an article node.
  bool GenCreateNodeLogs(int32_t node);
  // AttachmentCreated, then AttachmentDataModified.
  bool GenCreateAttachmentLogs(int32_t attachment);
  // NodeDataModified when the links of the node's article (to another
  // article by its source address, or by a "quirestack://" or
  // "pagedrift://" word naming a neighbour) now reach other articles than
  // when the article was last sent, so the page goes again with its links
  // rewritten; not when such an entry is pending, and not when its links
  // lead where they led.
  bool GenNodeLinkLogs(int32_t node);

 private:
  CQSBookFile() = default;
  bool AddLogRow(const std::string& type, int32_t data_id, const std::string& text);
  // Where the links of the node's article lead (see GenNodeLinkLogs), and
  // that text remembered as sent.
  bool LinkSignature(int32_t node, std::string* signature);
  bool StoreLinkSignature(int32_t node);
  // Where the links of the node's article lead before they are matched
  // with articles: LinkAddressKey of every link of its pages (fragments
  // removed, fragment-only links left out), each once, sorted. Read from
  // the stored list when there is one; else found by scanning the pages and,
  // inside a change, stored for the next time.
  bool ArticleLinks(int32_t node, std::vector<std::string>* keys);
  bool Tracking();
  // After a change of the node's article, inside its transaction: makes it
  // an article node and adds the entries while tracking is on.
  bool ArticleChanged(QSNodeRecord* n);
  std::string NodeText(const QSNodeRecord& n);
  // The same from the kept order, without a query; false when the node is
  // not in the book's tree.
  bool NodeTextFromOrder(int32_t node, QSNodeRecord* n, std::string* text);
  std::string BookText();
  std::string AttachmentText(int32_t id, const std::string& name);

  // Marks the kept node order stale. Called after every write to the node
  // table, and again when the edit ends, so an order read in the middle of
  // an edit that is then rolled back is not kept either.
  void NodesChanged() { ++node_edits_; }
  class CNodeEdit;
  bool ReadNodeOrder(QSNodeOrder* order);

  CQSDatabase db_;
  std::string guid_;
  std::string path_;
  // The kept order and what it was read under: this object's own node edit
  // count and the file's data version (which other connections move).
  std::shared_ptr<const QSNodeOrder> order_;
  uint64_t node_edits_ = 0;
  uint64_t order_edits_ = 0;
  // The open preparation (BeginPreparation); declared after db_, so it ends
  // before the connection closes.
  std::unique_ptr<CQSTransaction> preparation_;
  int64_t order_version_ = -1;
  // Whether the file holds the table of article link lists (a read-only
  // older book may not; its links are then scanned every time).
  bool link_lists_ = false;
};

}  // namespace qs::desktop
