// A thin RAII layer over SQLite, shared by the desktop side's book store and
// the server's store: one connection, prepared statements that finalize
// themselves, and a transaction that rolls back unless committed. Every value
// reaches SQL as a bound parameter, never as statement text. Errors are
// results, never exceptions.
//
// A connection belongs to one thread at a time; a program that works on one
// file from several threads opens one connection per thread (SQLite's WAL
// mode then lets readers go on while one writer commits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace qs::sqlite {

class CQSStatement;

class CQSDatabase {
 public:
  CQSDatabase() = default;
  ~CQSDatabase();
  CQSDatabase(const CQSDatabase&) = delete;
  CQSDatabase& operator=(const CQSDatabase&) = delete;

  // Opens an existing file for reading and writing, or creates it when
  // `create` is set; a file it creates is readable by its owner only, since
  // both stores hold secrets (stored passwords, password hashes). A busy
  // time-out lets several programs or connections use one file at a time.
  bool Open(const std::string& path, bool create);
  bool IsOpen() const { return db_ != nullptr; }
  // Runs statements without results; false on any error.
  bool Exec(const char* sql);
  // The last error text, for diagnostics: SQLite's current one, or when a
  // later call (a rollback) succeeded, the text of the last failure; after
  // a failed Open, why it failed with the system's reason when there is one.
  std::string LastError() const;
  // Keeps SQLite's current error text for LastError (or the text of
  // `code`, for a call SQLite records no error of), and counts it.
  void NoteFailure(int code = 0) const;
  // Failures noted so far, and the text of the last one: a caller that
  // reads "nothing found" can tell from these whether it could look.
  uint64_t Failures() const { return failures_; }
  const std::string& LastFailure() const { return failure_; }
  // The primary SQLite result code of the last call (SQLITE_BUSY, ...).
  int LastErrorCode() const;
  int64_t LastInsertRowId() const;
  // Rows changed by the last statement.
  int Changes() const;
  // A number that changes whenever another connection commits a change to
  // the file (SQLite's data_version); -1 when it cannot be read. Changes
  // made through this connection leave it alone.
  int64_t DataVersion() const;
  sqlite3* Handle() const { return db_; }
  // True while a transaction (or savepoint) is open on this connection.
  bool InTransaction() const;

  // Keeps each statement compiled after its first use on this connection,
  // so a statement run again is only bound and stepped, not parsed and
  // planned again: for a connection that runs the same few statements all
  // day (a server's). Set once, before the first statement.
  void KeepStatements() { keep_statements_ = true; }

  // A read batch: while one is open (they nest), this connection's reads
  // run in one read transaction, begun by the first read, instead of one
  // each. They see one state of the file, and the file's lock is taken and
  // its journal checked once for all of them. Any write of this connection
  // or transaction begun here ends that transaction first (a writer begins
  // IMMEDIATE and must never upgrade a read lock), and the next read begins
  // another. The last EndReadBatch ends it: while it is open, other
  // connections' commits wait, so a batch is kept short.
  void BeginReadBatch() { ++read_batches_; }
  void EndReadBatch();
  // Begins the batch's read transaction when a batch is open and no
  // transaction is: for reads that do not go through CQSStatement (blob
  // handles).
  void EnterBatchRead() const;

 private:
  friend class CQSStatement;
  friend class CQSTransaction;
  // A kept statement, and whether a CQSStatement holds it now (a second
  // one of the same text meanwhile compiles its own).
  struct QSKeptStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  // Statements past this many distinct texts are not kept: the texts are
  // the program's own, so this is only a guard.
  static constexpr size_t kMaxKeptStatements = 128;

  // Commits the batch's read transaction when it is the one open.
  void LeaveBatchRead() const;

  sqlite3* db_ = nullptr;
  std::string open_error_;
  mutable std::string failure_;
  mutable uint64_t failures_ = 0;
  bool keep_statements_ = false;
  mutable std::unordered_map<std::string, QSKeptStatement> kept_;
  int read_batches_ = 0;
  // Whether the open transaction is the one a read batch began.
  mutable bool batch_read_open_ = false;
};

class CQSStatement {
 public:
  CQSStatement(const CQSDatabase& db, const char* sql);
  ~CQSStatement();
  CQSStatement(const CQSStatement&) = delete;
  CQSStatement& operator=(const CQSStatement&) = delete;

  // False when the statement did not compile (for example, a file that is
  // not a book).
  bool Ok() const { return stmt_ != nullptr; }
  // Parameters count from 1.
  CQSStatement& Bind(int index, int64_t value);
  CQSStatement& Bind(int index, std::string_view text);
  CQSStatement& BindBlob(int index, std::string_view bytes);
  // One more row: true while there is one.
  bool Row();
  // True when the statement compiled and no step or binding failed; after
  // Row() answered false, that the rows ended rather than an error.
  bool Succeeded() const { return stmt_ != nullptr && !failed_; }
  // Makes the statement ready to run again, keeping it compiled; the
  // parameters are cleared.
  void Reset();
  // Runs a statement without results to its end; false on error.
  bool Run();
  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;
  // The column's bytes where SQLite keeps them, without a copy: valid until
  // the next Row(), Reset() or the statement's end.
  std::string_view BlobView(int column) const;

 private:
  // Marks the statement failed when a bind did not go through.
  void BindResult(int rc);
  const CQSDatabase& db_;
  sqlite3_stmt* stmt_ = nullptr;
  // The connection's kept statement this one borrows, given back reset.
  CQSDatabase::QSKeptStatement* kept_ = nullptr;
  bool failed_ = false;
  // Joins the connection's read batch, or ends it before a write.
  void Enter() const;
};

// Begins at construction; rolls back when it goes without Commit. A write
// transaction begins IMMEDIATE, so two writers never deadlock upgrading a
// read lock; a read transaction gives several statements one consistent
// view and never blocks a writer (in WAL mode).
// Inside another transaction it is a savepoint of it: its Commit keeps its
// changes for the outer transaction to commit or roll back.
class CQSTransaction {
 public:
  enum class Kind { kWrite, kRead };
  explicit CQSTransaction(CQSDatabase& db, Kind kind = Kind::kWrite);
  ~CQSTransaction();
  CQSTransaction(const CQSTransaction&) = delete;
  CQSTransaction& operator=(const CQSTransaction&) = delete;
  bool Began() const { return began_; }
  bool Commit();

 private:
  CQSDatabase& db_;
  bool nested_ = false;
  bool began_ = false;
  bool done_ = false;
};

}  // namespace qs::sqlite
