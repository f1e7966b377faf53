// The SQLite connection, statement and transaction wrappers.
#include "sqlite/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

namespace qs::sqlite {

CQSDatabase::~CQSDatabase() {
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
  if (db_) sqlite3_close_v2(db_);
}

bool CQSDatabase::Open(const std::string& path, bool create) {
  if (db_) return false;
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  // A new file is the user's alone (SQLite gives its journal and WAL files
  // the same mode). An empty file is an empty database to SQLite; an
  // existing file is left as it is.
  if (create) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    open_error_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (int sys = db ? sqlite3_system_errno(db) : 0; sys != 0) open_error_ += std::string(": ") + std::strerror(sys);
    if (db) sqlite3_close_v2(db);
    return false;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, 5000);
  return true;
}

bool CQSDatabase::Exec(const char* sql) {
  if (!db_) return false;
  // Exec runs writes and transaction control, never a batch's reads.
  LeaveBatchRead();
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  NoteFailure();
  return false;
}

void CQSDatabase::NoteFailure(int code) const {
  ++failures_;
  // A call that fails before SQLite records an error (a value bound too
  // large) gives its own code; SQLite's text would still say "not an error".
  if (code != SQLITE_OK) {
    failure_ = sqlite3_errstr(code);
    return;
  }
  failure_ = db_ ? sqlite3_errmsg(db_) : open_error_.empty() ? "no database" : open_error_;
}

std::string CQSDatabase::LastError() const {
  if (!db_) return open_error_.empty() ? "no database" : open_error_;
  int code = sqlite3_errcode(db_);
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
    return failure_.empty() ? "the book store gave no reason" : failure_;
  return sqlite3_errmsg(db_);
}

int CQSDatabase::LastErrorCode() const { return db_ ? (sqlite3_errcode(db_) & 0xFF) : SQLITE_CANTOPEN; }

int64_t CQSDatabase::LastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

bool CQSDatabase::InTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

int CQSDatabase::Changes() const { return db_ ? sqlite3_changes(db_) : 0; }

int64_t CQSDatabase::DataVersion() const {
  CQSStatement s(*this, "PRAGMA data_version");
  return s.Row() ? s.Int(0) : -1;
}

void CQSDatabase::EndReadBatch() {
  if (read_batches_ > 0 && --read_batches_ == 0) LeaveBatchRead();
}

void CQSDatabase::EnterBatchRead() const {
  if (read_batches_ == 0 || batch_read_open_ || !db_ || !sqlite3_get_autocommit(db_)) return;
  // A deferred BEGIN takes no lock yet: the first read takes the shared
  // lock, and keeps it until the batch's transaction ends.
  batch_read_open_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void CQSDatabase::LeaveBatchRead() const {
  if (!batch_read_open_) return;
  batch_read_open_ = false;
  // SQLite may have ended it already (a failed statement's rollback).
  if (sqlite3_get_autocommit(db_)) return;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

CQSStatement::CQSStatement(const CQSDatabase& db, const char* sql) : db_(db) {
  if (!db.Handle()) {
    db_.NoteFailure();
    return;
  }
  CQSDatabase::QSKeptStatement* kept = nullptr;
  if (db.keep_statements_) {
    auto found = db.kept_.find(sql);
    if (found != db.kept_.end()) {
      if (!found->second.in_use) {
        kept_ = &found->second;
        kept_->in_use = true;
        stmt_ = kept_->stmt;
        Enter();
        return;
      }
    } else if (db.kept_.size() < CQSDatabase::kMaxKeptStatements) {
      kept = &db.kept_[sql];
    }
  }
  unsigned flags = kept ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(db.Handle(), sql, -1, flags, &stmt_, nullptr) != SQLITE_OK || !stmt_) {
    db_.NoteFailure();
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (kept) db.kept_.erase(sql);
    return;
  }
  if (kept) {
    kept->stmt = stmt_;
    kept->in_use = true;
    kept_ = kept;
  }
  Enter();
}

void CQSStatement::Enter() const {
  if (db_.read_batches_ == 0 && !db_.batch_read_open_) return;
  if (sqlite3_stmt_readonly(stmt_))
    db_.EnterBatchRead();
  else
    db_.LeaveBatchRead();
}

CQSStatement::~CQSStatement() {
  if (!kept_) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset at once: a statement left mid-way would hold its read
  // transaction open, and a value bound to it would outlive the call.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  kept_->in_use = false;
}

void CQSStatement::BindResult(int rc) {
  if (rc == SQLITE_OK) return;
  failed_ = true;
  db_.NoteFailure(rc);
}

CQSStatement& CQSStatement::Bind(int index, int64_t value) {
  if (stmt_) BindResult(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

CQSStatement& CQSStatement::Bind(int index, std::string_view text) {
  if (stmt_) BindResult(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

CQSStatement& CQSStatement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob must still be a blob, not NULL.
  static const char kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  if (stmt_) BindResult(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

bool CQSStatement::Row() {
  if (!stmt_ || failed_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    failed_ = true;
    db_.NoteFailure();
  }
  return false;
}

void CQSStatement::Reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  failed_ = false;
}

bool CQSStatement::Run() {
  if (!stmt_ || failed_) return false;
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    failed_ = true;
    db_.NoteFailure();
  }
  return !failed_;
}

int64_t CQSStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string CQSStatement::Text(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

std::string CQSStatement::Blob(int column) const {
  const void* b = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return b ? std::string(static_cast<const char*>(b), static_cast<size_t>(n)) : std::string();
}

std::string_view CQSStatement::BlobView(int column) const {
  const void* b = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return b ? std::string_view(static_cast<const char*>(b), static_cast<size_t>(n)) : std::string_view();
}

// Inside an open transaction a savepoint stands in for the transaction, so
// several edits can form one change (an import of a whole folder) while each
// edit still rolls back its own part when it fails. SQLite reuses a
// savepoint name by taking the innermost one of that name.
CQSTransaction::CQSTransaction(CQSDatabase& db, Kind kind) : db_(db) {
  // A read batch's transaction is not one to nest in: a write inside it
  // would upgrade its read lock.
  db_.LeaveBatchRead();
  nested_ = db_.Handle() && !sqlite3_get_autocommit(db_.Handle());
  began_ = db_.Exec(nested_ ? "SAVEPOINT qs_edit" : kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
}

CQSTransaction::~CQSTransaction() {
  if (began_ && !done_) db_.Exec(nested_ ? "ROLLBACK TO qs_edit; RELEASE qs_edit" : "ROLLBACK");
}

bool CQSTransaction::Commit() {
  if (!began_ || done_) return false;
  done_ = db_.Exec(nested_ ? "RELEASE qs_edit" : "COMMIT");
  return done_;
}

}  // namespace qs::sqlite
