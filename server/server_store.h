// The server's store: one SQLite file, <data>/qsweb.db, holding the users
// (name and password hash), the login sessions (by a digest of their token),
// the web books and who owns them, their node trees and attachments, and the
// upload entries already applied. Article contents and attachment bytes are
// files on disk (see book_folders.h); the store only says they exist.
//
// Not thread-safe: the caller serializes every use (the server holds one
// lock around it), and groups writes that belong together in a
// CServerTransaction on Database().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/sqlite_db.h"

namespace qs::server {

struct QSUserRecord {
  int64_t id = 0;
  std::string name;
  std::string password_hash;
};

struct QSBookRecord {
  std::string guid;  // canonical web book GUID
  int64_t owner = 0;
  std::string title;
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
};

struct QSAttachmentRecord {
  int64_t id = 0;
  std::string name;
  bool has_data = false;
  int64_t size = 0;
};

class CServerStore {
 public:
  // Opens (creating when missing) the store file in `data_dir`, which must
  // exist. False with `error` set when the file cannot be used.
  bool Open(const std::string& data_dir, std::string* error);
  CServerDatabase& Database() { return db_; }

  // Users. A name is 1 to 64 bytes of printable UTF-8 without blanks at
  // either end; AddUser refuses others and existing names.
  static bool IsValidUserName(const std::string& name);
  enum class AddUserResult { kAdded, kExists, kInvalidName, kFailed };
  AddUserResult AddUser(const std::string& name, const std::string& password_hash);
  bool SetUserPasswordHash(const std::string& name, const std::string& password_hash);
  std::optional<QSUserRecord> FindUser(const std::string& name);

  // Sessions, by the digest of their token; times in seconds since 1970.
  bool AddSession(const std::string& token_digest, int64_t user_id, int64_t expires);
  // The user of a session that has not expired at `now`.
  std::optional<int64_t> FindSessionUser(const std::string& token_digest, int64_t now);
  bool DeleteExpiredSessions(int64_t now);

  // Books.
  std::optional<QSBookRecord> FindBook(const std::string& guid);
  bool AddBook(const std::string& guid, int64_t owner);
  bool SetBookTitle(const std::string& guid, const std::string& title);
  std::vector<QSBookRecord> ListBooks();

  // Nodes of one book.
  bool PutNode(const std::string& book, const QSNodeRecord& node);
  std::optional<QSNodeRecord> FindNode(const std::string& book, const std::string& guid);
  // Removes the node and every node below it; `removed` receives their GUIDs.
  bool DeleteNodeTree(const std::string& book, const std::string& guid, std::vector<std::string>* removed);
  bool SetNodeContent(const std::string& book, const std::string& guid, bool has_content);
  // Every node of the book, ordered by parent, then position, then title.
  std::vector<QSNodeRecord> ListNodes(const std::string& book);

  // Attachments of one book.
  bool PutAttachment(const std::string& book, int64_t id, const std::string& name);
  bool SetAttachmentData(const std::string& book, int64_t id, int64_t size);
  bool DeleteAttachment(const std::string& book, int64_t id);
  std::optional<QSAttachmentRecord> FindAttachment(const std::string& book, int64_t id);
  std::vector<QSAttachmentRecord> ListAttachments(const std::string& book);

  // Applied upload entries, by book and "sn": `fingerprint` tells a re-sent
  // entry from a different one under the same number.
  std::optional<std::string> FindAppliedEntry(const std::string& book, const std::string& sn);
  bool RecordAppliedEntry(const std::string& book, const std::string& sn, const std::string& fingerprint);

 private:
  CServerDatabase db_;
};

}  // namespace qs::server
