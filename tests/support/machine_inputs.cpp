// Inputs found on the machine (see machine_inputs.h).
#include "tests/support/machine_inputs.h"

#include <algorithm>
#include <string>

namespace qs::test {

namespace fs = std::filesystem;

namespace {

// Regular files below `root` for which `keep` holds; unreadable parts are
// passed over.
template <typename Keep>
void CollectFiles(const fs::path& root, Keep keep, std::vector<fs::path>* files) {
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && keep(it->path())) files->push_back(it->path());
}

}  // namespace

std::vector<fs::path> InstalledHtmlPages() {
  std::vector<fs::path> pages;
  for (const char* root : {"/usr/share/doc", "/usr/share/gtk-doc"}) {
    CollectFiles(
        root,
        [](const fs::path& p) {
          const std::string ext = p.extension().string();
          return ext == ".html" || ext == ".htm" || ext == ".xhtml";
        },
        &pages);
  }
  if (pages.size() < kCorpusMinimumFiles) pages.clear();
  std::sort(pages.begin(), pages.end());
  return pages;
}

fs::path InstalledDocumentationFolder(std::vector<fs::path>* files) {
  for (const char* candidate : {"/usr/share/doc/nodejs", "/usr/share/doc/libxml2", "/usr/share/doc/libxslt1-dev",
                                "/usr/share/doc/valgrind"}) {
    files->clear();
    CollectFiles(candidate, [](const fs::path&) { return true; }, files);
    if (files->size() >= kCorpusMinimumFiles) return candidate;
  }
  files->clear();
  return {};
}

}  // namespace qs::test
