// Entry point of the `quirestack` command (see quirestack_cli.h). It works
// on the books folder the worker reads, so a book made here is the book the
// worker publishes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "host/global.h"
#include "platform/native_path.h"
#include "desktop/cli/quirestack_cli.h"
#include "util/heap_reuse.h"

int main(int argc, char** argv) {
  qs::util::ReuseLargeAllocations();
  std::vector<std::string> args(argv + 1, argv + argc);
  qs::desktop::QSCliContext context;
  context.books_folder = platform::PathToNative(QuirestackGlobal().GetBooksFolder());
  context.out = &std::cout;
  context.err = &std::cerr;
  context.in = &std::cin;
  context.in_is_terminal = isatty(STDIN_FILENO) == 1;
  context.out_is_terminal = isatty(STDOUT_FILENO) == 1;
  winsize size{};
  if (context.out_is_terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    context.width = size.ws_col;
  return qs::desktop::QuirestackMain(args, context);
}
