// libpq calls behind pg_connection.h.
#include "server/store/pg_connection.h"

#include <cstdlib>

namespace qs::server::pg {

bool CResult::Ok() const {
  if (!r_) return false;
  ExecStatusType s = PQresultStatus(r_.get());
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::string CResult::Text(int row, int col) const {
  if (IsNull(row, col)) return {};
  return std::string(PQgetvalue(r_.get(), row, col), static_cast<size_t>(PQgetlength(r_.get(), row, col)));
}

int64_t CResult::Int(int row, int col) const {
  if (IsNull(row, col)) return 0;
  return std::strtoll(PQgetvalue(r_.get(), row, col), nullptr, 10);
}

std::string CResult::State() const {
  if (!r_) return {};
  const char* state = PQresultErrorField(r_.get(), PG_DIAG_SQLSTATE);
  return state ? state : "";
}

CConnection::~CConnection() {
  if (conn_) PQfinish(conn_);
}

bool CConnection::Open(const std::string& conninfo, std::string* error) {
  if (conn_) PQfinish(conn_);
  conn_ = PQconnectdb(conninfo.c_str());
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
    // Notices (such as "already exists, skipping") are not the log's.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    return true;
  }
  // libpq's message names the host and port, never the password.
  if (error) *error = conn_ ? PQerrorMessage(conn_) : "out of memory";
  while (error && !error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
  return false;
}

bool CConnection::Usable() {
  if (!conn_) return false;
  if (PQstatus(conn_) == CONNECTION_OK) return true;
  if (depth > 0) return false;
  PQreset(conn_);
  return PQstatus(conn_) == CONNECTION_OK;
}

void CConnection::NoteFailure() {
  ++failures_;
  last_failure_ = LastError();
}

CResult CConnection::Query(const char* sql, const std::vector<CParam>& params) {
  if (!Usable()) {
    NoteFailure();
    return CResult();
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.text().c_str());
  CResult result(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  if (!result.Ok()) NoteFailure();
  return result;
}

bool CConnection::RunScript(const char* sql) {
  if (!Usable()) {
    NoteFailure();
    return false;
  }
  if (CResult(PQexec(conn_, sql)).Ok()) return true;
  NoteFailure();
  return false;
}

std::string CConnection::LastError() const {
  std::string e = conn_ ? PQerrorMessage(conn_) : "not connected";
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e;
}

}  // namespace qs::server::pg
