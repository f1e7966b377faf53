// Test support: inputs that come from the machine rather than from the
// source tree, such as the HTML documentation that scripts/setup.sh
// installs (libxml2-doc and others) or the files of /proc and /sys. A test
// that needs one and finds it missing skips, the same way everywhere, and
// says what it needs; it never fails for what the machine lacks, and never
// passes without having checked anything.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace qs::test {

// What a documentation corpus must hold to be worth testing with: a few
// hundred files are what the packages of scripts/setup.sh bring; fewer
// means it is not installed (a stray README or two, nothing more).
inline constexpr size_t kCorpusMinimumFiles = 150;

// Every HTML page (.html, .htm, .xhtml) installed under /usr/share/doc and
// /usr/share/gtk-doc, sorted; empty when fewer than kCorpusMinimumFiles.
std::vector<std::filesystem::path> InstalledHtmlPages();

// The first installed documentation folder (HTML pages with their images)
// holding at least kCorpusMinimumFiles regular files, with those files in
// `files`; empty when there is none.
std::filesystem::path InstalledDocumentationFolder(std::vector<std::filesystem::path>* files);

}  // namespace qs::test

// Ends the test as skipped when `available` is false, naming `what` the
// machine lacks. Use at the top of a test body.
#define QS_SKIP_WITHOUT(available, what)                                                       \
  do {                                                                                         \
    if (!(available)) GTEST_SKIP() << "this machine has no " << (what)                         \
                                   << " (scripts/setup.sh installs what the tests can use)"; \
  } while (0)
