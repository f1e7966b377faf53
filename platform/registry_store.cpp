// The registry store on SQLite. One connection per process with its
// statements prepared once: a progress report writes two values per 1,024
// bytes uploaded, so parsing SQL or opening the file per call would cost more
// than the whole report may take. WAL lets the desktop side read while the
// worker writes; the busy time-out lets two writers take turns.
#include "platform/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fork_epoch.h"
#include "platform/private_folder.h"

namespace platform::registry_store {

namespace {

// Long enough to ride out another process's write transaction, short enough
// that a stuck peer cannot hang the worker.
constexpr int kBusyTimeoutMs = 5000;

// Size of the shared counters file (one page): the key generation in its
// first eight bytes, the value change count in the next eight.
constexpr size_t kGenerationFileSize = 4096;
// Keys remembered per process before the cache starts over.
constexpr size_t kMaxKnownKeys = 1024;
// A key's values are read whole, and kept, only up to these sizes; larger
// keys are read value by value, and remembered as such up to a number.
constexpr size_t kMaxCachedValues = 64;
constexpr size_t kMaxCachedBytes = 16 * 1024;
constexpr size_t kMaxLargeKeys = 64;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys(path TEXT PRIMARY KEY, name TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS vals(key TEXT NOT NULL, fname TEXT NOT NULL, name TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fname)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS atoms(fname TEXT PRIMARY KEY, name TEXT NOT NULL,"
    " id INTEGER NOT NULL UNIQUE) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys VALUES('', '');";

enum Stmt {
  kKeyExists,
  kInsertKey,
  kSetValue,
  kQueryValue,
  kKeyValues,
  kDeleteValue,
  kDeleteTreeValues,
  kDeleteTreeKeys,
  kAtomFind,
  kAtomNext,
  kAtomInsert,
  kBegin,
  kCommit,
  kRollback,
  kStmtCount
};

const char* const kSql[kStmtCount] = {
    "SELECT 1 FROM keys WHERE path=?1",
    "INSERT OR IGNORE INTO keys(path, name) VALUES(?1, ?2)",
    ("INSERT OR REPLACE INTO vals(key, fname, name, type, data)"
     " SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS(SELECT 1 FROM keys WHERE path=?1)"),
    "SELECT type, data FROM vals WHERE key=?1 AND fname=?2",
    "SELECT fname, type, data FROM vals WHERE key=?1",
    "DELETE FROM vals WHERE key=?1 AND fname=?2",
    // Keys below ?1 are exactly the texts in [?1 + '\', ?1 + ']'), as ']'
    // follows '\' directly; a range keeps LIKE's wildcards out of key names.
    "DELETE FROM vals WHERE key=?1 OR (key>=?2 AND key<?3)",
    "DELETE FROM keys WHERE path=?1 OR (path>=?2 AND path<?3)",
    "SELECT id FROM atoms WHERE fname=?1",
    "SELECT COALESCE(MAX(id) + 1, ?1) FROM atoms",
    "INSERT INTO atoms(fname, name, id) VALUES(?1, ?2, ?3)",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

LSTATUS MapError(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// Errors after which the connection is not worth keeping: the file may be
// replaced or repaired, so the next call starts afresh.
bool IsFatal(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_IOERR ||
         primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

struct StoredValue {
  std::string name;  // folded
  DWORD type;
  std::string data;
};
// A key's values, few and small. Read for every report, so the entries and
// their texts are reused from one reading to the next instead of made anew.
struct ValueList {
  std::vector<StoredValue> entries;
  size_t count = 0;
  void Clear() { count = 0; }
  StoredValue& Add() {
    if (count == entries.size()) entries.emplace_back();
    return entries[count++];
  }
  const StoredValue* Find(const std::string& name) const {
    for (size_t i = 0; i < count; ++i) {
      if (entries[i].name == name) return &entries[i];
    }
    return nullptr;
  }
};

class Store {
 public:
  // The lock is held by the caller for the whole of one registry call.
  std::mutex& Lock() { return mutex_; }

  // Opens the connection when there is none (or it was inherited across
  // fork, where it must not be used). ERROR_SUCCESS when ready.
  LSTATUS Ready() {
    if (db_ && epoch_ == ForkEpoch()) return ERROR_SUCCESS;
    if (db_) {
      // A connection inherited from the parent process: SQLite forbids using
      // or closing it here, so it is left as it is.
      db_ = nullptr;
      for (auto& s : stmts_) s = nullptr;
      UnmapGeneration();
    }
    return Open();
  }

  // Opening a key only needs to know that it exists, and keys are rarely
  // deleted, so each process remembers the keys it found. A shared counter,
  // raised by every process after it deletes keys, tells when that memory
  // is out of date; reading it costs no system call, unlike a query. A key
  // deleted between the counter read and its use gives ERROR_KEY_DELETED
  // at the next write, as a key deleted just after opening does.
  bool KnownToExist(const std::string& key) {
    return generation_ && known_generation_ == LoadGeneration() && known_.count(key) > 0;
  }
  uint64_t LoadGeneration() {
    return generation_ ? std::atomic_ref<uint64_t>(*generation_).load(std::memory_order_acquire) : 0;
  }
  // Remembers `key`, found to exist by a query started at generation `g`.
  void RememberKey(const std::string& key, uint64_t g) {
    if (!generation_) return;
    if (known_generation_ != g || known_.size() >= kMaxKnownKeys) {
      known_.clear();
      known_generation_ = g;
    }
    known_.insert(key);
  }
  // Called after a deletion has been committed.
  void KeysDeleted() {
    if (generation_) std::atomic_ref<uint64_t>(*generation_).fetch_add(1, std::memory_order_acq_rel);
    known_.clear();
  }

  // The desktop side reads the values of a report one by one right after
  // the worker wrote them: the first read takes the key's values whole and
  // the next ones are answered from here, without a read transaction. A
  // second shared counter, raised by every process after each attempt to
  // change values (committed or not), tells when they are out of date.
  // 0 and false when there is no shared counter.
  bool CanCacheValues() const { return generation_ != nullptr; }
  uint64_t LoadChanges() {
    return generation_ ? std::atomic_ref<uint64_t>(generation_[1]).load(std::memory_order_acquire) : 0;
  }
  void ValuesChanged() {
    if (generation_) std::atomic_ref<uint64_t>(generation_[1]).fetch_add(1, std::memory_order_acq_rel);
  }
  // The values of `key` when they are known and still current.
  const ValueList* CachedValues(const std::string& key) {
    if (!values_cached_ || values_key_ != key || values_changes_ != LoadChanges()) return nullptr;
    return &values_;
  }
  // Where a key's values are read into; its earlier contents are dropped.
  ValueList& ReadBuffer() {
    read_buffer_.Clear();
    return read_buffer_;
  }
  // Keeps the values in ReadBuffer() as those of `key`, read whole by a
  // query that started when the counter read `changes`, unless they changed
  // while it ran.
  void CacheReadValues(const std::string& key, uint64_t changes) {
    std::atomic_thread_fence(std::memory_order_acquire);  // the query's reads come first
    if (LoadChanges() != changes) return;
    values_key_ = key;
    values_changes_ = changes;
    std::swap(values_, read_buffer_);
    values_cached_ = true;
  }
  bool IsLargeKey(const std::string& key) const { return large_keys_.count(key) > 0; }
  void RememberLargeKey(const std::string& key) {
    if (large_keys_.size() >= kMaxLargeKeys) large_keys_.clear();
    large_keys_.insert(key);
  }

  sqlite3_stmt* Get(Stmt s) { return stmts_[s]; }

  // Steps a statement to its end after binding; returns the SQLite code of
  // the last step and resets it. Rows are not expected.
  int Run(Stmt s) {
    sqlite3_stmt* st = stmts_[s];
    if (!st) return SQLITE_MISUSE;
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc;
  }

  int Changes() { return sqlite3_changes(db_); }

  // Turns a failed SQLite code into a result, dropping the connection when
  // the file itself is at fault.
  LSTATUS Fail(int rc) {
    LSTATUS err = MapError(rc);
    if (err == ERROR_SUCCESS) err = ERROR_REGISTRY_IO_FAILED;
    if (IsFatal(rc)) Close();
    return err;
  }

  void Close() {
    // Tells the others to read afresh: a write cut short by the failure
    // that closes the connection may have been committed all the same.
    ValuesChanged();
    if (db_ && epoch_ == ForkEpoch()) {
      for (auto& s : stmts_) sqlite3_finalize(s);
      sqlite3_close_v2(db_);
    }
    db_ = nullptr;
    for (auto& s : stmts_) s = nullptr;
    UnmapGeneration();
  }

  ~Store() { Close(); }

 private:
  LSTATUS Open() {
    std::string path = StorePath();
    std::string folder = path.substr(0, path.rfind('/'));
    if (!MakeFolders(folder, 0700)) return ERROR_REGISTRY_IO_FAILED;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return MapError(rc);
    }
    db_ = db;
    epoch_ = ForkEpoch();
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    rc = Setup();
    if (rc != SQLITE_OK) {
      LSTATUS err = MapError(rc);
      Close();
      return err == ERROR_SUCCESS ? ERROR_REGISTRY_IO_FAILED : err;
    }
    MapGeneration(path + "-keys");
    return ERROR_SUCCESS;
  }

  // Without the file, every open asks the database; nothing else changes.
  void MapGeneration(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat st;
    bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 (st.st_size >= static_cast<off_t>(kGenerationFileSize) || ftruncate(fd, kGenerationFileSize) == 0);
    void* p = sized ? mmap(nullptr, kGenerationFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (p == MAP_FAILED) return;
    generation_ = static_cast<uint64_t*>(p);
    known_.clear();
    known_generation_ = LoadGeneration();
  }

  void UnmapGeneration() {
    if (generation_) munmap(generation_, kGenerationFileSize);
    generation_ = nullptr;
    known_.clear();
    values_cached_ = false;
    values_ = ValueList();
    read_buffer_ = ValueList();
    large_keys_.clear();
  }

  int Setup() {
    // WAL needs a moment of exclusive access the first time; a busy answer
    // here means another process is doing the same switch.
    // Values are small: small pages keep the bytes written per commit low.
    // Takes effect only while the file is still empty.
    int rc = sqlite3_exec(db_, "PRAGMA page_size=1024", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = SQLITE_BUSY;
    for (int tries = 0; tries < 50 && (rc & 0xFF) == SQLITE_BUSY; ++tries) {
      rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if ((rc & 0xFF) == SQLITE_BUSY) usleep(20000);
    }
    if (rc != SQLITE_OK) return rc;
    // Durable against a process crash; a power loss may drop the last
    // progress values, which the next run rewrites anyway.
    rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return rc;
    }
    for (int i = 0; i < kStmtCount; ++i) {
      rc = sqlite3_prepare_v3(db_, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  uint64_t epoch_ = 0;  // ForkEpoch when the connection was made
  sqlite3_stmt* stmts_[kStmtCount] = {};
  uint64_t* generation_ = nullptr;  // shared between processes
  uint64_t known_generation_ = 0;
  std::unordered_set<std::string> known_;
  bool values_cached_ = false;
  std::string values_key_;
  uint64_t values_changes_ = 0;
  ValueList values_;
  ValueList read_buffer_;
  std::unordered_set<std::string> large_keys_;
};

// Raises the value change counter when a call that may change values ends,
// however it ends.
class ValuesChange {
 public:
  explicit ValuesChange(Store& s) : s_(s) {}
  ~ValuesChange() { s_.ValuesChanged(); }
  ValuesChange(const ValuesChange&) = delete;
  ValuesChange& operator=(const ValuesChange&) = delete;

 private:
  Store& s_;
};

Store& TheStore() {
  // Never destroyed: registry calls may come from other static destructors.
  static Store* store = new Store;
  return *store;
}

void BindText(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Rolls back unless committed; for the calls that change several rows.
class Transaction {
 public:
  explicit Transaction(Store& s) : s_(s) {}
  int Begin() {
    int rc = s_.Run(kBegin);
    open_ = rc == SQLITE_DONE;
    return rc;
  }
  int Commit() {
    int rc = s_.Run(kCommit);
    if (rc == SQLITE_DONE) open_ = false;
    return rc;
  }
  ~Transaction() {
    if (open_) s_.Run(kRollback);
  }

 private:
  Store& s_;
  bool open_ = false;
};

// Whether a key row exists; the SQLite code on failure.
int Exists(Store& s, const std::string& key, bool* found) {
  sqlite3_stmt* st = s.Get(kKeyExists);
  BindText(st, 1, key);
  int rc = sqlite3_step(st);
  *found = rc == SQLITE_ROW;
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return (rc == SQLITE_ROW || rc == SQLITE_DONE) ? SQLITE_OK : rc;
}

}  // namespace

std::string StorePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home && *home) {
      base = home;
    } else if (const passwd* pw = getpwuid(geteuid())) {
      base = pw->pw_dir;
    } else {
      base = "/tmp";
    }
    base += "/.config";
  }
  return base + "/quirestack/registry.db";
}

LSTATUS KeyExists(const std::string& key) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  if (s.KnownToExist(key)) return ERROR_SUCCESS;
  uint64_t generation = s.LoadGeneration();
  bool found = false;
  if (int rc = Exists(s, key, &found)) return s.Fail(rc);
  if (!found) return ERROR_FILE_NOT_FOUND;
  s.RememberKey(key, generation);
  return ERROR_SUCCESS;
}

LSTATUS CreateKey(const std::string& key, const std::string& display, const std::string& must_exist,
                  bool* created) {
  *created = false;
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  if (s.KnownToExist(key)) return ERROR_SUCCESS;
  bool found = false;
  if (int rc = Exists(s, key, &found)) return s.Fail(rc);
  if (found) return ERROR_SUCCESS;

  Transaction t(s);
  if (int rc = t.Begin(); rc != SQLITE_DONE) return s.Fail(rc);
  if (int rc = Exists(s, must_exist, &found)) return s.Fail(rc);
  if (!found) return ERROR_KEY_DELETED;
  // Every key on the way down, so that the new key has its parents.
  for (size_t pos = 0; pos <= key.size(); ++pos) {
    if (pos != key.size() && key[pos] != '\\') continue;
    sqlite3_stmt* st = s.Get(kInsertKey);
    BindText(st, 1, key.substr(0, pos));
    // The display text has the same separators at the same places only when
    // folding kept every length; otherwise the folded text stands in.
    BindText(st, 2, display.size() == key.size() ? display.substr(0, pos) : key.substr(0, pos));
    int rc = s.Run(kInsertKey);
    if (rc != SQLITE_DONE) return s.Fail(rc);
    if (pos == key.size()) *created = s.Changes() > 0;
  }
  if (int rc = t.Commit(); rc != SQLITE_DONE) return s.Fail(rc);
  return ERROR_SUCCESS;
}

namespace {

// Runs the value upsert for one value; ERROR_KEY_DELETED when the key has
// gone. The caller holds the store lock.
LSTATUS UpsertValue(Store& s, const std::string& key, const std::string& name, const std::string& display,
                    DWORD type, const BYTE* data, DWORD size) {
  sqlite3_stmt* st = s.Get(kSetValue);
  BindText(st, 1, key);
  BindText(st, 2, name);
  BindText(st, 3, display);
  sqlite3_bind_int64(st, 4, type);
  // A zero-length blob must still be a blob, not NULL.
  static const BYTE kEmpty = 0;
  sqlite3_bind_blob(st, 5, size ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT);
  int rc = s.Run(kSetValue);
  if (rc != SQLITE_DONE) return s.Fail(rc);
  return s.Changes() > 0 ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

}  // namespace

LSTATUS SetValue(const std::string& key, const std::string& name, const std::string& display, DWORD type,
                 const BYTE* data, DWORD size) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  ValuesChange change(s);
  return UpsertValue(s, key, name, display, type, data, size);
}

LSTATUS SetValues(const std::string& key, const ValueWrite* values, size_t count) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  ValuesChange change(s);
  if (count == 1) return UpsertValue(s, key, values->name, values->display, values->type, values->data, values->size);
  Transaction t(s);
  if (int rc = t.Begin(); rc != SQLITE_DONE) return s.Fail(rc);
  for (size_t i = 0; i < count; ++i) {
    const ValueWrite& v = values[i];
    if (LSTATUS err = UpsertValue(s, key, v.name, v.display, v.type, v.data, v.size)) return err;
  }
  if (int rc = t.Commit(); rc != SQLITE_DONE) return s.Fail(rc);
  return ERROR_SUCCESS;
}

namespace {

// RegQueryValueExW's answer from a value that was found.
LSTATUS Answer(DWORD stored_type, const void* blob, DWORD n, DWORD* type, BYTE* data, DWORD* size) {
  LSTATUS result = ERROR_SUCCESS;
  if (type) *type = stored_type;
  if (data) {
    if (*size < n) {
      result = ERROR_MORE_DATA;
    } else if (n) {
      std::memcpy(data, blob, n);
    }
  }
  if (size) *size = n;
  return result;
}

LSTATUS AnswerFrom(const ValueList& values, const std::string& name, DWORD* type, BYTE* data, DWORD* size) {
  const StoredValue* v = values.Find(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  return Answer(v->type, v->data.data(), static_cast<DWORD>(v->data.size()), type, data, size);
}

// Reads every value of `key` in one query. `*whole` is false when the key
// holds more than is kept, and then `*out` is incomplete.
int ReadKeyValues(Store& s, const std::string& key, ValueList* out, bool* whole) {
  sqlite3_stmt* st = s.Get(kKeyValues);
  BindText(st, 1, key);
  size_t bytes = 0;
  *whole = true;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    int name_size = sqlite3_column_bytes(st, 0);
    const char* blob = static_cast<const char*>(sqlite3_column_blob(st, 2));
    size_t n = static_cast<size_t>(sqlite3_column_bytes(st, 2));
    bytes += n + static_cast<size_t>(name_size);
    if (out->count >= kMaxCachedValues || bytes > kMaxCachedBytes) {
      *whole = false;
      rc = SQLITE_DONE;
      break;
    }
    StoredValue& v = out->Add();
    v.name.assign(name ? name : "", static_cast<size_t>(name_size));
    v.type = static_cast<DWORD>(sqlite3_column_int64(st, 1));
    v.data.assign(blob ? blob : "", n);
  }
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

LSTATUS QueryValue(const std::string& key, const std::string& name, DWORD* type, BYTE* data, DWORD* size) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  if (const ValueList* cached = s.CachedValues(key)) return AnswerFrom(*cached, name, type, data, size);
  if (s.CanCacheValues() && !s.IsLargeKey(key)) {
    uint64_t changes = s.LoadChanges();
    ValueList& values = s.ReadBuffer();
    bool whole = false;
    if (int rc = ReadKeyValues(s, key, &values, &whole)) return s.Fail(rc);
    if (whole) {
      LSTATUS result = AnswerFrom(values, name, type, data, size);
      s.CacheReadValues(key, changes);
      return result;
    }
    s.RememberLargeKey(key);
  }
  sqlite3_stmt* st = s.Get(kQueryValue);
  BindText(st, 1, key);
  BindText(st, 2, name);
  int rc = sqlite3_step(st);
  LSTATUS result = ERROR_SUCCESS;
  if (rc == SQLITE_ROW) {
    result = Answer(static_cast<DWORD>(sqlite3_column_int64(st, 0)), sqlite3_column_blob(st, 1),
                    static_cast<DWORD>(sqlite3_column_bytes(st, 1)), type, data, size);
  } else if (rc == SQLITE_DONE) {
    result = ERROR_FILE_NOT_FOUND;
  }
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return s.Fail(rc);
  return result;
}

LSTATUS DeleteValue(const std::string& key, const std::string& name) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  ValuesChange change(s);
  sqlite3_stmt* st = s.Get(kDeleteValue);
  BindText(st, 1, key);
  BindText(st, 2, name);
  int rc = s.Run(kDeleteValue);
  if (rc != SQLITE_DONE) return s.Fail(rc);
  return s.Changes() > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS DeleteTree(const std::string& key) {
  if (key.empty()) return ERROR_ACCESS_DENIED;
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  ValuesChange change(s);
  Transaction t(s);
  if (int rc = t.Begin(); rc != SQLITE_DONE) return s.Fail(rc);
  bool found = false;
  if (int rc = Exists(s, key, &found)) return s.Fail(rc);
  if (!found) return ERROR_FILE_NOT_FOUND;
  for (Stmt del : {kDeleteTreeValues, kDeleteTreeKeys}) {
    sqlite3_stmt* st = s.Get(del);
    BindText(st, 1, key);
    BindText(st, 2, key + "\\");
    BindText(st, 3, key + "]");
    int rc = s.Run(del);
    if (rc != SQLITE_DONE) return s.Fail(rc);
  }
  if (int rc = t.Commit(); rc != SQLITE_DONE) return s.Fail(rc);
  s.KeysDeleted();
  return ERROR_SUCCESS;
}

uint32_t Atom(const std::string& name, const std::string& display, uint32_t first, uint32_t last) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (s.Ready() != ERROR_SUCCESS) return 0;
  // Find and allocate in one write transaction, so two processes asking for
  // a new name at once cannot both take the same number.
  Transaction t(s);
  if (int rc = t.Begin(); rc != SQLITE_DONE) {
    s.Fail(rc);
    return 0;
  }
  sqlite3_stmt* st = s.Get(kAtomFind);
  BindText(st, 1, name);
  int rc = sqlite3_step(st);
  int64_t id = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc == SQLITE_ROW) return static_cast<uint32_t>(id);
  if (rc != SQLITE_DONE) {
    s.Fail(rc);
    return 0;
  }
  st = s.Get(kAtomNext);
  sqlite3_bind_int64(st, 1, first);
  rc = sqlite3_step(st);
  id = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc != SQLITE_ROW) {
    s.Fail(rc);
    return 0;
  }
  if (id < first || id > last) return 0;
  st = s.Get(kAtomInsert);
  BindText(st, 1, name);
  BindText(st, 2, display);
  sqlite3_bind_int64(st, 3, id);
  rc = s.Run(kAtomInsert);
  if (rc != SQLITE_DONE) {
    s.Fail(rc);
    return 0;
  }
  if (rc = t.Commit(); rc != SQLITE_DONE) {
    s.Fail(rc);
    return 0;
  }
  return static_cast<uint32_t>(id);
}

void CloseStore() {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  s.Close();
}

}  // namespace platform::registry_store
