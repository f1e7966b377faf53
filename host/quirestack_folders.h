// CQuirestackFolders: the folder rules of the desktop application's
// installation, as the worker must follow them to find the same places:
// the program's own folder, the user's documents folder, where the books
// live ("MyBooksFolder" in the registry, else "My Books" in the documents
// folder), their settings folder, and the diagnostics log file in it. A
// worker running under the NETWORK SERVICE account has no books folder of
// its own and keeps its settings beside the program instead. Folder texts
// end with '/'.
#pragma once

#include <mutex>
#include <optional>

#include "platform/wide.h"

class CQuirestackFolders {
 public:
  // The folder of the running program.
  platform::WString GetModuleFolder();
  // The user's documents folder, created when missing; the module folder
  // when there is none. Worked out once.
  platform::WString GetDocumentsFolder();
  // "MyBooksFolder" under HKEY_CURRENT_USER\Software\Brightwend\Quirestack,
  // else the documents folder + "My Books/"; created (one level) when
  // missing. Read afresh at every call, so a changed value counts at once.
  platform::WString GetBooksFolder();
  // The books folder + "Settings/", created (one level) when missing; for
  // the NETWORK SERVICE account the module folder + "WebShareSettings/",
  // never created.
  platform::WString GetSettingsFolder();
  // The settings folder + "Quirestack.log".
  platform::WString GetLogFilePath();

 private:
  // The account name is read once and kept.
  bool IsNetworkService();

  std::mutex cache_mutex_;  // guards the two values below
  std::optional<platform::WString> documents_folder_;
  std::optional<bool> network_service_;
};
