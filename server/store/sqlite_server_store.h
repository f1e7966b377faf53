// The server's store in one SQLite file, <data>/qsweb.db (created 0600: it
// holds password hashes), in WAL mode.
//
// Each thread that uses the store gets its own connection, opened on its
// first call, so readers never wait for a writer and a writer waits only
// for another writer's short transaction (SQLite's busy time-out). Nothing
// slow (extraction, file removal) ever runs inside a transaction.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/store/server_store.h"
#include "sqlite/sqlite_db.h"
#include "sqlite/thread_connections.h"

namespace qs::server {

class CSqliteServerStore final : public IServerStore {
 public:
  CSqliteServerStore();
  ~CSqliteServerStore() override;
  CSqliteServerStore(const CSqliteServerStore&) = delete;
  CSqliteServerStore& operator=(const CSqliteServerStore&) = delete;

  // Opens (creating when missing) the store file in `data_dir`, which must
  // exist, and brings its schema up to date. False with `error` set when the
  // file cannot be used.
  bool Open(const std::string& data_dir, std::string* error);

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
  struct Connection {
    sqlite::CQSDatabase db;
    int depth = 0;  // Atomically calls in progress on it
    uint64_t failures_taken = 0;  // of db.Failures(), by TakeFailure
  };
  // The calling thread's connection, opened on first use.
  Connection& Conn();
  sqlite::CQSDatabase& Db() { return Conn().db; }
  // Brings the file's schema to this program's version (recorded in
  // schema_version), in one transaction.
  bool Migrate(std::string* error);
  // Adds the usage counters to a store file made before they existed;
  // inside a transaction.
  bool AddUsageCounters();
  // Replaces each applied entry's kept text by its digest (schema 6);
  // inside a transaction.
  bool HashAppliedEntries();
  // Deletes one book's records; inside a transaction.
  bool DeleteBookRecords(const std::string& guid);

  std::string path_;
  sqlite::CQSThreadConnections<Connection> connections_;
};

}  // namespace qs::server
