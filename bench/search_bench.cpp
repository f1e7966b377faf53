// The search index on real pages: 1,000 HTML pages of the documentation
// installed on this machine (/usr/share/doc, taken again under new names
// when there are fewer) are turned into text and indexed as the server does
// when entries are applied; then single-word and two-word queries drawn
// from the pages' own words are timed, drawn once from the vocabulary and
// once from the running text ("common_" figures). Prints the indexing time,
// the median and 99th percentile of a query, and the index's size beside
// the text's, one "name value" line each.
//
//   search_bench [--pages N] [--queries N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "server/store/sqlite_search_index.h"
#include "server/text/page_text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<fs::path> HtmlPages(size_t limit) {
  std::vector<fs::path> pages;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/share/doc", fs::directory_options::skip_permission_denied, ec), end;
       it != end && pages.size() < limit; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (it->is_regular_file(ec) && (p.extension() == ".html" || p.extension() == ".htm")) pages.push_back(p);
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Words of plain letters, 4 to 12 long: what readers type.
void CollectWords(const std::string& text, std::vector<std::string>* words) {
  std::string word;
  for (char c : text + " ") {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += c;
    } else {
      if (word.size() >= 4 && word.size() <= 12) words->push_back(word);
      word.clear();
    }
  }
}

uint64_t FileSize(const fs::path& p) {
  std::error_code ec;
  uint64_t size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  size_t want_pages = 1000, queries = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--pages")) want_pages = std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--queries")) queries = std::strtoul(argv[i + 1], nullptr, 10);
  }
  std::vector<fs::path> files = HtmlPages(want_pages);
  if (files.empty()) {
    std::fprintf(stderr, "search_bench: no HTML pages below /usr/share/doc\n");
    return 1;
  }
  fs::path dir = fs::temp_directory_path() / ("qs-search-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  {
    qs::server::CSqliteSearchIndex index;
    std::string error;
    if (!index.Open(dir.string(), &error)) {
      std::fprintf(stderr, "search_bench: %s\n", error.c_str());
      fs::remove_all(dir);
      return 1;
    }
    std::vector<std::string> words;
    uint64_t html_bytes = 0, text_bytes = 0;
    auto start = Clock::now();
    for (size_t i = 0; i < want_pages; ++i) {
      std::string html = ReadAll(files[i % files.size()]);
      std::string text = qs::server::PageTextFromHtml(html);
      html_bytes += html.size();
      text_bytes += text.size();
      if (i < files.size()) CollectWords(text, &words);
      char node[48];
      std::snprintf(node, sizeof node, "00000000-0000-0000-0000-%012zx", i);
      if (!index.PutPage("b0000000-0000-0000-0000-000000000000", node, files[i % files.size()].filename().string(),
                         text, static_cast<int64_t>(i))) {
        std::fprintf(stderr, "search_bench: indexing failed\n");
        status = 1;
        break;
      }
    }
    double index_s = std::chrono::duration<double>(Clock::now() - start).count();
    // Words drawn from the pages' running text favour the most common ones
    // ("with", "this"), which hit nearly every page; words drawn from the
    // vocabulary, each distinct word once, are more like what a reader
    // looks for. Both are timed.
    std::vector<std::string> vocabulary = words;
    std::sort(vocabulary.begin(), vocabulary.end());
    vocabulary.erase(std::unique(vocabulary.begin(), vocabulary.end()), vocabulary.end());
    std::printf("pages %zu\nfiles %zu\nhtml_bytes %llu\ntext_bytes %llu\nindex_seconds %.3f\n", want_pages,
                files.size(), static_cast<unsigned long long>(html_bytes), static_cast<unsigned long long>(text_bytes),
                index_s);
    for (const auto& [name, pool] : {std::pair<const char*, const std::vector<std::string>*>{"", &vocabulary},
                                     std::pair<const char*, const std::vector<std::string>*>{"common_", &words}}) {
      std::mt19937 random(7);
      std::vector<double> times;
      size_t hits = 0;
      for (size_t q = 0; q < queries && !pool->empty(); ++q) {
        std::string query = (*pool)[random() % pool->size()];
        if (q % 2) query += " " + (*pool)[random() % pool->size()];
        auto t0 = Clock::now();
        hits += index.Search("b0000000-0000-0000-0000-000000000000", query, 0, 50).hits.size();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      if (times.empty()) continue;
      std::sort(times.begin(), times.end());
      std::printf("%squeries %zu\n%shits %zu\n%smedian_us %.1f\n%sp99_us %.1f\n", name, times.size(), name, hits, name,
                  times[times.size() / 2], name, times[std::min(times.size() - 1, times.size() * 99 / 100)]);
    }
  }
  // The index closed: its log is folded into the file.
  std::printf("index_bytes %llu\n",
              static_cast<unsigned long long>(FileSize(dir / "search.db") + FileSize(dir / "search.db-wal")));
  fs::remove_all(dir);
  return status;
}
