// A thin RAII layer over libpq for the PostgreSQL store: a connection, a
// query result, and statements run with bound parameters only.
//
// Every value goes to the server as a separate text parameter
// (PQexecParams), never spliced into the SQL, so no text a client sends can
// change a statement. Integers travel as their decimal text and come back
// the same way; the statements say their types where PostgreSQL could not
// infer them.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qs::server::pg {

// One statement parameter as text; a null pointer is SQL NULL.
class CParam {
 public:
  CParam(const std::string& text) : text_(text) {}  // NOLINT: implicit on purpose
  CParam(const char* text) : text_(text) {}          // NOLINT
  CParam(int64_t value) : text_(std::to_string(value)) {}  // NOLINT
  CParam(int value) : text_(std::to_string(value)) {}      // NOLINT
  CParam(bool value) : text_(value ? "1" : "0") {}        // NOLINT
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class CResult {
 public:
  CResult() = default;
  explicit CResult(PGresult* r) : r_(r, &PQclear) {}

  // The statement ran: a command finished or rows came back.
  bool Ok() const;
  int Rows() const { return r_ ? PQntuples(r_.get()) : 0; }
  std::string Text(int row, int col) const;
  int64_t Int(int row, int col) const;
  bool IsNull(int row, int col) const { return !r_ || PQgetisnull(r_.get(), row, col); }
  // The five-character SQLSTATE of a failure, or empty.
  std::string State() const;

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> r_{nullptr, &PQclear};
};

class CConnection {
 public:
  CConnection() = default;
  ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  // Connects with a postgresql:// URI (or key=value text). False with
  // `error` set (without the password) when the server cannot be reached.
  bool Open(const std::string& conninfo, std::string* error);
  // Whether the connection is up; one that dropped (a server restart, a
  // network cut) is made again once, outside a transaction.
  bool Usable();

  CResult Query(const char* sql, const std::vector<CParam>& params = {});
  // True when the statement ran.
  bool Run(const char* sql, const std::vector<CParam>& params = {}) { return Query(sql, params).Ok(); }
  // Inside a transaction a statement failed in: its COMMIT would only
  // roll back.
  bool InFailedTransaction() const { return conn_ && PQtransactionStatus(conn_) == PQTRANS_INERROR; }
  // Runs fixed SQL of several statements (a schema), which the
  // parameterised path cannot; for texts of this program only.
  bool RunScript(const char* sql);
  // The server's text of the last failure.
  std::string LastError() const;
  // Statements that failed so far, and the text of the last one's failure:
  // a caller that reads "nothing found" can tell whether it could look.
  uint64_t Failures() const { return failures_; }
  const std::string& LastFailure() const { return last_failure_; }

  // Transaction depth kept by the store that owns the connection.
  int depth = 0;
  // Of Failures(), as far as the store's TakeFailure has reported them.
  uint64_t failures_taken = 0;

 private:
  // Counts a failed statement and keeps its text.
  void NoteFailure();

  PGconn* conn_ = nullptr;
  uint64_t failures_ = 0;
  std::string last_failure_;
};

}  // namespace qs::server::pg
