// The server's store: the users (name and password hash), the login
// sessions (by a digest of their token), the web books and who owns them,
// their node trees and attachments, and the upload entries already applied.
// Article contents and attachment bytes are files on disk (see
// server/files/book_folders.h); the store only says they exist.
//
// IServerStore is what the rest of the server sees; the embedded SQLite
// file is one implementation (sqlite_server_store.h), and a shared database
// for several server instances can be another. Every operation is safe to
// call from any thread at any time and keeps its work short: one statement,
// or one small transaction. Operations that must go together run inside
// Atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <string_view>
#include <vector>

namespace qs::server {

// What an account may do: a publisher uploads books (and reads those it
// owns or is named on); a reader only reads the private books it is named
// on, through the sign-in form.
enum class QSUserRole : int64_t { kPublisher = 0, kReader = 1 };

struct QSUserRecord {
  int64_t id = 0;
  std::string name;
  std::string password_hash;
  QSUserRole role = QSUserRole::kPublisher;
};

// Who may read a web book: anyone, listed on the front page (public);
// anyone who has its address, not listed and not indexed (unlisted); or
// only its owner, the readers it names and holders of one of its share
// links (private). The values are stored.
enum class QSVisibility : int64_t { kPublic = 0, kUnlisted = 1, kPrivate = 2 };

// "public", "unlisted", "private": the words owners and operators use.
std::optional<QSVisibility> ParseVisibility(std::string_view text);
const char* VisibilityName(QSVisibility visibility);

struct QSBookRecord {
  std::string guid;  // canonical web book GUID
  int64_t owner = 0;
  std::string title;
  // Kept by the store as nodes and content come and go.
  int64_t nodes = 0;
  int64_t bytes = 0;  // article files and attachments
  // Grows with every change of the book's title, nodes or attachments, so
  // what is made from them can be kept until it does.
  int64_t changes = 0;
  QSVisibility visibility = QSVisibility::kPublic;
};

// A share link of a book: only the digest of its token is stored, so the
// store opens no book to whoever copies it. Times in seconds since 1970;
// `expires` 0: never.
struct QSShareLink {
  int64_t id = 0;
  int64_t created = 0;
  int64_t expires = 0;
};

// What a user keeps on the server, counted against their quotas.
struct QSUsage {
  int64_t books = 0;
  int64_t nodes = 0;
  int64_t bytes = 0;
};

struct QSUserUsage {
  int64_t id = 0;
  std::string name;
  QSUsage usage;
};

// One node of a web book's tree; GUIDs canonical, parent empty at the top.
struct QSNodeRecord {
  std::string guid;
  std::string parent;
  int64_t position = 0;
  int64_t type = 0;  // 1 article, 0 folder
  std::string title;
  std::string url;
  bool has_content = false;
  int64_t content_bytes = 0;  // the article's files, when it has content
};

struct QSAttachmentRecord {
  int64_t id = 0;
  std::string name;
  bool has_data = false;
  int64_t size = 0;
};

// A node whose page in the search index may not follow the store yet:
// marked in the transaction that changes what the index shows, cleared
// once the index follows. `changed` is when its content last changed
// (seconds since 1970), 0 when only its title or place did; `mark` tells
// one marking from a later one of the same node.
struct QSSearchPending {
  std::string book;
  std::string node;
  int64_t changed = 0;
  int64_t mark = 0;
};

// A user name is 1 to 64 bytes of printable text without blanks at either
// end.
bool IsValidUserName(const std::string& name);

// What the store keeps of an applied entry to know it again when it is
// re-sent: the SHA-256 of `text` (the entry's type, digest and msg) as 64
// hex digits, so a record's size does not follow the entry's.
std::string AppliedEntryFingerprint(std::string_view text);

// One count of failed logins (an account, an address block, or both) and
// the most failures it may hold within the limiter's window.
struct QSLoginKey {
  std::string key;
  int64_t limit = 0;
};

class IServerStore {
 public:
  virtual ~IServerStore() = default;

  // Runs `work` as one transaction: every change it makes through this
  // store on the calling thread is kept when it returns true and undone
  // when it returns false or the commit fails. False when undone. Calls do
  // not nest.
  virtual bool Atomically(const std::function<bool()>& work) = 0;

  // What the calling thread's operations on this store failed on since it
  // last asked (the store's own text, such as "database is locked"), or
  // empty: an answer of "none" or "unknown" means nothing while the store
  // cannot be read. Asking clears it.
  virtual std::string TakeFailure() = 0;

  // Users.
  enum class AddUserResult { kAdded, kExists, kInvalidName, kFailed };
  virtual AddUserResult AddUser(const std::string& name, const std::string& password_hash,
                                QSUserRole role = QSUserRole::kPublisher) = 0;
  // Also ends the user's sessions: a new password ends the sessions opened
  // with the old one.
  virtual bool SetUserPasswordHash(const std::string& name, const std::string& password_hash) = 0;
  virtual std::optional<QSUserRecord> FindUser(const std::string& name) = 0;
  virtual std::optional<QSUserRecord> FindUserById(int64_t user_id) = 0;
  // A user's name and what they keep; empty for an unknown id.
  virtual std::optional<QSUserUsage> FindUserUsage(int64_t user_id) = 0;
  // Every user with what they keep, by name.
  virtual std::vector<QSUserUsage> ListUsers() = 0;
  // Removes the user with their sessions and their books' records;
  // `books` receives the GUIDs of those books, whose folders the caller
  // removes. False for an unknown user or a failure.
  virtual bool RemoveUser(const std::string& name, std::vector<std::string>* books) = 0;

  // Sessions, by the digest of their token; times in seconds since 1970.
  virtual bool AddSession(const std::string& token_digest, int64_t user_id, int64_t expires) = 0;
  // The user of a session that has not expired at `now`.
  virtual std::optional<int64_t> FindSessionUser(const std::string& token_digest, int64_t now) = 0;
  virtual bool DeleteSession(const std::string& token_digest) = 0;
  virtual bool DeleteExpiredSessions(int64_t now) = 0;

  // Books.
  virtual std::optional<QSBookRecord> FindBook(const std::string& guid) = 0;
  // The book, recorded for `owner` with `visibility` first when it is new;
  // it may belong to someone else. Two first uploads at once both get the
  // one record.
  virtual std::optional<QSBookRecord> ClaimBook(const std::string& guid, int64_t owner,
                                                QSVisibility visibility = QSVisibility::kPublic) = 0;
  virtual bool SetBookTitle(const std::string& guid, const std::string& title) = 0;
  // False for an unknown book or a failure.
  virtual bool SetBookVisibility(const std::string& guid, QSVisibility visibility) = 0;
  // Every book, by title, then GUID.
  virtual std::vector<QSBookRecord> ListBooks() = 0;
  // Removes the book's records: nodes, attachments, applied entries,
  // readers, share links and the book. False for an unknown book or a
  // failure.
  virtual bool RemoveBook(const std::string& guid) = 0;

  // The readers a book's owner names (for a private book); a user removed
  // leaves every list. Names by name.
  virtual bool AddBookReader(const std::string& book, int64_t user_id) = 0;
  // False when the user was not named (or on a failure).
  virtual bool RemoveBookReader(const std::string& book, int64_t user_id) = 0;
  virtual std::vector<std::string> ListBookReaders(const std::string& book) = 0;
  virtual bool IsBookReader(const std::string& book, int64_t user_id) = 0;

  // Share links, by the digest of their token (see QSShareLink). The id
  // of the new link, or empty on a failure.
  virtual std::optional<int64_t> AddShareLink(const std::string& book, const std::string& token_digest,
                                              int64_t created, int64_t expires) = 0;
  // A book's links, oldest first, expired ones too.
  virtual std::vector<QSShareLink> ListShareLinks(const std::string& book) = 0;
  // False when the book has no such link (or on a failure).
  virtual bool DeleteShareLink(const std::string& book, int64_t id) = 0;
  // The book a link opens at `now`: empty when unknown or expired.
  virtual std::optional<std::string> FindShareLinkBook(const std::string& token_digest, int64_t now) = 0;

  // Nodes of one book.
  virtual bool PutNode(const std::string& book, const QSNodeRecord& node) = 0;
  virtual std::optional<QSNodeRecord> FindNode(const std::string& book, const std::string& guid) = 0;
  // Removes the node and every node below it; `removed` receives their GUIDs.
  virtual bool DeleteNodeTree(const std::string& book, const std::string& guid,
                              std::vector<std::string>* removed) = 0;
  // `bytes`: the size of the article's files (0 without content).
  virtual bool SetNodeContent(const std::string& book, const std::string& guid, bool has_content,
                              int64_t bytes) = 0;
  // Every node of the book, ordered by parent, then position, then title.
  virtual std::vector<QSNodeRecord> ListNodes(const std::string& book) = 0;
  // How many levels the tree would have down to the deepest node below
  // `node` (itself included) if `node` stood under `parent` (empty: at the
  // top, level 1). Counting stops past `cap`, which is then returned plus
  // one; parents that form a loop end the walk.
  virtual int64_t PlacedTreeDepth(const std::string& book, const std::string& node, const std::string& parent,
                                  int64_t cap) = 0;

  // Attachments of one book.
  virtual bool PutAttachment(const std::string& book, int64_t id, const std::string& name) = 0;
  virtual bool SetAttachmentData(const std::string& book, int64_t id, int64_t size) = 0;
  virtual bool DeleteAttachment(const std::string& book, int64_t id) = 0;
  virtual std::optional<QSAttachmentRecord> FindAttachment(const std::string& book, int64_t id) = 0;
  virtual std::vector<QSAttachmentRecord> ListAttachments(const std::string& book) = 0;

  // A book with its nodes and attachments, read as one consistent view
  // (for its index page); false when the book is unknown.
  virtual bool ReadBookTree(const std::string& guid, QSBookRecord* book, std::vector<QSNodeRecord>* nodes,
                            std::vector<QSAttachmentRecord>* attachments) = 0;

  // Applied upload entries, by book and "sn": `fingerprint` tells a re-sent
  // entry from a different one under the same number.
  virtual std::optional<std::string> FindAppliedEntry(const std::string& book, const std::string& sn) = 0;
  virtual bool RecordAppliedEntry(const std::string& book, const std::string& sn, const std::string& fingerprint) = 0;

  // Search index follow-up (see QSSearchPending). Marking again keeps the
  // later of the two content times; a title's marking over a content's
  // keeps the content's mark, so following the title alone cannot clear
  // it. Clearing takes the mark only when it
  // is still `mark`, so a marking made meanwhile stays. `book` empty lists
  // every book's; at most `limit`.
  virtual bool MarkSearchPending(const std::string& book, const std::string& node, int64_t changed,
                                 int64_t mark) = 0;
  virtual bool ClearSearchPending(const std::string& book, const std::string& node, int64_t mark) = 0;
  virtual std::vector<QSSearchPending> ListSearchPending(const std::string& book, int limit) = 0;

  // Failed logins, shared by every server on the store; times in
  // milliseconds since 1970. When each key holds fewer failures later than
  // `since` than its limit, one failure at `now` is counted under every key
  // and the answer is true; otherwise nothing changes. One atomic step, so
  // attempts at once, through any server, cannot together pass a limit.
  // Failures at or before `since` may be forgotten.
  virtual bool CountLoginFailure(const std::vector<QSLoginKey>& keys, int64_t since, int64_t now) = 0;
  // Forgets every failure under `clear` and takes back the latest failure
  // of each of `keys`.
  virtual bool TakeBackLoginFailure(const std::string& clear, const std::vector<std::string>& keys) = 0;
};

}  // namespace qs::server
