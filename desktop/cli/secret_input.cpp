// Password input of the `quirestack` command (see secret_input.h).
#include "desktop/cli/secret_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <istream>
#include <ostream>

namespace qs::desktop {

namespace {

// The controlling terminal with echo off for as long as the object lives.
class CQuietTerminal {
 public:
  CQuietTerminal() {
    fd_ = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    quiet_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~CQuietTerminal() {
    if (quiet_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    if (fd_ >= 0) close(fd_);
  }
  CQuietTerminal(const CQuietTerminal&) = delete;
  CQuietTerminal& operator=(const CQuietTerminal&) = delete;

  bool Ok() const { return quiet_; }

  bool Ask(const std::string& prompt, std::string* line) {
    if (write(fd_, prompt.data(), prompt.size()) < 0) return false;
    line->clear();
    char c;
    for (;;) {
      ssize_t n = read(fd_, &c, 1);
      if (n <= 0) return false;
      if (c == '\n') return true;
      line->push_back(c);
    }
  }

 private:
  int fd_ = -1;
  termios saved_{};
  bool quiet_ = false;
};

// Wipes a copy of the password before its storage goes back to the heap.
void Wipe(std::string* s) {
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

}  // namespace

std::optional<std::string> ReadSecret(const QSSecretSource& source, const std::string& what, std::string* error) {
  std::string line;
  if (source.terminal) {
    CQuietTerminal tty;
    if (!tty.Ok()) {
      *error = "no terminal to ask for the " + what + " on; give it on standard input";
      return std::nullopt;
    }
    std::string again;
    if (!tty.Ask(what + ": ", &line) || !tty.Ask("Repeat the " + what + ": ", &again)) {
      *error = "no " + what + " was entered";
      return std::nullopt;
    }
    bool same = line == again;
    Wipe(&again);
    if (!same) {
      Wipe(&line);
      *error = "the two entries differ";
      return std::nullopt;
    }
  } else if (!source.in || !std::getline(*source.in, line)) {
    *error = "no " + what + " on standard input";
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    *error = "the " + what + " is empty";
    return std::nullopt;
  }
  return line;
}

}  // namespace qs::desktop
