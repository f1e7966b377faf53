// The worker program from its command line to its exit code: the
// single-instance rule, COM, the translations, the two command-line values
// and the run.
#pragma once

#include "app/upload_engine.h"
#include "platform/wide.h"

namespace qs::app {

inline constexpr int kExitSuccess = 0;
// Seen as 255 by a shell.
inline constexpr int kExitFailure = -1;

// Returns kExitSuccess when the run succeeded or another instance is
// running (then nothing else is touched), kExitFailure when there is no
// book GUID or the run failed. `command_line` is the text after the program
// name.
int WorkerMain(const platform::WString& command_line, const UploadEngineFactory& factory);

}  // namespace qs::app
