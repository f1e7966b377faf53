// The SQLite connection, statement and transaction wrappers of the server's
// store.
#include "server/sqlite_db.h"

#include <sqlite3.h>

namespace qs::server {

CServerDatabase::~CServerDatabase() {
  if (db_) sqlite3_close_v2(db_);
}

bool CServerDatabase::Open(const std::string& path) {
  if (db_) return false;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    if (db) sqlite3_close_v2(db);
    return false;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, 5000);
  return Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

bool CServerDatabase::Exec(const char* sql) {
  return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string CServerDatabase::LastError() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

int CServerDatabase::Changes() const { return db_ ? sqlite3_changes(db_) : 0; }

CServerStatement::CServerStatement(const CServerDatabase& db, const char* sql) {
  if (!db.Handle() || sqlite3_prepare_v2(db.Handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

CServerStatement::~CServerStatement() { sqlite3_finalize(stmt_); }

CServerStatement& CServerStatement::Bind(int index, int64_t value) {
  if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) failed_ = true;
  return *this;
}

CServerStatement& CServerStatement::Bind(int index, std::string_view text) {
  if (stmt_ && sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    failed_ = true;
  return *this;
}

bool CServerStatement::Row() {
  if (!stmt_ || failed_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) failed_ = true;
  return false;
}

bool CServerStatement::Run() {
  if (!stmt_ || failed_) return false;
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) failed_ = true;
  return !failed_;
}

int64_t CServerStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string CServerStatement::Text(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

CServerTransaction::CServerTransaction(CServerDatabase& db) : db_(db) { began_ = db_.Exec("BEGIN IMMEDIATE"); }

CServerTransaction::~CServerTransaction() {
  if (began_ && !done_) db_.Exec("ROLLBACK");
}

bool CServerTransaction::Commit() {
  if (!began_ || done_) return false;
  done_ = db_.Exec("COMMIT");
  return done_;
}

}  // namespace qs::server
