// Picks the store and search index a server or an operator's command uses:
// the embedded SQLite files in the data folder by default, or a PostgreSQL
// database that several server instances share.
#pragma once

#include <memory>
#include <string>

#include "server/store/search_index.h"
#include "server/store/server_store.h"

namespace qs::server {

struct QSStores {
  // The index may use the store's connections, so it is declared after
  // the store: members are destroyed last to first.
  std::unique_ptr<IServerStore> store;
  std::unique_ptr<ISearchIndex> search;
};

// Where a server's records are: `database` empty, the embedded files in
// `data_dir`; otherwise the PostgreSQL database it names. Made from a
// data folder alone for the embedded store.
struct QSStoreLocation {
  QSStoreLocation(std::string data_dir_in, std::string database_in = {})  // NOLINT: implicit on purpose
      : data_dir(std::move(data_dir_in)), database(std::move(database_in)) {}
  QSStoreLocation(const char* data_dir_in) : data_dir(data_dir_in) {}  // NOLINT
  std::string data_dir;
  std::string database;
};

// Whether `database` names a PostgreSQL database (postgresql:// or
// postgres://).
bool IsPostgresDatabase(const std::string& database);

// Opens the stores: `database` empty, the SQLite files in `data_dir`
// (which must exist); a PostgreSQL URI, that database, its schema brought
// up to date. False with `error` set otherwise; the error never holds the
// URI, which may carry a password.
bool OpenServerStores(const std::string& database, const std::string& data_dir, QSStores* stores, std::string* error);

}  // namespace qs::server
