// The single-instance mutex holder (see singleton_app.h).
#include "app/singleton_app.h"

#include "platform/mutex.h"

namespace qs::app {

CKelSingletonApp& CKelSingletonApp::Instance() {
  static CKelSingletonApp app;
  return app;
}

CKelSingletonApp::~CKelSingletonApp() {
  if (mutex_) platform::CloseHandle(mutex_);
}

bool CKelSingletonApp::IsFirstInstance(const char16_t* name) {
  // Asked again, this process already is the one instance.
  if (mutex_) return true;
  mutex_ = platform::CreateMutexW(nullptr, platform::TRUE, name);
  if (mutex_ && platform::GetLastError() == platform::ERROR_ALREADY_EXISTS) {
    platform::CloseHandle(mutex_);
    mutex_ = nullptr;
    return false;
  }
  return true;
}

bool IsFirstInstance() { return CKelSingletonApp::Instance().IsFirstInstance(kSingleInstanceMutexName); }

}  // namespace qs::app
