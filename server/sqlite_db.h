// A thin RAII layer over SQLite for the server's store: one connection,
// prepared statements that finalize themselves, and a transaction that rolls
// back unless committed. Every value reaches SQL as a bound parameter, never
// as statement text. Errors are results, never exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qs::server {

class CServerDatabase {
 public:
  CServerDatabase() = default;
  ~CServerDatabase();
  CServerDatabase(const CServerDatabase&) = delete;
  CServerDatabase& operator=(const CServerDatabase&) = delete;

  // Opens or creates the file, in WAL mode with a busy time-out, so the
  // `adduser` command can write while a server runs on the same store.
  bool Open(const std::string& path);
  // Runs statements without results; false on any error.
  bool Exec(const char* sql);
  std::string LastError() const;
  // Rows changed by the last statement.
  int Changes() const;
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class CServerStatement {
 public:
  CServerStatement(const CServerDatabase& db, const char* sql);
  ~CServerStatement();
  CServerStatement(const CServerStatement&) = delete;
  CServerStatement& operator=(const CServerStatement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  // Parameters count from 1.
  CServerStatement& Bind(int index, int64_t value);
  CServerStatement& Bind(int index, std::string_view text);
  // One more row: true while there is one.
  bool Row();
  // Runs a statement without results to its end; false on error.
  bool Run();
  int64_t Int(int column) const;
  std::string Text(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

// Begins (IMMEDIATE, so two writers never deadlock on an upgrade) at
// construction; rolls back when it goes without Commit.
class CServerTransaction {
 public:
  explicit CServerTransaction(CServerDatabase& db);
  ~CServerTransaction();
  CServerTransaction(const CServerTransaction&) = delete;
  CServerTransaction& operator=(const CServerTransaction&) = delete;
  bool Began() const { return began_; }
  bool Commit();

 private:
  CServerDatabase& db_;
  bool began_ = false;
  bool done_ = false;
};

}  // namespace qs::server
