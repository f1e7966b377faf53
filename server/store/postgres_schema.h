// The PostgreSQL schema as numbered migrations. A database records the
// last one applied in schema_version; each start applies the ones after it in one
// transaction, under an advisory lock so that instances starting together
// apply each exactly once. A migration, once released,
// never changes: later changes are new migrations.
#pragma once

#include <string>

#include "server/store/pg_connection.h"

namespace qs::server::pg {

// Advisory lock keys of this store (per database).
inline constexpr int64_t kWriterLock = 0x51535701;     // entries and other grouped writes
inline constexpr int64_t kLoginLock = 0x51535702;      // failed-login counts
inline constexpr int64_t kMigrationLock = 0x51535703;  // schema changes

// The schema version this program writes.
int LatestPostgresSchemaVersion();

// Brings the database of `conn` up to the latest version. False with
// `error` set on failure, also when the database is newer than this
// program.
bool ApplyPostgresMigrations(CConnection& conn, std::string* error);

}  // namespace qs::server::pg
