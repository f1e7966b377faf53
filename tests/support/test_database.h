// PostgreSQL for tests: tests/support/with_postgres.sh runs a test
// program with QS_TEST_DATABASE set to a private cluster's URI.
#pragma once

#include <string>

namespace qs::test {

// Whether the server tests run on PostgreSQL: tests/support/with_postgres.sh
// sets QS_TEST_DATABASE to a cluster's URI. Tests that read the SQLite
// files themselves skip then.
bool UsingTestDatabase();

// A database of its own for one test on the QS_TEST_DATABASE cluster,
// made empty and dropped at the end; nothing without that variable.
class CTestDatabase {
 public:
  CTestDatabase();
  ~CTestDatabase();
  CTestDatabase(const CTestDatabase&) = delete;
  CTestDatabase& operator=(const CTestDatabase&) = delete;
  // The URI of the database, or empty.
  const std::string& uri() const { return uri_; }

 private:
  std::string name_;
  std::string uri_;
};

}  // namespace qs::test
