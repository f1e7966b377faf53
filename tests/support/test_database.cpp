// Databases of their own for tests, on the cluster QS_TEST_DATABASE names.
#include "tests/support/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "server/store/pg_connection.h"

namespace qs::test {
namespace {

const char* ClusterUri() {
  const char* uri = std::getenv("QS_TEST_DATABASE");
  return uri && *uri ? uri : nullptr;
}

// The cluster's URI naming database `name` instead of its own.
std::string WithDatabase(const std::string& uri, const std::string& name) {
  size_t authority = uri.find("://");
  size_t path = uri.find('/', authority == std::string::npos ? 0 : authority + 3);
  if (path == std::string::npos) return uri + "/" + name;
  size_t end = uri.find('?', path);
  return uri.substr(0, path + 1) + name + (end == std::string::npos ? "" : uri.substr(end));
}

void OnCluster(const std::string& sql) {
  server::pg::CConnection conn;
  std::string error;
  if (!conn.Open(ClusterUri(), &error) || !conn.Run(sql.c_str())) {
    std::fprintf(stderr, "test database: %s: %s\n", sql.c_str(), error.empty() ? conn.LastError().c_str() : error.c_str());
    std::abort();
  }
}

}  // namespace

bool UsingTestDatabase() { return ClusterUri() != nullptr; }

CTestDatabase::CTestDatabase() {
  if (!ClusterUri()) return;
  static std::atomic<int> next{0};
  // Letters, digits and underscores only: the name is written into the
  // statement, which takes no parameter for it.
  name_ = "qs_test_" + std::to_string(getpid()) + "_" + std::to_string(next++);
  OnCluster("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  OnCluster("CREATE DATABASE " + name_);
  uri_ = WithDatabase(ClusterUri(), name_);
}

CTestDatabase::~CTestDatabase() {
  if (!name_.empty()) OnCluster("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

}  // namespace qs::test
