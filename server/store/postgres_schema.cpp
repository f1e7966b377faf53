// The PostgreSQL store's migrations.
#include "server/store/postgres_schema.h"

#include <iterator>

namespace qs::server::pg {
namespace {

// 1: users, sessions, books with their usage counters, nodes, attachments
// and applied entries, as the embedded store has them; the counters follow
// the rows through triggers, so every way a row goes keeps them right.
constexpr char kRecords[] = R"sql(
CREATE TABLE users(
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created BIGINT NOT NULL);
CREATE TABLE sessions(
  token_digest TEXT PRIMARY KEY,
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires BIGINT NOT NULL);
CREATE TABLE books(
  guid TEXT PRIMARY KEY,
  owner BIGINT NOT NULL REFERENCES users(id),
  title TEXT NOT NULL DEFAULT '',
  created BIGINT NOT NULL,
  node_count BIGINT NOT NULL DEFAULT 0,
  bytes BIGINT NOT NULL DEFAULT 0);
CREATE TABLE nodes(
  book TEXT NOT NULL REFERENCES books(guid),
  guid TEXT NOT NULL,
  parent TEXT NOT NULL DEFAULT '',
  position BIGINT NOT NULL DEFAULT 0,
  type BIGINT NOT NULL DEFAULT 1,
  title TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  has_content INTEGER NOT NULL DEFAULT 0,
  content_bytes BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY(book, guid));
CREATE TABLE attachments(
  book TEXT NOT NULL REFERENCES books(guid),
  id BIGINT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  has_data INTEGER NOT NULL DEFAULT 0,
  size BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY(book, id));
CREATE TABLE applied_entries(
  book TEXT NOT NULL REFERENCES books(guid),
  sn TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  applied BIGINT NOT NULL,
  PRIMARY KEY(book, sn));
CREATE INDEX nodes_by_parent ON nodes(book, parent);
CREATE INDEX sessions_by_user ON sessions(user_id);
CREATE INDEX sessions_by_expiry ON sessions(expires);
CREATE INDEX books_by_owner ON books(owner);

CREATE FUNCTION qs_node_usage() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE books SET node_count = node_count - 1, bytes = bytes - OLD.content_bytes WHERE guid = OLD.book;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    UPDATE books SET node_count = node_count + 1, bytes = bytes + NEW.content_bytes WHERE guid = NEW.book;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER node_usage AFTER INSERT OR DELETE OR UPDATE OF content_bytes ON nodes
  FOR EACH ROW EXECUTE FUNCTION qs_node_usage();

CREATE FUNCTION qs_attachment_usage() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' THEN
    UPDATE books SET bytes = bytes - OLD.size * OLD.has_data WHERE guid = OLD.book;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    UPDATE books SET bytes = bytes + NEW.size * NEW.has_data WHERE guid = NEW.book;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER attachment_usage AFTER INSERT OR DELETE OR UPDATE OF size, has_data ON attachments
  FOR EACH ROW EXECUTE FUNCTION qs_attachment_usage();
)sql";

// 2: failed logins, one row per failure and key, so every instance counts
// the same sliding window.
constexpr char kLoginFailures[] = R"sql(
CREATE TABLE login_failures(
  id BIGSERIAL PRIMARY KEY,
  key TEXT NOT NULL,
  at BIGINT NOT NULL);
CREATE INDEX login_failures_by_key ON login_failures(key, at);
CREATE INDEX login_failures_by_time ON login_failures(at);
)sql";

// 3: the search index. Words are compared without case and accents (the
// unaccent dictionary before the simple one); each page keeps its text for
// the snippets and its words for the search.
constexpr char kSearch[] = R"sql(
CREATE EXTENSION IF NOT EXISTS unaccent;
CREATE TEXT SEARCH CONFIGURATION qs_words (COPY = simple);
ALTER TEXT SEARCH CONFIGURATION qs_words ALTER MAPPING FOR hword, hword_part, word WITH unaccent, simple;
CREATE TABLE pages(
  id BIGSERIAL PRIMARY KEY,
  book TEXT NOT NULL,
  node TEXT NOT NULL,
  title TEXT NOT NULL,
  changed BIGINT NOT NULL,
  body TEXT NOT NULL,
  words tsvector NOT NULL,
  UNIQUE(book, node));
CREATE INDEX pages_by_change ON pages(book, changed);
CREATE INDEX pages_by_word ON pages USING GIN(words);
)sql";

// 4: nodes whose search index update may not have happened (see
// QSSearchPending); not tied to the books, so a mark outliving its book
// makes the index drop the node's page.
constexpr char kSearchPending[] = R"sql(
CREATE TABLE search_pending(
  book TEXT NOT NULL,
  node TEXT NOT NULL,
  changed BIGINT NOT NULL,
  mark BIGINT NOT NULL,
  PRIMARY KEY(book, node));
)sql";

// 5: each book counts its changes (title, nodes, attachments), so the
// pages made from its tree can be kept until the next one, by every
// instance.
constexpr char kChangeCounter[] = R"sql(
ALTER TABLE books ADD COLUMN changes BIGINT NOT NULL DEFAULT 0;
CREATE FUNCTION qs_book_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'DELETE' THEN
    UPDATE books SET changes = changes + 1 WHERE guid = OLD.book;
  ELSE
    UPDATE books SET changes = changes + 1 WHERE guid = NEW.book;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER node_changes AFTER INSERT OR DELETE OR UPDATE ON nodes
  FOR EACH ROW EXECUTE FUNCTION qs_book_changed();
CREATE TRIGGER attachment_changes AFTER INSERT OR DELETE OR UPDATE ON attachments
  FOR EACH ROW EXECUTE FUNCTION qs_book_changed();
CREATE FUNCTION qs_book_retitled() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.changes := OLD.changes + 1;
  RETURN NEW;
END $$;
CREATE TRIGGER book_retitled BEFORE UPDATE OF title ON books
  FOR EACH ROW EXECUTE FUNCTION qs_book_retitled();
)sql";

// 6: who may read what: each account's role, each book's visibility (the
// books there before stay public), the readers an owner names and the
// share links, by the digest of their token.
constexpr char kReading[] = R"sql(
ALTER TABLE users ADD COLUMN role BIGINT NOT NULL DEFAULT 0;
ALTER TABLE books ADD COLUMN visibility BIGINT NOT NULL DEFAULT 0;
CREATE TABLE book_readers(
  book TEXT NOT NULL REFERENCES books(guid),
  user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY(book, user_id));
CREATE INDEX book_readers_by_user ON book_readers(user_id);
CREATE TABLE share_links(
  id BIGSERIAL PRIMARY KEY,
  book TEXT NOT NULL REFERENCES books(guid),
  token_digest TEXT NOT NULL UNIQUE,
  created BIGINT NOT NULL,
  expires BIGINT NOT NULL);
CREATE INDEX share_links_by_book ON share_links(book);
)sql";

// 7: applied entries kept by the SHA-256 of what they held (see
// AppliedEntryFingerprint): a record's size no longer follows its entry's,
// and a re-send of an entry recorded before is still known.
constexpr char kHashedAppliedEntries[] = R"sql(
UPDATE applied_entries SET fingerprint = encode(sha256(convert_to(fingerprint, 'UTF8')), 'hex');
)sql";

const char* const kMigrations[] = {kRecords,       kLoginFailures, kSearch,
                                   kSearchPending, kChangeCounter, kReading,
                                   kHashedAppliedEntries};

}  // namespace

int LatestPostgresSchemaVersion() { return static_cast<int>(std::size(kMigrations)); }

bool ApplyPostgresMigrations(CConnection& conn, std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what + ": " + conn.LastError();
    conn.Run("ROLLBACK");
    return false;
  };
  if (!conn.Run("BEGIN") || !conn.Run("SELECT pg_advisory_xact_lock($1)", {kMigrationLock}))
    return fail("cannot lock the schema");
  if (!conn.Run("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)"))
    return fail("cannot make schema_version");
  CResult current = conn.Query("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (!current.Ok()) return fail("cannot read schema_version");
  int version = static_cast<int>(current.Int(0, 0));
  if (version > LatestPostgresSchemaVersion()) {
    conn.Run("ROLLBACK");
    *error = "the database has schema version " + std::to_string(version) + ", newer than this program's " +
             std::to_string(LatestPostgresSchemaVersion());
    return false;
  }
  // One transaction for the lot: a start that fails half-way leaves the
  // database as it was.
  for (int next = version + 1; next <= LatestPostgresSchemaVersion(); ++next) {
    if (!conn.RunScript(kMigrations[next - 1])) return fail("cannot apply schema version " + std::to_string(next));
  }
  if (version < LatestPostgresSchemaVersion() &&
      (!conn.Run("DELETE FROM schema_version") ||
       !conn.Run("INSERT INTO schema_version(version) VALUES($1::integer)", {LatestPostgresSchemaVersion()})))
    return fail("cannot record the schema version");
  if (!conn.Run("COMMIT")) return fail("cannot commit the schema");
  return true;
}

}  // namespace qs::server::pg
