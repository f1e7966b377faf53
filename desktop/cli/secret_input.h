// Reading a password for `quirestack` without it ever being a command-line
// argument (which every user of the machine sees in the process list and
// the shell keeps in its history): from a prompt with echo off when
// standard input is a terminal, else the first line of standard input, so
// scripts can pipe it in from a file or a secret store.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace qs::desktop {

// Where the password comes from.
struct QSSecretSource {
  std::istream* in = nullptr;  // used when `terminal` is false
  bool terminal = false;       // prompt on the controlling terminal instead
};

// The password, without its line end; nullopt, with the reason in `error`,
// when there is none (end of input, an empty line, no terminal, or two
// different entries at the prompt).
std::optional<std::string> ReadSecret(const QSSecretSource& source, const std::string& what, std::string* error);

}  // namespace qs::desktop
