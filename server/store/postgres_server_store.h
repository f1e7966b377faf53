// The server's store in a PostgreSQL database, shared by every server
// instance started with the same --database: users, sessions, books, nodes,
// attachments, applied entries, failed logins and (in
// postgres_search_index.h) the search index. Instances share nothing else
// but the published files.
//
// Each thread gets its own connection. Writers that must see each other
// (an entry's quota and tree checks, then its records) run in Atomically,
// which holds a database-wide advisory lock for its transaction: entries
// are applied one at a time across all instances, as the embedded store's
// single writer applies them in one, whichever instance received them.
// Everything else is one statement in its own transaction. Failed logins
// are counted under an advisory lock of their own, so a login never waits
// for an upload.
#pragma once

#include <string>

#include "server/store/pg_thread_connections.h"
#include "server/store/server_store.h"

namespace qs::server {

class CPostgresServerStore final : public IServerStore {
 public:
  CPostgresServerStore() = default;
  CPostgresServerStore(const CPostgresServerStore&) = delete;
  CPostgresServerStore& operator=(const CPostgresServerStore&) = delete;

  // Connects to `conninfo` (a postgresql:// URI) and brings the schema up
  // to date (see ApplyPostgresMigrations). False with `error` set when the
  // database cannot be used.
  bool Open(const std::string& conninfo, std::string* error);
  // The connection set, for the search index on the same database.
  pg::CThreadConnections& connections() { return *connections_; }

  bool Atomically(const std::function<bool()>& work) override;
  std::string TakeFailure() override;

  AddUserResult AddUser(const std::string& name, const std::string& password_hash,
                        QSUserRole role = QSUserRole::kPublisher) override;
  bool SetUserPasswordHash(const std::string& name, const std::string& password_hash) override;
  std::optional<QSUserRecord> FindUser(const std::string& name) override;
  std::optional<QSUserRecord> FindUserById(int64_t user_id) override;
  std::optional<QSUserUsage> FindUserUsage(int64_t user_id) override;
  std::vector<QSUserUsage> ListUsers() override;
  bool RemoveUser(const std::string& name, std::vector<std::string>* books) override;

  bool AddSession(const std::string& token_digest, int64_t user_id, int64_t expires) override;
  std::optional<int64_t> FindSessionUser(const std::string& token_digest, int64_t now) override;
  bool DeleteSession(const std::string& token_digest) override;
  bool DeleteExpiredSessions(int64_t now) override;

  std::optional<QSBookRecord> FindBook(const std::string& guid) override;
  std::optional<QSBookRecord> ClaimBook(const std::string& guid, int64_t owner,
                                        QSVisibility visibility = QSVisibility::kPublic) override;
  bool SetBookTitle(const std::string& guid, const std::string& title) override;
  bool SetBookVisibility(const std::string& guid, QSVisibility visibility) override;
  std::vector<QSBookRecord> ListBooks() override;
  bool RemoveBook(const std::string& guid) override;

  bool AddBookReader(const std::string& book, int64_t user_id) override;
  bool RemoveBookReader(const std::string& book, int64_t user_id) override;
  std::vector<std::string> ListBookReaders(const std::string& book) override;
  bool IsBookReader(const std::string& book, int64_t user_id) override;
  std::optional<int64_t> AddShareLink(const std::string& book, const std::string& token_digest, int64_t created,
                                      int64_t expires) override;
  std::vector<QSShareLink> ListShareLinks(const std::string& book) override;
  bool DeleteShareLink(const std::string& book, int64_t id) override;
  std::optional<std::string> FindShareLinkBook(const std::string& token_digest, int64_t now) override;

  bool PutNode(const std::string& book, const QSNodeRecord& node) override;
  std::optional<QSNodeRecord> FindNode(const std::string& book, const std::string& guid) override;
  bool DeleteNodeTree(const std::string& book, const std::string& guid, std::vector<std::string>* removed) override;
  bool SetNodeContent(const std::string& book, const std::string& guid, bool has_content, int64_t bytes) override;
  std::vector<QSNodeRecord> ListNodes(const std::string& book) override;
  int64_t PlacedTreeDepth(const std::string& book, const std::string& node, const std::string& parent,
                          int64_t cap) override;

  bool PutAttachment(const std::string& book, int64_t id, const std::string& name) override;
  bool SetAttachmentData(const std::string& book, int64_t id, int64_t size) override;
  bool DeleteAttachment(const std::string& book, int64_t id) override;
  std::optional<QSAttachmentRecord> FindAttachment(const std::string& book, int64_t id) override;
  std::vector<QSAttachmentRecord> ListAttachments(const std::string& book) override;

  bool ReadBookTree(const std::string& guid, QSBookRecord* book, std::vector<QSNodeRecord>* nodes,
                    std::vector<QSAttachmentRecord>* attachments) override;

  std::optional<std::string> FindAppliedEntry(const std::string& book, const std::string& sn) override;
  bool RecordAppliedEntry(const std::string& book, const std::string& sn, const std::string& fingerprint) override;

  bool MarkSearchPending(const std::string& book, const std::string& node, int64_t changed, int64_t mark) override;
  bool ClearSearchPending(const std::string& book, const std::string& node, int64_t mark) override;
  std::vector<QSSearchPending> ListSearchPending(const std::string& book, int limit) override;

  bool CountLoginFailure(const std::vector<QSLoginKey>& keys, int64_t since, int64_t now) override;
  bool TakeBackLoginFailure(const std::string& clear, const std::vector<std::string>& keys) override;

 private:
  pg::CConnection& Conn() { return connections_->Get(); }
  // Runs `work` in a transaction holding the advisory lock `lock`.
  bool Locked(int64_t lock, const std::function<bool()>& work);
  bool DeleteBookRecords(const std::string& guid);

  std::unique_ptr<pg::CThreadConnections> connections_;
};

}  // namespace qs::server
