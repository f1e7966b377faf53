// The registry store on LMDB. A progress report writes two values per 1,024
// bytes uploaded and the desktop side reads them back at once, so both must
// cost well under a microsecond: the file is mapped into every process,
// readers take no lock, and a commit only updates the mapping (no flush; see
// registry_store.h for what keeps the store whole across a power cut).
//
// All records live in one database, their keys led by a kind byte:
//   'K' path             -> the path as first spelled
//   'V' path '\0' name   -> u32 type, u32 size of the name as spelled, that
//                           name, the value's bytes
//   'A' name             -> u32 number, the name as spelled
//   'N'                  -> u32 the next unused number
// Paths hold no '\0', so a key's values sort together, and the keys below a
// path P are exactly the texts from P + '\' up to P + ']' (']' follows '\').
#include "platform/registry_store.h"

#include <lmdb.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/fork_epoch.h"
#include "platform/private_folder.h"
#include "platform/registry_save.h"

namespace platform::registry_store {

namespace {

// Address space reserved for the file; the file holds only what is used
// (it is sparse), and a registry of a few programs' settings stays far
// below this.
constexpr size_t kMapSize = size_t{64} << 20;
// How long a process's changes may wait for the durable copy while it keeps
// writing.
constexpr int64_t kSaveIntervalMs = 2000;

constexpr char kKeyRecord = 'K';
constexpr char kValueRecord = 'V';
constexpr char kAtomRecord = 'A';
constexpr char kNextAtomRecord = 'N';
constexpr size_t kValueHeader = 8;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);  // no system call
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

MDB_val Val(const std::string& s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
std::string_view View(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string KeyRecord(const std::string& key) { return kKeyRecord + key; }
std::string ValueRecord(const std::string& key, const std::string& name) {
  std::string r;
  r.reserve(key.size() + name.size() + 2);
  r += kValueRecord;
  r += key;
  r += '\0';
  r += name;
  return r;
}

bool IsDamage(int rc) {
  return rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH || rc == MDB_CORRUPTED || rc == MDB_PAGE_NOTFOUND ||
         rc == MDB_PANIC || rc == MDB_INCOMPATIBLE;
}

LSTATUS MapError(int rc) {
  if (rc == MDB_SUCCESS) return ERROR_SUCCESS;
  if (IsDamage(rc)) return ERROR_REGISTRY_CORRUPT;
  if (rc == ENOMEM) return ERROR_NOT_ENOUGH_MEMORY;
  return ERROR_REGISTRY_IO_FAILED;
}

class Store {
 public:
  // The lock is held by the caller for the whole of one registry call; it
  // also keeps write transactions to one thread at a time, which LMDB
  // needs with read transactions that are not tied to threads.
  std::mutex& Lock() { return mutex_; }

  // Opens the store when it is not open (or was inherited across fork,
  // where LMDB forbids using it). ERROR_SUCCESS when ready.
  LSTATUS Ready() {
    if (damaged_) Close(false);
    if (env_ && epoch_ == ForkEpoch()) return ERROR_SUCCESS;
    if (env_) {
      // The parent's environment: left as it is, neither used nor closed.
      env_ = nullptr;
      read_txn_ = nullptr;
    }
    return Open();
  }

  MDB_dbi Dbi() const { return dbi_; }
  size_t MaxKey() const { return max_key_; }

  // A read transaction on the kept handle; EndRead gives it back. Reusing
  // the handle keeps reads free of allocation and system calls.
  int BeginRead(MDB_txn** txn) {
    if (read_txn_) {
      int rc = mdb_txn_renew(read_txn_);
      if (rc == MDB_SUCCESS) {
        *txn = read_txn_;
        return rc;
      }
      mdb_txn_abort(read_txn_);
      read_txn_ = nullptr;
    }
    int rc = Begin(MDB_RDONLY, &read_txn_);
    if (rc != MDB_SUCCESS) read_txn_ = nullptr;
    *txn = read_txn_;
    return rc;
  }
  void EndRead() { mdb_txn_reset(read_txn_); }

  int BeginWrite(MDB_txn** txn) { return Begin(0, txn); }

  // Commits, and saves the durable copy when this process's changes have
  // waited long enough.
  int Commit(MDB_txn* txn) {
    int rc = mdb_txn_commit(txn);
    if (rc != MDB_SUCCESS) return rc;
    int64_t now = NowMs();
    if (dirty_since_ == 0) {
      dirty_since_ = now;
    } else if (now - dirty_since_ >= kSaveIntervalMs) {
      Save();
    }
    return rc;
  }

  // Turns a failed LMDB code into a result. When the file itself is at
  // fault, the environment is dropped at the start of the next call (not
  // now: the failed call's transaction still ends on it).
  LSTATUS Fail(int rc) {
    LSTATUS err = MapError(rc);
    if (err == ERROR_SUCCESS) err = ERROR_REGISTRY_IO_FAILED;
    if (IsDamage(rc) || rc == EIO) damaged_ = true;
    return err;
  }

  // Writes the durable copy when the store changed since the last one.
  LSTATUS Save() {
    MDB_envinfo info{};
    if (mdb_env_info(env_, &info) != MDB_SUCCESS) return ERROR_REGISTRY_IO_FAILED;
    uint64_t txn = info.me_last_txnid;
    if (txn == saved_txn_) {
      dirty_since_ = 0;
      return ERROR_SUCCESS;
    }
    SaveLock lock(folder_);
    if (!lock.held() || !SaveCopy(env_, path_, txn)) return ERROR_REGISTRY_IO_FAILED;
    saved_txn_ = txn;
    dirty_since_ = 0;
    return ERROR_SUCCESS;
  }

  void Close(bool save) {
    if (env_ && epoch_ == ForkEpoch()) {
      if (save && !damaged_) Save();
      if (read_txn_) mdb_txn_abort(read_txn_);
      mdb_env_close(env_);
    }
    env_ = nullptr;
    read_txn_ = nullptr;
    dirty_since_ = 0;
    damaged_ = false;
  }

  // At exit, unless another thread is inside a registry call: saved and
  // closed, so the process ends holding no mapping or reader slot. A call
  // from a later static destructor opens the store again.
  void CloseAtExit() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) Close(true);
  }

 private:
  int Begin(unsigned flags, MDB_txn** txn) {
    int rc = mdb_txn_begin(env_, nullptr, flags, txn);
    if (rc == MDB_MAP_RESIZED) {
      // Another process grew the file beyond our mapping: take its size.
      mdb_env_set_mapsize(env_, 0);
      rc = mdb_txn_begin(env_, nullptr, flags, txn);
    }
    return rc;
  }

  LSTATUS Open() {
    path_ = StorePath();
    folder_ = path_.substr(0, path_.rfind('/'));
    if (!MakeFolders(folder_, 0700)) return ERROR_REGISTRY_IO_FAILED;
    SaveLock lock(folder_);
    if (!lock.held() || !PrepareLiveFile(path_)) return ERROR_REGISTRY_IO_FAILED;
    MDB_env* env = nullptr;
    int rc = mdb_env_create(&env);
    if (rc != MDB_SUCCESS) return MapError(rc);
    mdb_env_set_mapsize(env, kMapSize);
    rc = mdb_env_open(env, path_.c_str(), MDB_NOSUBDIR | MDB_NOSYNC | MDB_WRITEMAP | MDB_NOTLS, 0600);
    if (rc == MDB_SUCCESS) rc = Setup(env);
    if (rc != MDB_SUCCESS) {
      mdb_env_close(env);
      LSTATUS err = MapError(rc);
      return err == ERROR_SUCCESS ? ERROR_REGISTRY_IO_FAILED : err;
    }
    env_ = env;
    epoch_ = ForkEpoch();
    max_key_ = static_cast<size_t>(mdb_env_get_maxkeysize(env));
    dirty_since_ = 0;
    saved_txn_ = ReadSaveState(path_).saved_txn;
    // Changes a process could not save (it was killed), or a store never
    // saved yet: saved now, while the lock is held anyway.
    MDB_envinfo info{};
    if (mdb_env_info(env, &info) == MDB_SUCCESS && (info.me_last_txnid != saved_txn_ || !HasSavedCopy(path_)) &&
        SaveCopy(env, path_, info.me_last_txnid)) {
      saved_txn_ = info.me_last_txnid;
    }
    static const bool at_exit = std::atexit([] { TheStore().CloseAtExit(); }) == 0;
    (void)at_exit;
    return ERROR_SUCCESS;
  }

  // The database handle and the root key.
  int Setup(MDB_env* env) {
    int dead = 0;
    mdb_reader_check(env, &dead);  // reader slots of processes that died
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(env, nullptr, 0, &txn);
    if (rc != MDB_SUCCESS) return rc;
    rc = mdb_dbi_open(txn, nullptr, 0, &dbi_);
    std::string root(1, kKeyRecord);
    MDB_val k = Val(root), d{0, nullptr};
    if (rc == MDB_SUCCESS) rc = mdb_get(txn, dbi_, &k, &d);
    if (rc == MDB_NOTFOUND) rc = mdb_put(txn, dbi_, &k, &d, 0);
    if (rc != MDB_SUCCESS) {
      mdb_txn_abort(txn);
      return rc;
    }
    return mdb_txn_commit(txn);
  }

 public:
  static Store& TheStore() {
    // Never destroyed: registry calls may come from other static destructors.
    static Store* store = new Store;
    return *store;
  }

 private:
  std::mutex mutex_;
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_txn* read_txn_ = nullptr;
  uint64_t epoch_ = 0;  // ForkEpoch when the environment was opened
  size_t max_key_ = 0;
  std::string path_;
  std::string folder_;
  uint64_t saved_txn_ = 0;   // the last change in the durable copy, as far as we know
  int64_t dirty_since_ = 0;  // first commit of ours not saved yet; 0 when none
  bool damaged_ = false;     // to be closed at the next call
};

Store& TheStore() { return Store::TheStore(); }

// A read transaction for the length of one call.
class ReadTxn {
 public:
  explicit ReadTxn(Store& s) : s_(s) { rc_ = s.BeginRead(&txn_); }
  ~ReadTxn() {
    if (rc_ == MDB_SUCCESS) s_.EndRead();
  }
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  int rc() const { return rc_; }
  MDB_txn* get() const { return txn_; }

 private:
  Store& s_;
  MDB_txn* txn_ = nullptr;
  int rc_;
};

// A write transaction, aborted unless committed.
class WriteTxn {
 public:
  explicit WriteTxn(Store& s) : s_(s) { rc_ = s.BeginWrite(&txn_); }
  ~WriteTxn() {
    if (txn_) mdb_txn_abort(txn_);
  }
  WriteTxn(const WriteTxn&) = delete;
  WriteTxn& operator=(const WriteTxn&) = delete;
  int rc() const { return rc_; }
  MDB_txn* get() const { return txn_; }
  int Commit() {
    MDB_txn* t = txn_;
    txn_ = nullptr;
    return s_.Commit(t);
  }

 private:
  Store& s_;
  MDB_txn* txn_ = nullptr;
  int rc_;
};

// mdb_get; MDB_NOTFOUND when absent.
int Get(Store& s, MDB_txn* txn, const std::string& record, MDB_val* data) {
  MDB_val k = Val(record);
  return mdb_get(txn, s.Dbi(), &k, data);
}

// Deletes every record from `from` up to, not including, `to`.
int DeleteRange(Store& s, MDB_txn* txn, const std::string& from, const std::string& to) {
  MDB_cursor* c = nullptr;
  int rc = mdb_cursor_open(txn, s.Dbi(), &c);
  if (rc != MDB_SUCCESS) return rc;
  for (;;) {
    MDB_val k = Val(from), d{};
    rc = mdb_cursor_get(c, &k, &d, MDB_SET_RANGE);
    if (rc != MDB_SUCCESS || View(k) >= std::string_view(to)) break;
    rc = mdb_cursor_del(c, 0);
    if (rc != MDB_SUCCESS) break;
  }
  mdb_cursor_close(c);
  return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
}

// Whether the key record exists in `txn`; an LMDB code on failure.
int KeyFound(Store& s, MDB_txn* txn, const std::string& key, bool* found) {
  MDB_val d{};
  int rc = Get(s, txn, KeyRecord(key), &d);
  *found = rc == MDB_SUCCESS;
  return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
}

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
  return base + "/quirestack/registry.mdb";
}

LSTATUS KeyExists(const std::string& key) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  if (key.size() + 1 > s.MaxKey()) return ERROR_FILE_NOT_FOUND;
  ReadTxn r(s);
  if (r.rc() != MDB_SUCCESS) return s.Fail(r.rc());
  bool found = false;
  if (int rc = KeyFound(s, r.get(), key, &found)) return s.Fail(rc);
  return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS CreateKey(const std::string& key, const std::string& display, const std::string& must_exist,
                  bool* created) {
  *created = false;
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  if (key.size() + 1 > s.MaxKey()) return ERROR_BAD_PATHNAME;
  bool found = false;
  {
    ReadTxn r(s);
    if (r.rc() != MDB_SUCCESS) return s.Fail(r.rc());
    if (int rc = KeyFound(s, r.get(), key, &found)) return s.Fail(rc);
  }
  if (found) return ERROR_SUCCESS;

  WriteTxn w(s);
  if (w.rc() != MDB_SUCCESS) return s.Fail(w.rc());
  if (int rc = KeyFound(s, w.get(), must_exist, &found)) return s.Fail(rc);
  if (!found) return ERROR_KEY_DELETED;
  // Every key on the way down, so that the new key has its parents. The
  // display text has the same separators at the same places only when
  // folding kept every length; otherwise the folded text stands in.
  const std::string& spelled = display.size() == key.size() ? display : key;
  for (size_t pos = 0; pos <= key.size(); ++pos) {
    if (pos != key.size() && key[pos] != '\\') continue;
    std::string record = KeyRecord(key.substr(0, pos));
    std::string name = spelled.substr(0, pos);
    MDB_val k = Val(record), d = Val(name);
    int rc = mdb_put(w.get(), s.Dbi(), &k, &d, MDB_NOOVERWRITE);
    if (rc != MDB_SUCCESS && rc != MDB_KEYEXIST) return s.Fail(rc);
    if (pos == key.size()) *created = rc == MDB_SUCCESS;
  }
  if (int rc = w.Commit()) return s.Fail(rc);
  return ERROR_SUCCESS;
}

LSTATUS SetValue(const std::string& key, const std::string& name, const std::string& display, DWORD type,
                 const BYTE* data, DWORD size) {
  ValueWrite v{name, display, type, data, size};
  return SetValues(key, &v, 1);
}

LSTATUS SetValues(const std::string& key, const ValueWrite* values, size_t count) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  for (size_t i = 0; i < count; ++i) {
    if (key.size() + values[i].name.size() + 2 > s.MaxKey()) return ERROR_INVALID_PARAMETER;
  }
  WriteTxn w(s);
  if (w.rc() != MDB_SUCCESS) return s.Fail(w.rc());
  bool found = false;
  if (int rc = KeyFound(s, w.get(), key, &found)) return s.Fail(rc);
  if (!found) return ERROR_KEY_DELETED;
  for (size_t i = 0; i < count; ++i) {
    const ValueWrite& v = values[i];
    std::string record = ValueRecord(key, v.name);
    MDB_val k = Val(record);
    MDB_val d{kValueHeader + v.display.size() + v.size, nullptr};
    // Reserved, then filled in place: the bytes go straight into the map.
    int rc = mdb_put(w.get(), s.Dbi(), &k, &d, MDB_RESERVE);
    if (rc != MDB_SUCCESS) return s.Fail(rc);
    auto* p = static_cast<unsigned char*>(d.mv_data);
    PutU32(p, v.type);
    PutU32(p + 4, static_cast<uint32_t>(v.display.size()));
    if (!v.display.empty()) std::memcpy(p + kValueHeader, v.display.data(), v.display.size());
    if (v.size) std::memcpy(p + kValueHeader + v.display.size(), v.data, v.size);
  }
  if (int rc = w.Commit()) return s.Fail(rc);
  return ERROR_SUCCESS;
}

LSTATUS QueryValue(const std::string& key, const std::string& name, DWORD* type, BYTE* data, DWORD* size) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  if (key.size() + name.size() + 2 > s.MaxKey()) return ERROR_FILE_NOT_FOUND;
  ReadTxn r(s);
  if (r.rc() != MDB_SUCCESS) return s.Fail(r.rc());
  MDB_val d{};
  int rc = Get(s, r.get(), ValueRecord(key, name), &d);
  if (rc == MDB_NOTFOUND) return ERROR_FILE_NOT_FOUND;
  if (rc != MDB_SUCCESS) return s.Fail(rc);
  const auto* p = static_cast<const unsigned char*>(d.mv_data);
  if (d.mv_size < kValueHeader || GetU32(p + 4) > d.mv_size - kValueHeader) return ERROR_REGISTRY_CORRUPT;
  size_t skip = kValueHeader + GetU32(p + 4);
  return Answer(GetU32(p), p + skip, static_cast<DWORD>(d.mv_size - skip), type, data, size);
}

LSTATUS DeleteValue(const std::string& key, const std::string& name) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  if (key.size() + name.size() + 2 > s.MaxKey()) return ERROR_FILE_NOT_FOUND;
  WriteTxn w(s);
  if (w.rc() != MDB_SUCCESS) return s.Fail(w.rc());
  std::string record = ValueRecord(key, name);
  MDB_val k = Val(record);
  int rc = mdb_del(w.get(), s.Dbi(), &k, nullptr);
  if (rc == MDB_NOTFOUND) return ERROR_FILE_NOT_FOUND;
  if (rc != MDB_SUCCESS) return s.Fail(rc);
  if (int crc = w.Commit()) return s.Fail(crc);
  return ERROR_SUCCESS;
}

LSTATUS DeleteTree(const std::string& key) {
  if (key.empty()) return ERROR_ACCESS_DENIED;
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  if (key.size() + 1 > s.MaxKey()) return ERROR_FILE_NOT_FOUND;
  WriteTxn w(s);
  if (w.rc() != MDB_SUCCESS) return s.Fail(w.rc());
  std::string record = KeyRecord(key);
  MDB_val k = Val(record);
  int rc = mdb_del(w.get(), s.Dbi(), &k, nullptr);
  if (rc == MDB_NOTFOUND) return ERROR_FILE_NOT_FOUND;
  if (rc != MDB_SUCCESS) return s.Fail(rc);
  std::string values = ValueRecord(key, "");  // 'V' key '\0'
  std::string values_end = values;
  values_end.back() = '\1';
  const std::pair<std::string, std::string> ranges[] = {
      {KeyRecord(key + "\\"), KeyRecord(key + "]")},
      {values, values_end},
      {kValueRecord + key + "\\", kValueRecord + key + "]"},
  };
  for (const auto& [from, to] : ranges) {
    if (int drc = DeleteRange(s, w.get(), from, to)) return s.Fail(drc);
  }
  if (int crc = w.Commit()) return s.Fail(crc);
  return ERROR_SUCCESS;
}

LSTATUS Flush() {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (LSTATUS err = s.Ready()) return err;
  return s.Save();
}

uint32_t Atom(const std::string& name, const std::string& display, uint32_t first, uint32_t last) {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  if (s.Ready() != ERROR_SUCCESS) return 0;
  std::string record = kAtomRecord + name;
  if (record.size() > s.MaxKey()) return 0;
  MDB_val d{};
  {
    ReadTxn r(s);
    if (r.rc() != MDB_SUCCESS) return (s.Fail(r.rc()), 0);
    if (Get(s, r.get(), record, &d) == MDB_SUCCESS && d.mv_size >= 4) {
      return GetU32(static_cast<const unsigned char*>(d.mv_data));
    }
  }
  // Found or allocated in one write transaction, so two processes asking
  // for a new name at once cannot both take the same number.
  WriteTxn w(s);
  if (w.rc() != MDB_SUCCESS) return (s.Fail(w.rc()), 0);
  int rc = Get(s, w.get(), record, &d);
  if (rc == MDB_SUCCESS && d.mv_size >= 4) return GetU32(static_cast<const unsigned char*>(d.mv_data));
  if (rc != MDB_NOTFOUND) return (s.Fail(rc), 0);
  std::string next_record(1, kNextAtomRecord);
  uint32_t id = first;
  rc = Get(s, w.get(), next_record, &d);
  if (rc == MDB_SUCCESS && d.mv_size >= 4) id = GetU32(static_cast<const unsigned char*>(d.mv_data));
  if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return (s.Fail(rc), 0);
  if (id < first) id = first;
  if (id > last) return 0;
  std::string atom(4, '\0');
  PutU32(reinterpret_cast<unsigned char*>(atom.data()), id);
  atom += display;
  std::string next(4, '\0');
  PutU32(reinterpret_cast<unsigned char*>(next.data()), id + 1);
  MDB_val ak = Val(record), ad = Val(atom), nk = Val(next_record), nd = Val(next);
  rc = mdb_put(w.get(), s.Dbi(), &ak, &ad, 0);
  if (rc == MDB_SUCCESS) rc = mdb_put(w.get(), s.Dbi(), &nk, &nd, 0);
  if (rc == MDB_SUCCESS) rc = w.Commit();
  if (rc != MDB_SUCCESS) return (s.Fail(rc), 0);
  return id;
}

void CloseStore() {
  Store& s = TheStore();
  std::lock_guard lock(s.Lock());
  s.Close(true);
}

}  // namespace platform::registry_store
