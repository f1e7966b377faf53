// Page rewriting throughput: tokenizer + splitter + tag parser with a
// link-rewriting processor, in MB/s of page bytes, over the HTML pages of the
// documentation installed on this machine (or the folder named by
// QS_HTML_CORPUS), beside gumbo and libxml2's HTML parser on the same bytes
// in the same run. The ratios are printed at the end. A second group feeds
// pages of growing size made of hostile constructs (unclosed tags, quotes,
// comments, scripts, deep nesting); their time must grow linearly, which
// the complexity fit reports.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/HTMLparser.h>
#if QS_HAVE_GUMBO
#include <gumbo.h>
#endif

#include "html/html_parser.h"
#include "html/html_splitter.h"
#include "html/html_tag_ops.h"
#include "html/html_tokenizer.h"
#include "platform/wide.h"

namespace {

struct Corpus {
  std::vector<std::string> bytes;
  std::vector<platform::WString> wide;
  size_t totalBytes = 0;
};

// Pages in file-name order up to 16 MB, so a run stays short on a shared
// machine while covering many generators of HTML.
const Corpus& LoadCorpus() {
  static Corpus corpus = [] {
    Corpus c;
    std::vector<std::filesystem::path> files;
    std::vector<std::string> roots;
    if (const char* env = std::getenv("QS_HTML_CORPUS")) {
      roots.push_back(env);
    } else {
      roots = {"/usr/share/doc", "/usr/share/gtk-doc"};
    }
    std::error_code ec;
    for (const auto& root : roots) {
      auto it = std::filesystem::recursive_directory_iterator(
          root, std::filesystem::directory_options::skip_permission_denied, ec);
      for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string ext = it->path().extension().string();
        if (it->is_regular_file(ec) && (ext == ".html" || ext == ".htm" || ext == ".xhtml")) files.push_back(it->path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      std::string b = s.str();
      if (b.empty() || b.find('\0') != std::string::npos) continue;
      if (c.totalBytes + b.size() > (16u << 20)) break;
      c.totalBytes += b.size();
      c.wide.push_back(platform::Utf8ToWide(b));
      c.bytes.push_back(std::move(b));
    }
    std::fprintf(stderr, "corpus: %zu pages, %.1f MB\n", c.bytes.size(), c.totalBytes / 1048576.0);
    return c;
  }();
  return corpus;
}

// What the uploader does with a page: frames and scripts dropped, every
// anchor's link read and rewritten, everything else passed through.
class CRewritingProcessor : public CKelHTMLPassThroughProcessor {
 public:
  void OnFrame(CKelCharBuffer& tag) override { tag.Data()[0] = 0; }
  void OnAnchor(CKelCharBuffer& tag) override {
    char16_t href[4096];
    if (GetAttributeValue(tag.Data(), u"HREF", href, 4096) && href[0]) {
      SetHrefValue(tag, u"../0a1b2c3d-0000-4000-8000-00000000abcd/");
    }
  }
  void OnScript(CKelCharBuffer& tag) override { tag.Data()[0] = 0; }
};

size_t RewritePage(const platform::WString& page) {
  CRewritingProcessor processor;
  CKelHTMLParser parser(page, &processor);
  if (!KelHTMLParseText(HTMLGetSentence, page.c_str(), &parser)) std::abort();
  return parser.GetHtml().size();
}

// Our rewrite on the decoded pages, as packaging runs it after decoding.
void BM_Html_Ours(benchmark::State& state) {
  const Corpus& c = LoadCorpus();
  for (auto _ : state) {
    for (const auto& page : c.wide) benchmark::DoNotOptimize(RewritePage(page));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalBytes));
}
BENCHMARK(BM_Html_Ours)->Unit(benchmark::kMillisecond);

// The same starting from the bytes: UTF-8 decoding included.
void BM_Html_OursFromBytes(benchmark::State& state) {
  const Corpus& c = LoadCorpus();
  for (auto _ : state) {
    for (const auto& bytes : c.bytes) benchmark::DoNotOptimize(RewritePage(platform::Utf8ToWide(bytes)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalBytes));
}
BENCHMARK(BM_Html_OursFromBytes)->Unit(benchmark::kMillisecond);

#if QS_HAVE_GUMBO
void BM_Html_Gumbo(benchmark::State& state) {
  const Corpus& c = LoadCorpus();
  for (auto _ : state) {
    for (const auto& bytes : c.bytes) {
      GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.data(), bytes.size());
      benchmark::DoNotOptimize(out->root);
      gumbo_destroy_output(&kGumboDefaultOptions, out);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalBytes));
}
BENCHMARK(BM_Html_Gumbo)->Unit(benchmark::kMillisecond);
#endif

void BM_Html_LibXml2(benchmark::State& state) {
  const Corpus& c = LoadCorpus();
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  for (auto _ : state) {
    for (const auto& bytes : c.bytes) {
      htmlDocPtr doc = htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "utf-8", options);
      benchmark::DoNotOptimize(doc);
      if (doc) xmlFreeDoc(doc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.totalBytes));
}
BENCHMARK(BM_Html_LibXml2)->Unit(benchmark::kMillisecond);

// Hostile pages of state.range(0) characters made of one repeated construct.
platform::WString Hostile(int shape, size_t size) {
  static const char16_t* const kUnits[] = {
      u"<a href=x title=y ",              // tags that never close
      u"<div><b>",                        // deep nesting, nothing closed
      u"<!-- a > ",                       // comments without -->
      u"x='\\'; y=\"\\\"; // -> <!-- /* ", // script text after an unclosed <script>
      u"<p title=\"",                     // quotes that never close
  };
  platform::WString page = shape == 3 ? u"<script>" : u"";
  const platform::WString unit = kUnits[shape];
  while (page.size() < size) page += unit;
  return page;
}

void BM_Hostile(benchmark::State& state, int shape) {
  platform::WString page = Hostile(shape, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RewritePage(page));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
// Sizes in characters (one byte each as UTF-8) from 1 MB to 10 MB; the
// complexity fit names the growth it sees.
#define QS_HOSTILE(name, shape)                                                                          \
  BENCHMARK_CAPTURE(BM_Hostile, name, shape)                                                             \
      ->Arg(1 << 20)                                                                                     \
      ->Arg(2 << 20)                                                                                     \
      ->Arg(4 << 20)                                                                                     \
      ->Arg(5 << 20)                                                                                     \
      ->Arg(8 << 20)                                                                                     \
      ->Arg(10 << 20)                                                                                    \
      ->Unit(benchmark::kMillisecond)                                                                    \
      ->Iterations(3)                                                                                    \
      ->Complexity()
QS_HOSTILE(unclosed_tags, 0);
QS_HOSTILE(deep_nesting, 1);
QS_HOSTILE(unclosed_comments, 2);
QS_HOSTILE(unclosed_script, 3);
QS_HOSTILE(unclosed_quotes, 4);

// Console output plus the ratios of our rewrite to the two parsers.
class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double ours = rates_["BM_Html_Ours"], fromBytes = rates_["BM_Html_OursFromBytes"];
    for (const char* other : {"BM_Html_Gumbo", "BM_Html_LibXml2"}) {
      if (rates_[other] > 0 && ours > 0) {
        std::printf("ratio %s: %.2fx (%.2fx with UTF-8 decoding)\n", other + 8, ours / rates_[other],
                    fromBytes / rates_[other]);
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
