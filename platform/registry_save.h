// The durable copy of the registry store and its return after a restart of
// the machine (see registry_store.h). The live file is written without
// flushing, so after a power cut it may be torn; the copy is written whole,
// flushed and renamed into place, so it is always either the old copy or
// the new one. A small state file beside them says in which boot the live
// file was last opened and which change the copy holds: a live file from an
// earlier boot is never trusted and is replaced by the copy.
//
// Internal to registry_store.cpp. The caller holds a SaveLock for every
// call below, so that two processes never restore or save at once.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <string>

namespace platform::registry_store {

// An exclusive lock on the store's folder, held for the life of the object.
class SaveLock {
 public:
  explicit SaveLock(const std::string& folder);
  ~SaveLock();
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct SaveState {
  bool this_boot = false;  // the live file was opened in this boot already
  uint64_t saved_txn = 0;  // the last change the durable copy holds
};

// Reads the state file beside `live` (the store file's path).
SaveState ReadSaveState(const std::string& live);

// Called before the live file is opened. When the state names another boot
// (or there is none) and a durable copy exists, the copy replaces the live
// file; then the state records this boot. False when the copy could not be
// put in place.
bool PrepareLiveFile(const std::string& live);

// Whether the durable copy exists.
bool HasSavedCopy(const std::string& live);

// Writes the durable copy of `env`, flushed to disk, and records `txn` (the
// last change committed before the copy started) as saved.
bool SaveCopy(MDB_env* env, const std::string& live, uint64_t txn);

}  // namespace platform::registry_store
