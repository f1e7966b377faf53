// The worker's start-up and run (see worker.h).
#include "app/worker.h"

#include <vector>

#include "app/command_line.h"
#include "app/run_upload.h"
#include "app/singleton_app.h"
#include "i18n/translations.h"
#include "platform/com.h"

namespace qs::app {

int WorkerMain(const platform::WString& command_line, const UploadEngineFactory& factory) {
  if (!IsFirstInstance()) return kExitSuccess;
  platform::CoInitialize(nullptr);
  // Without translation files the English texts are used, so the result
  // does not matter.
  InitTranslations();

  std::vector<platform::WString> tokens;
  SplitString(command_line, u'/', &tokens);
  platform::WString book_guid = GetCommandLineValue(kBookGuidKey, tokens);
  platform::WString window_value = GetCommandLineValue(kWindowKey, tokens);
  if (book_guid.empty()) return kExitFailure;
  platform::HWND window = WindowFromCommandLineValue(window_value);

  bool ok = RunUpload(book_guid, window, factory);
  platform::CoUninitialize();
  return ok ? kExitSuccess : kExitFailure;
}

}  // namespace qs::app
