// The choice between the embedded and the shared store.
#include "server/store/store_factory.h"

#include "server/store/postgres_search_index.h"
#include "server/store/postgres_server_store.h"
#include "server/store/sqlite_search_index.h"
#include "server/store/sqlite_server_store.h"

namespace qs::server {

bool IsPostgresDatabase(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

bool OpenServerStores(const std::string& database, const std::string& data_dir, QSStores* stores, std::string* error) {
  if (database.empty()) {
    auto store = std::make_unique<CSqliteServerStore>();
    auto search = std::make_unique<CSqliteSearchIndex>();
    if (!store->Open(data_dir, error) || !search->Open(data_dir, error)) return false;
    stores->store = std::move(store);
    stores->search = std::move(search);
    return true;
  }
  if (!IsPostgresDatabase(database)) {
    *error = "--database takes a postgresql:// URI";
    return false;
  }
  auto store = std::make_unique<CPostgresServerStore>();
  if (!store->Open(database, error)) return false;
  stores->search = std::make_unique<CPostgresSearchIndex>(store->connections());
  stores->store = std::move(store);
  return true;
}

}  // namespace qs::server
