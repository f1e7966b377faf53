// Entry point of the `quirestack` command (see quirestack_cli.h). It works
// on the books folder the worker reads, so a book made here is the book the
// worker publishes.
#include <iostream>
#include <string>
#include <vector>

#include "app/global.h"
#include "desktop/quirestack_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string folder = platform::WideToUtf8(QuirestackGlobal().GetBooksFolder());
  if (folder.empty()) {
    std::cerr << "quirestack: no books folder\n";
    return qs::desktop::kCliFailed;
  }
  return qs::desktop::QuirestackMain(args, folder, std::cout, std::cerr);
}
