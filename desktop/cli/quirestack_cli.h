// The `quirestack` command: the desktop side's book editing and publishing
// from a shell. Books live in the books folder the desktop application uses,
// one file per book; while a book's tracking is on, every change made here
// adds its modification log entries for the next publication. The commands,
// their help and the exit codes are listed in cli_usage.cpp
// (`quirestack --help`).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qs::desktop {

// Exit codes of the command.
inline constexpr int kCliOk = 0;
inline constexpr int kCliFailed = 1;
inline constexpr int kCliUsage = 2;

// What a run of the command works with; main fills it from the process,
// tests with their own streams and folders.
struct QSCliContext {
  std::string books_folder;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;     // passwords come from here...
  bool in_is_terminal = false;    // ...or from a prompt without echo when true
  bool out_is_terminal = false;   // publish draws bars only on a terminal
  int width = 80;                 // terminal columns
  std::string worker;             // the worker program; empty: beside this program
};

// Runs one command (`args` without the program name). Returns kCliOk,
// kCliFailed, kCliUsage, or publish's own codes (publish.h).
int QuirestackMain(const std::vector<std::string>& args, const QSCliContext& context);

// The version the build gave the program.
const char* QuirestackVersion();

}  // namespace qs::desktop
