// IKelGlobal: the process-wide service of the general library, through which
// every layer writes its diagnostics log lines and finds the program's
// temporary folder. The application installs its implementation
// (CQuirestackGlobal) at start-up; lower layers only see this interface, so
// they do not depend on the application.
#pragma once

#include "platform/wide.h"

class IKelGlobal {
 public:
  // Appends one line to the diagnostics log. Never fails visibly.
  virtual void WriteLog(const platform::WString& text) = 0;
  // The program's temporary folder, with a trailing separator, created when
  // missing.
  virtual platform::WString GetTempFolder() = 0;

 protected:
  ~IKelGlobal() = default;
};

// The installed service. Until one is installed, a fallback is used that
// drops log lines and answers the program's folder in the temporary path, so
// library code and its tests run without the application.
IKelGlobal& KelGlobal();
// Installs `global` (not owned; must outlive its use), or the fallback when
// null. Tests install a recording implementation to check logged texts.
void SetKelGlobal(IKelGlobal* global);

// Shorthand for KelGlobal().WriteLog.
inline void KelWriteLog(const platform::WString& text) { KelGlobal().WriteLog(text); }
