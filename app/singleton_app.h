// The single-instance rule of the worker: one process per logon session
// holds the named mutex "QuirestackBookWebUploader" for as long as it runs;
// a second one finds the name held and ends at once.
#pragma once

#include "platform/win_types.h"

namespace qs::app {

inline constexpr char16_t kSingleInstanceMutexName[] = u"QuirestackBookWebUploader";

// The process-wide holder of the mutex handle, made on first use and gone
// at process exit, which closes the handle.
class CKelSingletonApp {
 public:
  static CKelSingletonApp& Instance();
  virtual ~CKelSingletonApp();

  // Creates the named mutex with initial ownership and keeps the handle.
  // False when another instance already holds the name (the handle is then
  // closed at once); a mutex that cannot be created at all lets this
  // process run.
  bool IsFirstInstance(const char16_t* name);
  platform::HANDLE Handle() const { return mutex_; }

 private:
  CKelSingletonApp() = default;
  CKelSingletonApp(const CKelSingletonApp&) = delete;
  CKelSingletonApp& operator=(const CKelSingletonApp&) = delete;

  platform::HANDLE mutex_ = nullptr;
};

// CKelSingletonApp::Instance().IsFirstInstance(kSingleInstanceMutexName).
bool IsFirstInstance();

}  // namespace qs::app
